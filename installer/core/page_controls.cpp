/*
 * Derives control visibility and close behaviour from the page kind and a few flags, without
 * touching a window. The functions keep no state, so a caller has to ask again after a flag
 * changes.
 */
#include "installer/core/page_controls.h"

#include "installer/core/progress.h"

namespace orvane::installer {

PageControls page_controls(int page_kind, bool success, bool finalizing, bool collapsed)
{
    PageControls c;
    c.progress_visible = !success;
    c.status_visible = !success && page_kind != kInstallingPage;
    c.file_count_visible = page_kind == kInstallingPage;
    c.next_visible = page_kind == kUninstallingPage || success;
    c.next_launches = success;
    c.cancel_visible = false;
    c.page_cancel_visible = page_kind == kInstallingPage || page_kind == kFinishedPage;
    // Finalizing locks the page cancel except on the finished page, where the flag may still be
    // set from the installation.
    c.page_cancel_enabled = !(finalizing && page_kind != kFinishedPage);
    c.page_cancel_text = (page_kind == kFinishedPage && !success) ? u"关闭" : u"取消";
    // On success the button spans 581.25 to 673.25, which leaves the usual place at 681.25 free
    // with a gap of 8.
    c.page_cancel_x = success ? 581.25 : 681.25;
    c.close_enabled = page_kind == kFinishedPage || !finalizing;
    // Applied last so that it overrides the page rules above; the close button keeps its state.
    if (collapsed) {
        c.next_visible = false;
        c.page_cancel_visible = false;
    }
    return c;
}

CloseAction close_action(int page_kind, bool success, bool installer_cancel_enabled, bool finalizing)
{
    if (success)
        return CloseAction::FinishByClose;
    // An unsuccessful finished page can be cancelled regardless of the installer's Cancel button;
    // the other pages depend on that button.
    if (page_kind != kInstallingPage)
        return (page_kind == kFinishedPage || installer_cancel_enabled) ? CloseAction::SendCancel
                                                                        : CloseAction::Nothing;
    return finalizing ? CloseAction::Nothing : CloseAction::AskQuit;
}

bool close_follows_cancel(int page_kind, bool finalizing, bool cancel_enabled)
{
    if (page_kind == kInstallingPage)
        return !finalizing;
    if (page_kind == kFinishedPage)
        return true;
    return cancel_enabled;
}

}  // namespace orvane::installer
