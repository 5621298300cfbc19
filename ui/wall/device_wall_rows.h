#pragma once

#include "core/device_summary.h"

#include <QDateTime>
#include <QString>

#include <string>
#include <vector>

class QFrame;
class QLabel;
class QSize;
class QObject;
class QWidget;

namespace orvane::ui {

class DevicePreview;
class HomeSelectionCheckBox;
class PhoneFrame;

// Two records are the same device when rent id, phone id, identify string and
// the shared flag agree, and for a device shared with us also the share id.
bool same_device(const core::DeviceSummary& a, const core::DeviceSummary& b);
// The key of the per-phone route maps: phone id, else identify, else rent id.
std::string device_phone_key(const core::DeviceSummary& device);
// A device shared with us belongs to no group; an own device to those that
// list its phone id.
bool device_in_group(const core::DeviceSummary& device, const core::GroupSummary& group);
// Ticked ids keep tick order: removes a present id, appends an absent one.
void toggle_checked_id(std::vector<std::string>& ids, const std::string& id);
// Replaces the ids by the new ones, each once, in their order.
void assign_unique_ids(std::vector<std::string>& ids, std::vector<std::string> new_ids);
// Drops every id that is not a listed device's (order kept).
void retain_listed_ids(std::vector<std::string>& ids, const std::vector<core::DeviceSummary>& devices);
// The lower-case "nick_name rent_id" the search matches against.
QString search_text_for(const core::DeviceSummary& device);

// The sidebar row and the grid card of one new device.
struct DeviceWidgets {
    QFrame* row = nullptr;
    HomeSelectionCheckBox* tick_box = nullptr;
    PhoneFrame* card = nullptr;
    PhoneFrame* outline = nullptr;
    QFrame* host = nullptr;
};

// Builds them as children of the list and the grid, `filter` watching each;
// the card is not placed in the grid layout. With `hardware_video` the
// host's clip replaces what lies below, so the hardware pictures under the
// window's widgets show where the tile's video view cleared its area.
DeviceWidgets make_device_widgets(const core::DeviceSummary& device, int position, QObject* filter,
                                  QWidget* list, QWidget* grid, int density, bool hardware_video);
// The row's name, tool tip, remaining time and share marker.
void apply_row_texts(QWidget* row, const core::DeviceSummary& device);
// The heart flags and tool tip of a row's expiry label ("deviceListExpiry"):
// "由 %1 授权给我" for a device shared with us, "已授权给 %1" for one granted out.
void apply_share_tooltip(QLabel* expiry, const core::DeviceSummary& device);
void apply_row_share_tooltip(QWidget* row, const core::DeviceSummary& device);
// The state of the owner's temporary control of a granted device, counted
// down against `now`: approved, waiting ("mm:ss" left) or refused.
QString temporary_control_text(const core::DeviceSummary& device,
                               const QDateTime& now = QDateTime::currentDateTimeUtc());
// Hands a built tile its device's new record.
void update_tile_device(DevicePreview* tile, const core::DeviceSummary& device);
// Hands a built tile the grid's density value, orientation and host size.
void apply_tile_layout(DevicePreview* tile, int density, int orientation, const QSize& size);

}  // namespace orvane::ui
