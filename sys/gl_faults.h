#pragma once

#include "sys/hresult.h"

#include <string>

namespace orvane::sys {

// Fault injection for the video device layer. Only tests arm faults; each
// named step of the layer asks here before doing its work and fails with
// the armed code. Nothing is armed in a normal run.
void arm_gl_fault(const std::string& step, HResult code);
void disarm_gl_fault(const std::string& step);
void clear_gl_faults();
// The armed code for the step, or kHrOk.
HResult gl_fault(const std::string& step);

}  // namespace orvane::sys
