/*
 * Edits the WM_NORMAL_HINTS property of a window over Qt's own xcb connection. keep_size_hints
 * reads the record, has put change the fields it manages in a copy, and writes the copy back only
 * if it differs. is_size_hints_change recognises the event that follows a change of that property.
 * Since a write here can raise that event as well, the comparison is what keeps a caller that
 * answers it with keep_size_hints from going round forever.
 */
#include "sys/window_size_hints.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvane::sys {

namespace {

// WM_SIZE_HINTS: flags, then 17 32-bit fields (ICCCM 4.1.2.3).
enum Field { Flags, MinWidth = 5, MinHeight, MaxWidth, MaxHeight, MinAspectX = 11, MinAspectY, MaxAspectX,
             MaxAspectY, BaseWidth, BaseHeight, FieldCount = 18 };
// Each bit says that its fields in the record are valid.
enum HintFlag : std::uint32_t { PMinSize = 16, PMaxSize = 32, PAspect = 128, PBaseSize = 256 };
using SizeHintsRecord = std::array<std::uint32_t, FieldCount>;

// Qt's own connection: our requests follow Qt's in order.
xcb_connection_t* program_connection()
{
    // The native resource is an xcb connection only on the xcb platform, so others get null before
    // the cast.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection")) : nullptr;
}

// Relies on each height following its width in Field. A size with either side at 0 or below is
// empty, so 0x600 drops the hint; the old numbers stay but no longer count once the flag is clear.
void put(SizeHintsRecord& record, HintFlag flag, Field first, const QSize& size)
{
    if (size.isEmpty()) {
        record[Flags] &= ~std::uint32_t(flag);
        return;
    }
    record[Flags] |= flag;
    record[first] = std::uint32_t(size.width());
    record[first + 1] = std::uint32_t(size.height());
}

}  // namespace

bool is_size_hints_change(const void* event, quint64 window)
{
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    // The top bit only marks events sent by another client; masked off, 0x9c and 0x1c both match.
    if (!generic || !window || (generic->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(event);
    return property->window == xcb_window_t(window) && property->atom == XCB_ATOM_WM_NORMAL_HINTS;
}

bool keep_size_hints(quint64 window, const WindowSizeHints& hints)
{
    xcb_connection_t* connection = program_connection();
    if (!connection || !window)
        return false;
    const xcb_window_t id = xcb_window_t(window);
    // Starts as zeros, so a missing property or a short record leaves the remaining fields at 0.
    SizeHintsRecord was{};
    xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, FieldCount);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32) {
            // The length is in bytes: an older record of 60 bytes gives 15 fields, and a longer
            // one is capped at 18 so the copy stays inside the array.
            const int count = std::min(xcb_get_property_value_length(reply) / 4, int(FieldCount));
            std::memcpy(was.data(), xcb_get_property_value(reply), std::size_t(count) * 4);
        }
        std::free(reply);
    }
    SizeHintsRecord now = was;
    put(now, PMinSize, MinWidth, hints.minimum);
    put(now, PMaxSize, MaxWidth, hints.maximum);
    put(now, PBaseSize, BaseWidth, hints.base);
    put(now, PAspect, MinAspectX, hints.aspect);
    // put fills only the minimum aspect. The same ratio as maximum pins it: 16x9 allows nothing
    // but 16:9.
    if (!hints.aspect.isEmpty()) {
        now[MaxAspectX] = std::uint32_t(hints.aspect.width());
        now[MaxAspectY] = std::uint32_t(hints.aspect.height());
    }
    if (now == was)
        return false;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        FieldCount, now.data());
    // xcb buffers requests, so without the flush the change might wait for some later one.
    xcb_flush(connection);
    return true;
}

}  // namespace orvane::sys
