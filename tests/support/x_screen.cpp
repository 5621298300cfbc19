/*
 * Grabs the whole X screen and sends it clicks and keys by running external programs, one process
 * per call. Both grabs wait up to 20 seconds and give a null image when the tool fails, with its
 * error text on stderr, so callers test for null. One decodes a raw dump by hand, the other leaves
 * a PNG to Qt. Input goes through xdotool_detached, so a true result does not say that a window
 * has handled it.
 */
#include "tests/support/x_screen.h"

#include "tests/support/x_input.h"

#include <QProcess>
#include <QStringList>
#include <QtEndian>

#include <cstdio>

namespace orvane::test {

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
    // Header words are big-endian and counted from 0: field(4) reads bytes 16 to 19. The last one
    // read, field(19), ends at byte 80, within the 100 bytes checked above.
    auto field = [&](int i) { return qFromBigEndian<quint32>(data.constData() + 4 * i); };
    const quint32 header_size = field(0);
    const int width = static_cast<int>(field(4));
    const int height = static_cast<int>(field(5));
    const bool lsb_first = field(7) == 0;
    const int bytes_per_line = static_cast<int>(field(12));
    const quint32 visual_class = field(13);
    const quint32 ncolors = field(19);
    // Pixels follow the header and a colour map of 12 bytes an entry: a 100-byte header with 256
    // colours puts them at 100 + 3072 = 3172.
    const qsizetype offset = header_size + ncolors * 12;
    const int pixel_bytes = static_cast<int>(field(11) / 8);
    if ((pixel_bytes != 3 && pixel_bytes != 4) || data.size() < offset + qsizetype(bytes_per_line) * height) {
        fprintf(stderr, "xwd image not understood: %d bytes a pixel, %d bytes\n", pixel_bytes, int(data.size()));
        return {};
    }
    // A DirectColor visual maps each channel through the colour map.
    const bool direct = visual_class == 5 && ncolors >= 256;
    // The 16-bit channel values start 4 bytes into an entry; the shift keeps the high byte, so
    // 0xabcd gives 0xab.
    auto channel = [&](quint32 index, int which) {
        const char* entry = data.constData() + header_size + 12 * index;
        return qFromBigEndian<quint16>(entry + 4 + 2 * which) >> 8;
    };
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by bytes_per_line because padding can make them longer than width *
        // pixel_bytes.
        const uchar* row = reinterpret_cast<const uchar*>(data.constData()) + offset + qsizetype(y) * bytes_per_line;
        auto* out = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar* p = row + pixel_bytes * x;
            // With the low byte first, bytes 30 20 10 (hex) give 0x102030, so red is 0x10 and blue
            // 0x30. A fourth byte falls outside the masks below.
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

QImage framebuffer_screenshot()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    QProcess grab;
    grab.start("ffmpeg", {"-loglevel", "error", "-f", "x11grab", "-i", display, "-frames:v", "1", "-f", "image2pipe",
                          "-vcodec", "png", "-"});
    if (!grab.waitForFinished(20000) || grab.exitCode() != 0) {
        fprintf(stderr, "ffmpeg x11grab failed: %s\n", grab.readAllStandardError().constData());
        return {};
    }
    // Output that is no PNG leaves the image null, and converting a null image gives null again.
    QImage image;
    image.loadFromData(grab.readAllStandardOutput(), "PNG");
    return image.convertToFormat(QImage::Format_RGB32);
}

bool click_at(int x, int y, int button)
{
    return xdotool_detached({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                             QStringLiteral("click"), QString::number(button)});
}

bool press_key(const QString& name)
{
    return xdotool_detached({QStringLiteral("key"), name});
}

}  // namespace orvane::test
