/*
 * Reduces the kernel version to its leading dotted numbers and picks the application version for
 * reports, with the compiled-in one as fallback.
 */
#include "app/platform/os_build.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace orvane::platform {

QString os_build()
{
    const QString kernel = QSysInfo::kernelVersion();
    QString out;
    int parts = 0;
    int i = 0;
    // At most four groups are taken: "5.15.0-91" stops at the dash and gives "5.15.0". A dot is
    // written only before a further group, so "6.1." gives "6.1".
    while (parts < 4) {
        int j = i;
        while (j < kernel.size() && kernel.at(j).isDigit() && kernel.at(j).unicode() < 128)
            ++j;
        if (j == i)
            break;
        if (parts > 0)
            out += QLatin1Char('.');
        out += kernel.midRef(i, j - i);
        ++parts;
        if (j >= kernel.size() || kernel.at(j) != QLatin1Char('.'))
            break;
        i = j + 1;
    }
    return out.isEmpty() ? QStringLiteral("0") : out;
}

QString diagnostic_app_version()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(ORVANE_VERSION) : version;
}

}  // namespace orvane::platform
