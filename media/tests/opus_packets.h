#pragma once

#include "tests/support/child_process.h"

#include <QByteArray>
#include <QFile>

#include <vector>

namespace orvane::test {

// The stand-in's committed Opus tone: 2 s of 1 kHz, 48000 Hz stereo, 20 ms
// packets, each stored after its big-endian 32-bit length.
inline std::vector<QByteArray> tone_packets()
{
    QFile file(source_path("standin/media/tone.opus"));
    std::vector<QByteArray> packets;
    if (!file.open(QIODevice::ReadOnly))
        return packets;
    const QByteArray data = file.readAll();
    qsizetype pos = 0;
    while (pos + 4 <= data.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + pos);
        const qsizetype n = (qsizetype(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (pos + 4 + n > data.size())
            break;
        packets.push_back(data.mid(pos + 4, n));
        pos += 4 + n;
    }
    return packets;
}

}  // namespace orvane::test
