#pragma once

#include <QDateTime>

#include <functional>
#include <string>

namespace orvane::ui {

// The time every text of device sharing counts from (local time). Tests put
// a fixed clock in; an empty function brings the system clock back.
QDateTime share_now();
void set_share_clock(std::function<QDateTime()> clock);

// A time of the share service: ISO 8601, with "T" or a space between date
// and time. Invalid when the text is empty or does not parse.
QDateTime parse_share_time(const std::string& text);

}  // namespace orvane::ui
