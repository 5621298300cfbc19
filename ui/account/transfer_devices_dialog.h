#pragma once

#include "core/device_summary.h"
#include "core/user_session.h"
#include "ui/components/form_dialog.h"

#include <QColor>
#include <QDateTime>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QPushButton;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
class Button;
class Input;
class LineLabel;
class ListTable;
class ParagraphLabel;
}  // namespace components

// A device may go to another account when it is the user's own, has a
// physical id, and its rent ("yyyy-MM-dd HH:mm:ss", local time) ends more
// than 24 hours after `now`.
bool is_transferable(const core::DeviceSummary& device, const QDateTime& now);

// The "剩余时间" cell of a device at `now`.
struct TransferRemaining {
    QString text;
    QColor colour;
};
TransferRemaining transfer_remaining(const core::DeviceSummary& device, const QDateTime& now);

// "转移云设备": all of the user's devices, those that may go tickable (the
// wall's ticked ones preselected), the receiving account's phone and one
// transfer request. Emits `accepted` once after a transfer went through,
// then closes and deletes itself; replies after it closed change nothing.
class TransferDevicesDialog : public components::FormDialog {
public:
    using Clock = std::function<QDateTime()>;

    TransferDevicesDialog(transport::RealApiClient* api, core::UserSession session,
                          std::function<std::vector<std::string>()> selected_devices, QWidget* owner,
                          Clock clock = {});
    ~TransferDevicesDialog() override;

private:
    QDateTime now() const;
    components::Button* header_button(const QString& text, const QString& name);
    void check_all(bool checked);
    void handle_devices(std::vector<core::DeviceSummary> devices, const std::string& error);
    void rebuild_rows();
    int header_height() const;
    void update_selection();
    void show_error(const QString& text);
    void submit();
    void set_inputs_enabled(bool enabled);
    void handle_transfer_reply(bool ok, const std::string& message);

    transport::RealApiClient* api_;
    core::UserSession session_;
    Clock clock_;
    std::vector<core::DeviceSummary> devices_;
    std::set<std::string> preselected_;
    components::ListTable* table_ = nullptr;
    components::LineLabel* selected_ = nullptr;
    components::Input* phone_ = nullptr;
    components::ParagraphLabel* status_ = nullptr;
    components::Button* select_all_ = nullptr;
    components::Button* clear_ = nullptr;
    components::Button* confirm_ = nullptr;
};

}  // namespace orvane::ui
