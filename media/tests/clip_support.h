#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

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

}  // namespace orvane::test
