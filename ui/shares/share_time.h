#pragma once

#include "core/device_share.h"
#include "core/device_summary.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace orvane::ui {

// The durations a grant or extension may take, by choice index.
struct ShareDuration {
    const char* text;
    int hours;
    std::int64_t seconds() const { return std::int64_t(hours) * 3600; }
};
inline constexpr int kShareDurationCount = 6;
const ShareDuration& share_duration(int index);

// Seconds from `now` to the device's expiry; -1 when it does not parse.
std::int64_t device_seconds_left(const core::DeviceSummary& device, const QDateTime& now);
// Seconds a share may still grow: from its end to the device's rent end;
// -1 when either does not parse.
std::int64_t share_extension_room(const core::DeviceShareSummary& share);
// The least room of a set (largest value for none); one unreadable date
// makes it -1.
std::int64_t allowed_grant_seconds(const std::vector<core::DeviceSummary>& devices, const QDateTime& now);
std::int64_t allowed_extension_seconds(const std::vector<core::DeviceShareSummary>& shares);

// Why the share may not be revoked yet (a share must have run an hour);
// empty when it may.
QString revoke_wait_text(const core::DeviceShareSummary& share, const QDateTime& now);

// Service and user text for a form: "—" when empty.
QString text_or_dash(const std::string& text);

}  // namespace orvane::ui
