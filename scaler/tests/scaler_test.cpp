/*
 * Tests the scaler in layers: axis tables against known numbers and reference_table, whole images
 * against reference_scale for each kernel build the processor offers, then the exported function's
 * rules for size, format and metadata. Random images come from fixed seeds, so a failure repeats
 * with the same pixels. same_pixels compares all 32 bits, alpha included, and reports the first
 * difference. The last two tests run nm and readelf on built binaries found through
 * ORVANE_BIN_DIR, which must be set for them.
 */
#include "scaler/axis_table.h"
#include "scaler/scale_control_image.h"
#include "scaler/scale_kernels.h"
#include "scaler/tests/reference_scaler.h"

#include <QColorSpace>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace orvane::media {
namespace {

QImage random_image(QRandomGenerator& rng, int w, int h, QImage::Format format)
{
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint32 v = rng.generate();
            if (format == QImage::Format_ARGB32_Premultiplied) {
                // Multiplying by alpha / 255 keeps each colour at or below alpha, as premultiplied
                // pixels require: 200 with alpha 128 becomes 100.
                const quint32 a = v >> 24;
                row[x] = (a << 24) | ((((v >> 16) & 0xFF) * a / 255) << 16) |
                         ((((v >> 8) & 0xFF) * a / 255) << 8) | ((v & 0xFF) * a / 255);
            } else {
                row[x] = v | (format == QImage::Format_RGB32 ? 0xFF000000u : 0u);
            }
        }
    }
    return img;
}

::testing::AssertionResult same_pixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return ::testing::AssertionFailure() << "size or format differs";
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const quint32*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const quint32*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (ra[x] != rb[x])
                return ::testing::AssertionFailure()
                       << "pixel (" << x << "," << y << ") " << std::hex << ra[x] << " != " << rb[x];
    }
    return ::testing::AssertionSuccess();
}

TEST(AxisTable, KnownTables)
{
    struct Case {
        int a, n;
        std::vector<int> offsets;
        std::vector<int> fractions_or_w0;  // fractions when growing, w0 when shrinking
        int c;                             // C when shrinking, unused otherwise
    };
    // For 4 -> 2 a whole pixel weighs 2 * 16384 / 4 = 8192, so two pixels fill the total of 16384.
    // For 3 -> 2 the share of 10922.67 is rounded up to 10923, and entry 1, starting half way into
    // pixel 1, gets 5461. For 2 -> 4 the outer fractions are 0 because those centres lie beyond
    // the outer source centres.
    const std::vector<Case> cases = {
        {2, 4, {0, 0, 0, 1}, {0, 64, 192, 0}, 0},
        {4, 2, {0, 2}, {8192, 8192}, 8192},
        {3, 2, {0, 1}, {10923, 5461}, 10923},
        {5, 5, {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, 0},
        {1, 6, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " -> " << c.n);
        const AxisTable t = build_axis_table(c.a, c.n);
        EXPECT_EQ(t.shrinking, c.n < c.a);
        ASSERT_EQ(t.offsets.size(), c.offsets.size());
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(t.offsets[i], c.offsets[i]) << "entry " << i;
            if (t.shrinking) {
                EXPECT_EQ(whole_weight(t.weights[i]), c.c) << "entry " << i;
                EXPECT_EQ(first_weight(t.weights[i]), c.fractions_or_w0[i]) << "entry " << i;
            } else {
                EXPECT_EQ(t.weights[i], c.fractions_or_w0[i]) << "entry " << i;
            }
        }
    }
}

TEST(AxisTable, MatchesReferenceBeyond16Bits)
{
    // 140000 * 65536 needs more than 32 bits, while 65535 -> 3 is the opposite extreme, where the
    // whole weight is just 1. Weights are compared in packed form, so the layout has to agree too.
    for (auto [a, n] : {std::pair{140000, 135000}, {100000, 200000}, {65535, 3}, {7, 65535}}) {
        const AxisTable t = build_axis_table(a, n);
        const test::ReferenceTable r = test::reference_table(a, n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(t.offsets[i], r.offsets[i]) << a << "->" << n << " entry " << i;
            ASSERT_EQ(t.weights[i], r.weights[i]) << a << "->" << n << " entry " << i;
            ASSERT_LE(t.offsets[i], a - 1);
        }
    }
}

// Library output equals the independent reference for every kernel build
// this processor runs, over random sizes covering all four kernels.
TEST(ScaleKernels, BitExactAgainstReference)
{
    QRandomGenerator rng(20261214);
    int kernel_seen[4] = {};
    for (int round = 0; round < 160; ++round) {
        const int kernel = round % 4;  // bit 0: width shrinks, bit 1: height shrinks
        const int sw = 1 + rng.bounded(120), sh = 1 + rng.bounded(120);
        // A side of 1 cannot shrink and yields 0, which skips the round below. Otherwise shrinking
        // gives 1 to s - 1 and growing gives s to s + 119, so equal sides count as growing.
        auto pick = [&](int s, bool down) { return down ? (s > 1 ? 1 + rng.bounded(s - 1) : 0) : s + rng.bounded(120); };
        const int tw = pick(sw, kernel & 1), th = pick(sh, kernel & 2);
        if (tw < 1 || th < 1)
            continue;
        ++kernel_seen[kernel];
        for (auto format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << tw << "x" << th << " format "
                                            << format);
            const QImage src = random_image(rng, sw, sh, format);
            const QImage expected = test::reference_scale(src, QSize(tw, th));
            if (QSize(tw, th) == src.size()) {
                // Compares pointers, not pixels: with nothing to scale, the result must share the
                // source's buffer.
                const QImage same = scale_image(src, QSize(tw, th), Qt::IgnoreAspectRatio, KernelFlavor::sse2);
                EXPECT_EQ(same.constBits(), src.constBits());
                continue;
            }
            for (KernelFlavor flavor : supported_kernel_flavors()) {
                const QImage out = scale_image(src, QSize(tw, th), Qt::IgnoreAspectRatio, flavor);
                ASSERT_TRUE(same_pixels(out, expected)) << kernel_flavor_name(flavor);
            }
            // The export takes no flavor argument, so it is checked apart from the loop.
            const QImage exported = scale_control_image(src, QSize(tw, th), Qt::IgnoreAspectRatio);
            ASSERT_TRUE(same_pixels(exported, expected));
        }
    }
    // Each case comes up in 40 of the 160 rounds; this fails if skipped rounds leave one hardly
    // tested.
    for (int k = 0; k < 4; ++k)
        EXPECT_GT(kernel_seen[k], 10) << "kernel case " << k;
}

// The control window's sizes, where the vector loops run whole rows.
TEST(ScaleKernels, ControlSizesMatchReference)
{
    QRandomGenerator rng(1080);
    // Exact halves and doubles give regular weights: 1080 -> 540 uses 8192 for both pixels
    // throughout, and 540 -> 1080 alternates 64 and 192 away from the edges. With the odd sizes
    // the fraction drifts along the row instead.
    for (auto [from, to] : {std::pair{QSize(1080, 1920), QSize(540, 960)},
                            {QSize(540, 960), QSize(1080, 1920)},
                            {QSize(1079, 1919), QSize(541, 961)},
                            {QSize(541, 961), QSize(1079, 1919)}}) {
        for (auto format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            const QImage src = random_image(rng, from.width(), from.height(), format);
            const QImage expected = test::reference_scale(src, to);
            for (KernelFlavor flavor : supported_kernel_flavors()) {
                const QImage out = scale_image(src, to, Qt::IgnoreAspectRatio, flavor);
                EXPECT_TRUE(same_pixels(out, expected)) << from.width() << " -> " << to.width() << " "
                                                        << kernel_flavor_name(flavor);
            }
        }
    }
}

TEST(ScaleKernels, SidesBeyond65535MatchReference)
{
    QRandomGenerator rng(7);
    for (auto [from, to] : {std::pair{140000, 135000}, {100000, 200000}}) {
        for (auto format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            // A height of 1 keeps the image small and makes the y axis an identity, with offset 0
            // and weight 0.
            const QImage src = random_image(rng, from, 1, format);
            const QImage expected = test::reference_scale(src, QSize(to, 1));
            for (KernelFlavor flavor : supported_kernel_flavors()) {
                const QImage out = scale_image(src, QSize(to, 1), Qt::IgnoreAspectRatio, flavor);
                EXPECT_TRUE(same_pixels(out, expected)) << from << " -> " << to << " " << kernel_flavor_name(flavor);
            }
        }
    }
}

TEST(ScaleControlImage, ExportRules)
{
    const QImage tall(1080, 1920, QImage::Format_RGB32);
    struct SizeCase {
        QImage source;
        QSize box;
        Qt::AspectRatioMode mode;
        QSize expected;  // empty: null result
    };
    // 540 * 1080 / 1920 is 303.75 and is cut to 303, not rounded. 1000x1 in a 10x10 box would lose
    // its height, so that side is held at 1. A box side of zero or less, a null source, and
    // Indexed8 or RGB888 input that needs scaling all give a null image.
    const std::vector<SizeCase> cases = {
        {tall, {540, 540}, Qt::KeepAspectRatio, {303, 540}},
        {tall, {540, 540}, Qt::KeepAspectRatioByExpanding, {540, 960}},
        {tall, {540, 540}, Qt::IgnoreAspectRatio, {540, 540}},
        {tall, {0, 100}, Qt::KeepAspectRatio, {}},
        {tall, {100, -1}, Qt::IgnoreAspectRatio, {}},
        {QImage(), {10, 10}, Qt::KeepAspectRatio, {}},
        {QImage(1000, 1, QImage::Format_RGB32), {10, 10}, Qt::KeepAspectRatio, {10, 1}},
        {QImage(2, 2, QImage::Format_RGB32), {1, 1000}, Qt::KeepAspectRatio, {1, 1}},
        {QImage(20, 20, QImage::Format_Indexed8), {10, 10}, Qt::KeepAspectRatio, {}},
        {QImage(20, 20, QImage::Format_RGB888), {10, 10}, Qt::KeepAspectRatio, {}},
    };
    for (const SizeCase& c : cases) {
        QImage source = c.source;
        // Filling detaches this local copy, so the buffer shared by the tall cases is left alone.
        if (!source.isNull())
            source.fill(Qt::gray);
        const QImage out = scale_control_image(source, c.box, c.mode);
        SCOPED_TRACE(testing::Message() << "box " << c.box.width() << "x" << c.box.height());
        // The {} entries are QSize's default of -1 by -1, which counts as empty.
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(out.isNull());
        } else {
            EXPECT_EQ(out.size(), c.expected);
        }
    }
}

TEST(ScaleControlImage, TwoByTwoAverages)
{
    // Byte 0 sums to 358, and 358 / 4 = 89.5 must come out as 89, which pins truncation. In the
    // premultiplied case byte 2 averages 56 above an alpha of 40, so colours are expected
    // unclamped.
    const quint32 px[4] = {0x10203040u, 0x20304051u, 0x30405062u, 0x40506073u};
    for (auto format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage src(2, 2, format);
        for (int i = 0; i < 4; ++i)
            reinterpret_cast<quint32*>(src.scanLine(i / 2))[i % 2] = px[i];
        const QImage out = scale_control_image(src, QSize(1, 1000), Qt::KeepAspectRatio);
        ASSERT_EQ(out.size(), QSize(1, 1));
        const quint32 got = reinterpret_cast<const quint32*>(out.constScanLine(0))[0];
        for (int c = 0; c < 4; ++c) {
            quint32 sum = 0;
            for (quint32 p : px)
                sum += (p >> (8 * c)) & 0xFF;
            // The source's top bytes average 40, so this shows that RGB32 output has its alpha set
            // rather than averaged.
            const quint32 expected = (c == 3 && format == QImage::Format_RGB32) ? 0xFF : sum / 4;
            EXPECT_EQ((got >> (8 * c)) & 0xFF, expected) << "channel " << c << " format " << format;
        }
    }
}

TEST(ScaleControlImage, SameSizeReturnsSourceWhateverItsFormat)
{
    for (auto format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Indexed8,
                        QImage::Format_RGB888}) {
        QImage src(64, 48, format);
        src.fill(0);
        // Indexed8 and RGB888 are refused when real scaling is needed, so the size comparison has
        // to take effect before the format check. Equal pointers show that no pixels were copied.
        const QImage out = scale_control_image(src, QSize(64, 48), Qt::KeepAspectRatio);
        EXPECT_EQ(out.constBits(), src.constBits()) << format;
        EXPECT_EQ(out.format(), format);
    }
}

TEST(ScaleControlImage, Argb32KeepsMetadataButNotOffset)
{
    QImage src(40, 30, QImage::Format_ARGB32);
    src.fill(QColor(200, 100, 50, 128));
    src.setDotsPerMeterX(5000);
    src.setDotsPerMeterY(6000);
    src.setDevicePixelRatio(1.5);
    src.setText("device", "abc");
    src.setText("note", "x");
    src.setColorSpace(QColorSpace::DisplayP3);
    src.setOffset(QPoint(7, 9));

    // ARGB32 input comes back premultiplied, so the metadata has to survive the change of format
    // as well as the scaling.
    const QImage out = scale_control_image(src, QSize(20, 15), Qt::KeepAspectRatio);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(out.size(), QSize(20, 15));
    EXPECT_EQ(out.dotsPerMeterX(), 5000);
    EXPECT_EQ(out.dotsPerMeterY(), 6000);
    EXPECT_DOUBLE_EQ(out.devicePixelRatio(), 1.5);
    EXPECT_EQ(out.text("device"), "abc");
    EXPECT_EQ(out.text("note"), "x");
    EXPECT_EQ(out.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    EXPECT_EQ(out.offset(), QPoint(0, 0));
    // A uniform picture stays uniform: the premultiplied value of the fill.
    const QColor c = QColor::fromRgba(out.convertToFormat(QImage::Format_ARGB32).pixel(10, 7));
    // Premultiplying loses precision: 200 * 128 / 255 is stored as 100, which turns back into
    // about 199, hence the tolerance.
    EXPECT_NEAR(c.alpha(), 128, 1);
    EXPECT_NEAR(c.red(), 200, 2);
}

TEST(Quenlow, ExportsOnlyTheScaler)
{
    const QString lib = qEnvironmentVariable("ORVANE_BIN_DIR") + "/libquenlow.so";
    QProcess nm;
    nm.start("nm", {"-DC", "--defined-only", lib});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    QStringList functions;
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        // nm prints an address, a type letter and a name. These letters stand for code, weak and
        // indirect function symbols, so ordinary data symbols are passed over. The length check is
        // needed because contains() would also accept a run such as "Tt".
        if (parts.size() >= 3 && QStringLiteral("TtWwi").contains(parts[1]) && parts[1].size() == 1)
            functions << line.section(' ', 2);
    }
    EXPECT_EQ(functions,
              QStringList{"orvane::media::scale_control_image(QImage const&, QSize const&, Qt::AspectRatioMode)"});
}

TEST(Quenlow, ClientLoadsItFromItsOwnFolder)
{
    const QString client = qEnvironmentVariable("ORVANE_BIN_DIR") + "/quillmoor";
    QProcess readelf;
    readelf.start("readelf", {"-d", client});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString out = QString::fromUtf8(readelf.readAllStandardOutput());
    // readelf prints needed libraries in brackets. The runpath text below leaves its bracket open
    // so that more may follow $ORIGIN, the folder of the loading file, but $ORIGIN has to come
    // first. An rpath entry would not match.
    EXPECT_TRUE(out.contains("[libquenlow.so]")) << out.toStdString();
    EXPECT_TRUE(out.contains("runpath: [$ORIGIN")) << out.toStdString();
}

}  // namespace
}  // namespace orvane::media
