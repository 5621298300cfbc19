#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace orvane::ui {

// A label of the wall: a HomeLineLabel for the list's and the footer's
// one-line texts ("deviceListIndex", "deviceListName", "deviceListExpiry",
// "selectedDeviceCount", "totalDeviceCount", "onlineDeviceCount"), a plain
// QLabel otherwise; in the UI family at weight 50, unhinted, word wrap on.
// Every wall label shows plain text: service and device texts never render
// as markup.
QLabel* make_wall_label(const QString& text, const char* object_name, QWidget* parent);

}  // namespace orvane::ui
