#pragma once

#include "tests/support/child_process.h"

#include <QByteArray>
#include <QFile>

#include <vector>

namespace orvane::test {

// The stand-in's committed Opus tone: 2 s of 1 kHz, 48000 Hz stereo, 20 ms
// packets, each stored after its big-endian 16-bit length.
inline std::vector<QByteArray> tone_packets()
{
    QFile file(source_path("standin/media/tone_1khz.opuspk"));
    std::vector<QByteArray> packets;
    if (!file.open(QIODevice::ReadOnly))
        return packets;
    const QByteArray data = file.readAll();
    int pos = 0;
    while (pos + 2 <= data.size()) {
        const int n = (static_cast<unsigned char>(data[pos]) << 8) | static_cast<unsigned char>(data[pos + 1]);
        if (pos + 2 + n > data.size())
            break;
        packets.push_back(data.mid(pos + 2, n));
        pos += 2 + n;
    }
    return packets;
}

}  // namespace orvane::test
