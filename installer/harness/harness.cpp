// Test harness for the installer plug-in: loads velliant.dll like the NSIS
// installer does, stands in for the installer's window and page dialogs, and
// calls the exports with NSIS-style string stacks. Commands arrive on
// standard input, one per line, tab-separated, the first field a sequence
// number; every answer is one JSON line on standard output that starts with
// {"seq":N, and window events are lines that start with {"event":.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Has the layout of an NSIS stack entry: the link first, then the text in the same block. The
// plug-in reads and builds entries in this form, so the order of the members must stay.
struct StackEntry {
    StackEntry* next;
    // Declares just the first character. run_call allocates the rest behind the struct, and this
    // element leaves room for the terminating zero.
    wchar_t text[1];
};
using PluginFunction = void(__cdecl*)(HWND, int, wchar_t*, StackEntry**, void*);

// Taken from the WM_APP range so that it can't collide with a system message. The lparam owns a
// heap-allocated line, which command_proc deletes.
constexpr UINT kCommandMessage = WM_APP + 40;
constexpr int kVariableCount = 25;

HMODULE g_plugin = nullptr;
// Message-only window that receives the command lines. It must exist before the reader thread
// starts, because that thread posts to it.
HWND g_commands = nullptr;
HWND g_installer = nullptr;
HWND g_page = nullptr;
// Value of a window that has already been destroyed, for handing a stale handle to an export.
HWND g_dead = nullptr;
// Keeps output lines whole, since the main thread and the threads of thread-call both write
// through emit.
CRITICAL_SECTION g_output;
// One block of kVariableCount slots, each g_variable_size characters long, so slot n starts at n *
// 1024. Slot 21, which instdir fills, starts at character 21504.
std::vector<wchar_t> g_variables;
int g_variable_size = 1024;

// --- output -----------------------------------------------------------------

std::string utf8(const std::wstring& text)
{
    // The conversion is refused for a length of 0, so empty text returns early.
    if (text.empty())
        return {};
    // The first call only measures. Passing the length instead of -1 keeps the terminator out of
    // the count, so the result holds exactly the converted bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring from_utf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Builds a JSON string literal, quotes included. It escapes after the conversion to UTF-8, byte by
// byte, so characters outside ASCII go out as their plain UTF-8 bytes.
std::string quote(const std::wstring& text)
{
    std::string out = "\"";
    for (char c : utf8(text)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void emit(const std::string& line)
{
    EnterCriticalSection(&g_output);
    // The newline joins the text before the write, so a line and its end go out in one WriteFile
    // call, unbuffered, and a driver that reads by line sees it at once.
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    LeaveCriticalSection(&g_output);
}

std::string num(long long value)
{
    return std::to_string(value);
}

// The sequence number is copied without quotes, so the driver has to send a JSON number. An empty
// body leaves just the number: seq 7 gives {"seq":7}, and with a hit of 2 {"seq":7,"hit":2}.
std::string answer(const std::string& seq, const std::string& body)
{
    return "{\"seq\":" + seq + (body.empty() ? "" : "," + body) + "}";
}

// Reports left, top, width and height, not the right and bottom edges: a window from 40,40 to
// 550,440 becomes [40,40,510,400].
std::string rect_json(const RECT& r)
{
    return "[" + num(r.left) + "," + num(r.top) + "," + num(r.right - r.left) + "," + num(r.bottom - r.top) + "]";
}

// --- plug-in calls ---------------------------------------------------------

// Handles as the installer passes them: their 32 significant bits as an
// unsigned number, in both builds.
std::wstring handle_text(HWND window)
{
    return std::to_wstring(static_cast<unsigned long>(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(window))));
}

// A handle number back to the handle, widened by sign extension.
HWND handle_of(const std::wstring& text)
{
    // Base 0 accepts decimal and 0x numbers. The text 4294967295 becomes -1 as a LONG and stays -1
    // when widened, and text that isn't a number gives a null handle.
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(static_cast<LONG>(wcstoul(text.c_str(), nullptr, 0))));
}

// Puts handle numbers in place of the names in braces, so a driver can pass handles it doesn't
// know. The first occurrence of each name is replaced, and a window that doesn't exist becomes 0.
std::wstring expand(std::wstring arg)
{
    const struct {
        const wchar_t* name;
        HWND window;
    } names[] = {{L"{installer}", g_installer}, {L"{page}", g_page}, {L"{dead}", g_dead}};
    for (const auto& n : names) {
        const size_t at = arg.find(n.name);
        if (at != std::wstring::npos)
            arg.replace(at, wcslen(n.name), handle_text(n.window));
    }
    return arg;
}

HWND window_named(const std::wstring& name)
{
    if (name == L"installer")
        return g_installer;
    if (name == L"dead")
        return g_dead;
    if (name == L"page")
        return g_page;
    // Everything else is read as a number, so "0" passes a null window to the export.
    return handle_of(name);
}

// One export call, complete in itself: windows and placeholders are already resolved, so
// call_thread needs nothing more from the command that started it.
struct Call {
    std::string seq;
    std::wstring name;
    HWND window = nullptr;
    // Passed to the export as its string size, even when it is 0 or negative; run_call then
    // allocates its own entries for 1024 characters.
    int size = 1024;
    bool null_stack = false;
    bool null_variables = false;
    // In the order the export pops them: the first argument ends up on top of the stack.
    std::vector<std::wstring> args;
};

// Builds a fresh stack from the arguments, calls the export, then reports and frees whatever the
// stack holds afterwards, from the top down. Arguments the export didn't pop therefore show up
// among the results, behind what it pushed.
std::string run_call(const Call& call)
{
    auto function = reinterpret_cast<PluginFunction>(
        reinterpret_cast<void*>(GetProcAddress(g_plugin, utf8(call.name).c_str())));
    if (!function)
        return answer(call.seq, "\"error\":\"no such export\"");
    const int entry_chars = call.size > 0 ? call.size : 1024;
    StackEntry* top = nullptr;
    // Each new entry becomes the top, so pushing in reverse leaves the first argument there: for
    // a, b, c the order is c, b, a, and the export pops a first.
    for (auto it = call.args.rbegin(); it != call.args.rend(); ++it) {
        // GlobalAlloc is what NSIS plug-ins expect, because they release popped entries with
        // GlobalFree. The argument's own length is added to the string size, so an argument longer
        // than that size still fits and can be used to test how an export cuts it.
        auto* entry = static_cast<StackEntry*>(GlobalAlloc(GPTR, sizeof(StackEntry) + entry_chars * sizeof(wchar_t)
                                                                     + it->size() * sizeof(wchar_t)));
        wcscpy(entry->text, it->c_str());
        entry->next = top;
        top = entry;
    }
    StackEntry* const before = top;
    // With a null stack pointer the export can't reach the entries, so top is unchanged and the
    // arguments come back as the results.
    function(call.window, call.size, call.null_variables ? nullptr : g_variables.data(),
             call.null_stack ? nullptr : &top, nullptr);
    std::string results = "[";
    int count = 0;
    while (top) {
        StackEntry* next = top->next;
        results += (count++ ? "," : "") + quote(top->text);
        // Frees the harness's entries and those the plug-in pushed alike, so the plug-in has to
        // allocate its own with GlobalAlloc too.
        GlobalFree(top);
        top = next;
    }
    results += "]";
    (void)before;
    return answer(call.seq, "\"export\":" + quote(call.name) + ",\"results\":" + results);
}

DWORD WINAPI call_thread(void* parameter)
{
    // The thread owns the Call that run_command allocated and deletes it once the answer is out.
    auto* call = static_cast<Call*>(parameter);
    emit(run_call(*call));
    delete call;
    return 0;
}

// --- the stand-in installer window -----------------------------------------

LRESULT CALLBACK installer_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_COMMAND:
        emit("{\"event\":\"command\",\"id\":" + num(LOWORD(wparam)) + "}");
        return 0;
    case WM_CLOSE:
        // Returning without DefWindowProcW keeps the window open: a close request is reported, and
        // the window goes away on the destroy command.
        emit("{\"event\":\"close\"}");
        return 0;
    case WM_DESTROY:
        emit("{\"event\":\"destroyed\"}");
        // A second window command replaces g_installer while the earlier window may still exist,
        // so the globals are cleared only for the current one. A child page is destroyed along
        // with its parent, hence g_page goes too.
        if (window == g_installer) {
            g_installer = nullptr;
            g_page = nullptr;
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, int id, DWORD style, int x, int y, int w, int h)
{
    // For a child window the menu parameter carries the control id, which GetDlgItem and
    // GetDlgCtrlID use later.
    const HWND control = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // Without this the control would draw in the system font. The font is a stock object and needs
    // no deleting.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return control;
}

void make_installer_window()
{
    // The command can come again after a destroy, but a class name can be registered just once per
    // process.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = installer_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = L"VelliantHarnessInstaller";
        RegisterClassExW(&wc);
        registered = true;
    }
    g_installer = CreateWindowExW(WS_EX_DLGMODALFRAME, L"VelliantHarnessInstaller", L"Tarvossa 安装",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 40, 40, 510, 400, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    child(g_installer, L"STATIC", L"选择安装位置", 1037, 0, 10, 8, 300, 16);
    child(g_installer, L"STATIC", L"选择 Tarvossa 的安装文件夹。", 1038, 0, 20, 26, 300, 16);
    child(g_installer, L"STATIC", L"", 1034, SS_BLACKRECT, 0, 0, 510, 50);
    child(g_installer, L"STATIC", L"", 1035, SS_ETCHEDHORZ, 0, 50, 510, 2);
    child(g_installer, L"STATIC", L"", 1036, SS_ETCHEDHORZ, 0, 320, 510, 2);
    child(g_installer, L"STATIC", L"", 1039, SS_ICON, 460, 8, 32, 32);
    child(g_installer, L"STATIC", L"Nullsoft Install System", 1028, 0, 10, 326, 200, 14);
    child(g_installer, L"STATIC", L"", 1045, SS_ETCHEDHORZ, 10, 333, 480, 2);
    child(g_installer, L"STATIC", L"", 1046, 0, 400, 330, 10, 10);
    child(g_installer, L"STATIC", L"", 1256, 0, 410, 330, 10, 10);
    child(g_installer, L"BUTTON", L"< 上一步(&B)", 3, BS_PUSHBUTTON | WS_TABSTOP, 240, 340, 75, 24);
    child(g_installer, L"BUTTON", L"下一步(&N) >", 1, BS_DEFPUSHBUTTON | WS_TABSTOP, 320, 340, 75, 24);
    child(g_installer, L"BUTTON", L"取消(&C)", 2, BS_PUSHBUTTON | WS_TABSTOP, 410, 340, 75, 24);
    // The window is created hidden and shown after its controls exist, so it first appears
    // complete.
    ShowWindow(g_installer, SW_SHOW);
    UpdateWindow(g_installer);
}

// --- reports ----------------------------------------------------------------

std::string control_json(HWND control)
{
    // Describes one control. Texts are cut to 255 characters and class names to 63. The focus test
    // works because reports run on the main thread, which created these windows, and GetFocus sees
    // the focus of the calling thread alone.
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    wchar_t cls[64] = {};
    GetClassNameW(control, cls, 64);
    RECT r{};
    GetWindowRect(control, &r);
    RECT screen = r;
    // The two corners are mapped from the screen to the parent's client area, while the copy in
    // screen keeps the original position. A page opened with "top" has no parent, so both
    // rectangles are the same for it.
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return "{\"id\":" + num(GetDlgCtrlID(control)) + ",\"class\":" + quote(cls) + ",\"text\":" + quote(text)
           + ",\"visible\":" + (IsWindowVisible(control) ? "true" : "false")
           + ",\"enabled\":" + (IsWindowEnabled(control) ? "true" : "false") + ",\"rect\":" + rect_json(r)
           + ",\"screen\":" + rect_json(screen) + ",\"focused\":" + (GetFocus() == control ? "true" : "false")
           + ",\"style\":" + num(GetWindowLongW(control, GWL_STYLE)) + "}";
}

// Lists direct children from the top of the Z order down; children of those children are left out.
std::string children_json(HWND parent)
{
    std::string out = "[";
    bool first = true;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        out += (first ? "" : ",") + control_json(c);
        first = false;
    }
    return out + "]";
}

std::string info_json(const std::string& seq)
{
    if (!g_installer)
        return answer(seq, "\"window\":false");
    RECT window{};
    GetWindowRect(g_installer, &window);
    RECT client{};
    GetClientRect(g_installer, &client);
    // The client area is reported as its screen position plus its size. GetClientRect gives 0,0 as
    // its corner, so the position has to come from ClientToScreen.
    POINT origin{0, 0};
    ClientToScreen(g_installer, &origin);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(g_installer, MONITOR_DEFAULTTONEAREST), &monitor);
    const HDC dc = GetDC(g_installer);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(g_installer, dc);
    // True as long as the window still has the procedure it was created with, so it turns false
    // while the window is subclassed.
    const bool stock = GetWindowLongPtrW(g_installer, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(installer_proc);
    const LONG style = GetWindowLongW(g_installer, GWL_STYLE);
    // GetWindowRgn copies into a region that must already exist. It returns ERROR when the window
    // has no region, and that is what the region field reports.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    const int region_kind = GetWindowRgn(g_installer, region);
    DeleteObject(region);
    // WS_CAPTION consists of two bits, one of them WS_BORDER, so caption compares the full mask; a
    // window with just a border doesn't count as having one.
    std::string body = "\"window\":true,\"dpi\":" + num(dpi) + ",\"work\":" + rect_json(monitor.rcWork)
                       + ",\"frame\":" + rect_json(window) + ",\"client\":[" + num(origin.x) + "," + num(origin.y)
                       + "," + num(client.right) + "," + num(client.bottom) + "]"
                       + ",\"stock\":" + (stock ? "true" : "false")
                       + ",\"caption\":" + ((style & WS_CAPTION) == WS_CAPTION ? "true" : "false")
                       + ",\"enabled\":" + (IsWindowEnabled(g_installer) ? "true" : "false")
                       + ",\"region\":" + (region_kind != ERROR ? "true" : "false")
                       + ",\"controls\":" + children_json(g_installer);
    if (g_page && IsWindow(g_page))
        body += ",\"page\":" + control_json(g_page) + ",\"page_controls\":" + children_json(g_page);
    return answer(seq, body);
}

std::string quit_info_json(const std::string& seq)
{
    // The dialog is searched by class among the top-level windows. When it isn't there, the answer
    // still tells whether the installer window is enabled, so a driver can check that it was
    // released.
    const HWND quit = FindWindowW(L"OrvaneInstallerQuit", nullptr);
    if (!quit)
        return answer(seq, "\"found\":false,\"installer_enabled\":"
                               + std::string(g_installer && IsWindowEnabled(g_installer) ? "true" : "false"));
    wchar_t title[128] = {};
    GetWindowTextW(quit, title, 128);
    RECT r{};
    GetWindowRect(quit, &r);
    const bool owned = GetWindow(quit, GW_OWNER) == g_installer;
    return answer(seq, "\"found\":true,\"title\":" + quote(title) + ",\"owned\":" + (owned ? "true" : "false")
                           + ",\"visible\":" + (IsWindowVisible(quit) ? "true" : "false") + ",\"frame\":"
                           + rect_json(r) + ",\"installer_enabled\":"
                           + (g_installer && IsWindowEnabled(g_installer) ? "true" : "false")
                           + ",\"buttons\":" + children_json(quit));
}

// --- page dialogs ------------------------------------------------------------

LRESULT CALLBACK page_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Keeps a destroyed page from being used again. When the installer window goes first,
    // installer_proc has already cleared g_page and this test fails without effect.
    if (message == WM_DESTROY && window == g_page)
        g_page = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
}

// Stock controls of each page kind, as the installer's own dialogs have them.
void make_page(int kind, int missing, bool top_level)
{
    // Replaces the current page with one of the given kind. The control whose id equals missing is
    // left out, to show how the plug-in copes without it; 0 matches no control here, so the page
    // is complete.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = page_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = L"VelliantHarnessPage";
        RegisterClassExW(&wc);
        registered = true;
    }
    if (g_page)
        DestroyWindow(g_page);
    // The page starts at y 52, right below the line control at 50 that is 2 high, and ends at 312,
    // above the lower line at 320. The menu parameter is the id 1018 for a child but would be a
    // menu handle for a top-level window, so it is null there.
    g_page = CreateWindowExW(WS_EX_CONTROLPARENT, L"VelliantHarnessPage", L"",
                             top_level ? WS_OVERLAPPED | WS_VISIBLE : WS_CHILD | WS_VISIBLE, 0, 52, 500, 260,
                             top_level ? nullptr : g_installer, top_level ? nullptr : reinterpret_cast<HMENU>(1018),
                             GetModuleHandleW(nullptr), nullptr);
    auto add = [&](const wchar_t* cls, const wchar_t* text, int id, DWORD style, int x, int y, int w, int h) {
        if (id != missing)
            child(g_page, cls, text, id, style, x, y, w, h);
    };
    switch (kind) {
    case 1:
        add(L"STATIC", L"Setup will install Tarvossa in the following folder.", 1006, 0, 0, 0, 450, 30);
        add(L"BUTTON", L"目标文件夹", 1020, BS_GROUPBOX, 0, 120, 450, 50);
        add(L"EDIT", L"C:\\Program Files\\Tarvossa", 1019, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 10, 140, 330,
            20);
        add(L"BUTTON", L"浏览(&R)...", 1001, BS_PUSHBUTTON | WS_TABSTOP, 350, 138, 80, 24);
        add(L"STATIC", L"所需空间: 120.0MB", 1023, 0, 0, 200, 300, 14);
        add(L"STATIC", L"可用空间: 10.0GB", 1024, 0, 0, 216, 300, 14);
        break;
    case 2:
    case 3:
    case 5:
        add(L"STATIC", L"正在解压缩...", 1006, 0, 0, 0, 450, 14);
        add(L"msctls_progress32", L"", 1004, 0, 0, 20, 450, 14);
        add(L"BUTTON", L"显示细节(&D)", 1027, BS_PUSHBUTTON, 0, 44, 90, 24);
        add(L"SysListView32", L"", 1016, 0, 0, 74, 450, 150);
        break;
    case 4:
        add(L"STATIC", L"Tarvossa 将从以下文件夹卸载。", 1006, 0, 0, 0, 450, 30);
        add(L"STATIC", L"卸载目录:", 1029, 0, 0, 40, 100, 14);
        add(L"EDIT", L"C:\\Program Files\\Tarvossa", 1000, ES_READONLY | WS_BORDER, 100, 40, 330, 20);
        break;
    // Other kinds give an empty page.
    default:
        break;
    }
}

// Copies part of the screen as Win32 draws it into a 24-bit BMP file.
bool grab_screen(int x, int y, int w, int h, const std::wstring& path)
{
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height makes the rows run from top to bottom, in the order of the screen.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, x, y, SRCCOPY);
    // GDI may batch drawing calls, so the copy has to be finished before the pixels are read
    // straight from memory.
    GdiFlush();
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, and (15 + 3) & ~3
    // gives 16.
    const DWORD stride = ((static_cast<DWORD>(w) * 3 + 3) & ~3u);
    const DWORD image_bytes = stride * static_cast<DWORD>(h);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4d42;
    // The two headers take 14 and 40 bytes, so the pixels start at 54. An image of 5 by 2 has 32
    // bytes of pixels and makes a file of 86.
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + image_bytes;
    bool ok = false;
    const HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        // The writes stop at the first failure, and the caller then gets false.
        ok = WriteFile(out, &file, sizeof file, &written, nullptr)
             && WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr)
             && WriteFile(out, bits, image_bytes, &written, nullptr);
        CloseHandle(out);
    }
    // A bitmap can't be deleted while it is selected into a device context, so the previous one
    // goes back first.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

// --- command loop --------------------------------------------------------------

std::vector<std::wstring> split(const std::wstring& line)
{
    // Empty fields are kept, so positions stay fixed: "4", a tab, "call" and a closing tab give
    // three fields, the last one empty. There is always at least one field, which lets run_command
    // read f[0] without a check.
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find(L'\t', start);
        fields.push_back(line.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
        if (tab == std::wstring::npos)
            break;
        start = tab + 1;
    }
    return fields;
}

// call <export> <window> <string size> <stack|null|novars> [args...]
Call parse_call(const std::string& seq, const std::vector<std::wstring>& f)
{
    // Fields left off the end take defaults: the installer window, a size of 1024, and real stack
    // and variables. Field 0 is the sequence number and 1 the verb, so the export name is field 2
    // and arguments begin at 6.
    Call call;
    call.seq = seq;
    call.name = f.size() > 2 ? f[2] : L"";
    call.window = f.size() > 3 ? window_named(f[3]) : g_installer;
    call.size = f.size() > 4 ? _wtoi(f[4].c_str()) : 1024;
    const std::wstring mode = f.size() > 5 ? f[5] : L"stack";
    call.null_stack = mode == L"null";
    call.null_variables = mode == L"novars";
    for (size_t i = 6; i < f.size(); ++i)
        call.args.push_back(expand(f[i]));
    return call;
}

// Runs one command on the main thread, which owns the windows, and answers it under its sequence
// number. For thread-call the answer comes from the new thread, possibly after those of later
// commands.
void run_command(const std::wstring& line)
{
    const std::vector<std::wstring> f = split(line);
    const std::string seq = utf8(f[0]);
    const std::wstring verb = f.size() > 1 ? f[1] : L"";
    if (verb == L"window") {
        make_installer_window();
        emit(answer(seq, "\"hwnd\":" + utf8(handle_text(g_installer))));
    } else if (verb == L"dead") {
        g_dead = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        DestroyWindow(g_dead);
        emit(answer(seq, ""));
    } else if (verb == L"call") {
        // Blocks the command loop until the export returns. Windows still work in the meantime
        // only if the export dispatches messages itself.
        emit(run_call(parse_call(seq, f)));
    } else if (verb == L"thread-call") {
        // As NSIS does: progress calls come from the install thread.
        auto* call = new Call(parse_call(seq, f));
        const HANDLE thread = CreateThread(nullptr, 0, call_thread, call, 0, nullptr);
        if (thread)
            CloseHandle(thread);
    } else if (verb == L"info") {
        emit(info_json(seq));
    } else if (verb == L"pixel") {
        const HDC screen = GetDC(nullptr);
        const COLORREF c = GetPixel(screen, _wtoi(f[2].c_str()), _wtoi(f[3].c_str()));
        ReleaseDC(nullptr, screen);
        // COLORREF has red in the lowest byte; this turns it round so that red is highest. Red
        // 255, green 128, blue 0 gives 0xFF8000, or 16744448.
        emit(answer(seq, "\"rgb\":" + num(GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c))));
    } else if (verb == L"grab") {
        emit(answer(seq, grab_screen(_wtoi(f[2].c_str()), _wtoi(f[3].c_str()), _wtoi(f[4].c_str()),
                                     _wtoi(f[5].c_str()), f[6])
                             ? "\"saved\":true"
                             : "\"saved\":false"));
    } else if (verb == L"quitinfo") {
        emit(quit_info_json(seq));
    } else if (verb == L"hittest") {
        POINT p{_wtoi(f[2].c_str()), _wtoi(f[3].c_str())};
        // The command takes client coordinates, but WM_NCHITTEST expects screen coordinates.
        ClientToScreen(g_installer, &p);
        const LRESULT hit = SendMessageW(g_installer, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
        emit(answer(seq, "\"hit\":" + num(hit)));
    } else if (verb == L"send") {
        // send <window> <message> <wparam> <lparam>
        const HWND target = f[2] == L"installer" ? g_installer
                            : f[2] == L"page"    ? g_page
                            : f[2] == L"quit"    ? FindWindowW(L"OrvaneInstallerQuit", nullptr)
                                                 : GetDlgItem(g_page, _wtoi(f[2].c_str()));
        // Sent, not posted, so the reply is the window procedure's own result. Numbers may be
        // decimal or 0x. wcstol stops at 2147483647, so a parameter with every bit set has to be
        // given as -1.
        const LRESULT r = SendMessageW(target, static_cast<UINT>(wcstoul(f[3].c_str(), nullptr, 0)),
                                       static_cast<WPARAM>(wcstol(f[4].c_str(), nullptr, 0)),
                                       static_cast<LPARAM>(wcstol(f[5].c_str(), nullptr, 0)));
        emit(answer(seq, "\"reply\":" + num(r)));
    } else if (verb == L"page") {
        make_page(_wtoi(f[2].c_str()), f.size() > 3 ? _wtoi(f[3].c_str()) : 0, f.size() > 4 && f[4] == L"top");
        emit(answer(seq, "\"page\":" + utf8(handle_text(g_page))));
    } else if (verb == L"settext") {
        SetDlgItemTextW(g_installer, _wtoi(f[2].c_str()), f.size() > 3 ? f[3].c_str() : L"");
        emit(answer(seq, ""));
    } else if (verb == L"instdir") {
        // Copies at most 1023 characters and a terminator, so a long path can't run into the next
        // slot.
        lstrcpynW(&g_variables[21 * g_variable_size], f.size() > 2 ? f[2].c_str() : L"", g_variable_size);
        emit(answer(seq, ""));
    } else if (verb == L"destroy") {
        if (g_installer)
            DestroyWindow(g_installer);
        emit(answer(seq, ""));
    } else if (verb == L"destroy-page") {
        if (g_page)
            DestroyWindow(g_page);
        emit(answer(seq, ""));
    } else if (verb == L"setenv") {
        // setenv <name> <value>: for the processes the plug-in starts
        SetEnvironmentVariableW(f[2].c_str(), f.size() > 3 ? f[3].c_str() : L"");
        emit(answer(seq, ""));
    } else if (verb == L"inheritable") {
        // inheritable <file>: opens the file as an inheritable handle and
        // names it in ORVANE_PROBE_HANDLE, so a child can tell whether
        // handles were passed on to it.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE file = CreateFileW(f[2].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        OPEN_EXISTING, 0, nullptr);
        // The handle stays open, since a child started later can inherit it only while it exists
        // here. If the open fails, the variable holds 4294967295 and the answer says false.
        SetEnvironmentVariableW(L"ORVANE_PROBE_HANDLE", handle_text(static_cast<HWND>(file)).c_str());
        emit(answer(seq, "\"opened\":" + std::string(file != INVALID_HANDLE_VALUE ? "true" : "false")));
    } else if (verb == L"exit") {
        emit(answer(seq, ""));
        // Makes GetMessageW in wmain return 0, which ends the harness with exit code 0.
        PostQuitMessage(0);
    } else {
        emit(answer(seq, "\"error\":\"unknown command\""));
    }
}

// Commands arrive as ordinary window messages, so a message loop that an export runs during a call
// can dispatch them too. That lets a driver inspect or answer a dialog while the call that opened
// it is still waiting.
LRESULT CALLBACK command_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kCommandMessage) {
        auto* line = reinterpret_cast<std::wstring*>(lparam);
        run_command(*line);
        delete line;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

DWORD WINAPI reader(void*)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Holds the unfinished end of the input between reads. Lines are converted from UTF-8 only
    // once complete, so a character split over two reads stays intact.
    std::string pending;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        pending.append(buffer, read);
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Blank lines are skipped. The new string belongs to command_proc from here on.
            if (!line.empty())
                PostMessageW(g_commands, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::wstring(from_utf8(line))));
        }
    }
    // The end of input acts as an exit command with sequence number 0, so the harness ends when
    // its driver closes the pipe. Text after the last newline isn't run.
    PostMessageW(g_commands, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::wstring(L"0\texit")));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Has to come first, because even the usage message goes through emit.
    InitializeCriticalSection(&g_output);
    if (argc < 2) {
        emit("{\"event\":\"usage\"}");
        return 2;
    }
    // 25 slots of 1024 characters make 25600, all zero, so each variable starts out as an empty
    // string.
    g_variables.assign(static_cast<size_t>(kVariableCount * g_variable_size), L'\0');
    g_plugin = LoadLibraryW(argv[1]);
    if (!g_plugin) {
        emit("{\"event\":\"load-failed\",\"code\":" + num(GetLastError()) + "}");
        return 3;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = command_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelliantHarnessCommands";
    RegisterClassExW(&wc);
    g_commands = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    const HANDLE thread = CreateThread(nullptr, 0, reader, nullptr, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    // Commands run only from the loop below, so this line comes out before the first answer, even
    // if input is already waiting.
    emit("{\"event\":\"ready\"}");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
