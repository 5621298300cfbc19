#pragma once

#include <cstdint>

namespace orvane::core {

// A device's screen size in device pixels; 0 × 0 when not reported.
struct DeviceResolution {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

}  // namespace orvane::core
