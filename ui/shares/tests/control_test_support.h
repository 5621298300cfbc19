#pragma once

// What the temporary-control tests share: a live share and the JSON body of
// a request the stand-in recorded.

#include "core/device_share.h"
#include "tests/support/standin.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvane::test {

inline core::DeviceShareSummary live_share(const char* id, const char* rent_id, const char* name,
                                           const char* phone, int control_status)
{
    core::DeviceShareSummary s;
    s.id = id;
    s.rent_id = rent_id;
    s.device_name = name;
    s.device_designation = std::string("AX1-") + rent_id;
    s.counterparty_phone = phone;
    s.active = true;
    s.status = 1;
    s.control_status = control_status;
    return s;
}

inline QJsonObject body_of(const QJsonValue& request)
{
    return QJsonDocument::fromJson(StandIn::body(request.toObject())).object();
}

}  // namespace orvane::test
