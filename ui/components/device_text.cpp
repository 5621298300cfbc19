/*
 * Collects only the parts that are known and joins them, so the separating space appears just when
 * both the version and the hardware text are present.
 */
#include "ui/components/device_text.h"

#include <QStringList>

namespace orvane::ui::components {

QString device_configuration_text(const std::string& android_version, const std::string& hardware_text)
{
    QStringList parts;
    if (!android_version.empty())
        parts << QStringLiteral("安卓%1").arg(QString::fromStdString(android_version));
    if (!hardware_text.empty())
        parts << QString::fromStdString(hardware_text);
    return parts.join(QLatin1Char(' '));
}

}  // namespace orvane::ui::components
