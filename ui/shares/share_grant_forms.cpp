// PLACEHOLDERS for the grant, extend and revoke forms of the sharing page and
// the wall's grant step: each reports its entry and targets to the entry
// recorder and logs a warning; nothing is sent and nothing reports success.
// Whoever builds the forms replaces these bodies.
#include "ui/shares/grant_dialog.h"
#include "ui/shares/share_text.h"
#include "ui/shares/shares_page.h"

#include <QDebug>

namespace orvane::ui {

namespace {

QStringList device_ids(const std::vector<core::DeviceSummary>& devices)
{
    QStringList ids;
    for (const core::DeviceSummary& device : devices)
        ids << QString::fromStdString(device.rent_id);
    return ids;
}

QStringList share_ids(const std::vector<core::DeviceShareSummary>& shares)
{
    QStringList ids;
    for (const core::DeviceShareSummary& share : shares)
        ids << QString::fromStdString(share.id);
    return ids;
}

void not_built(const QString& entry, const QStringList& ids)
{
    record_share_entry(entry, ids);
    qWarning().noquote() << "[share] not built yet:" << entry << ids.join(QLatin1Char(','));
}

}  // namespace

void SharesPage::grant_devices(std::vector<core::DeviceSummary> devices)
{
    not_built(QStringLiteral("grant_devices"), device_ids(devices));
}

void SharesPage::open_extend_overlay(const core::DeviceShareSummary& share)
{
    not_built(QStringLiteral("extend"), share_ids({share}));
}

void SharesPage::open_revoke_overlay(const core::DeviceShareSummary& share)
{
    not_built(QStringLiteral("revoke"), share_ids({share}));
}

void SharesPage::open_batch_extend_overlay(std::vector<core::DeviceShareSummary> shares)
{
    not_built(QStringLiteral("batch_extend"), share_ids(shares));
}

void SharesPage::open_batch_revoke_overlay(std::vector<core::DeviceShareSummary> shares)
{
    not_built(QStringLiteral("batch_revoke"), share_ids(shares));
}

bool SharesPage::revoke_blocked(const std::vector<core::DeviceShareSummary>&) { return false; }

void grant_from_window(QWidget* window, transport::RealApiClient*, const core::UserSession&,
                       std::vector<core::DeviceSummary> devices, std::vector<core::DeviceShareSummary>,
                       const QString& error)
{
    if (!error.isEmpty()) {
        show_window_toast(window, error);
        return;
    }
    not_built(QStringLiteral("wall_grant"), device_ids(devices));
}

}  // namespace orvane::ui
