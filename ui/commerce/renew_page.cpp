/*
 * Lists the renewable devices, narrows them by plan level and configuration, and hands the chosen
 * ones to the renew_request_ callback. After load has both of its replies, rebuild_tabs,
 * rebuild_filters and fill_table run in that order, each calling the next and leaving a valid
 * selection for it; a change of filter enters the chain at its own step. Ticks live in ticked_ as
 * rent ids rather than in the table, so rows can be thrown away and rebuilt. The row buttons and
 * both footer buttons end in request_renewal.
 */
#include "ui/commerce/renew_page.h"

#include "core/service_time.h"
#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/components/button.h"
#include "ui/components/device_text.h"
#include "ui/components/list_table.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace orvane::ui {

namespace components = ui::components;

namespace {

// The column that holds the row buttons. The event filter leaves it out when a click on a row
// toggles the tick.
constexpr int kButtonColumn = 6;
// Stored on the item in column 0, so the itemChanged handler can find the device without relying
// on the row number.
constexpr int kRentIdRole = Qt::UserRole;

QString status_text(const QString& text) { return QStringLiteral("续费：%1").arg(text); }

QLabel* plain_label(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Plain text keeps Qt from reading markup into a label; the status line also shows error texts
    // that come from a reply.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* page_button(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString json_text(const QJsonValue& value)
{
    // The configuration may hold numbers or strings. A number 8 becomes "8" without decimals, a
    // string passes unchanged, and any other type, or a missing key, becomes empty.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 12);
    return value.isString() ? value.toString() : QString();
}

// A decimal device number, or nothing when the text is none (or not positive).
bool device_number(const std::string& text, std::int64_t& out)
{
    // The result is written only on success, so a caller that starts with 0 still has 0 after a
    // failure. " 42 " gives 42; "", "0", "-3" and "a42" all fail.
    bool ok = false;
    const qlonglong value = QString::fromStdString(text).trimmed().toLongLong(&ok);
    if (!ok || value <= 0)
        return false;
    out = value;
    return true;
}

QTableWidgetItem* cell(const QString& text, QWidget* table, int font_kind, const char* colour = nullptr)
{
    auto* item = new QTableWidgetItem(text);
    // Enabled only, not user-checkable: the view then does not toggle the box itself. The page's
    // event filter does it for the whole row, and with both at work a click on the box would
    // toggle twice.
    item->setFlags(Qt::ItemIsEnabled);
    // A negative font kind keeps the table's own font, and a null colour keeps its default text
    // colour.
    if (font_kind >= 0)
        item->setFont(components::cell_font(table, font_kind));
    if (colour)
        item->setForeground(QColor(QLatin1String(colour)));
    return item;
}

const char* const kStyle = R"(
#renewPage { background: #f2f3f5; color: #111111; }
#renewHeading { font-size: 24px; font-weight: 700; }
#renewStatus, #renewFilterLabel { color: #6b6b6b; font-size: 13px; }
#renewVipTabs { font-size: 14px; font-weight: 600; }
#renewVipTabs::tab { background: #e8e8e8; border: none; border-radius: 5px; color: #6b6b6b; margin-right: 8px; min-width: 74px; min-height: 30px; padding: 3px 16px; }
#renewVipTabs::tab:selected { background: #111111; color: white; }
#renewEmptyHint { color: #9a9a9a; font-size: 13px; padding: 40px 0; }
#renewSelectedLabel { color: #111111; font-size: 13px; font-weight: 600; }
#renewSelectAllButton, #renewRefreshButton, #renewSelectedButton, #renewConfigButton { min-height: 32px; padding: 0 14px; border: 1px solid #e8e8e8; border-radius: 6px; background: white; color: #111111; font-size: 13px; }
#renewSelectAllButton:hover, #renewRefreshButton:hover, #renewConfigButton:hover { background: #fafafa; border-color: #c9cbd0; color: #111111; }
#renewBatchButton { min-height: 32px; padding: 0 16px; border: 1px solid #111111; border-radius: 6px; background: #111111; color: white; font-weight: 600; font-size: 13px; }
#renewSelectedButton { background: #111111; border-color: #111111; color: white; font-weight: 600; }
#renewConfigButton:checked { background: #111111; border-color: #111111; color: white; }
)";

}  // namespace

// Counts in days rounded towards the future and takes the clock as an argument, so the result
// depends on nothing else. 36 hours left is 1.5 and shows 2 days; 36 hours past is -1.5, which
// rounds to -1 and shows as expired by 1 day. An expiry that cannot be parsed gives the unknown
// text without highlight.
RenewRemaining renew_remaining(const std::string& expiry, const QDateTime& now)
{
    const QDateTime ends = core::parse_service_time(expiry);
    if (!ends.isValid())
        return {QStringLiteral("未知"), false};
    const double days = std::ceil(static_cast<double>(now.secsTo(ends)) / 86400.0);
    const auto whole = static_cast<long long>(days);
    RenewRemaining out;
    out.text = days >= 0 ? QStringLiteral("剩余 %1 天").arg(whole) : QStringLiteral("已过期 %1 天").arg(-whole);
    // Expired devices have negative days, so they are highlighted together with those that have 30
    // days or fewer left.
    out.highlighted = days <= 30;
    return out;
}

// Memory 8 and storage 128 give "8+128G". Text that is not a JSON object parses to an empty
// object, so it gives an empty label just as a missing field does; callers test for empty to
// choose their fallback.
QString renew_configuration_label(const std::string& device_json)
{
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(device_json)).object();
    const QString memory = json_text(object.value(QStringLiteral("memory")));
    const QString storage = json_text(object.value(QStringLiteral("storage")));
    return memory.isEmpty() || storage.isEmpty() ? QString() : QStringLiteral("%1+%2G").arg(memory, storage);
}

RenewPage::RenewPage(transport::RealApiClient* api, core::UserSession session, RenewRequest renew_request,
                     QWidget* parent)
    : QWidget(parent),
      api_(api),
      session_(std::move(session)),
      renew_request_(std::move(renew_request)),
      clock_([] { return QDateTime::currentDateTime(); })
{
    // The widgets must exist before the load starts, because load writes to the status label at
    // once.
    build();
    reload();
}

RenewPage::~RenewPage() = default;

void RenewPage::build()
{
    setObjectName(QStringLiteral("renewPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(components::scale_style_pixels(QLatin1String(kStyle)));
    // Scales design pixels by 1.32 and rounds to the nearest whole pixel: 12 becomes 15.84 and
    // then 16, 32 becomes 42.24 and then 42.
    const auto px = [](double design) { return static_cast<int>(std::floor(design * 1.32 + 0.5)); };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(px(32), px(22), px(32), px(24));
    root->setSpacing(px(12));

    auto* header = new QHBoxLayout;
    header->addWidget(plain_label(QStringLiteral("续费中心"), "renewHeading", this));
    header->addStretch(1);
    QPushButton* refresh = page_button(QStringLiteral("刷新"), "renewRefreshButton", this);
    header->addWidget(refresh);
    root->addLayout(header);

    status_ = plain_label(status_text(QStringLiteral("正在加载可续费设备...")), "renewStatus", this);
    status_->setWordWrap(true);
    root->addWidget(status_);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("renewVipTabs"));
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);
    root->addWidget(tabs_);

    config_row_ = new QWidget(this);
    auto* config_layout = new QHBoxLayout(config_row_);
    config_layout->setContentsMargins(0, 0, 0, 0);
    config_layout->setSpacing(px(8));
    config_layout->addWidget(plain_label(QStringLiteral("设备配置"), "renewFilterLabel", config_row_));
    auto* buttons = new QWidget(config_row_);
    config_grid_ = new QGridLayout(buttons);
    config_grid_->setContentsMargins(0, 0, 0, 0);
    config_grid_->setSpacing(px(6));
    config_grid_->setAlignment(Qt::AlignLeft);
    config_layout->addWidget(buttons, 1);
    root->addWidget(config_row_);

    // Shares the stretch of the table below. fill_table shows one of the two at a time, so the
    // footer stays at the bottom either way.
    empty_hint_ = plain_label(QStringLiteral("当前筛选条件下没有可续费的设备"), "renewEmptyHint", this);
    empty_hint_->setAlignment(Qt::AlignCenter);
    empty_hint_->hide();
    root->addWidget(empty_hint_, 1);

    table_ = new components::ListTable(this, true);
    table_->setObjectName(QStringLiteral("renewDeviceTable"));
    table_->setColumnCount(7);
    table_->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("设备名称"), QStringLiteral("设备标识"),
                                       QStringLiteral("设备配置"), QStringLiteral("VIP 等级"),
                                       QStringLiteral("剩余天数"), QStringLiteral("操作")});
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    QHeaderView* columns = table_->horizontalHeader();
    // One mode per column, in the order of the header labels. The two fixed columns get their
    // widths just below; a new column needs an entry here, a header label and a look at
    // kButtonColumn.
    const QHeaderView::ResizeMode modes[7] = {QHeaderView::ResizeToContents, QHeaderView::Stretch,
                                              QHeaderView::Stretch,          QHeaderView::Stretch,
                                              QHeaderView::ResizeToContents, QHeaderView::Fixed,
                                              QHeaderView::Fixed};
    for (int column = 0; column < 7; ++column)
        columns->setSectionResizeMode(column, modes[column]);
    table_->setColumnWidth(5, 104);
    table_->setColumnWidth(kButtonColumn, 96);
    // Mouse events of an item view arrive at its viewport, not at the table, so the filter has to
    // sit there.
    table_->viewport()->installEventFilter(this);
    root->addWidget(table_, 1);

    auto* footer = new QHBoxLayout;
    select_all_ = page_button(QStringLiteral("全选"), "renewSelectAllButton", this);
    renew_selected_ = page_button(QStringLiteral("续费选中设备"), "renewSelectedButton", this);
    selected_label_ = plain_label(QString(), "renewSelectedLabel", this);
    selected_label_->hide();
    batch_ = page_button(QStringLiteral("批量续费"), "renewBatchButton", this);
    batch_->hide();
    footer->addWidget(select_all_);
    footer->addWidget(renew_selected_);
    footer->addStretch(1);
    footer->addWidget(selected_label_);
    footer->addWidget(batch_);
    root->addLayout(footer);

    connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { on_tab_changed(index); });
    // The one place where a tick made in the table reaches ticked_. Column 0 carries both the box
    // and the rent id; changes to other columns mean nothing here. fill_table blocks this signal
    // while it builds rows.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() != 0)
            return;
        const std::string rent_id = item->data(kRentIdRole).toString().toStdString();
        if (item->checkState() == Qt::Checked)
            ticked_.insert(rent_id);
        else
            ticked_.erase(rent_id);
        update_selection_state();
    });
    connect(select_all_, &QPushButton::clicked, this, [this] { toggle_select_all(); });
    // This button renews the ticked devices that the filter shows, while the batch button takes
    // every ticked device, including those hidden by the configuration filter.
    connect(renew_selected_, &QPushButton::clicked, this, [this] { request_renewal(ticked_filtered_devices()); });
    connect(batch_, &QPushButton::clicked, this, [this] { request_batch_renewal(); });
    config_row_->hide();
    // Sets the footer for an empty list. With no devices shown it leaves the status label alone,
    // so the loading text stays.
    update_selection_state();
}

// Takes effect at the next fill_table; rows already on screen keep their remaining days.
void RenewPage::set_clock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

// Replaces only the device request. The plans are still fetched, so the table changes once that
// reply has come too. The pointer to the local list is good enough because load copies it before
// returning.
void RenewPage::set_devices(std::vector<core::DeviceSummary> devices, const QString& error)
{
    load(&devices, error);
}

void RenewPage::reload() { load(nullptr, QString()); }

// Starts the two requests and rebuilds the page once both have answered, in whichever order. A
// null list means the devices are fetched. Raising the generation first makes replies to an
// earlier load stale.
void RenewPage::load(const std::vector<core::DeviceSummary>* given, const QString& given_error)
{
    const int generation = ++load_generation_;
    status_->setText(status_text(QStringLiteral("正在加载可续费设备...")));
    // Shared by the two replies of this load.
    struct Pending {
        // One for the plans and one for the devices. Both paths must call finish exactly once, or
        // the page stays on its loading text or rebuilds from half the data.
        int left = 2;
        QString error;
    };
    auto pending = std::make_shared<Pending>();
    QPointer<RenewPage> self(this);
    // The page may be gone or reloaded before a reply comes. After two quick refreshes, replies to
    // the first carry the smaller generation and are dropped without touching any member. The null
    // test must come first, and finish relies on it having passed.
    const auto current = [self, generation] { return self && self->load_generation_ == generation; };
    const auto finish = [self, pending] {
        if (--pending->left > 0)
            return;
        // One failed reply is enough to stop here: the error is shown, while tabs, ticks and table
        // stay as they were. If both fail, the later error is the one shown.
        if (!pending->error.isEmpty()) {
            self->show_status(pending->error);
            return;
        }
        qInfo().noquote() << "[cloud] renew load vips=" << self->vip_options_.size()
                          << "devices=" << self->devices_.size();
        // Ticks belong to the list they were made on, so a new list starts without any. This has
        // to come before the rebuild, which draws the boxes from ticked_.
        self->ticked_.clear();
        self->rebuild_tabs();
    };
    const auto on_devices = [self, pending, current, finish](std::vector<core::DeviceSummary> devices,
                                                             const QString& error) {
        if (!current())
            return;
        // On an error the earlier devices are kept rather than replaced by an empty list.
        if (!error.isEmpty())
            pending->error = error;
        else
            self->devices_ = std::move(devices);
        finish();
    };

    api_->fetch_purchase_vips(session_, [self, pending, current, finish](std::vector<core::PurchaseVip> vips,
                                                                         std::string error) {
        if (!current())
            return;
        if (!error.empty()) {
            pending->error = QString::fromStdString(error);
        } else {
            self->vip_options_.clear();
            for (const core::PurchaseVip& vip : vips) {
                VipOption option {vip.id, QString::fromStdString(vip.plan_name),
                                  renew_configuration_label(vip.device_json)};
                // A plan without readable memory and storage goes by its name, so its filter
                // button is never left without text for that reason.
                if (option.label.isEmpty())
                    option.label = option.name;
                self->vip_options_.push_back(option);
            }
        }
        finish();
    });
    if (given) {
        // Runs within this call and counts as one of the two replies, just like a fetched list.
        on_devices(*given, given_error);
    } else {
        api_->fetch_devices(
            session_,
            [on_devices](std::vector<core::DeviceSummary> devices, std::string error) {
                on_devices(std::move(devices), QString::fromStdString(error));
            },
            true);
    }
}

// Derives the level tabs from the devices themselves, in order of first appearance, so no tab
// stands for a level without devices. Tab 0 means all levels and the name at position k sits at
// tab k + 1; on_tab_changed relies on that shift.
void RenewPage::rebuild_tabs()
{
    level_names_.clear();
    for (const core::DeviceSummary& device : devices_) {
        const QString level = QString::fromStdString(device.plan_name);
        if (!level.isEmpty() && !level_names_.contains(level))
            level_names_.append(level);
    }
    {
        // Removing and adding tabs changes the current index. Without the blocker each change
        // would run on_tab_changed, which would drop the selected level and rebuild the filters
        // from half-built tabs.
        const QSignalBlocker quiet(tabs_);
        while (tabs_->count() > 0)
            tabs_->removeTab(0);
        tabs_->addTab(QStringLiteral("全部"));
        for (const QString& name : level_names_)
            tabs_->addTab(name);
        if (!level_names_.isEmpty()) {
            // A reload keeps the chosen level if it still has devices. Otherwise the page falls
            // back to all levels, and the configuration goes with it because its id belonged to
            // the lost level.
            if (!selected_level_.isEmpty() && !level_names_.contains(selected_level_)) {
                selected_level_.clear();
                selected_configuration_ = 0;
            }
            tabs_->setCurrentIndex(selected_level_.isEmpty() ? 0 : level_names_.indexOf(selected_level_) + 1);
        }
    }
    if (level_names_.isEmpty()) {
        selected_level_.clear();
        selected_configuration_ = 0;
        rebuild_filters();
        // Must follow rebuild_filters, since that ends in fill_table, which writes its own status
        // text.
        show_status(QStringLiteral("当前没有可续费的设备"));
        return;
    }
    rebuild_filters();
}

void RenewPage::on_tab_changed(int index)
{
    // QTabBar reports -1 when it has no current tab.
    if (index < 0)
        return;
    selected_level_ = index == 0 || index - 1 >= level_names_.size() ? QString() : level_names_[index - 1];
    // Configurations differ from level to level, so a new level starts with none chosen and with
    // no ticks. Changing only the configuration keeps the ticks.
    selected_configuration_ = 0;
    ticked_.clear();
    rebuild_filters();
}

// Rebuilds the configuration buttons for the selected level and then the table. With all levels
// selected there are no options, so the row is hidden. An id of 0 stands for all configurations.
void RenewPage::rebuild_filters()
{
    // A click on one of these buttons leads here, so the button may still be emitting its signal.
    // deleteLater keeps it alive until control is back in the event loop; the layout item is owned
    // by nobody after takeAt and is deleted at once.
    while (QLayoutItem* item = config_grid_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    std::vector<VipOption> options;
    const auto taken = [&options](const auto& same) {
        return std::any_of(options.begin(), options.end(), same);
    };
    if (!selected_level_.isEmpty()) {
        // The plans of this level, one button per label; the first plan with a label supplies the
        // id.
        for (const VipOption& option : vip_options_) {
            if (option.name == selected_level_ &&
                !taken([&](const VipOption& o) { return o.label == option.label; }))
                options.push_back(option);
        }
        // No plan in the list bears this level's name, so the options come from the devices
        // instead, one per plan id.
        if (options.empty()) {
            for (const core::DeviceSummary& device : devices_) {
                if (QString::fromStdString(device.plan_name) != selected_level_ ||
                    taken([&](const VipOption& o) { return o.id == device.plan_id; }))
                    continue;
                options.push_back({device.plan_id, selected_level_, QString::fromStdString(device.plan_label)});
            }
        }
    }
    if (options.empty()) {
        config_row_->hide();
        selected_configuration_ = 0;
    } else {
        config_row_->show();
        // Drops a configuration that is no longer offered; otherwise the table would be filtered
        // by an id that no button shows.
        if (selected_configuration_ != 0 &&
            !taken([this](const VipOption& o) { return o.id == selected_configuration_; }))
            selected_configuration_ = 0;
        QWidget* host = config_grid_->parentWidget();
        const auto add = [this, host](const QString& text, int id, int index) {
            QPushButton* button = page_button(text, "renewConfigButton", host);
            button->setCheckable(true);
            // The buttons behave as a group through the rebuild: a click stores the id and draws
            // new buttons, of which the one with that id is checked. Clicking the checked one
            // again therefore leaves it checked.
            button->setChecked(selected_configuration_ == id);
            connect(button, &QPushButton::clicked, this, [this, id] {
                selected_configuration_ = id;
                rebuild_filters();
            });
            // Six buttons to a row, with the button for all at index 0: index 5 ends row 0 and
            // index 6 starts row 1.
            config_grid_->addWidget(button, index / 6, index % 6);
        };
        add(QStringLiteral("全部"), 0, 0);
        for (std::size_t k = 0; k < options.size(); ++k) {
            // The first device of the plan decides the version in the label. 12 remains when the
            // plan has no device or that device names no version, so a label "8+128G" becomes
            // "安卓12 8+128G".
            QString android = QStringLiteral("12");
            for (const core::DeviceSummary& device : devices_) {
                if (device.plan_id == options[k].id) {
                    if (!device.android_version.empty())
                        android = QString::fromStdString(device.android_version);
                    break;
                }
            }
            add(QStringLiteral("安卓%1 %2").arg(android, options[k].label), options[k].id, static_cast<int>(k) + 1);
        }
    }
    fill_table();
}

// The single definition of what is shown: table, select-all and footer state all use it. An empty
// level or a configuration of 0 lets every device pass that test. The result is a copy in the
// order of devices_.
std::vector<core::DeviceSummary> RenewPage::filtered_devices() const
{
    std::vector<core::DeviceSummary> out;
    for (const core::DeviceSummary& device : devices_) {
        if (!selected_level_.isEmpty() && QString::fromStdString(device.plan_name) != selected_level_)
            continue;
        if (selected_configuration_ != 0 && device.plan_id != selected_configuration_)
            continue;
        out.push_back(device);
    }
    return out;
}

// Builds every row anew from filtered_devices and ticked_. Call it after either changes by code; a
// tick made in the table needs only update_selection_state.
void RenewPage::fill_table()
{
    const std::vector<core::DeviceSummary> shown = filtered_devices();
    // Read once, so all rows count their days from the same moment.
    const QDateTime now = clock_();
    {
        // Filling the boxes must not look like the user ticking them.
        const QSignalBlocker quiet(table_);
        table_->setRowCount(0);
        table_->setRowCount(static_cast<int>(shown.size()));
        for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
            const core::DeviceSummary& device = shown[row];
            QTableWidgetItem* number = cell(QString::number(row + 1), table_, 0, "#c8c8c8");
            number->setCheckState(ticked_.count(device.rent_id) ? Qt::Checked : Qt::Unchecked);
            number->setData(kRentIdRole, QString::fromStdString(device.rent_id));
            table_->setItem(row, 0, number);
            table_->setItem(row, 1, cell(QString::fromStdString(device.nick_name), table_, -1));
            table_->setItem(row, 2, cell(QString::fromStdString(device.device_designation), table_, 3, "#9a9a9a"));
            table_->setItem(row, 3,
                            cell(components::device_configuration_text(device.android_version, device.hardware_text),
                                 table_, 2));
            table_->setItem(row, 4, cell(QString::fromStdString(device.plan_name), table_, 2));
            const RenewRemaining left = renew_remaining(device.expiry, now);
            table_->setItem(row, 5, cell(left.text, table_, 2, left.highlighted ? "#b2463e" : nullptr));
            auto* renew = new components::Button(QStringLiteral("续费"), 2, table_);
            renew->setObjectName(QStringLiteral("renewRowButton"));
            renew->set_font_size(11.5);
            renew->set_text_color(QColor(0x11, 0x11, 0x11));
            // The button remembers the id, not a row or a pointer, because a reload may replace
            // devices_ while the row is still there. A click looks the device up again and does
            // nothing if it has gone.
            const std::string rent_id = device.rent_id;
            connect(renew, &QPushButton::clicked, this, [this, rent_id] {
                const auto found = std::find_if(devices_.begin(), devices_.end(),
                                                [&](const core::DeviceSummary& d) { return d.rent_id == rent_id; });
                if (found != devices_.end())
                    request_renewal({*found});
            });
            table_->setCellWidget(row, kButtonColumn, renew);
        }
    }
    table_->relayout_rows();
    table_->setVisible(!shown.empty());
    empty_hint_->setVisible(shown.empty());
    status_->setText(shown.empty() ? QStringLiteral("当前筛选条件下没有可续费的设备")
                                   : QStringLiteral("共 %1 台可续费设备 · 已选 %2 台")
                                         .arg(shown.size())
                                         .arg(ticked_devices().size()));
    update_selection_state();
}

// Walks all devices, whatever the filter, so the result follows list order rather than the order
// of ticking, and an id without a device is not counted.
std::vector<core::DeviceSummary> RenewPage::ticked_devices() const
{
    std::vector<core::DeviceSummary> out;
    for (const core::DeviceSummary& device : devices_)
        if (ticked_.count(device.rent_id))
            out.push_back(device);
    return out;
}

// The ticked devices that are also on show, for the button that renews the selection.
std::vector<core::DeviceSummary> RenewPage::ticked_filtered_devices() const
{
    std::vector<core::DeviceSummary> out;
    for (const core::DeviceSummary& device : filtered_devices())
        if (ticked_.count(device.rent_id))
            out.push_back(device);
    return out;
}

// Brings footer and status line in step with ticked_ and the filter without touching the rows.
// With 5 devices shown and 2 ticked, one of them hidden by the configuration, the status counts 5
// and 2, the batch button stands for 2 and the selection button for 1.
void RenewPage::update_selection_state()
{
    const std::vector<core::DeviceSummary> shown = filtered_devices();
    // all_of is true for an empty list, so without the first test an empty table would offer to
    // clear the selection.
    const bool all_ticked = !shown.empty() && std::all_of(shown.begin(), shown.end(), [this](const auto& device) {
        return ticked_.count(device.rent_id) > 0;
    });
    select_all_->setEnabled(!shown.empty());
    select_all_->setText(all_ticked ? QStringLiteral("取消全选") : QStringLiteral("全选"));
    renew_selected_->setEnabled(!ticked_filtered_devices().empty());
    const std::size_t n = ticked_devices().size();
    selected_label_->setVisible(n > 0);
    selected_label_->setText(QStringLiteral("已选择 %1 台设备").arg(n));
    batch_->setVisible(n > 0);
    batch_->setEnabled(n > 0);
    // With nothing shown, the hint or loading text already in the label must stay.
    if (!shown.empty()) {
        status_->setText(n == 0 ? QStringLiteral("共 %1 台可续费设备").arg(shown.size())
                                : QStringLiteral("共 %1 台可续费设备 · 已选 %2 台").arg(shown.size()).arg(n));
    }
}

// Unticks the shown devices only if all of them are ticked; a partial selection is completed
// first. Ticks on devices hidden by the filter are left as they are.
void RenewPage::toggle_select_all()
{
    const std::vector<core::DeviceSummary> shown = filtered_devices();
    const bool all_ticked = !shown.empty() && std::all_of(shown.begin(), shown.end(), [this](const auto& device) {
        return ticked_.count(device.rent_id) > 0;
    });
    for (const core::DeviceSummary& device : shown) {
        if (all_ticked)
            ticked_.erase(device.rent_id);
        else
            ticked_.insert(device.rent_id);
    }
    // ticked_ was changed directly, so the boxes have to be drawn again from it.
    fill_table();
}

// The common end of all renewals. It sends either the whole list or nothing: one device without a
// usable number stops the request and the status names it.
void RenewPage::request_renewal(const std::vector<core::DeviceSummary>& devices)
{
    if (devices.empty()) {
        show_status(QStringLiteral("请先选择需要续费的设备"));
        return;
    }
    if (!renew_request_)
        return;
    std::vector<std::int64_t> numbers;
    std::vector<std::string> names;
    QStringList unnumbered;
    for (const core::DeviceSummary& device : devices) {
        const std::string& name = device.nick_name.empty() ? device.device_designation : device.nick_name;
        std::int64_t number = 0;
        // The phone id is preferred and the rent id is the fallback: an empty phone id with rent
        // id "5021" gives 5021. If both fail, the 0 pushed below only keeps the lists the same
        // length and is not sent, as the check after the loop returns.
        if (!device_number(device.phone_id, number) && !device_number(device.rent_id, number))
            unnumbered << QString::fromStdString(name);
        numbers.push_back(number);
        names.push_back(name);
    }
    // An order for device 0 would be an order for a device that does not exist.
    if (!unnumbered.isEmpty()) {
        show_status(QStringLiteral("设备编号无效：%1").arg(unnumbered.join(QStringLiteral("、"))));
        return;
    }
    // The request carries a single plan id and Android version, taken from the first device;
    // numbers and names match by position.
    const core::DeviceSummary& first = devices.front();
    qInfo().noquote() << "[cloud] renew request vip=" << first.plan_id
                      << "android=" << QString::fromStdString(first.android_version) << "devices=" << devices.size();
    renew_request_(first.plan_id, first.android_version, std::move(numbers), std::move(names));
}

void RenewPage::request_batch_renewal()
{
    const std::vector<core::DeviceSummary> ticked = ticked_devices();
    if (ticked.empty()) {
        show_status(QStringLiteral("请先选择需要续费的设备"));
        return;
    }
    // The distinct versions in list order: ticked devices with 12, 10 and 12 give {12, 10}. A
    // single version needs no question and goes straight on.
    std::vector<std::string> versions;
    for (const core::DeviceSummary& device : ticked)
        if (std::find(versions.begin(), versions.end(), device.android_version) == versions.end())
            versions.push_back(device.android_version);
    if (versions.size() < 2) {
        request_renewal(ticked);
        return;
    }
    // The page can be destroyed while the question is open, so self is tested before any member is
    // used again.
    QPointer<RenewPage> self(this);
    const bool confirmed = show_app_message(
        this, AppMessageQuestion, QStringLiteral("提示"),
        QStringLiteral("您选择了不同安卓版本的设备进行续费，这将会分开处理每个版本的续费。是否继续？"),
        QStringLiteral("继续"), QStringLiteral("取消"));
    if (!self || !confirmed)
        return;
    std::vector<core::DeviceSummary> first_version;
    for (const core::DeviceSummary& device : ticked)
        if (device.android_version == versions.front())
            first_version.push_back(device);
    request_renewal(first_version);
}

// Adds the "续费：" prefix, which the device counts written by fill_table and update_selection_state
// go without.
void RenewPage::show_status(const QString& text) { status_->setText(status_text(text)); }

// Makes the whole row a tick box: a left click released on any cell but the button column flips
// the box in column 0. setCheckState raises itemChanged, which updates ticked_ and the footer, so
// nothing else is done here.
bool RenewPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == table_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = table_->indexAt(mouse->pos());
        if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() != kButtonColumn) {
            if (QTableWidgetItem* first = table_->item(index.row(), 0))
                first->setCheckState(first->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
    }
    // The event is only observed, and the view still gets it.
    return QWidget::eventFilter(watched, event);
}

}  // namespace orvane::ui
