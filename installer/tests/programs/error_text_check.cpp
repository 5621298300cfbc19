// Prints, as UTF-8, the failure text the Windows build makes for the largest
// error code, so a test can compare it with the native build's.

#include "update/helper_process_guard.h"

#include <windows.h>

#include <cstdio>
#include <string>

int wmain()
{
    const std::wstring text = orvane::update::system_error_text(L"无法检查辅助进程", L"X", 0xFFFFFFFFu);
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    std::printf("%s\n", bytes.c_str());
    return 0;
}
