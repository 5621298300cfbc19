#pragma once

#include "core/device_summary.h"

#include <vector>

namespace orvane::ui {

// The wall's preview order while a device is dragged. The service keeps the
// places of devices shared with the account and moves only the account's
// own devices (the dragged one taken out and put in at the place of the one
// it was dropped on), so the wall shows the same: shared devices are pinned
// to their places, the others close up and make room around them.

// Whether each of the first `count` places of the list holds a pinned
// device (a place past the devices holds none).
std::vector<bool> pinned_devices(const std::vector<core::DeviceSummary>& devices, std::size_t count);

// List indices in display order with the device at list index `source`
// shown at display position `target`; the list order when nothing moves or
// either of them is pinned or out of range.
std::vector<int> dragged_order(const std::vector<bool>& pinned, int source, int target);

// The display position the dragged device takes while the pointer is over
// the device at list index `hovered` and it is shown at `target`: the
// grid's rule of a wall without pinned devices, counted among the unpinned
// places. `target` stays when the hovered device is pinned.
int hovered_target(const std::vector<bool>& pinned, int source, int target, int hovered);

}  // namespace orvane::ui
