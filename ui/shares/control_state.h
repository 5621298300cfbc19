#pragma once

#include "core/device_share.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvane::ui {

// An owner's request for temporary control is open this long after it was
// made; after a refusal the owner may ask again once the same time passed.
inline constexpr qint64 kControlRequestWindowMs = 600 * 1000;

// Milliseconds from the share clock's now to the end of the share's request
// window (negative once it passed); none when the service gave no readable
// request time.
std::optional<qint64> control_window_left_ms(const core::DeviceShareSummary& share);

// Whether the share's request may still be answered: a live share with a
// pending request (status 1) inside its window.
bool control_request_open(const core::DeviceShareSummary& share);

// The control state of a share as the owner ("等待同意 · 剩余 0:55") or the
// grantee ("机主申请 · 剩余 0:55") reads it; empty for a share that is not
// live or without an open state.
QString control_state_text(const core::DeviceShareSummary& share, bool grantee_view);

// What the sharing page shows of the control states once a second: each
// row's note and, in the owner view, why a live share's row may not be
// revoked yet (`revoke_wait` tells, empty when it may; none: never blocked).
struct ControlStateTables {
    QHash<QString, QString> notes;          // row id -> note
    QHash<QString, QString> revoke_blocks;  // device id -> waiting text
};
using RevokeWait = std::function<QString(const core::DeviceShareSummary&)>;
ControlStateTables control_state_tables(const std::vector<core::DeviceShareSummary>& shares, bool owner_view,
                                        const RevokeWait& revoke_wait);

}  // namespace orvane::ui
