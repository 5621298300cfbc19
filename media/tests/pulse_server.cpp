/*
 * Runs a private pulseaudio process inside a temporary folder, points the test process's
 * environment at it, and records from a source of such a server. The server's constructor writes a
 * script where needed, starts the process and waits for its socket; the destructor ends the
 * process, then restores the environment. PULSE_SERVER and PULSE_COOKIE belong to the whole test
 * process, so overlapping servers must end in the reverse order of their start. The recorder
 * connects on the caller's thread, then collects data on its own thread under a mutex until
 * finish() joins it.
 */
#include "media/tests/pulse_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <signal.h>

namespace orvane::test {

QString PulseServer::stock_script()
{
    const QString script = QStringLiteral("/etc/pulse/default.pa");
    return QFileInfo::exists(script) ? script : QString();
}

PulseServer::PulseServer(Config config)
{
    // A null value records that the variable was unset, which the destructor tells apart from one
    // set to an empty string.
    saved_server_ = qgetenv("PULSE_SERVER");
    saved_cookie_ = qgetenv("PULSE_COOKIE");
    const QString root = dir_.path();
    QStringList arguments;
    if (config == Config::stock) {
        // The server finds its default.pa itself and puts its socket into
        // the runtime folder.
        if (stock_script().isEmpty())
            return;
        // Must agree with PULSE_RUNTIME_PATH below, the folder in which the server creates its
        // "native" socket.
        socket_ = root + "/runtime/native";
        arguments = QStringList{"--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr"};
    } else {
        socket_ = root + "/native";
        QFile script(root + "/server.pa");
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
                         .arg(socket_)
                         .toUtf8());
        if (config == Config::test_sink) {
            script.write("load-module module-null-sink sink_name=testsink rate=48000 channels=2\n"
                         "set-default-sink testsink\n");
        }
        script.close();
        // -n skips the default script, so only the modules written above are loaded. Without
        // shared memory the audio data goes over the socket too, as PulseProxy needs.
        arguments = QStringList{"-n", "-F", root + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
                     "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"};
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These paths keep the child away from the user's own configuration, state and running server.
    env.insert("HOME", root);
    env.insert("XDG_RUNTIME_DIR", root);
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("PULSE_RUNTIME_PATH", root + "/runtime");
    env.insert("PULSE_STATE_PATH", root + "/state");
    env.remove("PULSE_SERVER");
    env.remove("PULSE_COOKIE");
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(root + "/pulse.log");
    process_.setStandardErrorFile(root + "/pulse.log", QIODevice::Append);
    process_.start("pulseaudio", arguments);
    if (!process_.waitForStarted(10000))
        return;
    QElapsedTimer timer;
    timer.start();
    // The socket file is the sign that the server is up; it is looked for every 20 ms, for at most
    // about 20 s.
    while (!QFileInfo::exists(socket_) && timer.elapsed() < 20000 && process_.state() == QProcess::Running)
        QThread::msleep(20);
    started_ = QFileInfo::exists(socket_);
    qputenv("PULSE_SERVER", address().toUtf8());
    // The stock server lets clients in with the cookie it made.
    qputenv("PULSE_COOKIE", (config == Config::stock ? root + "/config/pulse/cookie" : root + "/cookie").toUtf8());
}

PulseServer::~PulseServer()
{
    // The server ends before the variables change back.
    stop();
    if (saved_server_.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved_server_);
    if (saved_cookie_.isNull())
        qunsetenv("PULSE_COOKIE");
    else
        qputenv("PULSE_COOKIE", saved_cookie_);
}

QString PulseServer::address() const
{
    return "unix:" + socket_;
}

QString PulseServer::socket_path() const
{
    return socket_;
}

QString PulseServer::log() const
{
    QFile f(dir_.path() + "/pulse.log");
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

QString PulseServer::sink_state() const
{
    QProcess pactl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Asks the server directly even while PULSE_SERVER names a proxy, so this query does not add
    // to the proxy's counts.
    env.insert("PULSE_SERVER", address());
    pactl.setProcessEnvironment(env);
    pactl.start("pactl", {"list", "short", "sinks"});
    pactl.waitForFinished(10000);
    // A line holds index, name, module, format and state, parted by tabs, so the last field of the
    // output is the last sink's state, such as IDLE. Empty output gives an empty string.
    const QStringList fields = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed().split('\t');
    return fields.value(fields.size() - 1);
}

void PulseServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    // Reaps the process, so that a later stop(), such as the destructor's, finds it not running
    // and returns.
    process_.waitForFinished(10000);
}

MonitorRecorder::MonitorRecorder(const QString& server, const QByteArray& source, std::uint32_t fragment_bytes)
{
    // Connected here, on the caller's thread: libpulse reads the environment
    // (HOME, XDG_*, PULSE_*) while it connects, and a test that changes it
    // next (IsolatedEnvironment) would otherwise setenv() under its getenv().
    const pa_sample_spec spec = {PA_SAMPLE_S16LE, 48000, 2};
    pa_buffer_attr attr;
    // The value -1 leaves a field to the server; only fragsize, the size of a recorded fragment,
    // is chosen here.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = fragment_bytes;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    int err = 0;
    pa_simple* s = pa_simple_new(server.toUtf8().constData(), "monitor test", PA_STREAM_RECORD, source.constData(),
                                 "record", &spec, nullptr, &attr, &err);
    if (!s) {
        error_ = pa_strerror(err);
        // No thread exists on this path, so error_ needs no lock, and finish() returns empty data.
        stopped_ = true;
        return;
    }
    thread_ = std::thread([this, s] {
        // 1920 bytes are 480 frames of 4 bytes, or 10 ms at 48000 Hz.
        QByteArray chunk(1920, '\0');
        int err = 0;
        while (!stop_) {
            if (pa_simple_read(s, chunk.data(), chunk.size(), &err) < 0) {
                std::lock_guard lock(mutex_);
                error_ = pa_strerror(err);
                break;
            }
            // Taken only after the blocking read, so recorded_bytes() and error() do not wait for
            // audio.
            std::lock_guard lock(mutex_);
            data_.append(chunk);
        }
        pa_simple_free(s);
        // Set after a failure and after an ordinary finish alike; error() is empty in the latter
        // case.
        stopped_ = true;
    });
}

std::string MonitorRecorder::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

qint64 MonitorRecorder::recorded_bytes() const
{
    std::lock_guard lock(mutex_);
    return data_.size();
}

QByteArray MonitorRecorder::finish()
{
    // The flag is looked at between reads, so the join waits for the read in progress. After it no
    // other thread touches data_, and a second call just returns the same bytes.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    return data_;
}

}  // namespace orvane::test
