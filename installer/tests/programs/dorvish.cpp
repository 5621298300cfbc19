// Stand-in report publisher: a message loop that ends on WM_QUIT. With
// "--late-queue <ms>" its thread gets a message queue only after that time,
// so quit requests posted earlier fail with "invalid thread id". Prints
// "ready" once started, "queue" once the queue exists; gives up after 60 s.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    DWORD late_ms = 0;
    if (argc > 2 && std::wcscmp(argv[1], L"--late-queue") == 0)
        late_ms = static_cast<DWORD>(_wtoi(argv[2]));
    std::printf("ready\n");
    std::fflush(stdout);
    if (late_ms)
        Sleep(late_ms);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    std::printf("queue\n");
    std::fflush(stdout);
    SetTimer(nullptr, 0, 60000, nullptr);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER)
            return 3;
    }
    return msg.message == WM_QUIT ? 0 : 4;
}
