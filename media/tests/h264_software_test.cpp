/*
 * Checks the decoder without a device, where FFmpeg's pictures stay in CPU memory. Access units
 * from recorded clips go through decode_to_rgb for packed pixels or decode_to_texture for a frame
 * that keeps its planes, and the results are held against the clip's recorded colours. Failures
 * are judged by the step, message and FFmpeg results in DecodeReport, and by error_text for
 * read-back. Further tests cover shared ownership of the runtime, damaged input and the sender's
 * time stamp. The injected fault, the message handler and the frame listener are global and are
 * put back after use.
 */
#include "media/tests/clip_support.h"

#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "sys/frame_trace.h"
#include "sys/gl_faults.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <random>

using namespace orvane::media;
using orvane::test::clip_pictures;
using orvane::test::clip_units;

namespace {

// Returns the runtime even when loading fails, because a fatal assertion cannot be used in a
// function that returns a value; the failure is recorded and the test goes on. The shared_ptr
// matters, since frames take a share of the runtime.
std::shared_ptr<FfmpegRuntime> loaded_runtime()
{
    auto runtime = std::make_shared<FfmpegRuntime>();
    if (!runtime->load(QCoreApplication::applicationDirPath()))
        ADD_FAILURE() << runtime->error_text().toStdString();
    return runtime;
}

const std::uint8_t* bytes(const QByteArray& a)
{
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

// The first access unit split into its parameter sets alone.
QByteArray parameter_sets_only(const QByteArray& unit)
{
    // AUD, SPS and PPS come before the SEI or slice (type 6 or 5).
    for (int i = 0; i + 4 < unit.size(); ++i) {
        // Only four-byte start codes are looked for. The low five bits of the next byte are the
        // type: 0x67 gives 7, an SPS, and the scan goes on; 0x65 gives 5, an IDR slice, and
        // everything before its start code is returned.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) {
            const int type = unit[i + 4] & 0x1F;
            if (type == 6 || type == 5)
                return unit.left(i);
        }
    }
    // With neither type present the whole unit comes back, slices included, so the helper suits
    // only a unit that opens a sequence.
    return unit;
}

}  // namespace

TEST(H264Decoder, RuntimeNotLoadedFailsEveryCallAtSetup)
{
    auto runtime = std::make_shared<FfmpegRuntime>();
    // The load is meant to fail; its error text becomes the tail of the decoder's message.
    runtime->load(QStringLiteral("/nonexistent"));
    H264Decoder decoder(*runtime, nullptr);
    const QString expected = QStringLiteral("H.264 初始化时 FFmpeg 运行库尚未加载：") + runtime->error_text();
    EXPECT_EQ(decoder.error_text(), expected);
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    ASSERT_FALSE(units.empty());
    // The second pass shows that the setup failure is lasting and gives the same report on every
    // call.
    for (int n = 0; n < 2; ++n) {
        NativeVideoFrame frame;
        DecodeReport report;
        EXPECT_FALSE(decoder.decode_to_texture(bytes(units[0]), units[0].size(), frame, &report));
        EXPECT_STREQ(report.step, "setup");
        EXPECT_EQ(report.message, expected);
        // The type is reported although setup failed, as it is read from the unit's bytes and
        // needs no FFmpeg.
        EXPECT_EQ(report.nal_type, 9);
    }
}

TEST(H264Decoder, FirstNalType)
{
    // The type is the low five bits after the start code: 0x65 gives 5 and 0x67 gives 7. Without a
    // start code the first byte is taken as the header. A start code with nothing behind it, or a
    // null pointer with a nonzero size, gives -1.
    const std::uint8_t long_code[] = {0, 0, 0, 1, 0x65};
    const std::uint8_t short_code[] = {0, 0, 1, 0x67};
    const std::uint8_t bare[] = {0x65};
    const std::uint8_t code_only[] = {0, 0, 1};
    const std::uint8_t long_only[] = {0, 0, 0, 1};
    struct Case {
        const std::uint8_t* data;
        int size;
        int type;
    } cases[] = {{long_code, 5, 5}, {short_code, 4, 7}, {bare, 1, 5}, {code_only, 3, -1}, {long_only, 4, -1}, {nullptr, 4, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(H264Decoder::first_nal_type(c.data, c.size), c.type);
}

TEST(H264Decoder, EmptyUnitsAndParameterSets)
{
    auto runtime = loaded_runtime();
    H264Decoder decoder(*runtime, nullptr);
    ASSERT_TRUE(decoder.error_text().isEmpty());
    const QByteArray one(8, 0);
    struct Case {
        const std::uint8_t* data;
        // The last size is one above the largest int, which is what FFmpeg uses for packet sizes.
        // It must be refused by its value, since only eight bytes lie behind the pointer.
        std::int64_t size;
    } cases[] = {{nullptr, 10}, {bytes(one), 0}, {bytes(one), 2147483648LL}};
    for (const auto& c : cases) {
        DecodeReport report;
        NativeVideoFrame frame;
        EXPECT_FALSE(decoder.decode_to_texture(c.data, c.size, frame, &report));
        EXPECT_STREQ(report.step, "setup");
        // An unusable unit fails with an empty message, so callers have to go by the step and not
        // by the text.
        EXPECT_TRUE(report.message.isEmpty());
        // Of the three cases only the one with size 0 gets this check.
        if (c.size <= 1) {
            EXPECT_EQ(report.nal_type, -1);
        }
    }
    // Parameter sets are valid input without a picture, so the packet is accepted and the failure
    // appears only on receive.
    const QByteArray params = parameter_sets_only(clip_units(QStringLiteral("solid_720x1280.h264"))[0]);
    DecodeReport report;
    int w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    EXPECT_FALSE(decoder.decode_to_rgb(bytes(params), params.size(), w, h, pixels, &report));
    EXPECT_STREQ(report.step, "receive");
    EXPECT_TRUE(report.message.isEmpty());
    // This is FFmpeg's code for EAGAIN on Linux: the decoder wants more input. That is no fault of
    // the stream, hence the empty message.
    EXPECT_EQ(report.receive_result, -11);
    EXPECT_EQ(report.nal_type, 9);
}

TEST(H264Decoder, SoftwareRgbOfEachPicture)
{
    auto runtime = loaded_runtime();
    H264Decoder decoder(*runtime, nullptr);
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const QJsonArray pictures = clip_pictures(QStringLiteral("solid_720x1280.h264"));
    ASSERT_EQ(units.size(), size_t(pictures.size()));
    for (size_t k = 0; k < units.size(); ++k) {
        SCOPED_TRACE(k);
        DecodeReport report;
        int w = 0, h = 0;
        std::vector<std::uint8_t> pixels;
        ASSERT_TRUE(decoder.decode_to_rgb(bytes(units[k]), units[k].size(), w, h, pixels, &report))
            << report.message.toStdString();
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, 1280);
        // The buffer is larger than the picture: 4 * 720 * 1280 + 4 * 720 + 64 = 3689344, which is
        // the pixels, one spare row and 64 bytes.
        EXPECT_EQ(pixels.size(), 3689344u);
        EXPECT_EQ(report.step, nullptr);
        EXPECT_TRUE(report.message.isEmpty());
        EXPECT_EQ(report.nal_type, 9);  // every unit opens with its delimiter
        EXPECT_EQ(report.packet_bytes, units[k].size());
        EXPECT_EQ(report.send_result, 0);
        EXPECT_EQ(report.receive_result, 0);
        // Only the sum is checked, so either step may measure as zero.
        EXPECT_GT(report.send_ns + report.receive_ns, 0);
        EXPECT_GT(report.convert_ns, 0);
        const QJsonArray want = pictures[int(k)].toObject().value(QStringLiteral("bgra")).toArray();
        // Byte offset of the middle pixel: (640 * 720 + 360) * 4 = 1844640.
        const size_t centre = (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 4;
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(pixels[centre + size_t(c)], want[c].toInt(), 2) << "channel " << c;
        // Samples the alpha byte of every 997th pixel. As 997 is not a multiple of the width, the
        // samples move across the columns instead of staying in one.
        for (size_t p = 3; p < size_t(w) * size_t(h) * 4; p += 4 * 997)
            ASSERT_EQ(pixels[p], 255);
    }
}

TEST(H264Decoder, IdrUnitWithoutDelimiterReportsItsType)
{
    auto runtime = loaded_runtime();
    H264Decoder decoder(*runtime, nullptr);
    QByteArray unit = clip_units(QStringLiteral("preflight_720x1280.h264"))[1];
    // The search starts at 4 to pass the delimiter's own start code. The explicit length is needed
    // because the pattern begins with zero bytes and would otherwise count as empty.
    unit = unit.mid(unit.indexOf(QByteArray("\x00\x00\x00\x01", 4), 4));  // drop the delimiter
    DecodeReport report;
    int w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(decoder.decode_to_rgb(bytes(unit), unit.size(), w, h, pixels, &report));
    // The report names the first NAL in the unit, here the SPS with type 7, and not the slice that
    // follows it.
    EXPECT_EQ(report.nal_type, 7);
}

TEST(H264Decoder, ConverterFollowsTheSizeChange)
{
    auto runtime = loaded_runtime();
    H264Decoder decoder(*runtime, nullptr);
    const auto units = clip_units(QStringLiteral("resize_720x1280_360x640.h264"));
    ASSERT_EQ(units.size(), 6u);
    // The converter is built for the first picture, kept while the size stays the same, and built
    // once more at the fourth unit, where the width drops to 360.
    const int expected_builds[] = {1, 1, 1, 2, 2, 2};
    const int expected_width[] = {720, 720, 720, 360, 360, 360};
    for (size_t k = 0; k < units.size(); ++k) {
        int w = 0, h = 0;
        std::vector<std::uint8_t> pixels;
        ASSERT_TRUE(decoder.decode_to_rgb(bytes(units[k]), units[k].size(), w, h, pixels));
        EXPECT_EQ(w, expected_width[k]);
        // The spare space follows the current picture: 360x640 gives 921600 + 1440 + 64 = 923104
        // bytes, so nothing is kept from the larger size.
        EXPECT_EQ(pixels.size(), size_t(4 * w * h + 4 * w + 64));
        EXPECT_EQ(decoder.scaler_builds(), expected_builds[k]) << k;
    }
}

TEST(H264Decoder, SoftwareTextureCarriesThePictureAndColourDetails)
{
    auto runtime = loaded_runtime();
    H264Decoder decoder(*runtime, nullptr);
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    const QJsonObject want = clip_pictures(QStringLiteral("solid_720x1280.h264"))[2].toObject();
    NativeVideoFrame frame;
    // The same frame is overwritten each time and ends up with the third picture, which is why
    // entry 2 of the recorded values is used.
    for (int k = 0; k < 3; ++k) {
        DecodeReport report;
        ASSERT_TRUE(decoder.decode_to_texture(bytes(units[size_t(k)]), units[size_t(k)].size(), frame, &report))
            << report.message.toStdString();
    }
    // Both are FFmpeg's planar 8-bit 4:2:0 formats; 12 is the full-range variant.
    EXPECT_TRUE(frame.format == 0 || frame.format == 12) << frame.format;
    EXPECT_EQ(frame.device, nullptr);
    EXPECT_EQ(frame.width, 720);
    EXPECT_EQ(frame.height, 1280);
    EXPECT_EQ(frame.coded_size, QSize(720, 1280));
    EXPECT_EQ(frame.profile, 578);
    EXPECT_EQ(frame.colorspace, int(frame.frame->colorspace));
    EXPECT_EQ(frame.color_range, int(frame.frame->color_range));
    EXPECT_NE(frame.yuv_coefficients[0], 0);  // swscale's inverse table for the picture
    EXPECT_NE(frame.yuv_coefficients[1], 0);
    // swscale uses 16.16 fixed point, so 65536 stands for a factor of 1.0.
    EXPECT_EQ(frame.contrast, 1 << 16);
    EXPECT_EQ(frame.saturation, 1 << 16);
    const AVFrame* f = frame.frame.get();
    // Chroma has half the size in both directions, so the luma sample at column 360, row 640 pairs
    // with column 180, row 320. Offsets use linesize because rows may be padded.
    EXPECT_EQ(f->data[0][(640 * f->linesize[0]) + 360], want.value(QStringLiteral("y")).toInt());
    EXPECT_EQ(f->data[1][(320 * f->linesize[1]) + 180], want.value(QStringLiteral("u")).toInt());
    EXPECT_EQ(f->data[2][(320 * f->linesize[2]) + 180], want.value(QStringLiteral("v")).toInt());
}

TEST(H264Decoder, RuntimeMustBeSharedForFrames)
{
    // No shared_ptr owns this runtime, so a frame cannot take a share in it. Building the decoder
    // still works; the refusal comes when a frame is to be handed out.
    FfmpegRuntime runtime;
    ASSERT_TRUE(runtime.load(QCoreApplication::applicationDirPath()));
    H264Decoder decoder(runtime, nullptr);
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    NativeVideoFrame frame;
    DecodeReport report;
    EXPECT_FALSE(decoder.decode_to_texture(bytes(units[0]), units[0].size(), frame, &report));
    EXPECT_STREQ(report.step, "runtime_owner");
    EXPECT_EQ(report.message, QStringLiteral("H.264 原生帧需要共享持有 FFmpeg 运行库，保证帧释放前 DLL 有效"));
}

TEST(H264Decoder, FrameOutlivesDecoderAndRuntimeOwners)
{
    NativeVideoFrame kept;
    std::weak_ptr<FfmpegRuntime> weak;
    {
        auto runtime = loaded_runtime();
        weak = runtime;
        H264Decoder decoder(*runtime, nullptr);
        const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
        NativeVideoFrame frame;
        ASSERT_TRUE(decoder.decode_to_texture(bytes(units[1]), units[1].size(), frame));
        // The decoder, the local runtime pointer and the first frame all end with this block,
        // which leaves the copy as the only owner.
        kept = frame;
    }
    ASSERT_FALSE(weak.expired());  // the frame holds the libraries
    {
        // This pointer and the reader end with the block, so the expiry check at the end depends
        // on the kept frame alone.
        auto runtime = weak.lock();
        H264Decoder reader(*runtime, nullptr);
        QImage image;
        ASSERT_TRUE(reader.read_back(kept, image));
        EXPECT_EQ(image.size(), QSize(720, 1280));
        EXPECT_NEAR(qRed(image.pixel(360, 640)), 255, 2);
    }
    kept = NativeVideoFrame();
    EXPECT_TRUE(weak.expired());
}

TEST(H264Decoder, ReadBackErrorsAndScaledSizes)
{
    auto runtime = loaded_runtime();
    H264Decoder decoder(*runtime, nullptr);
    QImage image;
    EXPECT_FALSE(decoder.read_back(NativeVideoFrame(), image));
    EXPECT_EQ(decoder.error_text(), QStringLiteral("截图没有有效视频帧"));

    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    NativeVideoFrame frame;
    ASSERT_TRUE(decoder.decode_to_texture(bytes(units[0]), units[0].size(), frame));
    // A size with a zero side is refused without any text, so the return value is the only sign of
    // failure.
    EXPECT_FALSE(decoder.read_back_scaled(frame, QSize(0, 100), image));
    EXPECT_TRUE(decoder.error_text().isEmpty());
    ASSERT_TRUE(decoder.read_back_scaled(frame, QSize(90, 160), image));
    EXPECT_EQ(image.size(), QSize(90, 160));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);

    // Only the format is changed, which makes a software frame pass for a hardware one without a
    // GPU.
    NativeVideoFrame hardware = frame;
    hardware.format = AV_PIX_FMT_D3D11;
    // The scaled call turns the frame away for its format and does not mention the missing device,
    // whereas the plain call below reports that.
    EXPECT_FALSE(decoder.read_back_scaled(hardware, QSize(90, 160), image));
    EXPECT_EQ(decoder.error_text(), QStringLiteral("D3D11 视频帧不回读 CPU 制备图像"));
    hardware.device.reset();
    EXPECT_FALSE(decoder.read_back(hardware, image));
    EXPECT_EQ(decoder.error_text(), QStringLiteral("截图硬解帧缺少设备"));
}

TEST(H264Decoder, CorruptPictureIsReportedAndStillReturned)
{
    // The message handler is a plain function pointer, so its lambda cannot capture and the list
    // has to be static. It is cleared because it would otherwise keep entries when the test is
    // repeated in one process.
    static QStringList warnings;
    warnings.clear();
    auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg)
            warnings << text;
    });
    auto runtime = loaded_runtime();
    H264Decoder decoder(*runtime, nullptr);
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    orvane::sys::arm_gl_fault("h264_corrupt_frame", 1);
    DecodeReport report;
    int w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    const bool ok = decoder.decode_to_rgb(bytes(units[0]), units[0].size(), w, h, pixels, &report);
    orvane::sys::clear_gl_faults();
    // The earlier handler returns before any check, so a failing assertion cannot leave this one
    // installed.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(ok);
    // Bit 0 is FFmpeg's mark for a corrupt frame. The picture is still delivered, so callers who
    // care have to look at the flags and not only at the return value.
    EXPECT_EQ(report.frame_flags & 1, 1);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], QStringLiteral("[h264-frame-integrity] hardware= false frame_flags= 1 decode_error_flags= 0 "
                                          "width= 720 height= 1280"));
}

TEST(DecodeRecords, EmptyValuesAndStepNumbers)
{
    NativeVideoFrame frame;
    EXPECT_EQ(frame.width, 0);
    EXPECT_EQ(frame.height, 0);
    // These defaults are FFmpeg's own unset values: -1 for no pixel format, -99 for an unknown
    // profile, 2 for an unspecified colour space and 0 for an unspecified range.
    EXPECT_EQ(frame.format, -1);
    EXPECT_EQ(frame.profile, -99);
    EXPECT_EQ(frame.colorspace, 2);
    EXPECT_EQ(frame.color_range, 0);
    EXPECT_FALSE(frame.coded_size.isValid());
    EXPECT_EQ(frame.frame, nullptr);
    EXPECT_EQ(frame.device, nullptr);
    EXPECT_EQ(frame.yuv_coefficients, (std::array<std::int32_t, 4>{}));
    DecodeReport report;
    EXPECT_EQ(report.nal_type, -1);
    EXPECT_EQ(report.step, nullptr);
    EXPECT_EQ(decode_step_number("runtime"), 1);
    EXPECT_EQ(decode_step_number("receive"), 6);
    EXPECT_EQ(decode_step_number("frame_clone"), 14);
    // Zero covers both no step and an unknown name, so no real step may be given that number.
    EXPECT_EQ(decode_step_number(nullptr), 0);
    EXPECT_EQ(decode_step_number("other"), 0);
}

TEST(H264Decoder, MutatedAndTruncatedUnitsNeverBreakTheNextGoodOne)
{
    auto runtime = loaded_runtime();
    H264Decoder decoder(*runtime, nullptr);
    const auto units = clip_units(QStringLiteral("solid_720x1280.h264"));
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    int failures = 0;
    for (int round = 0; round < 120; ++round) {
        QByteArray bad = units[size_t(round) % units.size()];
        // The 120 rounds split evenly into 40 truncated units, 40 with up to eight changed bytes
        // and 40 made of random bytes throughout.
        switch (round % 3) {
        case 0:
            // The new length lies between 1 and the full size: with 100 bytes, a remainder of 0
            // keeps 1 byte and 99 keeps all 100. The unit is never empty, which is a case tested
            // elsewhere.
            bad.truncate(int(random() % std::uint32_t(bad.size())) + 1);
            break;
        case 1:
            for (int n = 0; n < 8; ++n)
                bad[int(random() % std::uint32_t(bad.size()))] = char(random());
            break;
        default:
            for (auto& c : bad)
                c = char(random());
            break;
        }
        DecodeReport report;
        int w = 0, h = 0;
        std::vector<std::uint8_t> pixels;
        if (!decoder.decode_to_rgb(bytes(bad), bad.size(), w, h, pixels, &report)) {
            ++failures;
            EXPECT_NE(report.step, nullptr);
        } else {
            // Damaged data may still decode, even to another size, but the buffer has to fit the
            // size that is reported.
            EXPECT_EQ(pixels.size(), size_t(4 * w * h + 4 * w + 64));
        }
        // A good key unit decodes again (at most one more to flush).
        bool good = false;
        // The same decoder is used throughout, so this shows that damage from one round does not
        // last into the next.
        for (int tries = 0; tries < 2 && !good; ++tries)
            good = decoder.decode_to_rgb(bytes(units[0]), units[0].size(), w, h, pixels, &report);
        ASSERT_TRUE(good) << "round " << round << ": " << report.message.toStdString();
    }
    // Without a single failed unit the error path would not have been tested at all.
    EXPECT_GT(failures, 0);
}

// A benchmark reads a picture's send time off the decoded frame: the device
// writes it into the stream, emulation prevention included, and the decoder
// hands it on only while the frame trace is on.
TEST(H264Decoder, TheDevicesSendStampReachesTheDecodedFrame)
{
    auto runtime = loaded_runtime();
    H264Decoder decoder(*runtime, nullptr);
    const auto clip = clip_units(QStringLiteral("solid_720x1280.h264"));
    ASSERT_GE(clip.size(), 3u);
    // The second stamp's bytes need emulation prevention (00 00 03, 00 00 01).
    const std::vector<std::uint64_t> stamps = {1765432109876543210ull, 0x0000000300000001ull, 42ull};
    const auto units = orvane::test::stamped_by_the_device({clip[0], clip[1], clip[2]}, stamps);
    ASSERT_EQ(units.size(), 3u);
    // The stamp has to make each unit more than 24 bytes longer, which shows that it was really
    // written into the stream.
    for (std::size_t k = 0; k < units.size(); ++k)
        EXPECT_GT(units[k].size(), clip[k].size() + 24) << k;

    std::vector<std::uint64_t> decoded;
    // The listener writes to a local vector by reference, so it must be removed before that vector
    // goes out of scope.
    orvane::sys::set_frame_listener([&](orvane::sys::FrameStage stage, std::int64_t sent, std::int64_t) {
        // The listener is called with a stage, and only the decoded one is collected, so that the
        // list can be compared one to one with the stamps.
        if (stage == orvane::sys::FrameStage::Decoded)
            decoded.push_back(std::uint64_t(sent));
    });
    for (std::size_t k = 0; k < units.size(); ++k) {
        NativeVideoFrame frame;
        DecodeReport report;
        ASSERT_TRUE(decoder.decode_to_texture(bytes(units[k]), units[k].size(), frame, &report))
            << k << " " << report.message.toStdString();
        EXPECT_EQ(std::uint64_t(frame.sent_ns), stamps[k]) << k;
    }
    orvane::sys::set_frame_listener({});
    EXPECT_EQ(decoded, stamps);
    NativeVideoFrame untraced;
    ASSERT_TRUE(decoder.decode_to_texture(bytes(units[0]), units[0].size(), untraced, nullptr));
    // The same stamped unit gives zero once the listener is gone, so zero means no stamp was
    // handed on, not that the stream had none.
    EXPECT_EQ(untraced.sent_ns, 0);
    // A unit without a stamp carries none.
    orvane::sys::set_frame_listener([](orvane::sys::FrameStage, std::int64_t, std::int64_t) {});
    // The trace is on again here, so the zero can only come from the unit that carries no stamp.
    NativeVideoFrame plain;
    ASSERT_TRUE(decoder.decode_to_texture(bytes(clip[1]), clip[1].size(), plain, nullptr));
    EXPECT_EQ(plain.sent_ns, 0);
    orvane::sys::set_frame_listener({});
}
