#pragma once

#include "sys/system_counters.h"

#include <QObject>
#include <QThread>
#include <QVariantMap>

#include <functional>
#include <memory>

class QTimer;

namespace orvane::ui {

using CounterSourceFactory = std::function<std::unique_ptr<sys::CounterSource>()>;

// The gauge figures of one counter reading: "cpu" and "gpu" (int 0..100) and
// "network" (text); a key is absent when its counters gave nothing usable.
QVariantMap metrics_from_sample(const sys::CounterSample& sample);
// The memory gauge's text, "<used>/<total> GB" in GiB with one decimal.
QString memory_gauge_text(const sys::MemoryStatus& status);

// Reads the counters on the gauge thread every 2000 ms. The counter source is
// made, read and dropped on that thread only.
class HomeMetricsWorker : public QObject {
    Q_OBJECT
public:
    explicit HomeMetricsWorker(CounterSourceFactory factory);
    ~HomeMetricsWorker() override;

public slots:
    void start();
    void stop();

signals:
    void sampled(QVariantMap values);

private:
    void sample();

    CounterSourceFactory factory_;
    std::unique_ptr<sys::CounterSource> counters_;
    QTimer* timer_ = nullptr;
};

// The gauge thread and its worker; one per process, parented to the
// application object.
class HomeMetricsSource : public QObject {
public:
    HomeMetricsSource(CounterSourceFactory factory, QObject* parent);
    // Waits for the thread (after the event loop has ended).
    ~HomeMetricsSource() override;

    HomeMetricsWorker* worker() const { return worker_; }
    // Stops the thread without blocking; `completion` runs on this object's
    // thread once it has finished (at once when it already has).
    void request_shutdown(std::function<void()> completion);
    bool finished() const { return thread_.isFinished(); }

private:
    HomeMetricsWorker* worker_;  // deletes itself when the thread finishes
    QThread thread_;
};

// The live source, made on first use with the counter factory in force; a
// running source is reused.
HomeMetricsSource* ensure_home_metrics_source();
// The live source, or null.
HomeMetricsSource* home_metrics_source();
// The counters later sources read (the machine's own by default); for tests.
void set_home_counter_source_factory(CounterSourceFactory factory);

}  // namespace orvane::ui
