#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <vector>

namespace orvane::test {

// The committed H.264 test clips (made by clips/make_clips.py) and what an
// independent decode saw in them.
inline QString clip_path(const QString& name)
{
    return qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/media/tests/clips/") + name;
}

inline QByteArray read_clip(const QString& name)
{
    QFile f(clip_path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splits an Annex B stream at every access unit delimiter.
inline std::vector<QByteArray> access_units(const QByteArray& stream)
{
    std::vector<int> cuts;
    for (int i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1F) == 9)
            cuts.push_back(i);
    }
    cuts.push_back(stream.size());
    std::vector<QByteArray> units;
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        units.push_back(stream.mid(cuts[k], cuts[k + 1] - cuts[k]));
    return units;
}

inline std::vector<QByteArray> clip_units(const QString& name)
{
    return access_units(read_clip(name));
}

// Per picture: {"width","height","y","u","v","bgra":[b,g,r,a],"sampled_bgra":[...]}.
inline QJsonArray clip_pictures(const QString& name)
{
    QFile f(clip_path(QStringLiteral("clips.json")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(name).toObject().value(QStringLiteral("pictures")).toArray();
}

// The units with the demo device's send stamps written in by its own code
// (the stand-in's live picture), one stamp per unit; empty when Python fails.
inline std::vector<QByteArray> stamped_by_the_device(const std::vector<QByteArray>& units,
                                              const std::vector<std::uint64_t>& stamps)
{
    QStringList arguments = {
        QStringLiteral("-c"),
        QStringLiteral("import struct, sys\n"
                       "sys.path.insert(0, sys.argv[1])\n"
                       "from live_video import with_send_stamp\n"
                       "data = sys.stdin.buffer.read()\n"
                       "for stamp in sys.argv[2:]:\n"
                       "    (n,) = struct.unpack('>I', data[:4]); unit, data = data[4:4 + n], data[4 + n:]\n"
                       "    out = with_send_stamp(unit, int(stamp))\n"
                       "    sys.stdout.buffer.write(struct.pack('>I', len(out)) + out)\n"),
        qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/standin")};
    QByteArray input;
    for (std::size_t k = 0; k < units.size(); ++k) {
        const quint32 n = quint32(units[k].size());
        input += QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n) + units[k];
        arguments << QString::number(stamps[k]);
    }
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), arguments);
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning("%s", python.readAllStandardError().constData());
        return {};
    }
    const QByteArray out = python.readAllStandardOutput();
    std::vector<QByteArray> stamped;
    for (int at = 0; at + 4 <= out.size();) {
        const int n = (quint8(out[at]) << 24) | (quint8(out[at + 1]) << 16) | (quint8(out[at + 2]) << 8) | quint8(out[at + 3]);
        stamped.push_back(out.mid(at + 4, n));
        at += 4 + n;
    }
    return stamped;
}

}  // namespace orvane::test
