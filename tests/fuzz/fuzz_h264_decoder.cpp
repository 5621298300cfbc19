// H.264 from the device through the software decoder: the input is an
// Annex B stream, cut into access units before each access unit delimiter
// (or fed whole when it has none), each decoded to BGRA pixels by one
// decoder, as the control window's software path does.
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "tests/fuzz/fuzz_support.h"

#include <vector>

using namespace orvane::media;

namespace {

FfmpegRuntime& runtime()
{
    static FfmpegRuntime* loaded = [] {
        auto* runtime = new FfmpegRuntime;
        if (!runtime->load(QStringLiteral(ORVANE_FFMPEG_DIR))) {
            std::fprintf(stderr, "FFmpeg not loaded: %s\n", qPrintable(runtime->error_text()));
            std::abort();
        }
        return runtime;
    }();
    return *loaded;
}

std::vector<QByteArray> access_units(const QByteArray& stream)
{
    std::vector<QByteArray> units;
    int start = 0;
    for (int i = 1; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 9) {
            const int cut = stream[i - 1] == 0 ? i - 1 : i;  // keep a four-byte start code whole
            if (cut > start)
                units.push_back(stream.mid(start, cut - start));
            start = cut;
        }
    }
    units.push_back(stream.mid(start));
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256 * 1024)
        return 0;
    H264Decoder decoder(runtime(), nullptr);
    FUZZ_CHECK(decoder.error_text().isEmpty(), "a software decoder opens");
    for (const QByteArray& unit : access_units(orvane::fuzz::bytes(data, size))) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(unit.constData());
        const int nal = H264Decoder::first_nal_type(bytes, unit.size());
        FUZZ_CHECK(nal >= -1 && nal <= 31, "the first NAL type is a NAL type or -1");
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;
        DecodeReport report;
        if (decoder.decode_to_rgb(bytes, unit.size(), width, height, pixels, &report)) {
            FUZZ_CHECK(width > 0 && height > 0, "a decoded picture has a size");
            // The converter may write a little past the last row, so the
            // buffer is padded beyond the picture.
            FUZZ_CHECK(pixels.size() >= std::size_t(width) * std::size_t(height) * 4,
                       "a decoded picture has room for all its BGRA pixels");
        } else {
            FUZZ_CHECK(report.step != nullptr, "a failed unit names the step that failed");
        }
    }
    return 0;
}
