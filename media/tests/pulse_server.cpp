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

PulseServer::PulseServer(bool with_sink)
{
    saved_server_ = qgetenv("PULSE_SERVER");
    const QString root = dir_.path();
    QFile script(root + "/server.pa");
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n")
                     .arg(root)
                     .toUtf8());
    if (with_sink) {
        script.write("load-module module-null-sink sink_name=testsink rate=48000 channels=2\n"
                     "set-default-sink testsink\n");
    }
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("XDG_RUNTIME_DIR", root);
    env.insert("PULSE_RUNTIME_PATH", root + "/runtime");
    env.insert("PULSE_STATE_PATH", root + "/state");
    env.remove("PULSE_SERVER");
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(root + "/pulse.log");
    process_.setStandardErrorFile(root + "/pulse.log", QIODevice::Append);
    process_.start("pulseaudio", {"-n", "-F", root + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
                                  "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"});
    if (!process_.waitForStarted(10000))
        return;
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(root + "/native") && timer.elapsed() < 20000 &&
           process_.state() == QProcess::Running)
        QThread::msleep(20);
    started_ = QFileInfo::exists(root + "/native");
    qputenv("PULSE_SERVER", address().toUtf8());
    qputenv("PULSE_COOKIE", (root + "/cookie").toUtf8());
}

PulseServer::~PulseServer()
{
    stop();
    if (saved_server_.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved_server_);
}

QString PulseServer::address() const
{
    return "unix:" + dir_.path() + "/native";
}

QString PulseServer::socket_path() const
{
    return dir_.path() + "/native";
}

QString PulseServer::log() const
{
    QFile f(dir_.path() + "/pulse.log");
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

void PulseServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(10000);
}

MonitorRecorder::MonitorRecorder(const QString& server)
{
    thread_ = std::thread([this, server = server.toStdString()] {
        const pa_sample_spec spec = {PA_SAMPLE_S16LE, 48000, 2};
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = 1920;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        int err = 0;
        pa_simple* s = pa_simple_new(server.c_str(), "monitor test", PA_STREAM_RECORD, "testsink.monitor", "record",
                                     &spec, nullptr, &attr, &err);
        if (!s) {
            error_ = pa_strerror(err);
            stopped_ = true;
            return;
        }
        QByteArray chunk(1920, '\0');
        while (!stop_) {
            if (pa_simple_read(s, chunk.data(), chunk.size(), &err) < 0) {
                error_ = pa_strerror(err);
                break;
            }
            std::lock_guard lock(mutex_);
            data_.append(chunk);
        }
        pa_simple_free(s);
        stopped_ = true;
    });
}

qint64 MonitorRecorder::recorded_bytes() const
{
    std::lock_guard lock(mutex_);
    return data_.size();
}

QByteArray MonitorRecorder::finish()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    return data_;
}

}  // namespace orvane::test
