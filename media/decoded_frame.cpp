#include "media/decoded_frame.h"

#include <cstring>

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

}  // namespace orvane::media
