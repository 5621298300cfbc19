/*
 * Checks GpuVideo against a real OpenGL context, from accepting a frame or image to the pixels it
 * puts on screen. Submissions are validated at once, while textures are uploaded and drawn when
 * the widget paints; grab forces such a paint and returns the result. Failures reach the owner
 * through the error handler, which hears a repeated message once until a success clears it, and
 * paint failures also go to the diagnostic journal. The fixture's view has a context only after
 * show, so tests that look at pixels call that first.
 */
#include "app/platform/diagnostic_journal.h"
#include "app/platform/tests/journal_test_util.h"
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/tests/clip_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "ui/video/gpu_video.h"

#include <QCryptographicHash>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

using namespace orvane::ui;
namespace media = orvane::media;
using orvane::test::wait_until;

namespace {

// A planar 4:2:0 frame over buffers of its own; `split` gives the top half
// luma `top` and the bottom half `bottom`; bottom_up stores the rows in
// reverse with negative line sizes.
media::NativeVideoFrame planar(int w, int h, int top, int bottom, bool bottom_up = false, int format = 0,
                               int luma_stride = 0, int chroma_stride = 0)
{
    // The planes live in this heap object, which travels in the frame's opaque field and is
    // released by the shared pointer's deleter together with the frame.
    struct Buffers {
        std::vector<std::uint8_t> y, u, v;
    };
    auto* b = new Buffers;
    const int ys = luma_stride ? luma_stride : w;
    // Chroma has half the size, rounded up: a width of 65 needs 33 bytes a row. A width of 1080
    // needs 540, which is why a stride of 539 is refused below.
    const int cs = chroma_stride ? chroma_stride : (w + 1) / 2;
    const int ch = (h + 1) / 2;
    b->y.assign(size_t(ys * h), 0);
    // 128 is neutral chroma, so the frames come out grey and luma alone decides the brightness.
    b->u.assign(size_t(cs * ch), 128);
    b->v.assign(size_t(cs * ch), 128);
    for (int row = 0; row < h; ++row) {
        // For 200 rows stored bottom-up, picture row 0 goes to stored row 199. Just the visible
        // width is filled, so stride padding stays 0.
        const int stored = bottom_up ? h - 1 - row : row;
        std::fill_n(b->y.begin() + stored * ys, w, std::uint8_t(row < h / 2 ? top : bottom));
    }
    // Zeroed memory leaves the unused plane pointers null. It comes from calloc, so the deleter
    // has to use free and not FFmpeg's own release function.
    AVFrame* av = static_cast<AVFrame*>(calloc(1, sizeof(AVFrame)));
    av->width = w;
    av->height = h;
    av->format = format;
    if (bottom_up) {
        // Points at the last stored row, which is the top of the picture; the negative line size
        // then walks back through the buffer.
        av->data[0] = b->y.data() + ys * (h - 1);
        av->data[1] = b->u.data() + cs * (ch - 1);
        av->data[2] = b->v.data() + cs * (ch - 1);
        av->linesize[0] = -ys;
        av->linesize[1] = av->linesize[2] = -cs;
    } else {
        av->data[0] = b->y.data();
        av->data[1] = b->u.data();
        av->data[2] = b->v.data();
        av->linesize[0] = ys;
        av->linesize[1] = av->linesize[2] = cs;
    }
    av->opaque = b;
    media::NativeVideoFrame f;
    f.frame = std::shared_ptr<AVFrame>(av, [](AVFrame* p) {
        // The buffers go first, because the pointer to them is inside the frame.
        delete static_cast<Buffers*>(p->opaque);
        free(p);
    });
    f.width = w;
    f.height = h;
    f.format = format;
    f.yuv_coefficients = {104597, 132201, 25675, 53279};  // BT.601, limited range
    // The view takes 65536 for contrast and saturation; a contrast of 65535 is one of the refused
    // cases below.
    f.contrast = 65536;
    f.saturation = 65536;
    return f;
}

class GpuVideoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The journal is open before the view exists, so whatever the view reports from its
        // creation on can be recorded.
        ASSERT_TRUE(orvane::platform::open_diagnostic_journal(journal_.filePath("journal"), "run-g"));
        window_ = std::make_unique<QWidget>();
        window_->resize(240, 200);
        view_ = new GpuVideo(window_.get());
        // A portrait view of 100 by 200, so the pixel (50, 100) sampled throughout is its centre.
        view_->setGeometry(0, 0, 100, 200);
        view_->set_error_handler([this](const QString& m) { messages_.push_back(m); });
    }
    void show()
    {
        window_->show();
        // The context is created when the widget is first shown; until then there is nothing to
        // grab.
        ASSERT_TRUE(wait_until([&] { return view_->isValid(); }));
    }
    // grabFramebuffer paints synchronously, so a call also serves to trigger a paint when the
    // picture itself is ignored.
    QImage grab() { return view_->grabFramebuffer().convertToFormat(QImage::Format_ARGB32_Premultiplied); }
    QList<QJsonObject> events() { return orvane::test::journal_events(journal_.filePath("journal")); }

    orvane::test::IsolatedEnvironment env_;
    QTemporaryDir journal_;
    std::unique_ptr<QWidget> window_;
    // Owned by window_ as its child, unless a test moves it to another parent.
    GpuVideo* view_ = nullptr;
    QStringList messages_;
};

// Allows for rounding in the shader. Alpha is compared as well, and qRgb gives 255, so a match
// also means the pixel is opaque.
bool near(QRgb a, QRgb b, int tolerance = 3)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

TEST_F(GpuVideoTest, SubmissionsAreCheckedBeforeTheyAreShown)
{
    show();
    struct Case {
        const char* name;
        media::NativeVideoFrame frame;
        QString message;  // empty: accepted
    };
    auto contrast = planar(64, 64, 16, 16);
    contrast.contrast = 65535;
    auto narrow = planar(64, 64, 16, 16);
    // The wrapper now says 62 while the AVFrame inside still says 64; the two sizes have to agree.
    narrow.width = 62;
    auto format = planar(64, 64, 16, 16, false, 23);
    std::vector<Case> cases = {
        {"1088 luma stride", planar(1080, 1920, 16, 16, false, 0, 1088, 544), QString()},
        {"chroma stride 539", planar(1080, 1920, 16, 16, false, 0, 1088, 539), QStringLiteral("GPU 视频平面无效：1")},
        {"format 23", format, QStringLiteral("GPU 视频像素格式不支持：23")},
        {"width", narrow, QStringLiteral("GPU 视频帧信息无效")},
        {"contrast", contrast,
         QStringLiteral("GPU 视频颜色参数不支持：range=0 brightness=0 contrast=65535 saturation=65536")},
        {"empty", media::NativeVideoFrame(), QStringLiteral("GPU 视频帧信息无效")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful submission also clears the error text, so a failure below is heard even if
        // its message equals an earlier one.
        view_->submit_image(QImage(8, 8, QImage::Format_ARGB32), true);  // something to clear
        messages_.clear();
        view_->submit_frame(c.frame, true);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages_.isEmpty());
            EXPECT_TRUE(view_->error_text().isEmpty());
        } else {
            EXPECT_EQ(messages_, QStringList{c.message});
            EXPECT_TRUE(near(grab().pixel(50, 100), qRgb(0x11, 0x11, 0x11)));  // cleared
        }
    }
    // A successful submission clears the text: the same failure is heard again.
    messages_.clear();
    // The last case failed with a different message, so the first of these two is reported and the
    // second is taken as a repeat.
    view_->submit_frame(format, true);
    view_->submit_frame(format, true);
    EXPECT_EQ(messages_.size(), 1);
    view_->submit_frame(planar(64, 64, 16, 16), true);
    view_->submit_frame(format, true);
    EXPECT_EQ(messages_.size(), 2);
}

TEST_F(GpuVideoTest, PixelsFollowLevelsOrientationAndCoverage)
{
    show();
    // Nothing: ink where the coverage is opaque, transparent where it is not.
    QImage coverage(100, 200, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::white);
    for (int y = 0; y < 200; ++y)
        for (int x = 50; x < 100; ++x)
            coverage.setPixel(x, y, 0);
    // The first mask cuts the picture: the left half is kept and the columns from 50 on become
    // transparent.
    view_->set_shape_masks(coverage, QImage());
    QImage out = grab();
    EXPECT_TRUE(near(out.pixel(20, 100), qRgb(0x11, 0x11, 0x11)));
    EXPECT_EQ(qAlpha(out.pixel(80, 100)), 0);
    // Null masks restore the full view. The samples below are taken at x = 50, which would lie in
    // the transparent half.
    view_->set_shape_masks(QImage(), QImage());

    // Range 0 stretches 16..235 to 0..255: (235 - 16) * 255 / 219 = 255. Range 1 already spans
    // 0..255 and is left as it is.
    struct Level {
        int luma;
        int range;
        QRgb want;
    } levels[] = {{16, 0, qRgb(0, 0, 0)}, {235, 0, qRgb(255, 255, 255)}, {0, 1, qRgb(0, 0, 0)}, {255, 1, qRgb(255, 255, 255)}};
    for (const Level& l : levels) {
        auto f = planar(100, 200, l.luma, l.luma);
        f.source_range = l.range;
        view_->submit_frame(f, false);
        EXPECT_TRUE(near(grab().pixel(50, 100), l.want)) << l.luma << " range " << l.range << " " << std::hex
                                                        << grab().pixel(50, 100);
    }

    // Bottom-up planes show upright.
    view_->submit_frame(planar(100, 200, 235, 16, true), false);
    out = grab();
    EXPECT_TRUE(near(out.pixel(50, 20), qRgb(255, 255, 255)));
    EXPECT_TRUE(near(out.pixel(50, 180), qRgb(0, 0, 0)));

    // A landscape image with rotated clear: turned +1, its top along the right edge, fitted after the turn.
    QImage wide(200, 100, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::blue);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 200; ++x)
            wide.setPixel(x, y, qRgb(255, 0, 0));
    view_->submit_image(wide, false);
    out = grab();
    // Turned clockwise, 200 by 100 becomes 100 by 200 and fills the view exactly, so the 10 red
    // rows become columns 90 to 99. Blue at (50, 2) shows that the band has left the top.
    EXPECT_TRUE(near(out.pixel(97, 100), qRgb(255, 0, 0)));
    EXPECT_TRUE(near(out.pixel(3, 100), qRgb(0, 0, 255)));
    EXPECT_TRUE(near(out.pixel(50, 2), qRgb(0, 0, 255)));
}

TEST_F(GpuVideoTest, ShowsAClipDecodedToPlanarYuv)
{
    // The decoder is given a reference to the runtime, so the runtime is declared first and
    // destroyed last.
    auto runtime = std::make_shared<media::FfmpegRuntime>();
    ASSERT_TRUE(runtime->load(QCoreApplication::applicationDirPath()));
    media::H264Decoder decoder(*runtime, nullptr);
    show();
    const auto units = orvane::test::clip_units(QStringLiteral("solid_720x1280.h264"));
    const QJsonArray pictures = orvane::test::clip_pictures(QStringLiteral("solid_720x1280.h264"));
    int shown = 0;
    for (const QByteArray& unit : units) {
        media::NativeVideoFrame frame;
        // A unit may yield no picture, for example one holding just parameter sets. Such units are
        // skipped without advancing `shown`, which keeps pictures and expected colours paired.
        if (!decoder.decode_to_texture(reinterpret_cast<const std::uint8_t*>(unit.constData()), unit.size(), frame) ||
            !frame.frame)
            continue;
        view_->submit_frame(frame, false);
        ASSERT_TRUE(view_->error_text().isEmpty()) << view_->error_text().toStdString();
        const QJsonArray bgra = pictures.at(shown++).toObject().value(QStringLiteral("bgra")).toArray();
        // The expected values are stored blue first, so red is at index 2.
        const QRgb want = qRgb(bgra.at(2).toInt(), bgra.at(1).toInt(), bgra.at(0).toInt());
        EXPECT_TRUE(near(grab().pixel(50, 100), want, 4)) << shown << " " << std::hex << grab().pixel(50, 100);
    }
    // Catches pictures the decoder failed to deliver, which the loop alone would pass over.
    EXPECT_EQ(shown, pictures.size());
}

TEST_F(GpuVideoTest, ReportsGoToTheOwnerAndTheJournal)
{
    view_->setProperty("diagnosticViewKind", 2);
    show();
    GLint max_size = 0;
    // GL calls need the widget's context to be current, and outside paintGL the caller has to
    // arrange that.
    view_->makeCurrent();
    view_->context()->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    view_->doneCurrent();
    ASSERT_GT(max_size, 0);
    // One pixel over the driver's limit and 2 rows high, so the image breaks the limit while
    // staying small in memory.
    QImage huge(max_size + 1, 2, QImage::Format_ARGB32_Premultiplied);
    huge.fill(Qt::red);
    const QString too_big = QStringLiteral("GPU 视频纹理尺寸无效：%1×2").arg(max_size + 1);
    view_->submit_image(huge, true);
    grab();
    EXPECT_EQ(messages_, QStringList{too_big});
    // Counted relative to now, because the window may have painted, and failed, on its own before
    // this point.
    const int events_before = events().size();
    grab();  // still dirty: tried again
    // The journal records each failed attempt, while the owner has already heard this message and
    // is not told again.
    EXPECT_EQ(events().size(), events_before + 1);
    EXPECT_EQ(messages_.size(), 1);
    ASSERT_FALSE(events().isEmpty());
    const QJsonObject e = events().last();
    EXPECT_EQ(e.value("category").toString(), "gpu_render");
    EXPECT_EQ(e.value("event_code").toInt(), 7);
    EXPECT_EQ(e.value("operation").toInt(), 3);
    EXPECT_EQ(e.value("view_kind").toInt(), 2);
    // JSON numbers are doubles, exact for integers up to 2^53, so an ordinary user-space address
    // survives the round trip.
    EXPECT_EQ(qulonglong(e.value("instance_id").toDouble()), qulonglong(quintptr(view_)));
    // The journal identifies the message by the SHA-256 of its UTF-8 bytes, so even a small change
    // of wording gives a different value.
    EXPECT_EQ(e.value("message_hash").toString(),
              QString::fromLatin1(QCryptographicHash::hash(too_big.toUtf8(), QCryptographicHash::Sha256).toHex()));

    // A GL error left in paintGL: two events, the first with the GL error.
    view_->clear();
    messages_.clear();
    const int before = events().size();
    view_->set_paint_fault_for_tests(true);
    grab();
    view_->set_paint_fault_for_tests(false);
    const auto all = events();
    // Stops the test if the count is off, since the next lines index both new events.
    ASSERT_EQ(all.size(), before + 2);
    // 1280 is 0x500, GL_INVALID_ENUM, the same code that the owner's message gives in hexadecimal.
    EXPECT_EQ(all[before].value("error_code").toInt(), 1280);
    EXPECT_FALSE(all[before + 1].contains("error_code"));
    EXPECT_EQ(messages_, QStringList{QStringLiteral("GPU 视频绘制失败：0x500")});

    QStringList late;
    // A handler installed late is told the current error at once, so an owner that connects after
    // a failure does not miss it.
    view_->set_error_handler([&](const QString& m) { late.push_back(m); });
    EXPECT_EQ(late, QStringList{QStringLiteral("GPU 视频绘制失败：0x500")});
}

TEST_F(GpuVideoTest, ANewContextGetsEverythingAgain)
{
    show();
    QImage picture(100, 200, QImage::Format_ARGB32_Premultiplied);
    picture.fill(qRgb(0, 200, 0));
    view_->submit_image(picture, true);
    ASSERT_TRUE(near(grab().pixel(50, 100), qRgb(0, 200, 0)));
    QWidget other;
    other.resize(150, 250);
    // Moving to another top-level window makes QOpenGLWidget create a new context, and the old
    // textures are lost with the old one. The view has to upload again from the image it kept, as
    // nothing is submitted after this.
    view_->setParent(&other);
    view_->move(0, 0);
    other.show();
    ASSERT_TRUE(wait_until([&] { return view_->isValid() && other.isVisible(); }));
    EXPECT_TRUE(near(grab().pixel(50, 100), qRgb(0, 200, 0)));
    EXPECT_TRUE(view_->error_text().isEmpty());
    // `other` is a local and would delete its child when the test ends. Detaching and deleting the
    // view here, then clearing the pointer, leaves the fixture with no stale address.
    view_->setParent(nullptr);
    delete view_;
    view_ = nullptr;
}

// A core profile has no compatibility functions, so the view must refuse it with one message and
// draw nothing.
TEST(GpuVideoContext, ACoreContextStopsWithOneMessage)
{
    orvane::test::IsolatedEnvironment env;
    QWidget window;
    window.resize(100, 100);
    auto* view = new GpuVideo(&window);
    view->resize(100, 100);
    QSurfaceFormat core;
    core.setVersion(3, 3);
    core.setProfile(QSurfaceFormat::CoreProfile);
    // Without an alpha channel in the format, the grabbed image would be opaque and the final
    // check could not see transparency.
    core.setAlphaBufferSize(8);
    // The format has to be set before the widget is first shown, because the context is created
    // from it then. The handler is also in place before that, so it hears the message as it is
    // raised.
    view->setFormat(core);
    QStringList heard;
    view->set_error_handler([&](const QString& m) { heard.push_back(m); });
    window.show();
    ASSERT_TRUE(wait_until([&] { return !heard.isEmpty(); }));
    // Leaves time for further paints, which must not repeat the message.
    orvane::test::spin_for(100);
    EXPECT_EQ(heard, QStringList{QStringLiteral("GPU 视频需要 OpenGL 2.1 兼容上下文")});
    const QImage out = view->grabFramebuffer();
    EXPECT_EQ(qAlpha(out.pixel(50, 50)), 0);
}

}  // namespace
