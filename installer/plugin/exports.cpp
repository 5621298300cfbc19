// The plug-in's exports, with the NSIS plug-in calling convention: C linkage,
// cdecl, arguments and results on the installer's string stack. No exception
// leaves an export: an unexpected one becomes the export's failure message.

#include "installer/core/messages.h"
#include "installer/core/plugin_stack.h"
#include "installer/core/replies.h"
#include "installer/plugin/installer_window.h"
#include "installer/plugin/nsis_stack.h"
#include "installer/plugin/quit_confirmation.h"
#include "installer/plugin/ui_state.h"

#include <windows.h>

using orvane::installer::NsisStack;
using orvane::installer::NsisStackEntry;

namespace {

namespace oi = orvane::installer;

template <typename Body>
void guarded(NsisStack& stack, const char16_t* failure, Body&& body)
{
    try {
        body();
    } catch (...) {
        if (!stack.pushed())
            oi::push_result(stack, failure);
    }
}

}  // namespace

#define VELLIANT_EXPORT(name)                                                                             \
    extern "C" __declspec(dllexport) void __cdecl name(HWND window, int string_size, wchar_t* variables, \
                                                       NsisStackEntry** stacktop, void* extra)

VELLIANT_EXPORT(Init)
{
    (void)variables;
    (void)extra;
    NsisStack stack(stacktop, string_size);
    guarded(stack, oi::text::kInitResources, [&] {
        if (!stack.attached())
            return;
        std::u16string version;
        std::u16string fonts;
        const bool has_version = oi::pop_string(stack, oi::kVersionCapacity, version) == oi::PopStatus::Taken;
        const auto total = oi::pop_number(stack);
        const bool has_fonts = oi::pop_string(stack, oi::kFontsFolderCapacity, fonts) == oi::PopStatus::Taken;
        const bool valid = has_version && !version.empty() && total && *total >= 1 && *total <= 1000000
                           && has_fonts && !fonts.empty() && window && IsWindow(window)
                           && !oi::ui_state().installer;
        if (!valid) {
            oi::push_result(stack, oi::text::kInitArguments);
            return;
        }
        oi::push_result(stack, oi::init_installer_window(window, version, *total, fonts));
    });
}

VELLIANT_EXPORT(ConfirmQuit)
{
    (void)window;
    (void)variables;
    (void)extra;
    NsisStack stack(stacktop, string_size);
    guarded(stack, u"error", [&] {
        const int result = oi::show_quit_confirmation();
        oi::push_result(stack, oi::confirm_quit_reply_word(result));
    });
}
