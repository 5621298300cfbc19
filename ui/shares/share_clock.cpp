#include "ui/shares/share_clock.h"

#include <QString>

namespace orvane::ui {

namespace {

std::function<QDateTime()>& clock_function()
{
    static std::function<QDateTime()> clock;
    return clock;
}

}  // namespace

QDateTime share_now()
{
    const auto& clock = clock_function();
    return clock ? clock() : QDateTime::currentDateTime();
}

void set_share_clock(std::function<QDateTime()> clock) { clock_function() = std::move(clock); }

QDateTime parse_share_time(const std::string& text)
{
    QString value = QString::fromStdString(text).trimmed();
    if (value.isEmpty())
        return {};
    QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!parsed.isValid() && value.size() > 10 && value.at(10) == QLatin1Char(' ')) {
        value[10] = QLatin1Char('T');
        parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
    }
    return parsed;
}

}  // namespace orvane::ui
