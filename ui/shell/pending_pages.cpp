/*
 * Supplies an empty widget under the sharing page's object name and answers the one operation on
 * it with a log warning, leaving the widget and the share id untouched.
 */
#include "ui/shell/pending_pages.h"

#include <QtDebug>

namespace orvane::ui {

void log_not_built(const char* what)
{
    qWarning().noquote() << "[shell] not built yet:" << what;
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
