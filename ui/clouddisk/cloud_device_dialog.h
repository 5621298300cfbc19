#pragma once

#include "core/cloud_records.h"
#include "core/device_summary.h"
#include "core/user_session.h"
#include "ui/components/form_dialog.h"
#include "ui/components/list_table.h"

#include <QLayout>
#include <QList>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class QTabWidget;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
class Button;
class LineLabel;
class ParagraphLabel;
class SelectionButton;
}  // namespace components

// Lays its items out left to right in wrapping rows; its height follows its
// width. It owns the items added to it.
class GroupFilterLayout : public QLayout {
public:
    explicit GroupFilterLayout(QWidget* parent);
    ~GroupFilterLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return items_.size(); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    // Places (or only measures) the items in `rect`; the height they take.
    int do_layout(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
};

// The devices a cloud file install or push goes to, with the check column
// and its select-all box.
class CloudTargetTable : public components::ListTable {
    Q_OBJECT
public:
    explicit CloudTargetTable(QWidget* parent);
};

// A device's `phone_id` as a target: the positive decimal number it holds,
// else 0 (such a device can never be a target).
std::int64_t target_phone_id(const core::DeviceSummary& device);

// The device picker of an install or push ("cloudDiskDeviceDialog"): the
// user's devices as a table, grouped like the wall by chips over it. Ticks
// are kept by device across group switches; accepting needs at least one
// device with a usable phone id.
class CloudDeviceDialog : public components::FormDialog {
    Q_OBJECT
public:
    // `action` is "安装" or "推送".
    CloudDeviceDialog(transport::RealApiClient* api, core::UserSession session, const QString& action,
                      const std::vector<core::CloudFile>& files, QWidget* owner);
    ~CloudDeviceDialog() override;

    // Empties the ticks and asks for the devices, then the groups.
    void load_devices(bool refresh);
    // The distinct phone ids of the ticked devices, ascending.
    std::vector<std::int64_t> target_phone_ids() const;
    const std::set<std::string>& ticked() const { return ticked_; }
    CloudTargetTable* table() const { return table_; }

    void accept() override;

private:
    void show_load_error(const QString& text);
    void add_group_chip(const QString& key, const QString& label);
    void select_group(const QString& key, components::SelectionButton* chip);
    void show_devices(const QString& key, const std::vector<core::DeviceSummary>& devices);
    void tick_all_rows(bool ticked);
    void update_selection_count();
    void handle_devices(std::vector<core::DeviceSummary> devices, const std::string& error);
    void handle_groups(std::vector<core::GroupSummary> groups, const std::string& error);

    transport::RealApiClient* api_;
    core::UserSession session_;
    std::vector<core::DeviceSummary> devices_;
    std::vector<core::GroupSummary> groups_;
    std::vector<components::SelectionButton*> chips_;
    std::set<std::string> ticked_;
    // Replies of an earlier load are dropped.
    std::uint32_t generation_ = 0;

    components::LineLabel* count_ = nullptr;
    QWidget* group_row_ = nullptr;
    GroupFilterLayout* group_layout_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    CloudTargetTable* table_ = nullptr;
    components::ParagraphLabel* status_ = nullptr;
    components::Button* retry_ = nullptr;
    components::Button* submit_ = nullptr;
};

}  // namespace orvane::ui
