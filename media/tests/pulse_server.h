#pragma once

#include <QProcess>
#include <QTemporaryDir>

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

}  // namespace orvane::test
