/*
 * Lets the user pick devices from a fetched list and hand them to another account, named by its
 * phone number. The constructor builds the form and requests the list; the reply fills the table,
 * where a row is tickable only if its device passes the eligibility test. Ticks drive the selected
 * count and the confirm button, and submitting checks the phone number and the ticked devices
 * again before sending one request. Table row i stands for `devices_[i]` throughout, so rows must
 * not be reordered on their own. Replies reach the dialog through guarded pointers, since it may
 * be closed first.
 */
#include "ui/account/transfer_devices_dialog.h"

#include "core/service_time.h"
#include "transport/api/real_api_client.h"
#include "ui/account/settings_form_rows.h"
#include "ui/components/app_message.h"
#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/device_text.h"
#include "ui/components/input.h"
#include "ui/components/line_label.h"
#include "ui/components/list_table.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui {

namespace {

using components::kWeightNormal;
using components::kWeightSemiBold;

const char kError[] = "color:#b2463e;";
constexpr qint64 kDay = 86400;
// Both limits cover the rows alone; the header's height is added wherever they are applied.
constexpr int kMinTableHeight = 45;
constexpr int kMaxTableHeight = 246;

const char kTips[] =
    "转移说明：① 设备剩余时间需大于 24 小时；② 转移会扣除 6 小时时长；③ 转移不可逆，请确认接收方账号；④ "
    "走闲鱼等第三方担保平台交易，私下交易被骗平台无法挽回损失。";

// The result is invalid when the expiry text can't be parsed, so callers test `isValid()` before
// doing arithmetic with it.
QDateTime expiry_of(const core::DeviceSummary& device) { return core::parse_service_time(device.expiry); }

QTableWidgetItem* device_cell(const QString& text, const QWidget* table, int font_kind, const char* colour)
{
    auto* item = new QTableWidgetItem(text);
    // Enabled without the selectable or editable flag: the cell draws normally but can't be picked
    // or changed.
    item->setFlags(Qt::ItemIsEnabled);
    item->setToolTip(text);
    item->setFont(components::cell_font(table, font_kind));
    item->setForeground(QColor(QLatin1String(colour)));
    return item;
}

}  // namespace

// Decides whether a row can be ticked, and is asked again on submit. A shared device is refused,
// and so is one without a `phone_id`, since that is the id the transfer request carries. The
// expiry must lie strictly more than 86400 seconds ahead: exactly 24 hours left is refused, one
// second more is accepted.
bool is_transferable(const core::DeviceSummary& device, const QDateTime& now)
{
    if (device.is_shared || device.phone_id.empty())
        return false;
    const QDateTime expiry = expiry_of(device);
    return expiry.isValid() && now.addSecs(kDay) < expiry;
}

// Gives the text and colour of the last column only; eligibility is decided by `is_transferable`.
// The order of the tests matters: a missing expiry wins over sharing, so a shared device without a
// valid expiry is shown as lacking one.
TransferRemaining transfer_remaining(const core::DeviceSummary& device, const QDateTime& now)
{
    const QDateTime expiry = expiry_of(device);
    if (!expiry.isValid())
        return {QStringLiteral("租期缺失"), QColor("#a8851a")};
    if (device.is_shared)
        return {QStringLiteral("他人授权"), QColor("#a8851a")};
    const qint64 seconds = now.secsTo(expiry);
    if (seconds <= 0)
        return {QStringLiteral("已过期"), QColor("#b2463e")};
    if (seconds <= kDay)
        return {QStringLiteral("不足 24 小时"), QColor("#b2463e")};
    // Whole days, rounded down. More than 86400 seconds remain here, so the result is at least 1.
    // For example, 172799 seconds gives 1 day in red, 172800 gives 2 in amber, and amber lasts
    // until 691200 seconds gives 8, shown in grey.
    const qint64 days = seconds / kDay;
    const char* colour = days <= 1 ? "#b2463e" : days <= 7 ? "#a8851a" : "#6b6b6b";
    return {QStringLiteral("%1 天").arg(days), QColor(QLatin1String(colour))};
}

TransferDevicesDialog::TransferDevicesDialog(transport::RealApiClient* api, core::UserSession session,
                                             std::function<std::vector<std::string>()> selected_devices,
                                             QWidget* owner, Clock clock)
    : FormDialog(QStringLiteral("settingsTransfer"), QStringLiteral("转移云设备"), owner, false),
      api_(api),
      session_(std::move(session)),
      clock_(std::move(clock))
{
    set_design_width(720);
    // The callback is asked once, here, so later changes to the caller's selection have no effect.
    // The ids are kept until the list arrives and are then matched against `rent_id`, not
    // `phone_id`.
    if (selected_devices) {
        for (std::string& id : selected_devices())
            preselected_.insert(std::move(id));
    }

    phone_ = new components::Input(components::Input::Plain, panel());
    phone_->set_padding(9, 12);
    phone_->setObjectName(QStringLiteral("settingsTransferPhone"));
    phone_->setPlaceholderText(QStringLiteral("对方注册手机号"));
    add_form_field(this, QStringLiteral("接收方手机号"), phone_);

    auto* header = new QHBoxLayout;
    header->setSpacing(11);
    auto* caption = new components::LineLabel(QStringLiteral("要转移的设备"), panel());
    caption->setFont(components::make_ui_font(caption, 12.5, kWeightSemiBold));
    header->addWidget(caption);
    selected_ = new components::LineLabel(QStringLiteral("已选 0 台"), panel());
    selected_->setObjectName(QStringLiteral("settingsTransferSelected"));
    header->addWidget(selected_);
    header->addStretch();
    select_all_ = header_button(QStringLiteral("全选可转移"), QStringLiteral("settingsTransferAll"));
    clear_ = header_button(QStringLiteral("清空"), QStringLiteral("settingsTransferClear"));
    connect(select_all_, &QPushButton::clicked, this, [this] { check_all(true); });
    connect(clear_, &QPushButton::clicked, this, [this] { check_all(false); });
    header->addWidget(select_all_);
    header->addWidget(clear_);
    body_layout()->addLayout(header);
    body_layout()->addSpacing(8);

    table_ = new components::ListTable(panel(), true);
    table_->setObjectName(QStringLiteral("settingsTransferTable"));
    table_->setColumnCount(6);
    table_->setHorizontalHeaderLabels({QString(), QStringLiteral("设备名称"), QStringLiteral("编号"),
                                       QStringLiteral("套餐名称"), QStringLiteral("配置"), QStringLiteral("剩余时间")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->set_checkable(true);
    table_->set_columns({64, 0, 80, 48, 0, 46}, {0, 1.5, 1.1, 0.8, 1.8, 1.0}, 0);
    table_->horizontalHeader()->setSectionsMovable(false);
    table_->setMaximumHeight(header_height() + kMaxTableHeight);
    // `itemChanged` fires for a change to any cell, but only column 0 holds check boxes, so the
    // other columns can't alter the count.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item && item->column() == 0)
            update_selection();
    });
    body_layout()->addWidget(table_);
    body_layout()->addSpacing(3);

    auto* tips = new components::ParagraphLabel(QString::fromUtf8(kTips), panel());
    tips->setObjectName(QStringLiteral("settingsTransferTips"));
    tips->setFont(components::make_ui_font(tips, 11.5, kWeightNormal));
    tips->set_line_height(20.125);
    tips->setStyleSheet(
        QStringLiteral("QLabel { %1 color:#9a9a9a; }").arg(components::ui_font_css(tips, 11.5, kWeightNormal)));
    body_layout()->addWidget(tips);

    status_ = new components::ParagraphLabel(QStringLiteral("正在加载设备列表…"), panel());
    status_->setObjectName(QStringLiteral("settingsTransferStatus"));
    status_->setFont(components::make_ui_font(status_, 11.5, kWeightNormal));
    body_layout()->addWidget(status_);

    confirm_ = components::add_form_actions(this, QStringLiteral("settingsTransfer"), QStringLiteral("确认转移"), true);
    confirm_->setEnabled(false);
    connect(confirm_, &QPushButton::clicked, this, [this] { submit(); });

    // Comes last because `handle_devices` writes to the table, the status label and the button,
    // which must all exist by then. Without a client the dialog still opens, with an empty table
    // and the error text.
    if (!api_) {
        handle_devices({}, "没有可用的服务连接");
        return;
    }
    // The reply may arrive after the dialog is destroyed; the pointer is null by then and the
    // reply is dropped.
    QPointer<TransferDevicesDialog> self = this;
    api_->fetch_devices(
        session_,
        [self](std::vector<core::DeviceSummary> devices, std::string error) {
            if (self)
                self->handle_devices(std::move(devices), error);
        },
        true);
}

TransferDevicesDialog::~TransferDevicesDialog() = default;

QDateTime TransferDevicesDialog::now() const
{
    // An empty `clock_` falls back to the system time; a supplied one lets the caller fix the
    // moment that eligibility is judged against.
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

components::Button* TransferDevicesDialog::header_button(const QString& text, const QString& name)
{
    auto* button = new components::Button(text, 1, panel());
    button->setObjectName(name);
    button->set_font_size(11.5);
    // Measured after the font size is set, as the width depends on it. The text width plus 2 is
    // converted to design units and 20 is added for the sides: at a scale of 1.25, an advance of
    // 48 gives 50 / 1.25 + 20 = 60.
    const double advance = components::text_advance(components::ui_raw_font(button->font(), button), text);
    button->set_design_size(QSizeF((advance + 2) / components::kDesignScale + 20, 26));
    return button;
}

void TransferDevicesDialog::check_all(bool checked)
{
    {
        // Each `setCheckState` would otherwise emit `itemChanged` and recount the whole table per
        // row. The single call after this block does that work once.
        const QSignalBlocker quiet(table_);
        for (int row = 0; row < table_->rowCount(); ++row) {
            QTableWidgetItem* first = table_->item(row, 0);
            // Ineligible rows carry no item flags, so this test keeps "select all" from ticking
            // them.
            if (first && (first->flags() & Qt::ItemIsEnabled))
                first->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    update_selection();
}

void TransferDevicesDialog::handle_devices(std::vector<core::DeviceSummary> devices, const std::string& error)
{
    // A non-empty error means failure, whatever the list holds. An empty list without an error is
    // a valid answer and gets its own text in `rebuild_rows`.
    if (!error.empty()) {
        devices_.clear();
        show_error(QString::fromStdString(error));
        return;
    }
    devices_ = std::move(devices);
    rebuild_rows();
}

void TransferDevicesDialog::rebuild_rows()
{
    // Read once, so that all rows are judged and labelled against the same moment.
    const QDateTime at = now();
    {
        const QSignalBlocker quiet(table_);
        // Dropping to zero rows first deletes the old items, so no old cell or tick survives into
        // the new list.
        table_->setRowCount(0);
        table_->setRowCount(int(devices_.size()));
        for (int row = 0; row < int(devices_.size()); ++row) {
            const core::DeviceSummary& device = devices_[row];
            const bool eligible = is_transferable(device, at);
            auto* number = device_cell(QString::number(row + 1), table_, 0, "#c8c8c8");
            // `device_cell` uses the text as the tooltip, which is of no use for a bare row
            // number.
            number->setToolTip(QString());
            number->setFlags(eligible ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::NoItemFlags);
            // A preselected device that can't be transferred starts unticked, so it never enters
            // the count.
            number->setCheckState(eligible && preselected_.count(device.rent_id) ? Qt::Checked : Qt::Unchecked);
            table_->setItem(row, 0, number);
            const QString texts[4] = {
                QString::fromStdString(device.nick_name), QString::fromStdString(device.device_designation),
                QString::fromStdString(device.plan_name),
                components::device_configuration_text(device.android_version, device.hardware_text)};
            const int kinds[4] = {1, 3, 2, 2};
            for (int i = 0; i < 4; ++i) {
                const char* colour = !eligible ? "#c0c0c0" : i == 1 ? "#9a9a9a" : "#6b6b6b";
                table_->setItem(row, i + 1, device_cell(texts[i], table_, kinds[i], colour));
            }
            const TransferRemaining left = transfer_remaining(device, at);
            auto* remaining = new QTableWidgetItem(left.text);
            remaining->setFlags(Qt::ItemIsEnabled);
            remaining->setToolTip(left.text);
            remaining->setForeground(left.colour);
            remaining->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            remaining->setFont(components::make_ui_font(table_, 11.5, kWeightNormal));
            table_->setItem(row, 5, remaining);
        }
    }
    // Signals were blocked while filling, so the count and the confirm button are brought up to
    // date here, preselected rows included.
    update_selection();
    // Up to 246 px of rows (2 + their heights) under the header, which the
    // table holds too: counting the header into those 246 px left room for
    // four rows of the UI font, so a fifth device, the one an activation just
    // added, sat wholly under the fold with no scroll bar to tell.
    int rows = 2;
    for (int row = 0; row < table_->rowCount(); ++row)
        rows += table_->rowHeight(row);
    // Three rows of 40 px make 122 and are kept; an empty table makes 2 and is raised to 45; seven
    // such rows make 282 and are cut to 246, leaving the rest to scrolling.
    table_->setFixedHeight(header_height() + std::clamp(rows, kMinTableHeight, kMaxTableHeight));
    // Clears the colour that `show_error` may have left, as the same label also carries the plain
    // "no devices" text.
    status_->setStyleSheet(QString());
    status_->setText(devices_.empty() ? QStringLiteral("当前没有设备") : QString());
    status_->setVisible(devices_.empty());
}

// The header's height as the table lays it out (its size hint), also before
// the table was first laid out.
int TransferDevicesDialog::header_height() const
{
    const QHeaderView* header = table_->horizontalHeader();
    return header->isHidden() ? 0 : std::max(header->minimumSizeHint().height(), header->sizeHint().height());
}

// Recounts from the table instead of keeping a running total, so it can be called after any
// change, in any order. The confirm button is enabled only while at least one row is ticked.
void TransferDevicesDialog::update_selection()
{
    int checked = 0;
    for (int row = 0; row < table_->rowCount(); ++row)
        checked += table_->row_checked(row) ? 1 : 0;
    selected_->setText(QStringLiteral("已选 %1 台").arg(checked));
    table_->relayout_rows();
    confirm_->setEnabled(checked > 0);
}

void TransferDevicesDialog::show_error(const QString& text)
{
    status_->setText(text);
    status_->setStyleSheet(QLatin1String(kError));
    status_->show();
}

void TransferDevicesDialog::submit()
{
    static const QRegularExpression kPhone(QStringLiteral("^[0-9]{11}$"));
    // Trimmed before matching, so spaces around a pasted number are accepted; a space inside it,
    // or any length other than 11 digits, is refused.
    const QString phone = phone_->text().trimmed();
    if (!kPhone.match(phone).hasMatch()) {
        show_error(QStringLiteral("手机号不能为空或格式不对"));
        return;
    }
    // Time has passed since the rows were built, so a device that was eligible then may have
    // dropped to 24 hours or less. One such device stops the whole transfer, and nothing is sent.
    const QDateTime at = now();
    std::vector<std::string> ids;
    QString key;
    for (int row = 0; row < table_->rowCount() && row < int(devices_.size()); ++row) {
        if (!table_->row_checked(row))
            continue;
        const core::DeviceSummary& device = devices_[row];
        if (!is_transferable(device, at)) {
            show_error(QStringLiteral("设备「%1」不满足转移条件，请重新选择").arg(QString::fromStdString(device.nick_name)));
            return;
        }
        // The first ticked device sets the key and the others must equal it. With "A|12" first,
        // "A|12" passes, while "A|13" or "B|12" ends the submit.
        const QString own_key = QString::fromStdString(device.plan_label + "|" + device.android_version);
        if (ids.empty())
            key = own_key;
        else if (own_key != key) {
            show_error(QStringLiteral("所选设备的配置/安卓版本不一致，不能一起转移，请分开操作"));
            return;
        }
        ids.push_back(device.phone_id);
    }
    if (ids.empty()) {
        show_error(QStringLiteral("请选择需要转移的设备"));
        return;
    }
    // Locked while the request runs, so the selection can't change and a second click can't send
    // it again. `handle_transfer_reply` unlocks the form on failure; on success it stays locked
    // until the dialog closes.
    set_inputs_enabled(false);
    confirm_->setEnabled(false);
    show_error(QStringLiteral("正在转移…"));
    if (!api_) {
        handle_transfer_reply(false, "没有可用的服务连接");
        return;
    }
    QPointer<TransferDevicesDialog> self = this;
    api_->transfer_device(session_, ids, phone.toStdString(), [self](bool ok, std::string message) {
        if (self)
            self->handle_transfer_reply(ok, message);
    });
}

void TransferDevicesDialog::set_inputs_enabled(bool enabled)
{
    table_->setEnabled(enabled);
    phone_->setEnabled(enabled);
    select_all_->setEnabled(enabled);
    clear_->setEnabled(enabled);
}

void TransferDevicesDialog::handle_transfer_reply(bool ok, const std::string& message)
{
    show_error(QString::fromStdString(message));
    if (!ok) {
        set_inputs_enabled(true);
        // Sets the confirm button from the ticks, which are still in place, so the user can retry
        // at once.
        update_selection();
        return;
    }
    // The dialog may be destroyed while the message is showing, so the pointer is tested before
    // `accept()` touches it.
    QPointer<TransferDevicesDialog> self = this;
    show_app_message(this, AppMessageInformation, QStringLiteral("转移云设备"), QStringLiteral("设备转移成功！"),
                     QStringLiteral("确定"));
    if (self)
        accept();
}

}  // namespace orvane::ui
