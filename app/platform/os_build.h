#pragma once

#include <QString>

namespace orvane::platform {

// The running kernel's version as dotted numbers only ("6.1.0" for
// "6.1.0-18-amd64"): the "os_build" of every diagnostic report.
QString os_build();

// The program version written into diagnostic reports ("2.0.4").
QString diagnostic_app_version();

}  // namespace orvane::platform
