#include "media/control_video_decoder.h"
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/tests/clip_support.h"
#include "media/tests/log_capture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace orvane::media {
namespace {

using Result = ControlVideoDecoder::Result;
using media_test::wait_until;

// A picture with a red block in its top-left corner.
QImage marked(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int y = 0; y < h / 5; ++y)
        for (int x = 0; x < w / 5; ++x)
            img.setPixel(x, y, qRgb(255, 0, 0));
    return img;
}

bool red_at(const QImage& img, int x, int y)
{
    const QColor c(img.pixel(x, y));
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

// The first picture of the committed 720x1280 clip as a CPU frame.
NativeVideoFrame clip_frame(FfmpegRuntime& runtime)
{
    H264Decoder decoder(runtime, nullptr);
    for (const QByteArray& unit : test::clip_units("solid_720x1280.h264")) {
        NativeVideoFrame frame;
        if (decoder.decode_to_texture(reinterpret_cast<const std::uint8_t*>(unit.constData()), unit.size(), frame))
            return frame;
    }
    return {};
}

struct Collected {
    std::vector<Result> results;
    std::function<void(Result)> callback()
    {
        return [this](Result r) { results.push_back(std::move(r)); };
    }
};

TEST(ControlPresentation, PicturesFromImages)
{
    struct Case {
        const char* name;
        QImage image;
        bool landscape;
        QSize expected;
        int red_x, red_y;  // where the marked corner must end up (-1: no check)
    };
    const std::vector<Case> cases = {
        {"landscape image, portrait preview: +90", marked(1280, 720), false, {540, 960}, 539 - 5, 5},
        {"landscape image, landscape preview: as is", marked(1280, 720), true, {1706, 960}, 5, 5},
        {"square image, landscape preview: -90", marked(600, 600), true, {960, 960}, 5, 959 - 5},
        {"null image", QImage(), true, {}, -1, -1},
    };
    Collected c;
    ControlVideoDecoder decoder(nullptr, nullptr);
    decoder.set_result_callback(c.callback());
    quint64 token = 0;
    for (const Case& k : cases) {
        ControlVideoDecoder::PreviewTarget target{QSize(540, 960), k.landscape, 1.25, 100 + token};
        decoder.render_preview_from_image(k.image, target, ++token);
    }
    ASSERT_TRUE(wait_until([&] { return c.results.size() == cases.size(); }, 30000));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        const Result& r = c.results[i];
        SCOPED_TRACE(k.name);
        EXPECT_EQ(r.stream_id, 0u);
        EXPECT_TRUE(r.preview_only);
        EXPECT_EQ(r.token, i + 1);
        ASSERT_TRUE(r.presentation.preview.has_value());
        EXPECT_EQ(r.presentation.preview->request, 100 + i);
        EXPECT_EQ(r.ok, !k.image.isNull());
        if (k.expected.isEmpty()) {
            EXPECT_TRUE(r.preview_image.isNull());
            continue;
        }
        ASSERT_EQ(r.preview_image.size(), k.expected);
        EXPECT_DOUBLE_EQ(r.preview_image.devicePixelRatio(), 1.25);
        EXPECT_TRUE(red_at(r.preview_image, k.red_x, k.red_y));
    }
}

TEST(ControlPresentation, PicturesFromFramesAndScreenshots)
{
    // Frames keep their runtime alive, so it is shared.
    auto runtime = std::make_shared<FfmpegRuntime>();
    ASSERT_TRUE(runtime->load(QCoreApplication::applicationDirPath()));
    const NativeVideoFrame frame = clip_frame(*runtime);
    ASSERT_TRUE(frame.frame != nullptr);
    ASSERT_EQ(frame.width, 720);
    ASSERT_EQ(frame.height, 1280);

    Collected c;
    ControlVideoDecoder decoder(nullptr, nullptr);
    decoder.set_result_callback(c.callback());
    // The very first call of the decoder: the worker makes its runtime itself.
    const QImage shot = decoder.capture_image(frame);
    EXPECT_EQ(shot.size(), QSize(720, 1280));
    EXPECT_TRUE(decoder.capture_image(NativeVideoFrame()).isNull());

    decoder.set_image_slot(-1, QImage(4, 4, QImage::Format_RGB32));  // ignored
    decoder.set_image_slot(7, QImage(4, 4, QImage::Format_RGB32));   // ignored
    decoder.set_image_slot(2, QImage(4, 4, QImage::Format_RGB32));
    decoder.keep_last_frame(frame);

    decoder.render_preview_from_frame(frame, {QSize(1920, 1080), true, 2.0, 7}, 41);
    decoder.render_preview_from_frame(NativeVideoFrame(), {QSize(1920, 1080), true, 2.0, 8}, 42);
    ASSERT_TRUE(wait_until([&] { return c.results.size() == 2; }, 30000));
    const Result& r = c.results[0];
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.preview_only);
    EXPECT_EQ(r.token, 41u);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.preview_image.size(), QSize(1920, 1080));  // read back at 1080x1920, turned -90
    EXPECT_DOUBLE_EQ(r.preview_image.devicePixelRatio(), 2.0);
    EXPECT_FALSE(c.results[1].ok);
    EXPECT_TRUE(c.results[1].preview_image.isNull());
    EXPECT_TRUE(c.results[1].error.isEmpty());
}

TEST(ControlPresentation, DecodeJobCarriesThePreviewPicture)
{
    Collected c;
    ControlVideoDecoder decoder(nullptr, nullptr);
    decoder.set_result_callback(c.callback());
    const quint64 id = decoder.create_stream();
    const auto units = test::clip_units("solid_720x1280.h264");
    ControlVideoDecoder::Presentation view{QSize(360, 640), true, ControlVideoDecoder::PreviewTarget{QSize(1920, 1080), true, 1.0, 3}};
    for (const QByteArray& unit : units)
        decoder.submit(id, unit, [view] { return view; });
    ASSERT_TRUE(wait_until([&] { return c.results.size() == units.size(); }, 30000));
    int pictures = 0;
    for (const Result& r : c.results) {
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        if (!r.ok)
            continue;
        ++pictures;
        EXPECT_EQ(r.preview_image.size(), QSize(1920, 1080));
    }
    EXPECT_GT(pictures, 0);
}

}  // namespace
}  // namespace orvane::media
