#pragma once

#include <QDateTime>

#include <functional>
#include <string>

namespace orvane::ui {

// The time every text of device sharing counts from (local time). Tests put
// a fixed clock in; an empty function brings the system clock back.
QDateTime share_now();
void set_share_clock(std::function<QDateTime()> clock);

}  // namespace orvane::ui
