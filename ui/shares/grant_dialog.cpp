#include "ui/shares/grant_dialog.h"

#include <QDebug>
#include <QStringList>

namespace orvane::ui {

void open_grant_dialog(QWidget*, transport::RealApiClient*, const core::UserSession&,
                       const core::DeviceSummary& device, std::vector<std::string> ticked_ids)
{
    QStringList ids;
    for (const std::string& id : ticked_ids)
        ids << QString::fromStdString(id);
    qWarning().noquote() << "[share] grant dialog not available yet rent=" << QString::fromStdString(device.rent_id)
                         << "ticked=" << ids.join(QLatin1Char(','));
}

}  // namespace orvane::ui
