/*
 * Checks the layout maths on its own, then renders on real devices and compares the pixels,
 * counters, error texts and journal events that result. A renderer test builds a HostWindow and a
 * renderer, fills a layout from layout_for, passes it to run, which renders on the device's thread
 * and waits, and reads the picture with presented. The devices and the environment are shared by
 * the whole suite, and program builds are counted across renderers. Order therefore matters: the
 * failed-build test needs devices that have built nothing yet, and it resets the program state
 * when it ends.
 */
#include "app/platform/diagnostic_journal.h"
#include "app/platform/tests/journal_test_util.h"
#include "sys/dcomp/swap_chain.h"
#include "sys/gl_faults.h"
#include "sys/gl_video_device.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "ui/video/d3d_video/layout_block.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/tests/clip_support.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

using namespace orvane::ui;
using namespace orvane::ui::d3d_video;
using namespace orvane::ui::test;
namespace sys = orvane::sys;
using orvane::test::wait_until;

namespace {

// ---- The constant block, from layouts alone --------------------------------

PresentLayout sized(QSize view, QSize frame, bool rotated, bool fill = false)
{
    PresentLayout l;
    l.size = view;
    l.rotated = rotated;
    l.fill = fill;
    // The pixels are left unset, because only the image's size matters to the layout maths.
    l.image = QImage(frame, QImage::Format_ARGB32_Premultiplied);
    return l;
}

void expect_vec(const std::array<float, 4>& got, std::array<double, 4> want)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 1e-6) << "component " << i;
}

TEST(LayoutBlockTest, FitsTurnsAndConvertsAsTheProgramExpects)
{
    // The video rectangle is x, y, width and height as fractions of the view. 1920x1080 in 400x300
    // is 225 high, so 225/300 = 0.75 with 0.125 above. With fill, 1280x720 in 720x720 is 1280/720
    // = 1.7778 wide and starts at -0.3889. A landscape picture with rotated clear turns by +1 and
    // a portrait one with rotated set by -1; the others stay upright. The turned portrait is 405
    // high in 1280, which gives 0.316406.
    struct Case {
        PresentLayout layout;
        std::array<double, 4> video_rect;
        double turn;
    } cases[] = {
        {sized({400, 300}, {1920, 1080}, true), {0, 0.125, 1, 0.75}, 0},
        {sized({1080, 960}, {1920, 1080}, false), {0.25, 0, 0.5, 1}, 1},
        {sized({720, 720}, {1280, 720}, true, true), {-0.3888889, 0, 1.7777778, 1}, 0},
        {sized({720, 1280}, {720, 1280}, true), {0, 0.341797, 1, 0.316406}, -1},
        {sized({720, 1280}, {720, 1280}, false), {0, 0, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        const LayoutBlock b = make_layout_block(c.layout, QSize(), chroma_offset_for(0));
        expect_vec(b.video_rect, c.video_rect);
        EXPECT_EQ(b.ink_rotation[3], float(c.turn));
    }

    PresentLayout glass = sized({400, 300}, {400, 300}, false);
    glass.glass_radius = 12;
    // The step between taps is half the radius, as a fraction of the view: 6/400 = 0.015 across
    // and 6/300 = 0.02 down.
    expect_vec(make_layout_block(glass, QSize(), {}).glass_kernel, {0.015, 0.02, 0, 0});

    PresentLayout frame;
    frame.size = {480, 270};
    // One byte is enough because make_layout_block must only test whether a frame is present. If
    // it ever read through this pointer, it would run past the allocation.
    frame.frame.frame = std::shared_ptr<AVFrame>(reinterpret_cast<AVFrame*>(new char[1]), [](AVFrame* p) {
        delete[] reinterpret_cast<char*>(p);
    });
    frame.frame.width = 1920;
    frame.frame.height = 1080;
    // The visible size comes from the frame, but the texel steps come from the texture, which has
    // 8 more rows: 1/1088, not 1/1080.
    expect_vec(make_layout_block(frame, QSize(1920, 1088), {}).nv12_size, {1920, 1080, 1.0 / 1920, 1.0 / 1088});
    EXPECT_EQ(make_layout_block(frame, QSize(1920, 1088), {}).source_mode[0], 2.0f);

    const std::array<double, 4> bt709{1.5748, 0.187324, 0.468124, 1.8556};
    const std::array<double, 4> bt601{1.402, 0.344136, 0.714136, 1.772};
    // Only 1 selects the BT.709 factors. 2 means unspecified in libavutil and falls back to BT.601
    // along with 5 and 6.
    for (int space : {1, 2, 5, 6}) {
        frame.frame.colorspace = space;
        expect_vec(make_layout_block(frame, QSize(1920, 1088), {}).nv12_matrix, space == 1 ? bt709 : bt601);
    }
    // 2 is full range, where samples pass unchanged. 1 is limited range: black sits at 16/255 =
    // 0.0627, luma is stretched by 255/219 = 1.1644 and chroma by 255/224 = 1.1384.
    frame.frame.color_range = 2;
    expect_vec(make_layout_block(frame, QSize(1920, 1088), {}).nv12_range, {0, 1, 1, 0});
    frame.frame.color_range = 1;
    expect_vec(make_layout_block(frame, QSize(1920, 1088), {}).nv12_range, {0.0627451, 1.1643835, 1.1383928, 0});

    // Indexed by libavutil's chroma location. 0, unspecified, is treated like 1, left: no
    // horizontal offset and half a step down.
    const QPointF offsets[] = {{0, 0.5}, {0, 0.5}, {0.5, 0.5}, {0, 0}, {0.5, 0}, {0, 1}, {0.5, 1}};
    for (int location = 0; location <= 6; ++location)
        EXPECT_EQ(chroma_offset_for(location), offsets[location]) << location;
}

// ---- The renderer on real devices ------------------------------------------

class RendererTest : public ::testing::Test {
protected:
    // The environment is set once, before the device threads start, and put
    // back after they end: setenv may move the process's environment while
    // GL on those threads reads it (Mesa calls getenv when a context goes).
    static void SetUpTestSuite()
    {
        env_ = new orvane::test::IsolatedEnvironment;
        devices_ = new SessionDevices;
    }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
        delete env_;
        env_ = nullptr;
    }
    void SetUp() override
    {
        // Faults are cleared before and after each test, so one left armed by a test that stopped
        // early cannot reach the next.
        sys::clear_gl_faults();
        device_ = devices_->acquire();
        ASSERT_TRUE(device_);
        // The temporary directory belongs to the fixture object, so every test starts with an
        // empty journal.
        ASSERT_TRUE(orvane::platform::open_diagnostic_journal(journal_.filePath("journal"), "run-r"));
    }
    void TearDown() override
    {
        sys::clear_gl_faults();
        while (!renderers_.empty()) {
            // A copy is needed because destroy erases the vector's own element while it still uses
            // the reference it was given. Each pass shortens the vector, so the loop ends.
            auto r = renderers_.back();
            destroy(r);
        }
    }

    std::shared_ptr<Renderer> make_renderer(HostWindow& w, std::shared_ptr<orvane::media::D3d11VideoDevice> device = {})
    {
        // Without a device argument the renderer uses the one SetUp acquired. Its failure messages
        // collect in messages_.
        auto r = std::make_shared<Renderer>(device ? device : device_, w.view, [this](const QString& m) {
            messages_.push_back(m);
        });
        // Keeps the renderer alive after the test's own pointer goes, so that TearDown can release
        // it on the right thread. By then the test's HostWindow is already gone.
        renderers_.push_back(r);
        return r;
    }

    // The renderer is released on its device's thread.
    void destroy(std::shared_ptr<Renderer>& r)
    {
        if (!r)
            return;
        // The vector's copy goes first, so that the reset on the device thread drops the last
        // reference and the destructor runs there.
        renderers_.erase(std::remove(renderers_.begin(), renderers_.end(), r), renderers_.end());
        auto device = r->device();
        SessionDevices::on_thread(*device, [&] { r.reset(); });
    }

    static PresentLayout layout_for(const HostWindow& w, QSize size)
    {
        // A visible, unclipped view with no picture, layers or rounding, which presents the plain
        // dark background. Tests change only the fields they are about.
        PresentLayout l;
        l.window_id = w.window->winId();
        l.size = size;
        l.clip = QRect(QPoint(0, 0), size);
        l.visible = true;
        l.background = QColor(0x11, 0x11, 0x11);
        l.composition_host = w.host;
        return l;
    }

    static void run(Renderer& r, const PresentLayout& l)
    {
        // Waits for the render, so last_error and the counters can be read straight afterwards.
        // Messages to the view arrive later and need an event loop.
        SessionDevices::on_thread(*r.device(), [&] { render(r, l); });
    }

    static bool near(QRgb a, QRgb b, int tolerance = 2)
    {
        // Alpha is compared too, so an expected colour built with qRgb also demands an opaque
        // pixel.
        return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
               std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
    }

    static SessionDevices* devices_;
    // Differs from test to test, because acquire moves on to the next device with each call.
    std::shared_ptr<orvane::media::D3d11VideoDevice> device_;
    std::vector<std::shared_ptr<Renderer>> renderers_;
    QStringList messages_;
    static orvane::test::IsolatedEnvironment* env_;
    QTemporaryDir journal_;
};

SessionDevices* RendererTest::devices_ = nullptr;
orvane::test::IsolatedEnvironment* RendererTest::env_ = nullptr;

TEST_F(RendererTest, AFailedProgramBuildIsNotRetried)
{
    // Runs first: neither device has built its program yet.
    auto other = devices_->acquire();
    ASSERT_NE(other.get(), device_.get());
    HostWindow w(device_);
    auto first = make_renderer(w);
    // Read before the failing run: the comparison at the end shows that neither the failed build
    // nor the second attempt adds to the count.
    const int builds = Renderer::program_builds();
    sys::arm_gl_fault("D3D vertex shader compile", sys::kHrFail);
    run(*first, layout_for(w, QSize(20, 20)));
    // Disarmed before the second renderer runs, so its identical error can only be the remembered
    // result, which is shared even by another device.
    sys::disarm_gl_fault("D3D vertex shader compile");
    EXPECT_EQ(first->last_error(), QStringLiteral("D3D vertex shader compile 失败：0x80004005"));
    HostWindow w2(other);
    auto second = make_renderer(w2, other);
    run(*second, layout_for(w2, QSize(20, 20)));
    EXPECT_EQ(second->last_error(), QStringLiteral("D3D vertex shader compile 失败：0x80004005"));
    EXPECT_EQ(Renderer::program_builds(), builds);
    // Without this the remembered failure would break every later test that renders.
    Renderer::reset_program_for_tests();
}

TEST_F(RendererTest, Nv12LevelsBecomeBlackWhiteAndGrey)
{
    HostWindow w(device_);
    auto r = make_renderer(w);
    // Range 0 is converted as limited range: luma 16 gives 0, 235 gives 255, and 126 gives (126 -
    // 16) * 255 / 219 = 128. Range 2 is full, so 0 and 255 pass unchanged.
    struct Case {
        int y, u, v, range;
        QRgb want;
    } cases[] = {
        {16, 128, 128, 0, qRgb(0, 0, 0)},
        {235, 128, 128, 0, qRgb(255, 255, 255)},
        {126, 128, 128, 0, qRgb(128, 128, 128)},
        {0, 128, 128, 2, qRgb(0, 0, 0)},
        {255, 128, 128, 2, qRgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        PresentLayout l = layout_for(w, QSize(64, 64));
        Nv12Fill fill;
        fill.y = c.y;
        fill.u = c.u;
        fill.v = c.v;
        l.frame = make_nv12_frame(device_, QSize(64, 64), QSize(64, 64), fill, 2, c.range);
        run(*r, l);
        const QImage out = presented(*r);
        ASSERT_FALSE(out.isNull());
        EXPECT_TRUE(near(out.pixel(32, 32), c.want)) << std::hex << out.pixel(32, 32) << " for luma " << std::dec << c.y;
        const QRgb p = out.pixel(10, 50);
        // Neutral chroma must add nothing at all, so the three channels are compared exactly and
        // not within the tolerance.
        EXPECT_EQ(qRed(p), qGreen(p));
        EXPECT_EQ(qGreen(p), qBlue(p));
    }
    EXPECT_FALSE(r->failed());
}

TEST_F(RendererTest, ShowsAClipDecodedInHardwareMode)
{
    auto runtime = std::make_shared<orvane::media::FfmpegRuntime>();
    ASSERT_TRUE(runtime->load(QCoreApplication::applicationDirPath()));
    std::unique_ptr<orvane::media::H264Decoder> decoder;
    // The decoder is created, used and released on the device's thread.
    SessionDevices::on_thread(*device_, [&] { decoder = std::make_unique<orvane::media::H264Decoder>(*runtime, device_); });
    HostWindow w(device_);
    auto r = make_renderer(w);
    const auto units = orvane::test::clip_units(QStringLiteral("solid_720x1280.h264"));
    const QJsonArray pictures = orvane::test::clip_pictures(QStringLiteral("solid_720x1280.h264"));
    ASSERT_FALSE(units.empty());
    int shown = 0;
    for (const QByteArray& unit : units) {
        orvane::media::NativeVideoFrame frame;
        bool decoded = false;
        SessionDevices::on_thread(*device_, [&] {
            decoded = decoder->decode_to_texture(reinterpret_cast<const std::uint8_t*>(unit.constData()), unit.size(), frame);
        });
        // A unit may yield no picture. Skipping it leaves shown unchanged, so the index into the
        // expected pictures stays in step.
        if (!decoded || !frame.frame)
            continue;
        // A quarter of the clip's 720x1280, so the picture fills the view without bars or a turn
        // and the centre pixel is always video.
        PresentLayout l = layout_for(w, QSize(180, 320));
        l.frame = frame;
        run(*r, l);
        const QImage out = presented(*r);
        const QJsonArray bgra = pictures.at(shown).toObject().value(QStringLiteral("bgra")).toArray();
        // The expected bytes are stored blue first, so red is at index 2.
        const QRgb want = qRgb(bgra.at(2).toInt(), bgra.at(1).toInt(), bgra.at(0).toInt());
        EXPECT_TRUE(near(out.pixel(90, 160), want, 3)) << shown << ": " << std::hex << out.pixel(90, 160) << " vs " << want;
        ++shown;
    }
    // Catches pictures that never came out of the decoder, which the loop alone would pass over.
    EXPECT_EQ(shown, pictures.size());
    EXPECT_FALSE(r->failed());
    // Released here because the runtime it was built from is a local of this test and goes when
    // the test returns.
    SessionDevices::on_thread(*device_, [&] { decoder.reset(); });
}

TEST_F(RendererTest, AMessageForAViewThatIsGoneIsDropped)
{
    HostWindow w(device_);
    auto r = make_renderer(w);
    PresentLayout l = layout_for(w, QSize(20, 20));
    // A missing host is a simple way to make the render fail and queue a message for the view.
    l.composition_host.reset();
    run(*r, l);
    EXPECT_TRUE(r->failed());
    // Deleting a child widget also takes it out of its parent, so the window will not delete it a
    // second time.
    delete w.view;  // before the GUI thread gets the message
    orvane::test::spin_for(100);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(RendererTest, ExtraSurfaceRowsNeverShow)
{
    HostWindow w(device_);
    auto r = make_renderer(w);
    PresentLayout l = layout_for(w, QSize(480, 270));
    l.rotated = true;  // a landscape stream: not turned
    Nv12Fill fill;
    fill.y = 126;
    fill.marker_rows = -8;  // the surface's last 8 rows: red
    // 1920x1080 shows at exactly a quarter size. The centre of the last view row, 269.5, maps to
    // luma row 1078, above the red that starts at 1080. Scaling by the surface's 1088 rows instead
    // would reach row 1086 and show red.
    l.frame = make_nv12_frame(device_, QSize(1920, 1080), QSize(1920, 1088), fill);
    run(*r, l);
    const QImage out = presented(*r);
    ASSERT_EQ(out.size(), QSize(480, 270));
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); x += 3)
            ASSERT_TRUE(near(out.pixel(x, y), qRgb(128, 128, 128), 3)) << x << "," << y << " " << std::hex << out.pixel(x, y);
}

TEST_F(RendererTest, QuarterTurnsPutTheTopEdgeWhereThePartSays)
{
    HostWindow w(device_);
    auto r = make_renderer(w);
    Nv12Fill fill;
    fill.y = 16;
    // The picture is shown at half size, so 8 marked rows become a band 4 pixels wide; the
    // outermost column lies well inside it.
    fill.marker_rows = 8;  // red along the frame's top edge
    // Landscape frame, rotated clear: turned +1, its top along the view's right edge.
    PresentLayout l = layout_for(w, QSize(90, 160));
    l.frame = make_nv12_frame(device_, QSize(320, 180), QSize(320, 180), fill);
    run(*r, l);
    QImage out = presented(*r);
    EXPECT_GT(qRed(out.pixel(89, 80)), 200);
    EXPECT_LT(qRed(out.pixel(0, 80)), 30);
    // Portrait frame, rotated set: turned -1, its top along the view's left edge.
    l.size = QSize(160, 90);
    // The clip has to follow the new size, or it would still describe the 90x160 view.
    l.clip = QRect(0, 0, 160, 90);
    l.rotated = true;
    l.frame = make_nv12_frame(device_, QSize(180, 320), QSize(180, 320), fill);
    run(*r, l);
    out = presented(*r);
    EXPECT_GT(qRed(out.pixel(0, 45)), 200);
    EXPECT_LT(qRed(out.pixel(159, 45)), 30);
}

TEST_F(RendererTest, BackgroundBarsCoverageAndPremultipliedOutput)
{
    HostWindow w(device_);
    auto r = make_renderer(w);
    PresentLayout l = layout_for(w, QSize(100, 100));
    // With neither frame nor image the whole view shows this colour.
    l.background = QColor(200, 100, 50);
    QImage coverage(100, 100, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(0xFFFFFFFF);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x)
            coverage.setPixel(x, y, 0);  // the top band is cut away
    // setPixel stores the value as given, so the colour has to be premultiplied first to suit the
    // image's format.
    for (int x = 0; x < 100; ++x)
        coverage.setPixel(x, 50, qPremultiply(qRgba(255, 255, 255, 128)));
    l.coverage = coverage;
    run(*r, l);
    QImage out = presented(*r);
    EXPECT_TRUE(near(out.pixel(50, 70), qRgb(200, 100, 50)));
    EXPECT_EQ(qAlpha(out.pixel(50, 5)), 0);
    // Where coverage is zero the colour must be zero as well, since leftover colour in a
    // premultiplied pixel would still add light.
    EXPECT_EQ(out.pixel(50, 5), 0u);
    const QRgb half = out.pixel(20, 50);
    EXPECT_NEAR(qAlpha(half), 128, 2);
    // 200 * 128 / 255 is about 100.
    EXPECT_NEAR(qRed(half), 100, 2);  // premultiplied

    // A landscape image in a square view: "#111111" bars above and below.
    QImage wide(200, 100, QImage::Format_ARGB32_Premultiplied);
    wide.fill(qRgb(0, 0, 255));
    l.image = wide;
    // Set so that the landscape image is not turned. At 100x50 it covers rows 25 to 74, leaving
    // bars at rows 10 and 90. The layout's background is still 200, 100, 50, so the bars do not
    // take their colour from it.
    l.rotated = true;
    l.coverage = QImage();
    run(*r, l);
    out = presented(*r);
    EXPECT_TRUE(near(out.pixel(50, 10), qRgb(0x11, 0x11, 0x11)));
    EXPECT_TRUE(near(out.pixel(50, 50), qRgb(0, 0, 255)));
    EXPECT_TRUE(near(out.pixel(50, 90), qRgb(0x11, 0x11, 0x11)));
}

TEST_F(RendererTest, AViewWithoutLayersShowsWhatClearLayersAndFullCoverageShow)
{
    // A view without edge, overlay or coverage image is drawn by a program
    // that leaves those layers out; it must present the very same pixels.
    HostWindow w(device_);
    auto r = make_renderer(w);
    Nv12Fill fill;
    fill.y = 120;
    fill.u = 90;
    fill.v = 200;
    fill.marker_rows = 40;
    PresentLayout bare = layout_for(w, QSize(90, 150));
    bare.frame = make_nv12_frame(device_, QSize(180, 320), QSize(180, 320), fill);
    bare.corner_radius = 12;
    QImage clear(90, 150, QImage::Format_ARGB32_Premultiplied);
    clear.fill(0u);
    QImage opaque(90, 150, QImage::Format_ARGB32_Premultiplied);
    opaque.fill(0xFFFFFFFFu);
    // The copy shares the same frame, so the layers are the only difference between the two
    // renders.
    PresentLayout layered = bare;
    layered.edge = clear;
    layered.overlay = clear;
    layered.coverage = opaque;
    // The fit leaves fractional edges both ways: upright the picture is 84.4 pixels wide in 90,
    // turned it is 50.6 high in 150. Blended edges and rounded corners are therefore compared as
    // well.
    for (const bool rotated : {false, true}) {
        bare.rotated = layered.rotated = rotated;
        run(*r, bare);
        const QImage without_layers = presented(*r);
        run(*r, layered);
        const QImage with_layers = presented(*r);
        ASSERT_FALSE(without_layers.isNull());
        // Compares whole images without any tolerance.
        EXPECT_EQ(without_layers, with_layers) << "rotated " << rotated;
    }
    EXPECT_FALSE(r->failed());
}

TEST_F(RendererTest, DraggedCornersRoundAndGlassBlurs)
{
    HostWindow w(device_);
    auto r = make_renderer(w);
    PresentLayout l = layout_for(w, QSize(60, 60));
    l.background = Qt::white;
    l.corner_radius = 10;
    run(*r, l);
    QImage out = presented(*r);
    // The centre of the corner pixel is about 13.4 pixels from the centre of the arc at (10, 10),
    // beyond the radius of 10, so it is fully clear.
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(out.pixel(59, 59)), 0);
    for (int y = 10; y < 50; y += 3)
        for (int x = 10; x < 50; x += 3)
            ASSERT_EQ(qAlpha(out.pixel(x, y)), 255) << x << "," << y;
    for (int i = 10; i < 50; i += 5) {
        EXPECT_EQ(qAlpha(out.pixel(i, 0)), 255);
        EXPECT_EQ(qAlpha(out.pixel(0, i)), 255);
    }

    // Black left half, white right half; taps one pixel apart.
    QImage edge(40, 40, QImage::Format_ARGB32_Premultiplied);
    edge.fill(qRgb(0, 0, 0));
    for (int y = 0; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            edge.setPixel(x, y, qRgb(255, 255, 255));
    // Starts from a fresh layout, which drops the rounded corners and white background used above.
    l = layout_for(w, QSize(40, 40));
    l.image = edge;
    l.glass_radius = 2;
    QImage glass(40, 40, QImage::Format_ARGB32_Premultiplied);
    glass.fill(0xFF000000u);
    l.glass = glass;
    run(*r, l);
    out = presented(*r);
    // Weights of a five-tap kernel, w0 w1 w2 w1 w0, which add up to 1. At column 20 the taps read
    // columns 18 to 22, of which 20 to 22 are white: 255 * 0.7013 is about 179. Column 19 gets two
    // white taps, about 76, and column 18 one, about 14.
    const double w0 = 0.05448868, w1 = 0.24420134, w2 = 0.40261995;
    EXPECT_NEAR(qRed(out.pixel(20, 20)), 255 * (w2 + w1 + w0), 2);
    EXPECT_NEAR(qRed(out.pixel(19, 20)), 255 * (w1 + w0), 2);
    EXPECT_NEAR(qRed(out.pixel(18, 20)), 255 * w0, 2);
    // Taps past the view's edges read the dark ground around a picture.
    const double ground = 0x11, inside = (w2 + w1 + w0) * (w2 + w1 + w0);
    EXPECT_NEAR(qRed(out.pixel(0, 20)), ground * (w1 + w0), 1);
    EXPECT_NEAR(qRed(out.pixel(39, 0)), 255 * inside + ground * (1 - inside), 2);
    // The radius stays at 2, so this shows that without a glass image nothing is blurred, even
    // with a radius set.
    l.glass = QImage();
    run(*r, l);
    out = presented(*r);
    EXPECT_EQ(qRed(out.pixel(19, 20)), 0);
    EXPECT_EQ(qRed(out.pixel(20, 20)), 255);

    // Glass on a strip only, in a mask of half the view's size: the rows
    // its texels reach blur, every other pixel is the picture as it is.
    QImage strip(20, 20, QImage::Format_ARGB32_Premultiplied);
    strip.fill(0u);
    // Each mask row covers two view rows, so mask rows 15 to 19 are view rows 30 to 39. Row 29
    // falls in mask row 14 and must stay perfectly sharp.
    for (int y = 15; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            strip.setPixel(x, y, 0xFF000000u);
    l.glass = strip;
    run(*r, l);
    out = presented(*r);
    for (int y : {0, 20, 29}) {
        EXPECT_EQ(qRed(out.pixel(19, y)), 0) << y;
        EXPECT_EQ(qRed(out.pixel(20, y)), 255) << y;
    }
    // 37 is the last row whose taps, two rows either way, stay inside the 40-row view. Lower rows
    // would mix in the dark ground.
    for (int y : {30, 34, 37}) {
        EXPECT_NEAR(qRed(out.pixel(20, y)), 255 * (w2 + w1 + w0), 2) << y;
        EXPECT_NEAR(qRed(out.pixel(18, y)), 255 * w0, 2) << y;
    }
}

TEST_F(RendererTest, FailuresArePermanentAndReachTheViewOnce)
{
    auto other = devices_->acquire();
    ASSERT_NE(other.get(), device_.get());
    struct Case {
        const char* name;
        std::function<void(PresentLayout&)> spoil;
        QString message;
    } cases[] = {
        {"other device", [&](PresentLayout& l) { l.frame = make_nv12_frame(other, {64, 64}, {64, 64}, {}); },
         QStringLiteral("D3D 视频帧不是当前设备的硬解表面")},
        {"slice index", [&](PresentLayout& l) {
             l.frame = make_nv12_frame(device_, {64, 64}, {64, 64}, {});
             // The first index past the end. The slice is still returned correctly, because the
             // frame's deleter reads the index from its own holder and not from data[1].
             l.frame.frame->data[1] = reinterpret_cast<std::uint8_t*>(std::intptr_t(orvane::sys::GlVideoDevice::kSliceCount));
         }, QStringLiteral("D3D 硬解 NV12 表面尺寸或数组下标无效")},
        {"too large", [&](PresentLayout& l) {
             l.frame = make_nv12_frame(device_, {64, 64}, {64, 64}, {});
             // Claims more width than the 64-pixel surface behind the frame has.
             l.frame.width = 128;
         }, QStringLiteral("D3D 硬解 NV12 表面尺寸或数组下标无效")},
        {"colour space", [&](PresentLayout& l) { l.frame = make_nv12_frame(device_, {64, 64}, {64, 64}, {}, 9); },
         QStringLiteral("D3D 视频帧未支持码流色彩空间：9")},
        {"chroma location", [&](PresentLayout& l) { l.frame = make_nv12_frame(device_, {64, 64}, {64, 64}, {}, 2, 0, 7); },
         QStringLiteral("D3D 视频帧未支持码流色度采样位置：7")},
        {"no host", [&](PresentLayout& l) { l.composition_host.reset(); }, QStringLiteral("Qt 统一合成宿主尚未初始化")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own window and renderer, since a failed renderer stays failed and
        // would hide the next case's message.
        HostWindow w(device_);
        auto r = make_renderer(w);
        messages_.clear();
        PresentLayout l = layout_for(w, QSize(64, 64));
        c.spoil(l);
        const QString frame_text = r->last_error();
        run(*r, l);
        EXPECT_TRUE(r->failed());
        EXPECT_EQ(r->last_error(), c.message);
        EXPECT_EQ(r->counters().presents, 0);
        ASSERT_TRUE(wait_until([&] { return !messages_.isEmpty(); }));
        // Later renders do nothing.
        PresentLayout good = layout_for(w, QSize(64, 64));
        run(*r, good);
        // Gives a second message time to arrive, so the comparison proves there was exactly one.
        orvane::test::spin_for(50);
        EXPECT_EQ(messages_, QStringList{c.message});
        EXPECT_EQ(r->counters().presents, 0);
        EXPECT_EQ(r->counters().layer_uploads, 0);
        Q_UNUSED(frame_text);
    }
    // The fixed messages write no runtime event.
    EXPECT_TRUE(orvane::test::journal_events(journal_.filePath("journal")).isEmpty());
}

TEST_F(RendererTest, AFailedStepWritesOneRuntimeEvent)
{
    HostWindow w(device_);
    // Set before the renderer is made; it must come back as view_kind in the event.
    w.view->setProperty("diagnosticViewKind", 2);
    auto r = make_renderer(w);
    sys::arm_gl_fault("Create video visual", sys::kHrDeviceRemoved);
    run(*r, layout_for(w, QSize(64, 64)));
    // Unlike the fixed messages, a failed step names the step and its result code, and it is this
    // kind that reaches the journal.
    EXPECT_EQ(r->last_error(), QStringLiteral("Create video visual 失败：0x887a0005"));
    ASSERT_TRUE(wait_until([&] { return messages_.size() == 1; }));
    const auto events = orvane::test::journal_events(journal_.filePath("journal"));
    ASSERT_EQ(events.size(), 1);
    const QJsonObject e = events.front();
    EXPECT_EQ(e.value("category").toString(), "gpu_render");
    EXPECT_EQ(e.value("event_code").toInt(), 7);
    // The same code as in the text, read as a signed 32-bit number: 0x887a0005 is 2289696773, and
    // less 2^32 that is -2005270523.
    EXPECT_EQ(e.value("error_code").toDouble(), -2005270523.0);
    EXPECT_EQ(e.value("view_kind").toInt(), 2);
    EXPECT_EQ(e.value("error_text").toString(), QStringLiteral("Create video visual 失败：0x887a0005"));
    EXPECT_EQ(e.value("source_file").toString(), "d3d_video");
    EXPECT_EQ(e.value("message_hash").toString(),
              QString::fromLatin1(QCryptographicHash::hash("Create video visual", QCryptographicHash::Sha256).toHex()));
}

TEST_F(RendererTest, ViewsShareTargetsAndProgramsAndReuseTextures)
{
    HostWindow w(device_);
    auto a = make_renderer(w);
    auto b = make_renderer(w);
    const int builds = Renderer::program_builds();
    run(*a, layout_for(w, QSize(40, 40)));
    run(*b, layout_for(w, QSize(40, 40)));
    const WId id = w.window->winId();
    EXPECT_EQ(Renderer::composition_target_users(id), 2);
    // At most one build for the two views together. An upper bound is used because an earlier test
    // may already have built the program for this device.
    EXPECT_LE(Renderer::program_builds(), builds + 1);
    const int after_one_device = Renderer::program_builds();
    auto other = devices_->acquire();
    HostWindow w2(other);
    auto c = make_renderer(w2, other);
    run(*c, layout_for(w2, QSize(40, 40)));
    // Programs are not shared between devices, so the first view on another device adds exactly
    // one build.
    EXPECT_EQ(Renderer::program_builds(), after_one_device + 1);

    // Layers follow the image's cache key; textures are remade on size changes only.
    PresentLayout l = layout_for(w, QSize(40, 40));
    QImage overlay(40, 40, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(0x80000000u);
    l.overlay = overlay;
    run(*a, l);
    // A copy of the counters, so later renders do not change it.
    const auto before = a->counters();
    run(*a, l);
    EXPECT_EQ(a->counters().layer_uploads, before.layer_uploads);
    // The copy has pixels of its own and so a new cache key, but the same size: it costs one more
    // upload and no new texture.
    QImage changed = overlay.copy();
    changed.fill(0x40000000u);
    l.overlay = changed;
    run(*a, l);
    EXPECT_EQ(a->counters().layer_uploads, before.layer_uploads + 1);
    EXPECT_EQ(a->counters().layer_creations, before.layer_creations);
    // Only the new size matters here, so the pixels are left unset.
    l.overlay = QImage(20, 20, QImage::Format_ARGB32_Premultiplied);
    run(*a, l);
    EXPECT_EQ(a->counters().layer_creations, before.layer_creations + 1);

    PresentLayout f = layout_for(w, QSize(40, 40));
    f.frame = make_nv12_frame(device_, {64, 64}, {64, 64}, {});
    run(*b, f);
    // The new frame is made while the layout still holds the old one, so it sits in another slice.
    // The renderer must reuse its texture all the same, because the size is equal.
    f.frame = make_nv12_frame(device_, {64, 64}, {64, 64}, {});
    run(*b, f);
    EXPECT_EQ(b->counters().nv12_creations, 1);
    // The wider surface forces the second creation.
    f.frame = make_nv12_frame(device_, {96, 64}, {96, 64}, {});
    run(*b, f);
    EXPECT_EQ(b->counters().nv12_creations, 2);
    EXPECT_FALSE(b->failed());

    // Released one at a time to show that each renderer gives up its own share of the window's
    // target and the last one leaves none.
    destroy(a);
    EXPECT_EQ(Renderer::composition_target_users(id), 1);
    destroy(b);
    EXPECT_EQ(Renderer::composition_target_users(id), 0);
}

// A window's visual tree can hold the last reference to a swap chain after
// its device has gone (the client quitting with a control window open): the
// swap chain then lets go of its buffers without reaching the device.
TEST(SwapChainLifetime, TheLastReferenceMayOutliveTheDevice)
{
    sys::HResult code = sys::kHrFail;
    QString why;
    std::unique_ptr<sys::GlVideoDevice> device = sys::GlVideoDevice::create(&code, &why);
    ASSERT_TRUE(device) << why.toStdString();
    sys::ComPtr<sys::SwapChain> chain;
    ASSERT_EQ(sys::SwapChain::CreateSwapChainForComposition(device.get(), 32, 32, 2, chain.put()), sys::kHrOk);
    // The chain is drawn into and presented once, so it really holds buffers when the device goes.
    ASSERT_EQ(chain->bind_back_buffer(), sys::kHrOk);
    ASSERT_EQ(chain->Present(0, 0), sys::kHrOk);
    // The order of these two resets is the whole test. Nothing is checked afterwards: it passes if
    // releasing the chain without its device does not crash.
    device.reset();
    chain.reset();
}

}  // namespace
