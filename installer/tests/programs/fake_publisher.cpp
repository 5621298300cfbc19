// Stand-in report publisher for ResumeReports: appends its command line, its
// arguments as the C runtime split them, and whether the handle named by
// ORVANE_PROBE_HANDLE reaches the probe file (whose text starts with
// "orvane-probe") in it, to the UTF-8 file ORVANE_FAKE_PUBLISHER_LOG.

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

void write_line(HANDLE file, const std::wstring& line)
{
    const std::wstring text = line + L"\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t log[32768] = {};
    if (!GetEnvironmentVariableW(L"ORVANE_FAKE_PUBLISHER_LOG", log, 32768))
        return 2;
    const HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    write_line(file, std::wstring(L"cmd ") + GetCommandLineW());
    for (int i = 1; i < argc; ++i)
        write_line(file, std::wstring(L"arg ") + argv[i]);
    wchar_t probe[64] = {};
    if (GetEnvironmentVariableW(L"ORVANE_PROBE_HANDLE", probe, 64)) {
        const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(wcstoul(probe, nullptr, 10)));
        char text[12] = {};
        DWORD read = 0;
        const bool inherited = SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == 0
                               && ReadFile(handle, text, sizeof text, &read, nullptr) && read == sizeof text
                               && std::memcmp(text, "orvane-probe", sizeof text) == 0;
        write_line(file, std::wstring(L"inherited ") + (inherited ? L"yes" : L"no"));
    }
    write_line(file, L"end");
    CloseHandle(file);
    return 0;
}
