// The plug-in's exports, with the NSIS plug-in calling convention: C linkage,
// cdecl, arguments and results on the installer's string stack. No exception
// leaves an export: an unexpected one becomes the export's failure message.

#include "installer/core/messages.h"
#include "installer/core/plugin_stack.h"
#include "installer/core/replies.h"
#include "installer/plugin/export_support.h"
#include "installer/plugin/installer_window.h"
#include "installer/plugin/nsis_stack.h"
#include "installer/plugin/pages.h"
#include "installer/plugin/quit_confirmation.h"
#include "installer/plugin/ui_state.h"

#include <windows.h>

using orvane::installer::NsisStack;
using orvane::installer::NsisStackEntry;

namespace oi = orvane::installer;
using oi::guarded;

// Sets up the installer window and pushes the outcome as one string. Without an attached stack it
// returns at once, with nothing popped or pushed.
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
        // The pops follow the order of the script's stack: version, file total, fonts folder. They
        // all run before any check, so a bad version still leaves the other two arguments
        // consumed.
        const bool has_version = oi::pop_string(stack, oi::kVersionCapacity, version) == oi::PopStatus::Taken;
        const auto total = oi::pop_number(stack);
        const bool has_fonts = oi::pop_string(stack, oi::kFontsFolderCapacity, fonts) == oi::PopStatus::Taken;
        // The file total must lie in 1 to 1000000. A window already recorded in the UI state makes
        // a second Init fail here, before it could overwrite the live state.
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
        // The dialog runs inside this call, so the script waits for the user's answer and then
        // pops it as a word.
        const int result = oi::show_quit_confirmation();
        oi::push_result(stack, oi::confirm_quit_reply_word(result));
    });
}

VELLIANT_EXPORT(Page)
{
    (void)extra;
    NsisStack stack(stacktop, string_size);
    guarded(stack, u"error: 无法设置安装页面", [&] {
        if (!stack.attached())
            return;
        // The page kind is on top of the stack, the page's window handle, as a number, below it.
        const auto kind = oi::pop_number(stack);
        const auto handle = oi::pop_number(stack);
        const HWND installer = oi::ui_state().installer;
        const HWND page = handle ? reinterpret_cast<HWND>(oi::handle_from_number(*handle)) : nullptr;
        // A page is accepted only from the window that Init recorded, and only if it is a live
        // child of that window. A stale handle or a kind outside 1 to 5 ends in the error reply.
        const bool valid = kind && handle && *kind >= 1 && *kind <= 5 && installer && window == installer && page
                           && IsWindow(page) && IsChild(installer, page);
        if (!valid) {
            oi::push_result(stack, u"error: 安装页面参数无效");
            return;
        }
        oi::push_result(stack, oi::take_over_page(static_cast<int>(*kind), page, variables, string_size));
    });
}

namespace {

// The progress exports do their work on the installer window's thread: a
// synchronous message to the window of a successful Init (none before it,
// which answers 0).
template <typename Words>
void send_progress(int string_size, NsisStackEntry** stacktop, UINT message, Words words)
{
    NsisStack stack(stacktop, string_size);
    guarded(stack, u"error", [&] {
        // SendMessageW returns after the window procedure has handled the message, so the reply is
        // final when it is turned into a word. The state behind it is then touched on the window's
        // thread alone, whichever thread runs the export.
        const LRESULT reply = SendMessageW(oi::progress_target(), message, 0, 0);
        oi::push_result(stack, words(static_cast<long>(reply)));
    });
}

}  // namespace

VELLIANT_EXPORT(FileDone)
{
    (void)window, (void)variables, (void)extra;
    send_progress(string_size, stacktop, oi::kFileDoneMessage, oi::progress_reply_word);
}

VELLIANT_EXPORT(Checkpoint)
{
    (void)window, (void)variables, (void)extra;
    send_progress(string_size, stacktop, oi::kCheckpointMessage, oi::progress_reply_word);
}

VELLIANT_EXPORT(Commit)
{
    (void)window, (void)variables, (void)extra;
    send_progress(string_size, stacktop, oi::kCommitMessage, oi::progress_reply_word);
}

VELLIANT_EXPORT(Finalize)
{
    (void)window, (void)variables, (void)extra;
    // Travels the same way as the other progress exports, but its reply has its own set of words.
    send_progress(string_size, stacktop, oi::kFinalizeMessage, oi::finalize_reply_word);
}

VELLIANT_EXPORT(FinishAction)
{
    (void)window, (void)variables, (void)extra;
    NsisStack stack(stacktop, string_size);
    guarded(stack, u"close", [&] {
        // Reads the choice that the window procedure stored when Next was pressed on the success
        // page, so the script must call this after that page. If reading it throws, the answer is
        // "close", which launches nothing.
        oi::push_result(stack, oi::ui_state().progress.launch_chosen ? u"launch" : u"close");
    });
}
