#pragma once

#include <cstdint>

namespace orvane::sys {

// HRESULT-shaped codes the video device layer reports, so the media code
// keeps the failure vocabulary its messages and diagnostics are written in.
using HResult = std::int32_t;

constexpr HResult kHrOk = 0;
constexpr HResult kHrUnsupported = static_cast<HResult>(0x887a0004u);    // DXGI_ERROR_UNSUPPORTED
constexpr HResult kHrNoInterface = static_cast<HResult>(0x80004002u);    // E_NOINTERFACE
constexpr HResult kHrDeviceRemoved = static_cast<HResult>(0x887a0005u);  // DXGI_ERROR_DEVICE_REMOVED
constexpr HResult kHrFail = static_cast<HResult>(0x80004005u);           // E_FAIL
constexpr HResult kHrInvalidArg = static_cast<HResult>(0x80070057u);     // E_INVALIDARG
constexpr HResult kHrNotImpl = static_cast<HResult>(0x80004001u);        // E_NOTIMPL
constexpr HResult kStatusOccluded = static_cast<HResult>(0x087a0001u);   // DXGI_STATUS_OCCLUDED, a success code

}  // namespace orvane::sys
