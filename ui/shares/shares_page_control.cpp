// The sharing page's side of temporary control: the once-a-second refresh
// of the rows' notes, revoke blocks and the open request panel, and the
// request panel brought forward for one received share.
#include "ui/shares/shares_page.h"

#include "ui/components/button.h"
#include "ui/components/input.h"
#include "ui/components/share_table.h"
#include "ui/shares/control_state.h"
#include "ui/shares/request_panel.h"
#include "ui/shares/share_clock.h"
#include "ui/shares/share_time.h"

#include <algorithm>

namespace orvane::ui {

void SharesPage::refresh_control_states()
{
    const ListState& state = current_list();
    const QDateTime now = share_now();
    const ControlStateTables tables = control_state_tables(
        state.shares, owner_view_, [&now](const core::DeviceShareSummary& share) { return revoke_wait_text(share, now); });
    table_->set_revoke_blocks(tables.revoke_blocks);
    table_->set_row_notes(tables.notes);

    auto* panel = qobject_cast<RequestPanel*>(request_panel_.data());
    // The first load of a list has nothing to say about the request yet.
    if (!panel || (state.loading && state.generation <= 1))
        return;
    const auto found = std::find_if(state.shares.begin(), state.shares.end(),
                                    [&](const core::DeviceShareSummary& s) { return s.id == request_panel_share_.id; });
    if (found != state.shares.end())
        request_panel_share_ = *found;
    panel->follow(found != state.shares.end() ? &request_panel_share_ : nullptr, state.error);
}

void SharesPage::focus_share(const core::DeviceShareSummary& share)
{
    search_->clear();
    status_filter_.clear();
    status_button_->setText(QStringLiteral("全部状态"));
    set_owner_view(false);
    picked_ = {QString::fromStdString(share.id)};
    rebuild_rows();
    open_request_panel(share);
}

void SharesPage::open_request_panel(const core::DeviceShareSummary& share)
{
    if (auto* open = qobject_cast<QDialog*>(request_panel_.data()))
        open->reject();
    request_panel_share_ = share;
    QPointer<SharesPage> self(this);
    request_panel_ = open_request_panel_dialog(window(), api_, session_, share, [self] {
        if (!self)
            return;
        self->load(self->owner_view_, false);
        if (self->shares_changed_)
            self->shares_changed_();
    });
}

}  // namespace orvane::ui
