// PLACEHOLDERS for temporary control on the sharing page: the control-state
// notes stay empty, the periodic refresh does nothing, and the confirmation,
// the request panel and the focus on a received share only report their
// entry to the entry recorder and log a warning. Nothing is sent and nothing
// reports success. Whoever builds temporary control replaces these bodies.
#include "ui/shares/shares_page.h"
#include "ui/shares/temporary_control.h"

#include <QDebug>

namespace orvane::ui {

namespace {

void not_built(const QString& entry, const QStringList& ids)
{
    record_share_entry(entry, ids);
    qWarning().noquote() << "[share] not built yet:" << entry << ids.join(QLatin1Char(','));
}

}  // namespace

QString control_state_text(const core::DeviceShareSummary&, bool) { return QString(); }

QWidget* open_control_confirmation(QWidget*, transport::RealApiClient*, const core::UserSession&,
                                   const core::DeviceShareSummary& share, const QString& action,
                                   std::function<void(std::string)>)
{
    not_built(QStringLiteral("control_") + action, {QString::fromStdString(share.id)});
    return nullptr;
}

QWidget* open_request_panel_dialog(QWidget*, transport::RealApiClient*, const core::UserSession&,
                                   const core::DeviceShareSummary& share, std::function<void()>)
{
    not_built(QStringLiteral("request_panel"), {QString::fromStdString(share.id)});
    return nullptr;
}

void SharesPage::refresh_control_states() {}

void SharesPage::focus_share(const QString& share_id) { not_built(QStringLiteral("focus_shares_on_device"), {share_id}); }

void SharesPage::open_request_panel(const core::DeviceShareSummary& share)
{
    not_built(QStringLiteral("request_panel"), {QString::fromStdString(share.id)});
}

}  // namespace orvane::ui
