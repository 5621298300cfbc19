/*
 * Turns a share's control status and request time into display text, and collects those texts into
 * per-row tables. The time left is worked out afresh from share_now() at each call, so notes go
 * stale and the tables must be rebuilt for a countdown to move. Shares that are not live get an
 * empty note.
 */
#include "ui/shares/control_state.h"

#include "core/service_time.h"
#include "ui/shares/share_clock.h"
#include "ui/shares/share_text.h"

namespace orvane::ui {

namespace {

// "m:ss": minutes unpadded, seconds two digits.
QString minutes_seconds(qint64 seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

std::optional<qint64> control_window_left_ms(const core::DeviceShareSummary& share)
{
    const QDateTime requested = core::parse_service_time(share.control_requested_at);
    if (!requested.isValid())
        return std::nullopt;
    // msecsTo(requested) is negative once the request is in the past, so adding the window leaves
    // the remainder: 20 s after the request, it is the window minus 20000. Zero or less means it
    // has run out.
    return share_now().msecsTo(requested) + kControlRequestWindowMs;
}

bool control_request_open(const core::DeviceShareSummary& share)
{
    const std::optional<qint64> left = control_window_left_ms(share);
    return share_is_live(share) && share.control_status == 1 && left && *left > 0;
}

QString control_state_text(const core::DeviceShareSummary& share, bool grantee_view)
{
    if (!share_is_live(share))
        return {};
    const std::optional<qint64> left_ms = control_window_left_ms(share);
    // Whole seconds, fraction dropped: 65900 ms shows as 1:05, and anything under 1000 ms takes
    // the run-out branches below.
    const qint64 left = left_ms ? *left_ms / 1000 : 0;
    switch (share.control_status) {
    case 1:
        if (!left_ms)
            return QStringLiteral("服务端未返回申请时间");
        if (left <= 0)
            return QStringLiteral("申请已过期");
        return (grantee_view ? QStringLiteral("机主申请") : QStringLiteral("等待同意")) + QStringLiteral(" · 剩余 ") +
               minutes_seconds(left);
    case 2:
        return grantee_view ? QStringLiteral("机主已获准 · 双方可同时操作") : QStringLiteral("已获准 · 双方可同时操作");
    case 3:
        if (grantee_view)
            return QStringLiteral("已拒绝机主申请");
        if (!left_ms)
            return QStringLiteral("服务端未返回拒绝时间");
        // The cooldown after a refusal reuses the request window, counted from the request time,
        // not from the refusal.
        if (left > 0)
            return QStringLiteral("已拒绝 · %1 后可重新申请").arg(minutes_seconds(left));
        return QStringLiteral("拒绝冷却已结束，可重新申请");
    default:
        return {};
    }
}

ControlStateTables control_state_tables(const std::vector<core::DeviceShareSummary>& shares, bool owner_view,
                                        const RevokeWait& revoke_wait)
{
    // A device's row shows the first share listed for it (older, ended
    // shares of the same device may follow), so the first one wins here too.
    ControlStateTables tables;
    for (const core::DeviceShareSummary& share : shares) {
        const QString key = QString::fromStdString(owner_view ? share.rent_id : share.id);
        // Empty notes are stored too, so an ended first share still blocks later ones with its
        // key.
        if (tables.notes.contains(key))
            continue;
        QString note = control_state_text(share, !owner_view);
        if (owner_view && share_is_live(share)) {
            const QString wait = revoke_wait ? revoke_wait(share) : QString();
            // Inserted even when the wait is empty, so a key here marks a live share in the owner
            // view.
            tables.revoke_blocks.insert(key, wait);
            if (!wait.isEmpty())
                note = note.isEmpty() ? wait : note + QStringLiteral(" · ") + wait;
        }
        tables.notes.insert(key, note);
    }
    return tables;
}

}  // namespace orvane::ui
