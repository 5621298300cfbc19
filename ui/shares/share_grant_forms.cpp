// The sharing page's entries to the grant, extend and revoke forms: each
// tells the entry recorder what reached it, then opens its form with what
// the page lends (its window, client, session, toast, reload and picks).
#include "ui/shares/share_forms.h"
#include "ui/shares/share_overlay.h"
#include "ui/shares/shares_page.h"

#include <QDialog>

namespace orvane::ui {

namespace {

// Devices are recorded by their `rent_id`, whereas share_ids() uses the id of the share itself.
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

// Forms and pending replies keep copies of this link and may outlive the page, so each callback
// holds a guarded pointer and does nothing once the page is gone.
SharePageLink page_link(SharesPage* page)
{
    const QPointer<SharesPage> self(page);
    SharePageLink link;
    link.page = page;
    link.api = page->api();
    link.session = page->session();
    link.close_forms = [self] {
        if (!self)
            return;
        // Deleted at once rather than through dismiss(), so the old form is gone before the next
        // one is built. With no open overlay this deletes null, which does nothing.
        delete self->overlay().data();
        if (auto* dialog = qobject_cast<QDialog*>(self->confirmation().data()))
            dialog->reject();
    };
    link.keep_overlay = [self](ShareOverlay* overlay) {
        if (self)
            self->overlay() = overlay;
    };
    link.toast = [self](const QString& text) {
        if (self)
            self->show_toast(text);
    };
    link.changed = [self] {
        if (!self)
            return;
        // The reload keeps the view the page is showing. The page is checked again afterwards, in
        // case it was destroyed during the reload.
        self->load(self->owner_view(), false);
        if (self && self->shares_changed())
            self->shares_changed()();
    };
    link.unpick = [self](const std::vector<std::string>& ids) {
        if (!self)
            return;
        for (const std::string& id : ids)
            self->picked_ids().remove(QString::fromStdString(id));
        // Runs once, after all the ids are out, so the summary never shows a half-reduced
        // selection.
        self->update_summary();
    };
    return link;
}

}  // namespace

// The entry is recorded before any device is skipped, so the record holds what was asked for.
// list(true) supplies the owner's shares whichever view is showing. The `ui::` prefix is needed
// because the member of the same name would otherwise hide the free function.
void SharesPage::grant_devices(std::vector<core::DeviceSummary> devices)
{
    record_share_entry(QStringLiteral("grant_devices"), device_ids(devices));
    ui::grant_devices(page_link(this), devices, list(true).shares);
}

void SharesPage::open_extend_overlay(const core::DeviceShareSummary& share)
{
    record_share_entry(QStringLiteral("extend"), share_ids({share}));
    ui::open_extend_overlay(page_link(this), share);
}

void SharesPage::open_revoke_overlay(const core::DeviceShareSummary& share)
{
    record_share_entry(QStringLiteral("revoke"), share_ids({share}));
    ui::open_revoke_overlay(page_link(this), share);
}

void SharesPage::open_batch_extend_overlay(std::vector<core::DeviceShareSummary> shares)
{
    record_share_entry(QStringLiteral("batch_extend"), share_ids(shares));
    ui::open_batch_extend_overlay(page_link(this), shares);
}

void SharesPage::open_batch_revoke_overlay(std::vector<core::DeviceShareSummary> shares)
{
    record_share_entry(QStringLiteral("batch_revoke"), share_ids(shares));
    ui::open_batch_revoke_overlay(page_link(this), shares);
}

bool SharesPage::revoke_blocked(const std::vector<core::DeviceShareSummary>& shares)
{
    // Builds a link just to reach the page's toast; unlike the form entries, this test is not
    // recorded.
    return ui::revoke_blocked(page_link(this), shares);
}

}  // namespace orvane::ui
