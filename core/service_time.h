#pragma once

#include <QDateTime>
#include <QString>

#include <string>

namespace orvane::core {

// A time as the service writes it: "yyyy-MM-dd HH:mm:ss" (local time), or
// ISO 8601 with a "T", seconds' fractions or a zone, as the client itself
// writes a lease end it worked out from the seconds left. Invalid when the
// text is neither.
QDateTime parse_service_time(const QString& text);
QDateTime parse_service_time(const std::string& text);

}  // namespace orvane::core
