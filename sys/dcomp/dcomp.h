#pragma once

// The composition seam: a small library ("libdcomp.so", loaded at run time
// by the video path) that stands in for the platform's composition service.
// A composition device holds visuals; a visual shows one swap chain as its
// content. The presentation work grows it.
#include <cstdint>

extern "C" {

struct OrvaneDCompApi {
    // Each returns 0 or an HRESULT-shaped failure code.
    std::int32_t (*create_visual)(void* device, void** visual);
    std::int32_t (*set_content)(void* visual, void* content);
    void* (*content_of)(void* visual);
    void (*release)(void* object);
};

// Makes a composition device for a rendering device (any non-null handle of
// the caller's device). The table stays valid while the library is loaded.
typedef std::int32_t (*DCompositionCreateDeviceFn)(void* render_device, const OrvaneDCompApi** api, void** device);
std::int32_t DCompositionCreateDevice(void* render_device, const OrvaneDCompApi** api, void** device);
}
