#include "ui/shell/pending_pages.h"

#include <QtDebug>

namespace orvane::ui {

void log_not_built(const char* what)
{
    qWarning().noquote() << "[shell] not built yet:" << what;
}

PurchasePage::PurchasePage(transport::RealApiClient*, core::UserSession, QWidget* parent, std::function<void()> done)
    : QWidget(parent), done_(std::move(done))
{
    setObjectName(QStringLiteral("purchasePage"));
}

void PurchasePage::set_mode(int) { log_not_built("PurchasePage::set_mode"); }
void PurchasePage::begin_renewal(int, const QString&, std::vector<std::int64_t>, QStringList)
{
    log_not_built("PurchasePage::begin_renewal");
}
void PurchasePage::reload_renewable_devices() { log_not_built("PurchasePage::reload_renewable_devices"); }
void PurchasePage::set_renewable_devices(std::vector<core::DeviceSummary>, const QString&)
{
    log_not_built("PurchasePage::set_renewable_devices");
}

QWidget* create_shares_page(QWidget* parent, transport::RealApiClient*, core::UserSession,
                            std::function<void(core::DeviceShareSummary)>, std::function<void()>)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("sharesPage"));
    return page;
}

void focus_shares_on_device(QWidget*, const QString&) { log_not_built("focus_shares_on_device"); }

UpdateIndicator::UpdateIndicator(QWidget* parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("updateIndicator"));
    hide();
}

void UpdateIndicator::apply_status(const core::DesktopUpdateStatus&) { log_not_built("UpdateIndicator::apply_status"); }

UpdateDialog::UpdateDialog(QWidget* parent, std::function<void()> restart)
    : QDialog(parent), restart_(std::move(restart))
{
    setObjectName(QStringLiteral("updateDialog"));
}

void UpdateDialog::apply_status(const core::DesktopUpdateStatus&) { log_not_built("UpdateDialog::apply_status"); }

}  // namespace orvane::ui

namespace orvane::update {

UpdateService::UpdateService(QObject* owner) : QObject(owner) {}

void UpdateService::start() { ui::log_not_built("UpdateService::start"); }
void UpdateService::check_now() { ui::log_not_built("UpdateService::check_now"); }

}  // namespace orvane::update
