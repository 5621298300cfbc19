#include "tests/support/wine_harness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtEndian>

#include <cstdio>

namespace orvane::test {

QProcessEnvironment wine_environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", qEnvironmentVariable("ORVANE_WINEPREFIX"));
    env.insert("WINEARCH", "win32");
    env.insert("WINEDEBUG", "-all");
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    return env;
}

QString windows_path(const QString& unix_path)
{
    return "Z:" + QDir::cleanPath(QDir(unix_path).absolutePath()).replace('/', '\\');
}

void stop_wine()
{
    QProcess server;
    server.setProcessEnvironment(wine_environment());
    server.start("wineserver", {"-k"});
    server.waitForFinished(10000);
    server.start("wineserver", {"-w"});
    server.waitForFinished(20000);
}

QImage screenshot()
{
    QProcess xwd;
    xwd.start("xwd", {"-root", "-silent"});
    if (!xwd.waitForFinished(20000) || xwd.exitCode() != 0) {
        fprintf(stderr, "xwd failed: %s\n", xwd.readAllStandardError().constData());
        return {};
    }
    const QByteArray data = xwd.readAllStandardOutput();
    if (data.size() < 100) {
        fprintf(stderr, "xwd wrote %d bytes\n", int(data.size()));
        return {};
    }
    auto field = [&](int i) { return qFromBigEndian<quint32>(data.constData() + 4 * i); };
    const quint32 header_size = field(0);
    const int width = static_cast<int>(field(4));
    const int height = static_cast<int>(field(5));
    const bool lsb_first = field(7) == 0;
    const int bytes_per_line = static_cast<int>(field(12));
    const quint32 visual_class = field(13);
    const quint32 ncolors = field(19);
    const qsizetype offset = header_size + ncolors * 12;
    const int pixel_bytes = static_cast<int>(field(11) / 8);
    if ((pixel_bytes != 3 && pixel_bytes != 4) || data.size() < offset + qsizetype(bytes_per_line) * height) {
        fprintf(stderr, "xwd image not understood: %d bytes a pixel, %d bytes\n", pixel_bytes, int(data.size()));
        return {};
    }
    // A DirectColor visual maps each channel through the colour map.
    const bool direct = visual_class == 5 && ncolors >= 256;
    auto channel = [&](quint32 index, int which) {
        const char* entry = data.constData() + header_size + 12 * index;
        return qFromBigEndian<quint16>(entry + 4 + 2 * which) >> 8;
    };
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const uchar* row = reinterpret_cast<const uchar*>(data.constData()) + offset + qsizetype(y) * bytes_per_line;
        auto* out = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar* p = row + pixel_bytes * x;
            quint32 v = 0;
            for (int b = 0; b < pixel_bytes; ++b)
                v |= quint32(p[b]) << (lsb_first ? 8 * b : 8 * (pixel_bytes - 1 - b));
            quint32 r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, bl = v & 0xff;
            if (direct) {
                r = channel(r, 0);
                g = channel(g, 1);
                bl = channel(bl, 2);
            }
            out[x] = 0xff000000u | (r << 16) | (g << 8) | bl;
        }
    }
    return image;
}

QString save_artifact(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORVANE_INSTALLER_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    image.save(path);
    return path;
}

bool click_at(int x, int y)
{
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

WineHarness::WineHarness()
{
    process_ = std::make_unique<ChildProcess>(
        "wine", QStringList{windows_path(test_bin_path("velliant_harness.exe")), windows_path(bin_path("velliant.dll"))},
        wine_environment());
    ready_ = !event("ready", 60000).isEmpty();
}

WineHarness::~WineHarness()
{
    if (process_ && process_->process().state() != QProcess::NotRunning) {
        process_->write_line(QString::number(next_seq_++) + "\texit");
        process_->wait_exit(5000);
    }
    process_.reset();
    stop_wine();
}

void WineHarness::pump(int timeout_ms)
{
    const QString line = process_->read_line(timeout_ms);
    if (line.isEmpty())
        return;
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    if (object.isEmpty())
        return;
    if (object.contains("event"))
        seen_events_.append(object);
    lines_.push_back(object);
}

int WineHarness::send(const QStringList& fields)
{
    const int seq = next_seq_++;
    process_->write_line(QString::number(seq) + "\t" + fields.join('\t'));
    return seq;
}

QJsonObject WineHarness::take(const std::function<bool(const QJsonObject&)>& wanted, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        for (auto it = lines_.begin(); it != lines_.end(); ++it) {
            if (wanted(*it)) {
                const QJsonObject found = *it;
                lines_.erase(it);
                return found;
            }
        }
        if (deadline.hasExpired() || process_->process().state() == QProcess::NotRunning)
            return {};
        pump(static_cast<int>(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 200))));
    }
}

QJsonObject WineHarness::answer(int seq, int timeout_ms)
{
    return take([seq](const QJsonObject& line) { return line.value("seq").toInt(-1) == seq; }, timeout_ms);
}

QJsonObject WineHarness::command(const QStringList& fields, int timeout_ms)
{
    return answer(send(fields), timeout_ms);
}

QStringList WineHarness::call(const QString& name, const QStringList& args)
{
    const QJsonObject reply = command(QStringList{"call", name, "installer", "1024", "stack"} + args);
    QStringList results;
    for (const QJsonValue& v : reply.value("results").toArray())
        results << v.toString();
    return results;
}

QJsonObject WineHarness::event(const QString& name, int timeout_ms)
{
    return take([&name](const QJsonObject& line) { return line.value("event").toString() == name; }, timeout_ms);
}

QList<QJsonObject> WineHarness::events() const
{
    return seen_events_;
}

QString WineHarness::stderr_text()
{
    return process_ ? process_->all_stderr() : QString();
}

}  // namespace orvane::test
