/*
 * Samples the machine's counters on a dedicated thread and turns each reading into display values
 * for the gauges. The source owns the thread, and its worker creates, reads and drops the counters
 * there, sending results out through the sampled signal. Shutdown either blocks in the source's
 * destructor or goes through request_shutdown(), which queues the worker's stop() and reports back
 * when the thread has finished. One process-wide pointer tracks the current source, and
 * ensure_home_metrics_source() replaces it once its thread has ended.
 */
#include "ui/shell/home_metrics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <map>

namespace orvane::ui {
namespace {

constexpr int kSampleIntervalMs = 2000;
constexpr double kMebibyte = 1048576.0;
constexpr double kGibibyte = 1073741824.0;

// The QPointer turns null by itself when the application object deletes the source, so no caller
// sees a dangling pointer.
QPointer<HomeMetricsSource>& live_source()
{
    static QPointer<HomeMetricsSource> source;
    return source;
}

CounterSourceFactory& counter_factory()
{
    static CounterSourceFactory factory;
    return factory;
}

// Rounds to the nearest whole number, then clamps: 49.5 gives 50 and 100.7 gives 100.
int percent(double value)
{
    return std::clamp(int(value + 0.5), 0, 100);
}

}  // namespace

QVariantMap metrics_from_sample(const sys::CounterSample& sample)
{
    QVariantMap values;
    if (sample.processor_percent)
        values.insert(QStringLiteral("cpu"), percent(*sample.processor_percent));
    if (!sample.gpu_engines.empty()) {
        // Instances of one engine type add up; the busiest type decides.
        std::map<std::string, double> sums;
        // The key is the name from "engtype_" on, which drops the per-process prefix: two 3D
        // instances at 30 and 25 sum to 55 and beat a copy engine at 40. Names without the marker
        // are skipped.
        for (const auto& [name, value] : sample.gpu_engines) {
            const auto at = name.find("engtype_");
            if (at != std::string::npos)
                sums[name.substr(at)] += value;
        }
        double busiest = 0;
        for (const auto& entry : sums)
            busiest = std::max(busiest, entry.second);
        values.insert(QStringLiteral("gpu"), percent(busiest));
    }
    // Both rates must be present, as one text shows the two. Arguments fill the lowest-numbered
    // marker first, so received goes to %1 although sent is displayed first.
    if (sample.received_per_second && sample.sent_per_second) {
        values.insert(QStringLiteral("network"),
                      QStringLiteral("↑ %2 · ↓ %1 MB/s")
                          .arg(*sample.received_per_second / kMebibyte, 0, 'f', 1)
                          .arg(*sample.sent_per_second / kMebibyte, 0, 'f', 1));
    }
    return values;
}

QString memory_gauge_text(const sys::MemoryStatus& status)
{
    // With 16 GiB in total and 4 GiB available this gives "12.0/16.0 GB".
    return QStringLiteral("%1/%2 GB")
        .arg(double(status.total_bytes - status.available_bytes) / kGibibyte, 0, 'f', 1)
        .arg(double(status.total_bytes) / kGibibyte, 0, 'f', 1);
}

HomeMetricsWorker::HomeMetricsWorker(CounterSourceFactory factory) : factory_(std::move(factory)) {}

HomeMetricsWorker::~HomeMetricsWorker() = default;

void HomeMetricsWorker::start()
{
    QElapsedTimer elapsed;
    elapsed.start();
    counters_ = factory_ ? factory_() : nullptr;
    // Rate counters need two readings to give a value, so the first is taken here and discarded.
    if (counters_) {
        sys::CounterSample primer;
        counters_->collect(&primer);
    }
    qInfo().noquote() << "[metrics] PDH initialized on worker elapsed_ms=" << elapsed.elapsed();
    // Creating the counters can take a while; if shutdown was requested meanwhile, no timer is
    // started.
    if (QThread::currentThread()->isInterruptionRequested())
        return;
    timer_ = new QTimer(this);
    timer_->setInterval(kSampleIntervalMs);
    connect(timer_, &QTimer::timeout, this, &HomeMetricsWorker::sample);
    timer_->start();
}

void HomeMetricsWorker::sample()
{
    if (QThread::currentThread()->isInterruptionRequested() || !counters_)
        return;
    sys::CounterSample reading;
    if (!counters_->collect(&reading))
        return;
    emit sampled(metrics_from_sample(reading));
}

void HomeMetricsWorker::stop()
{
    // Runs on the worker's own thread, where the counters were made and the timer lives; a QTimer
    // must not be stopped from another thread.
    counters_.reset();
    delete timer_;
    timer_ = nullptr;
    QThread::currentThread()->quit();
}

HomeMetricsSource::HomeMetricsSource(CounterSourceFactory factory, QObject* parent)
    : QObject(parent), worker_(new HomeMetricsWorker(std::move(factory)))
{
    thread_.setObjectName(QStringLiteral("homeMetrics"));
    // The move comes before the thread starts, so that start() and the timer it creates run on the
    // gauge thread.
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::started, worker_, &HomeMetricsWorker::start);
    // Qt still carries out deferred deletes as a thread finishes, so the worker and any counters
    // left are destroyed on that thread.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start(QThread::InheritPriority);
}

HomeMetricsSource::~HomeMetricsSource()
{
    QElapsedTimer elapsed;
    elapsed.start();
    // quit() only ends the event loop; the interruption flag also makes a start() or sample() not
    // yet past its check return early.
    thread_.requestInterruption();
    thread_.quit();
    thread_.wait();
    qInfo().noquote() << "[metrics] worker stopped elapsed_ms=" << elapsed.elapsed();
}

void HomeMetricsSource::request_shutdown(std::function<void()> completion)
{
    if (thread_.isFinished()) {
        if (completion)
            completion();
        return;
    }
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    // With `this` as context the completion runs on the source's thread, and is dropped if the
    // source is destroyed first.
    connect(&thread_, &QThread::finished, this, [elapsed, completion = std::move(completion)] {
        qInfo().noquote() << "[metrics] async shutdown completed elapsed_ms=" << elapsed->elapsed();
        if (completion)
            completion();
    });
    qInfo().noquote() << "[metrics] async shutdown requested";
    thread_.requestInterruption();
    QMetaObject::invokeMethod(worker_, &HomeMetricsWorker::stop, Qt::QueuedConnection);
}

HomeMetricsSource* ensure_home_metrics_source()
{
    auto& source = live_source();
    // A source whose thread has ended (after a quit that a test or a late
    // window outlived) no longer has a worker: start a fresh one, leaving the
    // old to the application object.
    if (!source || source->finished()) {
        // Copied rather than moved, so the stored factory remains for a later source.
        CounterSourceFactory factory = counter_factory();
        if (!factory)
            factory = [] { return sys::make_proc_counter_source(); };
        source = new HomeMetricsSource(std::move(factory), QCoreApplication::instance());
    }
    return source;
}

HomeMetricsSource* home_metrics_source()
{
    // Unlike ensure_home_metrics_source(), this can return a source whose thread has already
    // finished.
    return live_source();
}

void set_home_counter_source_factory(CounterSourceFactory factory)
{
    counter_factory() = std::move(factory);
}

}  // namespace orvane::ui
