/*
 * Reads service times as ISO 8601, with a second try for a space in place of the "T".
 */
#include "core/service_time.h"

namespace orvane::core {

QDateTime parse_service_time(const QString& text)
{
    QString value = text.trimmed();
    if (value.isEmpty())
        return {};
    QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    // Index 10 follows the ten characters of yyyy-MM-dd.
    if (!parsed.isValid() && value.size() > 10 && value.at(10) == QLatin1Char(' ')) {
        value[10] = QLatin1Char('T');
        parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    }
    return parsed;
}

QDateTime parse_service_time(const std::string& text) { return parse_service_time(QString::fromStdString(text)); }

}  // namespace orvane::core
