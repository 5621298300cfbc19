#pragma once

#include <QString>

#include <string>

namespace orvane::ui::components {

// The configuration of a device as the device lists show it: "安卓<version>"
// and the hardware text, each only when known, joined by one space. Empty
// when neither is known (callers show their own stand-in text then).
QString device_configuration_text(const std::string& android_version, const std::string& hardware_text);

}  // namespace orvane::ui::components
