// The device picker of cloud file installs and pushes, with its wrapping
// group row.
#include "ui/clouddisk/cloud_device_dialog.h"

#include "transport/api/device_readers.h"
#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/device_text.h"
#include "ui/components/line_label.h"
#include "ui/components/list_select_all.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/selection_button.h"
#include "ui/components/typography.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui {

using components::kWeightBold;
using components::kWeightNormal;
using components::kWeightSemiBold;

namespace {

// Style for the status line while a load runs; show_load_error swaps it for kError and
// load_devices puts it back.
const char kMuted[] = "color:#9a9a9a;";
const char kError[] = "color:#b2463e;";
const char kUnusable[] = "#c0c0c0";

// A null css leaves the style sheet unset, so the label keeps whatever colours it inherits. The
// label belongs to the parent passed in.
components::LineLabel* make_label(const QString& text, double size, int weight, const char* css, QWidget* parent)
{
    auto* label = new components::LineLabel(text, parent);
    label->setFont(components::make_ui_font(label, size, weight));
    if (css)
        label->setStyleSheet(QLatin1String(css));
    return label;
}

// Builds a read-only text cell. Its only flag is ItemIsEnabled, so the cell can be neither edited,
// selected nor ticked, and the tooltip repeats the text for columns too narrow to show it. A
// font_kind of 0 keeps the table's font and a null colour keeps the default foreground. The table
// owns the item once setItem has taken it.
QTableWidgetItem* cell(const QString& text, const QWidget* table, int font_kind, const char* colour)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setToolTip(text);
    if (font_kind > 0)
        item->setFont(components::cell_font(table, font_kind));
    if (colour)
        item->setForeground(QColor(QLatin1String(colour)));
    return item;
}

}  // namespace

// --- group row ----------------------------------------------------------------------------------------

GroupFilterLayout::GroupFilterLayout(QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(8);
}

// Deletes the layout items, which is all this layout owns. The widgets inside them belong to their
// parent widget and are left alone. The loop ends because takeAt returns null once the list is
// empty.
GroupFilterLayout::~GroupFilterLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void GroupFilterLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
    invalidate();
}

// Callers in Qt walk a layout by raising the index until they get null, so an index out of range
// must return null.
QLayoutItem* GroupFilterLayout::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

// Hands ownership of the item to the caller. QLayout also comes through here when a managed widget
// is destroyed, which is how the chips deleted by load_devices leave the row.
QLayoutItem* GroupFilterLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

// The width is reported as 0 because the row takes whatever width it is given. The height is
// measured for the width it has now.
QSize GroupFilterLayout::sizeHint() const
{
    return QSize(0, do_layout(QRect(0, 0, geometry().width(), 0), false));
}

// The minimum is one row as high as the tallest item. The full wrapped height is reported by
// heightForWidth instead.
QSize GroupFilterLayout::minimumSize() const
{
    int tallest = 0;
    for (QLayoutItem* item : items_)
        tallest = std::max(tallest, item->sizeHint().height());
    return QSize(0, tallest);
}

void GroupFilterLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    do_layout(rect, true);
}

int GroupFilterLayout::heightForWidth(int width) const
{
    return do_layout(QRect(0, 0, width, 0), false);
}

// Fills rows greedily from the left, and runs the same steps for measuring and placing so that
// both agree. Example: with a width of 200, a spacing of 8 and three items of 90 by 30, the first
// two start at x 0 and 98. The third would end at 286, so it wraps to y 38 and the result is 68.
int GroupFilterLayout::do_layout(const QRect& rect, bool place) const
{
    int x = rect.left();
    int y = rect.top();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        // Items such as hidden widgets take neither room nor spacing.
        if (item->isEmpty())
            continue;
        QSize size = item->sizeHint();
        // An item wider than the row is cut to the row width, otherwise it would stick out even on
        // a row of its own.
        size.setWidth(std::min(size.width(), rect.width()));
        // The first item of a row never wraps, which avoids an empty row above it. QRect::right()
        // is left + width - 1, so the 1 is added back and an item that ends exactly at the edge
        // still fits.
        if (x > rect.left() && x + size.width() > rect.right() + 1) {
            x = rect.left();
            y += line_height + spacing();
            line_height = 0;
        }
        if (place) {
            // A chip never grows wider than the row.
            if (QWidget* widget = item->widget())
                widget->setMaximumWidth(rect.width());
            item->setGeometry(QRect(QPoint(x, y), size));
        }
        line_height = std::max(line_height, size.height());
        x += size.width() + spacing();
    }
    // Subtracting the top makes the result a pure height wherever the rectangle starts. With no
    // items it is 0.
    return y + line_height - rect.top();
}

// --- table --------------------------------------------------------------------------------------------

CloudTargetTable::CloudTargetTable(QWidget* parent) : components::ListTable(parent, true)
{
    setColumnCount(6);
    setHorizontalHeaderLabels({QString(), QStringLiteral("设备名称"), QStringLiteral("编号"),
                               QStringLiteral("套餐名称"), QStringLiteral("配置"), QStringLiteral("状态")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are chosen through the check column, so the view's own row selection is switched off.
    setSelectionMode(QAbstractItemView::NoSelection);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    set_checkable(true);
    set_columns({64, 90, 96, 48, 130, 56}, {0, 1.4, 1.1, 0.6, 1.6, 0}, 0);
}

// Accepts plain digits only, so a sign, a space or a letter gives 0. Examples: "0012" gives 12,
// while "-5", "12a" and "0" all give 0. Callers test for a result above 0.
std::int64_t target_phone_id(const core::DeviceSummary& device)
{
    const std::string& text = device.phone_id;
    // Eighteen digits fit a signed 64-bit number, so std::stoll below cannot throw for overflow,
    // and the digit test means it cannot throw for bad text.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return 0;
    return std::stoll(text);
}

// --- dialog -------------------------------------------------------------------------------------------

CloudDeviceDialog::CloudDeviceDialog(transport::RealApiClient* api, core::UserSession session, const QString& action,
                                     const std::vector<core::CloudFile>& files, QWidget* owner)
    : FormDialog(QStringLiteral("cloudDiskDevice"), action + QStringLiteral("到设备"), owner, true),
      api_(api),
      session_(std::move(session))
{
    set_design_width(720);
    QWidget* body = body_layout()->parentWidget();

    auto* summary = new components::ChoiceCard(10, 0, body);
    summary->setObjectName(QStringLiteral("cloudDiskDeviceSummary"));
    summary->set_fill_color(QColor(QStringLiteral("#fafafa")));
    auto* summary_column = new QVBoxLayout(summary);
    summary_column->setContentsMargins(17, 12, 17, 12);
    summary_column->setSpacing(0);
    QStringList names;
    for (const core::CloudFile& file : files)
        names << QString::fromStdString(file.file_name);
    // Label and value of the two summary rows. The file count is filled in before the names, so a
    // percent sign inside a file name is not taken for a placeholder.
    const QString rows[2][2] = {
        {QStringLiteral("当前操作"), action + QStringLiteral("到设备")},
        {QStringLiteral("文件"), QStringLiteral("%1 个文件 · %2").arg(files.size()).arg(names.join(QStringLiteral("、")))},
    };
    for (int i = 0; i < 2; ++i) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(13);
        row->addWidget(make_label(rows[i][0], 12.5, kWeightNormal, "color:#6b6b6b;", summary));
        auto* value = make_label(rows[i][1], 12.5, kWeightBold, "color:#111;", summary);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->set_elide(true);
        // The joined names can be longer than the row, so the tooltip holds the full text.
        value->setToolTip(rows[i][1]);
        if (i == 1)
            value->setObjectName(QStringLiteral("cloudDiskDeviceFiles"));
        row->addWidget(value, 1);
        summary_column->addLayout(row);
    }
    body_layout()->addWidget(summary);

    body_layout()->addSpacing(16);
    auto* target_row = new QHBoxLayout;
    target_row->setContentsMargins(0, 16, 0, 0);
    target_row->setSpacing(11);
    target_row->addWidget(make_label(QStringLiteral("目标设备"), 12.5, kWeightNormal, "color:#6b6b6b;", body));
    count_ = make_label(QStringLiteral("已选 0 台"), 12.5, kWeightSemiBold, nullptr, body);
    count_->setObjectName(QStringLiteral("cloudDiskDeviceSelected"));
    target_row->addWidget(count_);
    target_row->addStretch(1);
    body_layout()->addLayout(target_row);

    body_layout()->addSpacing(11);
    group_row_ = new QWidget(body);
    group_row_->setObjectName(QStringLiteral("cloudDiskDeviceGroups"));
    group_layout_ = new GroupFilterLayout(group_row_);
    body_layout()->addWidget(group_row_);

    body_layout()->addSpacing(13);
    tabs_ = new QTabWidget(body);
    tabs_->setObjectName(QStringLiteral("cloudDiskDeviceTabs"));
    // The tab widget has a single page and its tab bar stays hidden. Groups are switched by the
    // chips, which refill the one table.
    tabs_->tabBar()->hide();
    tabs_->setFixedHeight(343);
    tabs_->setStyleSheet(QStringLiteral("QTabWidget#cloudDiskDeviceTabs::pane {border:0;background:#fff;} "
                                        "QStackedWidget {background:#fff;}"));
    table_ = new CloudTargetTable(tabs_);
    tabs_->addTab(table_, QStringLiteral("全部分组"));
    body_layout()->addWidget(tabs_);

    body_layout()->addSpacing(11);
    status_ = new components::ParagraphLabel(QStringLiteral("正在加载设备列表…"), body);
    status_->setObjectName(QStringLiteral("cloudDiskDeviceStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(components::make_ui_font(status_, 11.5, kWeightNormal));
    status_->setStyleSheet(QLatin1String(kMuted));
    body_layout()->addWidget(status_);
    retry_ = new components::Button(QStringLiteral("重试"), 1, body);
    retry_->setObjectName(QStringLiteral("cloudDiskDeviceRetry"));
    retry_->hide();
    // A retry repeats the whole load with refresh set, devices first and then groups, so it also
    // drops the ticks made so far.
    connect(retry_, &QAbstractButton::clicked, this, [this] { load_devices(true); });
    body_layout()->addWidget(retry_, 0, Qt::AlignLeft);

    submit_ = components::add_form_actions(this, QStringLiteral("cloudDiskDevice"), QStringLiteral("确定"), true);
    submit_->setEnabled(false);
    connect(submit_, &QAbstractButton::clicked, this, [this] { accept(); });

    // Handles ticks made by the user in a row. Code that changes many check states blocks the
    // table's signals and then calls update_selection_count itself, so this does not run once per
    // cell.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!item || item->column() != 0)
            return;
        // The rent id is stored in the item because a row number means a different device after
        // each group switch.
        const std::string id = item->data(Qt::UserRole).toString().toStdString();
        if (item->checkState() == Qt::Checked)
            ticked_.insert(id);
        else
            ticked_.erase(id);
        update_selection_count();
    });
    // The box ticks the rows of the group shown, through the ticked set.
    components::ListSelectAll* select_all = table_->select_all_box();
    // A null slot cuts every link from this signal to the table. The box then acts through
    // tick_all_rows alone, which keeps ticked_ and the check marks in step.
    disconnect(select_all, &QAbstractButton::toggled, table_, nullptr);
    connect(select_all, &QAbstractButton::toggled, this, [this](bool on) { tick_all_rows(on); });

    // This must come last, because the load writes to the table, the chips row, the status line
    // and the buttons created above.
    load_devices(false);
}

CloudDeviceDialog::~CloudDeviceDialog() = default;

void CloudDeviceDialog::load_devices(bool refresh)
{
    // Raised before anything else so that a device or group reply of an earlier load no longer
    // matches and is dropped.
    const std::uint32_t generation = ++generation_;
    ticked_.clear();
    devices_.clear();
    groups_.clear();
    for (components::SelectionButton* chip : chips_)
        delete chip;
    chips_.clear();
    add_group_chip(QStringLiteral("all"), QStringLiteral("全部分组"));
    // Shows an empty table. Through update_selection_count this also sets the count to 0 and
    // disables the confirm button.
    show_devices(QStringLiteral("all"), {});
    retry_->hide();
    retry_->setEnabled(false);
    status_->setText(QStringLiteral("正在加载设备列表…"));
    status_->setStyleSheet(QLatin1String(kMuted));
    if (!api_) {
        show_load_error(QStringLiteral("没有可用的服务连接"));
        return;
    }
    QPointer<CloudDeviceDialog> self(this);
    api_->fetch_devices(
        session_,
        [self, generation](std::vector<core::DeviceSummary> devices, std::string error) {
            // The pointer is tested first, since the dialog may be gone when the reply arrives and
            // generation_ could not be read then.
            if (self && self->generation_ == generation)
                self->handle_devices(std::move(devices), error);
        },
        refresh);
}

// On an error devices_ stays empty, as load_devices left it, and no groups are asked for. On
// success the table is filled at once and the groups follow as a second request, so devices can be
// ticked before the chips arrive.
void CloudDeviceDialog::handle_devices(std::vector<core::DeviceSummary> devices, const std::string& error)
{
    if (!error.empty()) {
        show_load_error(QString::fromStdString(error));
        return;
    }
    devices_ = std::move(devices);
    show_devices(QStringLiteral("all"), devices_);
    status_->setText(devices_.empty() ? QStringLiteral("当前没有可用的云手机设备。")
                                      : QStringLiteral("已加载 %1 台设备").arg(devices_.size()));
    // The group request reuses the current generation instead of raising it, because it belongs to
    // the same load as the devices.
    const std::uint32_t generation = generation_;
    QPointer<CloudDeviceDialog> self(this);
    api_->fetch_groups(session_, [self, generation](std::vector<core::GroupSummary> groups, std::string error) {
        if (self && self->generation_ == generation)
            self->handle_groups(std::move(groups), error);
    });
    submit_->setEnabled(!target_phone_ids().empty());
}

// A failure here does not undo the device list: the table and its ticks stay usable under the
// "all" chip.
void CloudDeviceDialog::handle_groups(std::vector<core::GroupSummary> groups, const std::string& error)
{
    if (!error.empty()) {
        // The error is added as a second line, so the device count stays readable above it.
        show_load_error(status_->text() + QStringLiteral("\n分组读取失败：%1").arg(QString::fromStdString(error)));
        return;
    }
    // Stored before the chips are made, because a click looks its group up in groups_ by key.
    groups_ = std::move(groups);
    for (const core::GroupSummary& group : groups_)
        add_group_chip(QString::fromStdString(group.id), QString::fromStdString(group.name));
    retry_->setEnabled(true);
    // Without groups the plain device count set by handle_devices stays.
    if (!groups_.empty())
        status_->setText(QStringLiteral("已加载 %1 台设备，包含 %2 个分组").arg(devices_.size()).arg(groups_.size()));
}

void CloudDeviceDialog::show_load_error(const QString& text)
{
    status_->setText(text);
    status_->setStyleSheet(QLatin1String(kError));
    retry_->show();
    retry_->setEnabled(true);
}

void CloudDeviceDialog::add_group_chip(const QString& key, const QString& label)
{
    auto* chip = new components::SelectionButton(label, components::SelectionButton::Option, group_row_);
    chip->setObjectName(QStringLiteral("cloudDiskDeviceGroup_%1").arg(key));
    chip->setToolTip(label);
    chip->set_font_size(11.5);
    chip->set_padding(QSizeF(10, 4));
    chip->setCheckable(true);
    chip->setChecked(key == QLatin1String("all"));
    chips_.push_back(chip);
    group_layout_->addWidget(chip);
    // The connection ends when the chip is deleted, so the captured pointer is valid whenever this
    // runs.
    connect(chip, &QAbstractButton::clicked, this, [this, key, chip] { select_group(key, chip); });
}

// Works out the devices of a chip and shows them. ticked_ is not touched, so ticks in other groups
// survive the switch.
void CloudDeviceDialog::select_group(const QString& key, components::SelectionButton* chip)
{
    std::vector<core::DeviceSummary> shown;
    if (key == QLatin1String("all")) {
        shown = devices_;
    } else {
        const auto group = std::find_if(groups_.begin(), groups_.end(), [&](const core::GroupSummary& g) {
            return QString::fromStdString(g.id) == key;
        });
        if (group == groups_.end())
            return;
        // Walking the loaded devices rather than the member ids leaves out members with no loaded
        // device and lists a device once even if its id is repeated among the members.
        for (const core::DeviceSummary& device : devices_) {
            const auto& members = group->member_phone_ids;
            if (std::find(members.begin(), members.end(), device.phone_id) != members.end())
                shown.push_back(device);
        }
        transport::sort_by_expiry(shown);
    }
    // A checkable chip toggles itself on a click, so clicking the current one would uncheck it.
    // This loop leaves just the clicked chip checked.
    for (components::SelectionButton* other : chips_)
        other->setChecked(other == chip);
    show_devices(key, shown);
}

// Refills the table from the given devices and restores each check mark from ticked_, which makes
// the set, not the table, the record of what is ticked.
void CloudDeviceDialog::show_devices(const QString& key, const std::vector<core::DeviceSummary>& devices)
{
    {
        // Filling cells emits itemChanged. Without the block the handler would update ticks and
        // counts for each row while the table is half filled. The inner scope lifts it before the
        // final count.
        const QSignalBlocker quiet(table_);
        table_->setObjectName(QStringLiteral("cloudDiskDeviceTable_%1").arg(key));
        table_->clearContents();
        table_->setRowCount(int(devices.size()));
        for (int row = 0; row < int(devices.size()); ++row) {
            const core::DeviceSummary& device = devices[row];
            const QString id = QString::fromStdString(device.rent_id);
            const bool usable = target_phone_id(device) > 0;
            // A device that cannot be a target shows greyed.
            const char* grey = usable ? nullptr : kUnusable;
            auto* first = new QTableWidgetItem(QString::number(row + 1));
            if (usable) {
                first->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            } else {
                // With no flags the row can't be ticked by hand, and tick_all_rows passes over it
                // because ItemIsEnabled is missing.
                first->setFlags(Qt::NoItemFlags);
                first->setToolTip(QStringLiteral("接口未返回有效 phone_id，无法确定推送目标"));
                first->setForeground(QColor(QLatin1String(kUnusable)));
            }
            // Ticks are kept by rent id, while the targets sent on are phone ids; target_phone_ids
            // maps one to the other.
            first->setCheckState(ticked_.count(device.rent_id) ? Qt::Checked : Qt::Unchecked);
            first->setData(Qt::UserRole, id);
            table_->setItem(row, 0, first);
            table_->setItem(row, 1, cell(QString::fromStdString(device.nick_name), table_, 0, grey));
            table_->setItem(row, 2, cell(QString::fromStdString(device.device_designation), table_, 3,
                                         usable ? "#9a9a9a" : kUnusable));
            table_->setItem(row, 3, cell(QString::fromStdString(device.plan_name), table_, 2, grey));
            table_->setItem(row, 4,
                            cell(components::device_configuration_text(device.android_version, device.hardware_text),
                                 table_, 2, grey));
            // The online state keeps its own colour even on a greyed row. An offline device can
            // still be ticked, since only the phone id decides that.
            table_->setItem(row, 5, cell(device.online ? QStringLiteral("在线") : QStringLiteral("离线"), table_, 2,
                                         device.online ? "#111111" : "#b8860b"));
        }
    }
    update_selection_count();
}

// Changes only the rows in the table now. Example: with 3 devices ticked elsewhere and a group of
// 4 others shown, one of them unusable, ticking all gives 6. Unticking all then goes back to 3.
void CloudDeviceDialog::tick_all_rows(bool ticked)
{
    {
        const QSignalBlocker quiet(table_);
        for (int row = 0; row < table_->rowCount(); ++row) {
            QTableWidgetItem* first = table_->item(row, 0);
            if (!first || !(first->flags() & Qt::ItemIsEnabled))
                continue;
            const std::string id = first->data(Qt::UserRole).toString().toStdString();
            if (ticked)
                ticked_.insert(id);
            else
                ticked_.erase(id);
            first->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
        }
    }
    update_selection_count();
}

// Walks all loaded devices, so ticks made in groups not shown now count as well. Two ticked rents
// with the same phone id give one target, and the set sorts them: phone ids 12, 7 and 7 become 7,
// 12.
std::vector<std::int64_t> CloudDeviceDialog::target_phone_ids() const
{
    std::set<std::int64_t> targets;
    for (const core::DeviceSummary& device : devices_) {
        const std::int64_t phone = target_phone_id(device);
        if (phone > 0 && ticked_.count(device.rent_id))
            targets.insert(phone);
    }
    return {targets.begin(), targets.end()};
}

// Shared last step of a single tick, a select-all and a refill. It shows the number of distinct
// targets, which can be lower than the number of ticked rows.
void CloudDeviceDialog::update_selection_count()
{
    table_->relayout_rows();
    const std::size_t targets = target_phone_ids().size();
    count_->setText(QStringLiteral("已选 %1 台").arg(targets));
    submit_->setEnabled(targets > 0);
}

// A dialog can be accepted by other routes than its button, so the check is repeated here. With no
// target the message is shown and the dialog stays open.
void CloudDeviceDialog::accept()
{
    if (target_phone_ids().empty()) {
        show_app_message(this, AppMessageDanger, QStringLiteral("选择设备"), QStringLiteral("请至少选择一台设备。"),
                         QStringLiteral("确定"));
        return;
    }
    FormDialog::accept();
}

}  // namespace orvane::ui
