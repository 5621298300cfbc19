#pragma once

// The composition seam: a small library ("libdcomp.so", loaded at run time
// by the video path) that stands in for the platform's composition service.
// A composition device holds visuals; visuals form trees, each visual shows
// one content object (a swap chain of the caller) at an offset, cut to an
// optional clip. Changes are pending until the device commits them; readers
// of the tree see the committed state only.
#include <cstdint>

extern "C" {

// One visual of a committed tree, in the root's coordinates.
struct OrvaneDCompCommitted {
    void* visual;
    void* content;
    float offset_x;
    float offset_y;
    std::int32_t has_clip;
    float clip_left;
    float clip_top;
    float clip_right;
    float clip_bottom;
};

struct OrvaneDCompApi {
    // Each returns 0 or an HRESULT-shaped failure code.
    std::int32_t (*create_visual)(void* device, void** visual);
    std::int32_t (*set_content)(void* visual, void* content);
    void* (*content_of)(void* visual);
    void (*release)(void* object);

    // Stacking as the platform has it: with no reference, insert_above
    // non-zero puts the child behind all its siblings and zero in front of
    // them; with a reference, directly above (non-zero) or below it.
    std::int32_t (*add_visual)(void* parent, void* child, std::int32_t insert_above, void* reference);
    std::int32_t (*remove_visual)(void* parent, void* child);
    std::int32_t (*set_offset_x)(void* visual, float x);
    std::int32_t (*set_offset_y)(void* visual, float y);
    // A clip in the visual's own coordinates (left, top, right, bottom).
    std::int32_t (*set_clip)(void* visual, float left, float top, float right, float bottom);
    // Makes every pending change of the device's visuals the committed state.
    std::int32_t (*commit)(void* device);
    // The committed tree under root, bottom to top, without root itself.
    // Fills at most capacity entries and sets *count to the full number.
    std::int32_t (*read_committed)(void* root, OrvaneDCompCommitted* entries, std::int32_t capacity,
                                   std::int32_t* count);
    // Devices and visuals that exist now.
    std::int32_t (*live_objects)();
};

// Makes a composition device for a rendering device (any non-null handle of
// the caller's device). The table stays valid while the library is loaded.
typedef std::int32_t (*DCompositionCreateDeviceFn)(void* render_device, const OrvaneDCompApi** api, void** device);
std::int32_t DCompositionCreateDevice(void* render_device, const OrvaneDCompApi** api, void** device);
}
