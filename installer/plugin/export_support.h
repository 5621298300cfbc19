#pragma once

// What every export shares: the NSIS plug-in signature and the guard that
// keeps exceptions inside the DLL.

#include "installer/core/plugin_stack.h"
#include "installer/plugin/nsis_stack.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace orvane::installer {

// Runs an export's body; an unexpected exception becomes `failure` unless
// the body has already pushed its result.
template <typename Body>
void guarded(NsisStack& stack, std::u16string_view failure, Body&& body)
{
    try {
        body();
    } catch (...) {
        if (!stack.pushed())
            push_result(stack, failure);
    }
}

// A wide text as the stack's UTF-16 (wchar_t is UTF-16 on Windows).
inline std::u16string_view utf16(const std::wstring& text)
{
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

inline std::wstring wide(const std::u16string& text)
{
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}

}  // namespace orvane::installer

#define VELLIANT_EXPORT(name)                                                                             \
    extern "C" __declspec(dllexport) void __cdecl name(HWND window, int string_size, wchar_t* variables, \
                                                       orvane::installer::NsisStackEntry** stacktop, void* extra)
