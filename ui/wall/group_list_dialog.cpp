/*
 * Shows the groups with their device counts and lets the user check exactly one for a device;
 * accepting leaves the choice in selected_group_id_. Data arrives in two stages: the group list
 * fills the table, then one request per group brings its devices, and the last reply decides which
 * row is checked in advance. Table rows and groups_ share indices, with row 0 the added entry for
 * all groups. A generation number drops replies to an earlier load. Code that sets checks blocks
 * the table's signals, because itemChanged is what reports the user's clicks.
 */
#include "ui/wall/group_list_dialog.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/list_table.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"
#include "ui/wall/device_dialogs.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QSignalBlocker>

#include <cmath>

namespace orvane::ui {

namespace {

const QString kPrefix = QStringLiteral("deviceGroup");

QString status_style(const QWidget* label, const char* colour)
{
    return QStringLiteral("QLabel { color:%1; %2 }")
        .arg(QLatin1String(colour), components::ui_font_css(label, 11.5, components::kWeightNormal));
}

// Enabled but neither selectable nor checkable. The caller passes the item to setItem, which gives
// the table ownership and deletes the item it replaces.
QTableWidgetItem* count_item(const QString& text, const QWidget* table)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setFont(components::cell_font(table, 2));
    item->setForeground(QColor(QStringLiteral("#9a9a9a")));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

}  // namespace

// The api may be null: the dialog then stays at its loading text. device_count affects nothing but
// the wording of the current group's caption.
GroupListDialog::GroupListDialog(QWidget* parent, transport::RealApiClient* api, core::UserSession session,
                                 QString current_group_id, std::string device_id, const QString& device_text,
                                 int device_count)
    : components::FormDialog(kPrefix, QStringLiteral("移动分组"), parent),
      api_(api),
      session_(std::move(session)),
      selected_group_id_(std::move(current_group_id)),
      device_id_(std::move(device_id))
{
    QVBoxLayout* body = body_layout();
    QWidget* panel = body->parentWidget();
    add_detail_row(body, panel, QStringLiteral("设备"), device_text, QStringLiteral("deviceGroupDevice"));
    current_ = add_detail_row(body, panel,
                              device_count <= 1 ? QStringLiteral("当前分组") : QStringLiteral("当前设备分组"),
                              QStringLiteral("读取中…"), QStringLiteral("deviceGroupCurrent"));
    body->addSpacing(12);

    table_ = new components::ListTable(panel, true);
    table_->setObjectName(QStringLiteral("deviceGroupList"));
    table_->setColumnCount(3);
    table_->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("分组名称"), QStringLiteral("设备数量")});
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(0, 100);
    header->resizeSection(2, 100);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    body->addWidget(table_);

    // Group names and service errors land here: never rich text.
    status_ = new components::ParagraphLabel(QString(), panel);
    status_->setObjectName(QStringLiteral("deviceGroupStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setStyleSheet(status_style(status_, "#b2463e"));
    status_->hide();
    body->addWidget(status_);

    submit_ = components::add_form_actions(this, kPrefix, QStringLiteral("确定"), true);
    submit_->setEnabled(false);
    connect(submit_, &QPushButton::clicked, this, &QDialog::accept);
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { select_row(item); });
    // Comes last because loading works on table_, status_ and submit_, which must exist by then.
    load_groups();
}

GroupListDialog::~GroupListDialog() = default;

void GroupListDialog::load_groups()
{
    table_->setEnabled(false);
    table_->setRowCount(0);
    if (submit_)
        submit_->setEnabled(false);
    status_->setText(QStringLiteral("正在读取分组…"));
    status_->setStyleSheet(status_style(status_, "#9a9a9a"));
    status_->show();
    // Each load takes a new number and its reply must still match it. If a second load raises 1 to
    // 2, the late reply carrying 1 is dropped.
    const int generation = ++load_generation_;
    if (!api_)
        return;
    // The dialog may be destroyed while the request runs; the guarded pointer is then null and the
    // reply is ignored.
    QPointer<GroupListDialog> self(this);
    api_->fetch_groups(session_, [self, generation](std::vector<core::GroupSummary> groups, std::string error) {
        if (self && self->load_generation_ == generation)
            self->apply_groups(std::move(groups), error);
    });
}

void GroupListDialog::apply_groups(std::vector<core::GroupSummary> groups, const std::string& error)
{
    if (!error.empty()) {
        // On failure the error appears in the status line and in the current group's row. The
        // table stays empty and disabled, as load_groups left it.
        status_->setText(QString::fromStdString(error));
        status_->setStyleSheet(status_style(status_, "#b2463e"));
        status_->show();
        if (current_)
            current_->setText(QString::fromStdString(error));
        return;
    }
    populate(std::move(groups));
}

void GroupListDialog::populate(std::vector<core::GroupSummary> groups)
{
    // Raised again here, so device replies meant for an earlier filling cannot write into the new
    // rows.
    const int generation = ++load_generation_;
    core::GroupSummary all;
    all.name = "全部分组";
    // This entry keeps a default id, which is empty; finish_counts relies on that to select it for
    // a device in no group.
    groups.insert(groups.begin(), all);
    groups_ = std::move(groups);
    holding_names_.clear();
    holding_ids_.clear();
    user_picked_ = false;
    failed_ = false;
    // Row 0 needs no request, so three fetched groups make four rows and three replies to wait
    // for.
    pending_counts_ = int(groups_.size()) - 1;
    early_counts_.clear();

    if (submit_)
        submit_->setEnabled(false);
    status_->clear();
    status_->hide();
    status_->setStyleSheet(status_style(status_, "#b2463e"));

    // Filling the cells would emit itemChanged and reach select_row as if the user had clicked.
    // The former state is restored at the end, after the early replies.
    const bool was_blocked = table_->blockSignals(true);
    table_->clearContents();
    table_->setRowCount(int(groups_.size()));
    for (int i = 0; i < int(groups_.size()); ++i) {
        auto* number = new QTableWidgetItem(QString::number(i + 1));
        // Column 0 alone is checkable, and select_row ignores changes in the other columns.
        number->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        number->setCheckState(Qt::Unchecked);
        number->setFont(components::cell_font(table_, 0));
        number->setForeground(QColor(QStringLiteral("#c8c8c8")));
        table_->setItem(i, 0, number);
        auto* name = new QTableWidgetItem(QString::fromStdString(groups_[std::size_t(i)].name));
        name->setFlags(Qt::ItemIsEnabled);
        table_->setItem(i, 1, name);
        table_->setItem(i, 2, count_item(i == 0 ? QStringLiteral("—") : QStringLiteral("读取中…"), table_));
    }
    table_->relayout_rows();
    table_->setEnabled(true);
    const int header = table_->horizontalHeader()->height();
    // The table is as high as its rows, up to 343 pixels. With a pitch of 40 and a header of 36,
    // five rows give 236, while eight would give 356 and are cut to 343 and scroll.
    table_->setFixedHeight(
        qMin(int(std::lround(components::list_row_pitch(table_) * table_->rowCount())) + header, 343));

    // The inventory cache may answer inside the request: those answers
    // apply once every request is out.
    requesting_ = true;
    QPointer<GroupListDialog> self(this);
    for (int i = 1; i < int(groups_.size()) && api_; ++i) {
        api_->fetch_group_devices(session_, groups_[std::size_t(i)],
                                  [self, generation, i](std::vector<core::DeviceSummary> devices, std::string error) {
                                      if (!self || self->load_generation_ != generation)
                                          return;
                                      // A reply that arrives inside the request loop is stored
                                      // with its row; one that arrives later is applied directly.
                                      if (self->requesting_)
                                          self->early_counts_.push_back({i, {std::move(devices), error}});
                                      else
                                          self->apply_group_devices(i, devices, error);
                                  });
    }
    requesting_ = false;
    const auto early = std::move(early_counts_);
    early_counts_.clear();
    for (const auto& [row, reply] : early) {
        if (!self || load_generation_ != generation)
            break;
        apply_group_devices(row, reply.first, reply.second);
    }
    // With no fetched groups no reply will ever count down to zero, so the finish is called here.
    if (self && load_generation_ == generation && groups_.size() == 1)
        finish_counts();
    table_->blockSignals(was_blocked);
}

void GroupListDialog::apply_group_devices(int row, const std::vector<core::DeviceSummary>& devices,
                                          const std::string& error)
{
    if (row <= 0 || row >= int(groups_.size()))
        return;
    const core::GroupSummary& group = groups_[std::size_t(row)];
    if (!error.empty()) {
        table_->setItem(row, 2, count_item(QStringLiteral("读取失败"), table_));
        // Errors are appended, one line per failed group, so a second failure does not overwrite
        // the first.
        QString text = status_->text();
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        status_->setText(text + QString::fromStdString(group.name) + QStringLiteral("：") +
                         QString::fromStdString(error));
        status_->show();
        failed_ = true;
    } else {
        table_->setItem(row, 2, count_item(QStringLiteral("%1 台").arg(devices.size()), table_));
        for (const core::DeviceSummary& device : devices) {
            if (device.rent_id == device_id_) {
                holding_names_ << QString::fromStdString(group.name);
                holding_ids_ << QString::fromStdString(group.id);
                // One match is enough; going on could enter the group twice if the device were
                // listed twice.
                break;
            }
        }
    }
    // Failed replies count as well, so one unreadable group does not keep the dialog waiting.
    if (--pending_counts_ == 0)
        finish_counts();
}

void GroupListDialog::finish_counts()
{
    if (current_) {
        // A single failure outranks the names found, since the list of holding groups may then be
        // incomplete.
        current_->setText(failed_                   ? QStringLiteral("分组读取失败")
                          : holding_names_.isEmpty() ? QStringLiteral("全部分组")
                                                     : holding_names_.join(QStringLiteral("、")));
    }
    if (user_picked_) {
        // The user's check stands; it only waited for the counts.
        submit_->setEnabled(true);
        return;
    }
    // No row is checked in advance after a failure. The button stays off until the user checks
    // one, which select_row allows because nothing is pending any more.
    if (failed_)
        return;
    // If groups A and B hold the device and the given id is B, B gets checked below; if it is C,
    // nothing is.
    if (holding_ids_.size() > 1 && !holding_ids_.contains(selected_group_id_))
        return;  // several groups hold the device: the user picks
    // With no holding group the id is cleared and so matches row 0; with exactly one, that group
    // replaces the id passed in.
    if (holding_ids_.isEmpty())
        selected_group_id_.clear();
    else if (holding_ids_.size() == 1)
        selected_group_id_ = holding_ids_.first();
    for (int row = 0; row < int(groups_.size()); ++row) {
        if (QString::fromStdString(groups_[std::size_t(row)].id) == selected_group_id_) {
            check_only(row);
            break;
        }
    }
    table_->relayout_rows();
    submit_->setEnabled(true);
}

void GroupListDialog::check_only(int row)
{
    // Each setCheckState emits itemChanged, which would lead back into select_row and from there
    // into this loop.
    const QSignalBlocker blocker(table_);
    for (int i = 0; i < table_->rowCount(); ++i) {
        if (QTableWidgetItem* item = table_->item(i, 0))
            item->setCheckState(i == row ? Qt::Checked : Qt::Unchecked);
    }
}

// Makes the check boxes act like radio buttons: checking a row unchecks the others, and the
// checked row cannot be unchecked.
void GroupListDialog::select_row(QTableWidgetItem* item)
{
    if (!item || item->column() != 0 || item->row() < 0 || item->row() >= int(groups_.size()))
        return;
    const int row = item->row();
    const QString id = QString::fromStdString(groups_[std::size_t(row)].id);
    if (item->checkState() == Qt::Checked) {
        selected_group_id_ = id;
        // Makes finish_counts keep this choice instead of replacing it with the group that holds
        // the device.
        user_picked_ = true;
        check_only(row);
        // Counts still running: the button waits for the last one.
        if (pending_counts_ <= 0)
            submit_->setEnabled(true);
    } else if (id == selected_group_id_) {
        // The user tried to uncheck the chosen row, so the check is put back, with signals blocked
        // to avoid a second pass.
        const QSignalBlocker blocker(table_);
        item->setCheckState(Qt::Checked);
    }
    table_->relayout_rows();
}

}  // namespace orvane::ui
