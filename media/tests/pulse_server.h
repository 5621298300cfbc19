#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::test {

// A private PulseAudio server for one test: not daemonized, no idle exit,
// its socket in a temporary folder. PULSE_SERVER (and PULSE_COOKIE) point at
// it while it exists.
class PulseServer {
public:
    enum class Config {
        test_sink,  // only the native protocol and a null sink "testsink" as the default sink
        no_sink,    // only the native protocol
        // Started the ordinary way, with the distribution's default.pa: its
        // default sink is whatever that finds (without a sound card, the
        // always-sink's null output), idle sinks are suspended.
        stock,
    };
    explicit PulseServer(bool with_sink = true) : PulseServer(with_sink ? Config::test_sink : Config::no_sink) {}
    explicit PulseServer(Config config);
    ~PulseServer();

    // The distribution's default.pa, empty when PulseAudio's default
    // configuration is not installed here.
    static QString stock_script();

    bool started() const { return started_; }
    QString address() const;
    // The server's own socket file and process id.
    QString socket_path() const;
    qint64 pid() const { return process_.processId(); }
    QString log() const;
    // The state of the last sink pactl lists (a test server has one):
    // "SUSPENDED", "IDLE", "RUNNING", asked of the server itself.
    QString sink_state() const;
    // Ends the server (by its pid), as a sound server that goes away.
    void stop();

private:
    QTemporaryDir dir_;
    QString socket_;
    QProcess process_;
    bool started_ = false;
    QByteArray saved_server_;
    QByteArray saved_cookie_;
};

// Records a monitor source (by default the test sink's) on its own thread
// until finish(), in fragments of `fragment_bytes`. Short fragments also
// make the freshly started null sink leave its long idle period, so playback
// starts at once; a recorder that must not change how the sink plays asks
// for long ones.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const QString& server, const QByteArray& source = "testsink.monitor",
                             std::uint32_t fragment_bytes = 1920);
    ~MonitorRecorder() { finish(); }
    qint64 recorded_bytes() const;
    bool stopped() const { return stopped_; }
    QByteArray finish();
    std::string error() const;

private:
    std::thread thread_;
    mutable std::mutex mutex_;
    QByteArray data_;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace orvane::test
