#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::test {

// A private PulseAudio server for one test: not daemonized, no idle exit, a
// socket in a temporary folder, and (optionally) a null sink "testsink" as
// the default sink. PULSE_SERVER points at it while it exists.
class PulseServer {
public:
    explicit PulseServer(bool with_sink = true);
    ~PulseServer();

    bool started() const { return started_; }
    QString address() const;
    // The server's own socket file and process id.
    QString socket_path() const;
    qint64 pid() const { return process_.processId(); }
    QString log() const;
    // Ends the server (by its pid), as a sound server that goes away.
    void stop();

private:
    QTemporaryDir dir_;
    QProcess process_;
    bool started_ = false;
    QByteArray saved_server_;
};

// Records the null sink's monitor on its own thread until finish(). Its
// short fragments also make the freshly started null sink leave its long
// idle period, so playback starts at once.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const QString& server);
    ~MonitorRecorder() { finish(); }
    qint64 recorded_bytes() const;
    bool stopped() const { return stopped_; }
    QByteArray finish();
    std::string error() const { return error_; }

private:
    std::thread thread_;
    mutable std::mutex mutex_;
    QByteArray data_;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace orvane::test
