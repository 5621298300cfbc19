#pragma once

// ---------------------------------------------------------------------------
// PLACEHOLDERS for the pages the shell hosts before their own areas exist:
// sharing (ui/shares). Each is a plain widget with
// the object name the real one carries; every operation the shell calls logs
// a warning and does nothing, never reporting a success. Whoever builds the
// real one deletes its block here and in pending_pages.cpp and points the
// include at the real header. The operations are virtual so that tests can
// record what the shell asks of each page.
// ---------------------------------------------------------------------------

#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/user_session.h"
#include "ui/account/settings_page.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

// Logs "[shell] not built yet: <what>" as a warning: what every placeholder
// operation of the shell and the main window does instead of its work.
void log_not_built(const char* what);

// Page 6: device sharing ("sharesPage").
QWidget* create_shares_page(QWidget* parent, transport::RealApiClient* api, core::UserSession session,
                            std::function<void(core::DeviceShareSummary)> open_shared_device,
                            std::function<void()> notify);
// Shows only the share `share_id` when `widget` is the sharing page.
void focus_shares_on_device(QWidget* widget, const QString& share_id);

}  // namespace orvane::ui
