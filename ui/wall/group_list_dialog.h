#pragma once

#include "core/device_summary.h"
#include "core/user_session.h"
#include "ui/components/form_dialog.h"

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTableWidgetItem;

namespace orvane::transport {
class RealApiClient;
}
namespace orvane::ui::components {
class Button;
class ListTable;
class ParagraphLabel;
}  // namespace orvane::ui::components

namespace orvane::ui {

// "移动分组": the account's groups with their device counts, the groups that
// already hold the device, and one checked row, the group to move into
// ("全部分组": out of every group). Replies of an older load, and replies
// reaching a closed dialog, change nothing.
class GroupListDialog : public components::FormDialog {
    Q_OBJECT
public:
    GroupListDialog(QWidget* parent, transport::RealApiClient* api, core::UserSession session,
                    QString current_group_id, std::string device_id, const QString& device_text, int device_count);
    ~GroupListDialog() override;

    // The checked row's group id (empty: "全部分组").
    const QString& selected_group_id() const { return selected_group_id_; }

    // Resets the table and asks for the groups; the reply goes to apply_groups.
    void load_groups();
    void apply_groups(std::vector<core::GroupSummary> groups, const std::string& error);
    // One row per group after "全部分组", and each group's devices asked.
    void populate(std::vector<core::GroupSummary> groups);
    // One group's devices: its count, and whether it holds the device.
    void apply_group_devices(int row, const std::vector<core::DeviceSummary>& devices, const std::string& error);
    // Every count is in: the holding groups and the preselected row.
    void finish_counts();
    // The table's item handler: exactly one row stays checked.
    void select_row(QTableWidgetItem* item);

    components::ListTable* table() const { return table_; }
    components::ParagraphLabel* status() const { return status_; }
    QLabel* current_value() const { return current_; }
    components::Button* submit() const { return submit_; }

private:
    void check_only(int row);

    transport::RealApiClient* api_;
    core::UserSession session_;
    QString selected_group_id_;
    std::string device_id_;
    components::ListTable* table_ = nullptr;
    components::ParagraphLabel* status_ = nullptr;
    QLabel* current_ = nullptr;
    components::Button* submit_ = nullptr;
    std::vector<core::GroupSummary> groups_;
    bool user_picked_ = false;
    bool failed_ = false;
    int load_generation_ = 0;
    int pending_counts_ = 0;
    QStringList holding_names_;
    QStringList holding_ids_;
    // Count replies that come while the requests are still being made wait
    // here, so that every request is out before any count applies.
    bool requesting_ = false;
    std::vector<std::pair<int, std::pair<std::vector<core::DeviceSummary>, std::string>>> early_counts_;
};

}  // namespace orvane::ui
