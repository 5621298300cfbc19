/*
 * Works out how long a device can still be granted, how far a share can still be extended and when
 * it may be revoked, from dates the service sends as text. Each date goes through read_time(), and
 * one that does not parse ends as -1 or as a message. The current time is a parameter, so the
 * caller decides which clock counts.
 */
#include "ui/shares/share_time.h"

#include "core/service_time.h"
#include "ui/shares/share_clock.h"

#include <algorithm>
#include <limits>

namespace orvane::ui {

namespace {

constexpr ShareDuration kDurations[kShareDurationCount] = {
    {"6 小时", 6}, {"1 天", 24}, {"7 天", 168}, {"30 天", 720}, {"90 天", 2160}, {"365 天", 8760},
};

QDateTime read_time(const std::string& text) { return core::parse_service_time(text); }

}  // namespace

const ShareDuration& share_duration(int index)
{
    // An index out of range is pulled to the nearest choice: -1 gives 6 hours, 9 gives 365 days.
    return kDurations[std::clamp(index, 0, kShareDurationCount - 1)];
}

std::int64_t device_seconds_left(const core::DeviceSummary& device, const QDateTime& now)
{
    const QDateTime expiry = read_time(device.expiry);
    return expiry.isValid() ? now.secsTo(expiry) : -1;
}

std::int64_t share_extension_room(const core::DeviceShareSummary& share)
{
    const QDateTime end = read_time(share.end_at);
    const QDateTime rent_end = read_time(share.rent_over_time);
    return end.isValid() && rent_end.isValid() ? end.secsTo(rent_end) : -1;
}

std::int64_t allowed_grant_seconds(const std::vector<core::DeviceSummary>& devices, const QDateTime& now)
{
    std::int64_t allowed = std::numeric_limits<std::int64_t>::max();
    for (const core::DeviceSummary& device : devices) {
        const QDateTime expiry = read_time(device.expiry);
        if (!expiry.isValid())
            return -1;
        // An expired device brings the result below zero, so -1 can also mean a device that
        // expired a second ago.
        allowed = std::min<std::int64_t>(allowed, now.secsTo(expiry));
    }
    return allowed;
}

std::int64_t allowed_extension_seconds(const std::vector<core::DeviceShareSummary>& shares)
{
    std::int64_t allowed = std::numeric_limits<std::int64_t>::max();
    for (const core::DeviceShareSummary& share : shares) {
        const QDateTime end = read_time(share.end_at);
        const QDateTime rent_end = read_time(share.rent_over_time);
        if (!end.isValid() || !rent_end.isValid())
            return -1;
        allowed = std::min<std::int64_t>(allowed, end.secsTo(rent_end));
    }
    return allowed;
}

QString revoke_wait_text(const core::DeviceShareSummary& share, const QDateTime& now)
{
    const QDateTime start = read_time(share.start_at);
    if (!start.isValid())
        return QStringLiteral("接口未返回授权开始时间，无法确认回收时间");
    const qint64 ms = now.msecsTo(start.addSecs(3600));
    if (ms <= 0)
        return QString();
    // Adding 59999 before the division rounds up to whole minutes: 30000 ms left gives 1, 3000000
    // ms gives exactly 50.
    return QStringLiteral("授权满 1 小时才允许回收，还需 %1 分钟").arg((ms + 59999) / 60000);
}

QString text_or_dash(const std::string& text)
{
    return text.empty() ? QStringLiteral("—") : QString::fromStdString(text);
}

}  // namespace orvane::ui
