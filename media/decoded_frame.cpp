#include "media/decoded_frame.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::media {

int decode_step_number(const char* step)
{
    if (!step)
        return 0;
    static const char* const steps[] = {
        decode_step::runtime,   decode_step::setup,           decode_step::alloc,         decode_step::packet,
        decode_step::send,      decode_step::receive,         decode_step::frame,         decode_step::hardware_format,
        decode_step::scaler,    decode_step::cpu_output,      decode_step::runtime_owner, decode_step::hardware_texture,
        decode_step::colorspace, decode_step::frame_clone,
    };
    for (int i = 0; i < int(sizeof(steps) / sizeof(steps[0])); ++i)
        if (std::strcmp(steps[i], step) == 0)
            return i + 1;
    return 0;
}

std::int64_t sender_stamp_ns(const AVFrame* frame)
{
    if (!frame)
        return 0;
    // The side data's array is read directly, like the frame's planes: the
    // runtime library binds no accessor for it.
    for (int i = 0; i < frame->nb_side_data; ++i) {
        const AVFrameSideData* data = frame->side_data[i];
        if (!data || data->type != AV_FRAME_DATA_SEI_UNREGISTERED || data->size < 24 ||
            std::memcmp(data->data, kSenderStampUuid, 16) != 0)
            continue;
        std::uint64_t stamp = 0;
        for (int b = 16; b < 24; ++b)
            stamp = (stamp << 8) | data->data[b];
        return std::int64_t(stamp);
    }
    return 0;
}

}  // namespace orvane::media
