#pragma once

// What the benches measure of the GUI thread and the process: the longest
// gap between ticks of a 5 ms timer, the longest stretch of the thread's own
// CPU time inside one gap (on a loaded machine a wall-clock gap also counts
// time the thread was not scheduled), and the growth of the resident set
// over the watch, its peak included.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <ctime>

namespace orvane::bench {

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB; 0 when unknown.
inline double status_mib(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

inline double rss_mib() { return status_mib("VmRSS"); }

inline qint64 thread_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class GuiWatch : public QObject {
public:
    GuiWatch()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &GuiWatch::tick);
    }
    void start()
    {
        // The kernel's peak (VmHWM) starts over from the current size, so a
        // peak between two ticks counts too.
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly))
            reset.write("5");
        clock_.start();
        last_ = 0;
        last_cpu_ = thread_cpu_ms();
        longest_gap_ = 0;
        longest_busy_ = 0;
        base_ = peak_ = rss_mib();
        timer_.start();
    }
    // The stretch since the last tick counts too: a watch stopped right
    // after a long piece of work still sees it.
    void stop()
    {
        tick();
        timer_.stop();
        peak_ = qMax(peak_, status_mib("VmHWM"));
    }
    qint64 longest_gap() const { return longest_gap_; }
    qint64 longest_busy() const { return longest_busy_; }
    double growth() const { return peak_ - base_; }

private:
    void tick()
    {
        const qint64 now = clock_.elapsed();
        const qint64 cpu = thread_cpu_ms();
        longest_gap_ = qMax(longest_gap_, now - last_);
        longest_busy_ = qMax(longest_busy_, cpu - last_cpu_);
        last_ = now;
        last_cpu_ = cpu;
        peak_ = qMax(peak_, rss_mib());
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 last_cpu_ = 0;
    qint64 longest_gap_ = 0;
    qint64 longest_busy_ = 0;
    double base_ = 0;
    double peak_ = 0;
};

}  // namespace orvane::bench
