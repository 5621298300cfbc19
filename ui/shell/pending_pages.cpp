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

}  // namespace orvane::ui
