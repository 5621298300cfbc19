#pragma once

#include "core/device_share.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

class QLabel;
class QWidget;

namespace orvane::ui {

// A share is live while it is active and in force (status 1).
bool share_is_live(const core::DeviceShareSummary& share);

// How long a grant runs ("2 天", "3 小时", "90 分钟"), "—" without both times.
QString grant_duration_text(const core::DeviceShareSummary& share);
// Time left, rounded up to minutes, hours or days; "—" when none is left.
QString grant_remaining_text(std::int64_t seconds);
// Time left until `expiry` from the share clock; "已到期" once it passed, "—"
// for an invalid time.
QString device_remaining_text(const QDateTime& expiry);

// The labels of the sharing forms: a selectable line label when
// `single_line`, else a plain label; always plain text, since names and
// phones come from the service.
QLabel* make_share_label(QWidget* parent, const QString& text, double design_px, const QString& colour, int weight,
                         bool single_line);
// Sets a status line's text in `colour` (11.5 px, weight 50).
void set_share_status_text(QLabel* label, const QString& text, const QString& colour);

// The toast of a window without the sharing page ("shareStandaloneToast"),
// centred 63 px above the window's bottom for 3 s.
void show_window_toast(QWidget* window, const QString& text);

}  // namespace orvane::ui
