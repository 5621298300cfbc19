// Stand-in hang sampler: it has a message queue but ignores WM_QUIT, and
// ends by itself after the given seconds (default 30).

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    const ULONGLONG lifetime_ms = (argc > 1 ? _wtoi(argv[1]) : 30) * 1000ULL;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    std::printf("ready\n");
    std::fflush(stdout);
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < lifetime_ms) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    return 0;
}
