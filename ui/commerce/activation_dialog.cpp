/*
 * Builds and drives the page where a user pastes activation codes, either for new devices or to
 * renew cloud devices picked from a table. Loaded packages and devices start a chain in which each
 * step calls the next: package filters, configuration filters, table, selection, code panel texts.
 * ticked_ holds the picked rent ids in the order they were ticked; the table's check boxes and
 * selected_ are derived from it, so picks outlive filtering and reloading. A single code editor
 * serves both modes and is moved between the input panel and the renewal overlay. While running_
 * is set, switching modes and opening the overlay do nothing.
 */
#include "ui/commerce/activation_dialog.h"

#include "core/service_time.h"
#include "transport/api/real_api_client.h"
#include "ui/commerce/activation_result_overlay.h"
#include "ui/commerce/filter_flow.h"
#include "ui/components/button.h"
#include "ui/components/button_painter.h"
#include "ui/components/code_editor.h"
#include "ui/components/device_table.h"
#include "ui/components/device_text.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/line_label.h"
#include "ui/components/list_select_all.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/segment_frame.h"
#include "ui/components/selection_button.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"

#include <QButtonGroup>
#include <QDebug>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>
#include <set>

namespace orvane::ui {

namespace components = ui::components;

namespace {

const char* const kErrorColour = "#b2463e";

// The colour is filled in before the font CSS is appended, so a percent sign in the font part
// can't be taken for a placeholder.
QString style_for(const QWidget* widget, const char* colour, double size, int weight = QFont::Normal)
{
    return QStringLiteral("color:%1; background:transparent;").arg(QLatin1String(colour)) +
        components::ui_font_css(widget, size, weight);
}

// The font CSS is worked out from the parent rather than the new label. The parent also owns the
// label, so callers may drop the returned pointer.
components::LineLabel* line_label(const QString& text, const char* name, double size, int weight, const char* colour,
                                  QWidget* parent)
{
    auto* label = new components::LineLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(style_for(parent, colour, size, weight));
    return label;
}

// The result is invalid when the service text can't be parsed, so callers have to test isValid()
// before doing arithmetic with it.
QDateTime expiry_of(const core::DeviceSummary& device)
{
    return core::parse_service_time(device.expiry);
}

QString configuration_of(const core::DeviceSummary& device)
{
    return components::device_configuration_text(device.android_version, device.hardware_text);
}

// Empties a filter row at once instead of through deleteLater(). A click handler must therefore
// not clear the row its own button sits in: package buttons rebuild just the configuration row and
// the table, and configuration buttons just the table.
void clear_row(QWidget* row)
{
    QLayout* layout = row->layout();
    // takeAt() hands the item over to the caller, so the widget and its layout item both have to
    // be deleted here. The widget is read from the item before the item goes.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
}

// Sets the check state and the matching look together. setChecked() doesn't emit clicked, so
// calling this from a click handler can't start that handler again.
void style_filter_button(QPushButton* button, bool checked)
{
    button->setChecked(checked);
    const int weight = checked ? 63 : QFont::Normal;
    button->setFont(components::make_ui_font(button, 11.5, weight));
    const QString font = components::ui_font_css(button, 11.5, weight);
    button->setStyleSheet(components::scale_style_pixels(
        QStringLiteral("QPushButton { padding:0 12px; border:1px solid #e8e8e8; border-radius:8px; background:#ffffff;"
                       " color:#6b6b6b; %1 }"
                       "QPushButton:hover { border-color:#c9cbd0; color:#111111; }"
                       "QPushButton:checked { border-color:#111111; background:#fafafa; color:#111111; }")
            .arg(font)));
}

// Filter rows have no QButtonGroup, so this keeps one button checked per row. It also covers a
// click on the button that is already checked: Qt has just toggled it off, and this turns it on
// again.
void check_filter_button(QWidget* row, QPushButton* chosen)
{
    for (QPushButton* button : row->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        style_filter_button(button, button == chosen);
}

QPixmap empty_icon()
{
    static const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#dcdcdc' stroke-width='1.5'"
        " stroke-linecap='round' stroke-linejoin='round'><rect x='3' y='4.5' width='18' height='13' rx='2'/>"
        "<line x1='8' y1='21' x2='16' y2='21'/><line x1='12' y1='17.5' x2='12' y2='21'/></svg>";
    QPixmap pixmap(40, 40);
    // A new pixmap has undefined content, so it is cleared before the icon is drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(svg).render(&painter);
    return pixmap;
}

}  // namespace

// Picks the largest unit that fits and rounds up, so a device with any time left never shows 0. 25
// hours gives "2 天", 90 minutes gives "2 小时", and 59 min 30 s gives "60 分钟". An unreadable expiry
// gives a dash.
QString activation_remaining_text(const core::DeviceSummary& device, const QDateTime& now)
{
    const QDateTime expiry = expiry_of(device);
    if (!expiry.isValid())
        return QStringLiteral("—");
    const qint64 ms = now.msecsTo(expiry);
    // Integer division rounded up, valid for positive ms; the expired case returns before it is
    // called. For 5400000 ms and a unit of 3600000 this is 8999999 / 3600000 = 2.
    const auto up = [ms](qint64 unit) { return (ms + unit - 1) / unit; };
    if (ms <= 0)
        return QStringLiteral("已过期");
    if (ms >= 86400000)
        return QStringLiteral("%1 天").arg(up(86400000));
    if (ms >= 3600000)
        return QStringLiteral("%1 小时").arg(up(3600000));
    // Seconds are tested ahead of the fallback, so what reaches the last return lies between one
    // minute and one hour.
    if (ms < 60000)
        return QStringLiteral("%1 秒").arg(up(1000));
    return QStringLiteral("%1 分钟").arg(up(60000));
}

// api must not be null, since it is used right here to start both requests. When embedded is true
// the dialog stays a plain child widget and its parent decides its lifetime; otherwise it is a
// window of its own that deletes itself on close.
ActivationDialog::ActivationDialog(transport::RealApiClient* api, core::UserSession session, QWidget* parent,
                                   bool embedded)
    : QWidget(parent)
    , api_(api)
    , session_(std::move(session))
{
    if (!embedded) {
        setWindowFlag(Qt::Window);
        setWindowTitle(QStringLiteral("激活码 · Tarvossa"));
        setAttribute(Qt::WA_DeleteOnClose);
        // This comes before build(), yet resizeEvent() can rely on the child widgets: Qt holds
        // back the resize event of a hidden widget until it is about to be shown.
        resize(900, 560);
    }
    // The widgets have to exist before the requests start, because the reply handlers write to
    // labels and filter rows.
    build();

    // A reply may come after the dialog is gone. The QPointer turns null on destruction and the
    // reply is then dropped. Replies must arrive on the GUI thread, as they touch widgets.
    QPointer<ActivationDialog> self(this);
    api_->fetch_purchase_vips(session_, [self](std::vector<core::PurchaseVip> packages, std::string error) {
        if (self)
            self->on_packages(std::move(packages), error);
    });
    load_devices();
    // Sets the starting visibility, button texts and editor position for new-device mode, which
    // build() leaves open.
    set_renew_mode(false);
}

ActivationDialog::~ActivationDialog() = default;

void ActivationDialog::set_activated_handler(std::function<void()> handler)
{
    activated_handler_ = std::move(handler);
}

// Turns the measured text width into design units by dividing by 1.32, the factor the shadow sizes
// in build() are multiplied by, then adds 36 units of room. Text 132 px wide gives 136 units, or
// about 137.5 for a secondary button. It measures the current text, so it has to run again after
// each setText().
void ActivationDialog::size_button(components::Button* button)
{
    const double advance = QFontMetricsF(button->font()).horizontalAdvance(button->text());
    const double extra = button->kind() == components::ButtonSecondary ? 1.5151515151515151 : 0.0;
    button->set_design_size(QSizeF(advance / 1.32 + 36 + extra, 34));
}

// Creates the widgets first and connects signals last, so setting up the editor and table can't
// call handlers that use members not yet assigned.
void ActivationDialog::build()
{
    setObjectName(QStringLiteral("activationDialog"));
    setFont(components::make_ui_font(this, 12.5, QFont::Normal));
    // A QWidget subclass doesn't paint a style sheet background by itself; this attribute makes it
    // do so. The panels and the overlay below need it for the same reason.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(components::scale_style_pixels(QStringLiteral(
        "#activationDialog { background:#f2f3f5; }"
        "#activationDevicePanel, #activationInputPanel { background:#ffffff; border:none; border-radius:10px; }"
        "#activationCodeOverlay { background:rgba(17,17,17,82); }"
        "#activationCodePanel { background:#ffffff; border:none; border-radius:12px; }")));

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(26, 16, 26, 29);
    main->setSpacing(16);

    // Device panel (renewal mode).
    device_panel_ = new QWidget(this);
    device_panel_->setObjectName(QStringLiteral("activationDevicePanel"));
    device_panel_->setAttribute(Qt::WA_StyledBackground);
    auto* device_layout = new QVBoxLayout(device_panel_);
    device_layout->setContentsMargins(18, 16, 18, 16);
    device_layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(13);
    header->addWidget(line_label(QStringLiteral("① 选择要续费的云机"), "activationPaneTitle", 13, QFont::Bold,
                                 "#111111", device_panel_));
    header->addStretch();
    device_count_ = line_label(QString(), "activationDeviceCount", 11.5, QFont::Normal, "#6b6b6b", device_panel_);
    header->addWidget(device_count_);
    device_layout->addLayout(header);
    device_layout->addSpacing(13);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(11);
    grid->setVerticalSpacing(13);
    grid->setColumnStretch(2, 1);
    const QString labels[2] = {QStringLiteral("套餐"), QStringLiteral("配置")};
    // Pointers to the members, so that one loop can create both rows and store them in
    // package_row_ and config_row_.
    QWidget** rows[2] = {&package_row_, &config_row_};
    for (int i = 0; i < 2; ++i) {
        auto* label = line_label(labels[i], "activationFilterLabel", 11, QFont::Normal, "#6b6b6b", device_panel_);
        label->setFixedSize(48, 37);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(label, i, 0, Qt::AlignTop);
        *rows[i] = new QWidget(device_panel_);
        // The flow becomes the row's layout. clear_row() and add_filter_button() reach it through
        // row->layout() and don't check for null.
        new FilterFlow(*rows[i], 8);
        (*rows[i])->setMaximumWidth(877);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Lets the grid ask the row for a height that depends on the width it is given.
        policy.setHeightForWidth(true);
        (*rows[i])->setSizePolicy(policy);
        grid->addWidget(*rows[i], i, 1);
    }
    device_layout->addLayout(grid);
    device_layout->addSpacing(16);
    table_ = new components::DeviceTable(device_panel_, 1);
    table_->setObjectName(QStringLiteral("activationDeviceTable"));
    table_->select_all_box->setObjectName(QStringLiteral("activationSelectAll"));
    device_layout->addWidget(table_, 1);
    // Stands in for the table when no row is left. Both have stretch 1 in the same layout, and
    // rebuild_device_table() shows one and hides the other.
    empty_state_ = new QWidget(device_panel_);
    empty_state_->setMinimumHeight(238);
    auto* empty_layout = new QVBoxLayout(empty_state_);
    empty_layout->setSpacing(12);
    empty_layout->addStretch();
    auto* icon = new QLabel(empty_state_);
    icon->setPixmap(empty_icon());
    icon->setFixedSize(40, 40);
    empty_layout->addWidget(icon, 0, Qt::AlignHCenter);
    empty_text_ = new QLabel(QStringLiteral("名下还没有云机"), empty_state_);
    empty_text_->setObjectName(QStringLiteral("activationEmptyText"));
    empty_text_->setTextFormat(Qt::PlainText);
    empty_text_->setStyleSheet(style_for(this, "#b0b0b0", 12.5));
    empty_layout->addWidget(empty_text_, 0, Qt::AlignHCenter);
    empty_layout->addStretch();
    empty_state_->hide();
    device_layout->addWidget(empty_state_, 1);
    main->addWidget(device_panel_, 1);

    // Input panel (new-device mode).
    input_panel_ = new QWidget(this);
    input_panel_->setObjectName(QStringLiteral("activationInputPanel"));
    input_panel_->setAttribute(Qt::WA_StyledBackground);
    auto* input_layout = new QVBoxLayout(input_panel_);
    input_layout->setContentsMargins(18, 16, 18, 16);
    input_layout->setSpacing(0);
    auto* input_header = new QHBoxLayout;
    input_header->setSpacing(13);
    input_header->addWidget(
        line_label(QStringLiteral("粘贴激活码"), "activationPaneTitle", 13, QFont::Bold, "#111111", input_panel_));
    input_header->addStretch();
    picked_summary_ = line_label(QString(), "activationPickedSummary", 11.5, QFont::Normal, "#6b6b6b", input_panel_);
    input_header->addWidget(picked_summary_);
    input_layout->addLayout(input_header);
    input_layout->addSpacing(13);
    editor_ = new components::CodeEditor(input_panel_);
    editor_->setObjectName(QStringLiteral("activationInput"));
    editor_->set_hint_text(QStringLiteral("在这里粘贴：多行自动一条一行，空行忽略"));
    input_layout->addWidget(editor_, 1);
    main->addWidget(input_panel_, 1);

    // Action bar.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(18);
    clear_ = new components::Button(QStringLiteral("清空"), components::ButtonSecondary, this);
    clear_->setObjectName(QStringLiteral("activationClear"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("activationStatus"));
    // Service error texts land here: never as rich text.
    status_->setTextFormat(Qt::PlainText);
    picked_devices_ = line_label(QString(), "activationPickedDevices", 12.5, QFont::Normal, "#6b6b6b", this);
    confirm_ = new components::Button(QStringLiteral("确认激活"), components::ButtonPrimary, this);
    confirm_->setObjectName(QStringLiteral("activationConfirm"));
    next_ = new components::Button(QStringLiteral("下一步：输入激活码"), components::ButtonPrimary, this);
    next_->setObjectName(QStringLiteral("activationNext"));
    bar->addWidget(clear_);
    bar->addWidget(status_);
    bar->addStretch();
    bar->addWidget(picked_devices_);
    bar->addWidget(confirm_);
    bar->addWidget(next_);
    main->addLayout(bar);
    for (components::Button* button : {clear_, confirm_, next_})
        size_button(button);

    // Mode toggle, floating at the bottom centre.
    mode_toggle_ = new QFrame(this);
    mode_toggle_->setObjectName(QStringLiteral("activationModeToggle"));
    auto* toggle_layout = new QHBoxLayout(mode_toggle_);
    toggle_layout->setContentsMargins(0, 0, 0, 0);
    auto* segments = new components::SegmentFrame(mode_toggle_);
    auto* segment_layout = new QHBoxLayout(segments);
    segment_layout->setContentsMargins(0, 0, 0, 0);
    segment_layout->setSpacing(0);
    new_mode_ = new components::SelectionButton(QStringLiteral("新增设备"), components::SelectionButton::Segment,
                                                segments);
    new_mode_->setObjectName(QStringLiteral("activationNewMode"));
    new_mode_->set_segment_position(1);
    renew_mode_button_ = new components::SelectionButton(QStringLiteral("续费设备"),
                                                         components::SelectionButton::Segment, segments);
    renew_mode_button_->setObjectName(QStringLiteral("activationRenewMode"));
    renew_mode_button_->set_segment_position(3);
    auto* group = new QButtonGroup(mode_toggle_);
    group->setExclusive(true);
    for (components::SelectionButton* button : {new_mode_, renew_mode_button_}) {
        button->setCheckable(true);
        group->addButton(button);
        segment_layout->addWidget(button);
    }
    toggle_layout->addWidget(segments);
    // Design units to whole pixels, with halves rounded up: 8 becomes 10.56 and then 11, and 2
    // becomes 2.64 and then 3.
    const auto scaled = [](double px) { return std::floor(px * 1.32 + 0.5); };
    auto* segment_shadow = new components::DropShadowEffect(segments);
    segment_shadow->setBlurRadius(scaled(8));
    segment_shadow->setOffset(0, scaled(2));
    segment_shadow->setColor(QColor(17, 17, 17, 15));
    segments->setGraphicsEffect(segment_shadow);
    // A widget can hold just one graphics effect, and setting another replaces the first. The
    // second, wider shadow therefore goes on the outer frame.
    auto* toggle_shadow = new components::DropShadowEffect(mode_toggle_);
    toggle_shadow->setBlurRadius(scaled(32));
    toggle_shadow->setOffset(0, scaled(12));
    toggle_shadow->setColor(QColor(17, 17, 17, 40));
    mode_toggle_->setGraphicsEffect(toggle_shadow);

    // Has to run before the connections below, which use code_overlay_, code_clear_, code_back_
    // and code_confirm_.
    build_code_overlay();

    connect(new_mode_, &QPushButton::clicked, this, [this] { set_renew_mode(false); });
    connect(renew_mode_button_, &QPushButton::clicked, this, [this] { set_renew_mode(true); });
    // Reaches just the rows in the table, so picks hidden by a filter keep their state. Each
    // changed item emits itemChanged, and on_item_changed() updates ticked_ row by row; rows
    // ticked this way are therefore added from top to bottom.
    connect(table_->select_all_box, &QAbstractButton::toggled, this, [this](bool on) {
        for (int row = 0; row < table_->rowCount(); ++row)
            if (QTableWidgetItem* item = table_->item(row, 0))
                item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    });
    connect(table_, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { on_item_changed(item->row(), item->column()); });
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (QTableWidgetItem* item = table_->item(row, 0))
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    connect(editor_, &QPlainTextEdit::textChanged, this, &ActivationDialog::refresh_code_panel);
    connect(clear_, &QPushButton::clicked, this, &ActivationDialog::clear_input);
    connect(confirm_, &QPushButton::clicked, this, &ActivationDialog::start_activation);
    connect(next_, &QPushButton::clicked, this, &ActivationDialog::open_code_entry);
    connect(code_clear_, &QPushButton::clicked, editor_, &QPlainTextEdit::clear);
    connect(code_back_, &QPushButton::clicked, code_overlay_, &QWidget::hide);
    // Hides the panel when running_ is set after the call. If no run has begun, the panel stays
    // open with the pasted codes still in view.
    const auto start_from_panel = [this] {
        start_activation();
        if (running_)
            code_overlay_->hide();
    };
    connect(code_confirm_, &QPushButton::clicked, this, start_from_panel);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcut works when focus is in this dialog or one of its children, so an embedded
    // dialog leaves Escape alone elsewhere in the window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // The code panel is handled first, so one press closes one layer. For the result overlay the
    // action button is clicked rather than the overlay hidden, so that whatever is tied to that
    // button runs as well.
    connect(escape, &QShortcut::activated, this, [this] {
        if (code_overlay_->isVisible())
            code_overlay_->hide();
        else if (overlay_ && overlay_->isVisible())
            overlay_->action_button()->click();
    });
    auto* submit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    submit->setContext(Qt::WidgetWithChildrenShortcut);
    // Does nothing in new-device mode or while the code panel is closed; the codes can't be
    // submitted by key before the panel is shown.
    connect(submit, &QShortcut::activated, this, [this, start_from_panel] {
        if (renew_mode_ && code_overlay_->isVisible())
            start_from_panel();
    });
}

// Builds the dimmed layer for renewal mode, with the code panel centred in it. The layer is a
// child of the dialog but not part of its main layout, so its geometry is set by hand in
// open_code_entry() and resizeEvent(). It starts hidden.
void ActivationDialog::build_code_overlay()
{
    code_overlay_ = new QWidget(this);
    code_overlay_->setObjectName(QStringLiteral("activationCodeOverlay"));
    code_overlay_->setAttribute(Qt::WA_StyledBackground);
    code_overlay_->hide();
    // Lets eventFilter() see mouse presses on the dimmed area, which close the panel.
    code_overlay_->installEventFilter(this);
    auto* grid = new QGridLayout(code_overlay_);
    grid->setContentsMargins(0, 0, 0, 0);
    code_panel_ = new QFrame(code_overlay_);
    code_panel_->setObjectName(QStringLiteral("activationCodePanel"));
    // Lets eventFilter() see layout requests, so the panel's fixed height can follow its content.
    code_panel_->installEventFilter(this);
    auto* shadow = new components::DropShadowEffect(code_panel_);
    shadow->setBlurRadius(84);
    shadow->setOffset(0, 32);
    shadow->setColor(QColor(0, 0, 0, 77));
    code_panel_->setGraphicsEffect(shadow);
    grid->addWidget(code_panel_, 0, 0, Qt::AlignCenter);

    auto* layout = new QVBoxLayout(code_panel_);
    layout->setContentsMargins(26, 24, 26, 21);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(13);
    header->addWidget(
        line_label(QStringLiteral("② 粘贴激活码"), "activationCodeTitle", 15, QFont::Bold, "#111111", code_panel_));
    header->addStretch();
    code_count_ = line_label(QString(), "activationCodeCount", 12, QFont::Normal, "#6b6b6b", code_panel_);
    header->addWidget(code_count_);
    layout->addLayout(header);
    layout->addSpacing(11);
    code_hint_ = new components::ParagraphLabel(QString(), code_panel_);
    code_hint_->setObjectName(QStringLiteral("activationCodeHint"));
    code_hint_->setStyleSheet(components::ui_font_css(this, 12, QFont::Normal) +
                              QStringLiteral("color:#6b6b6b; background:transparent;"));
    layout->addWidget(code_hint_);
    layout->addSpacing(13);
    // Empty holder for the shared editor, which open_code_entry() moves in here. The fixed height
    // keeps the panel from changing size when the editor comes or goes.
    code_mount_ = new QWidget(code_panel_);
    code_mount_->setObjectName(QStringLiteral("activationCodeMount"));
    code_mount_->setFixedHeight(251);
    (new QVBoxLayout(code_mount_))->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(code_mount_);
    layout->addSpacing(11);
    pair_status_ = new components::ParagraphLabel(QString(), code_panel_);
    pair_status_->setObjectName(QStringLiteral("activationPairStatus"));
    // Keeps a line's height free while there is no text, so the buttons below don't jump when a
    // message appears.
    pair_status_->setMinimumHeight(21);
    layout->addWidget(pair_status_);
    layout->addSpacing(18);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(13);
    code_clear_ = new components::Button(QStringLiteral("清空输入"), components::ButtonSecondary, code_panel_);
    code_clear_->setObjectName(QStringLiteral("activationCodeClear"));
    code_back_ = new components::Button(QStringLiteral("返回选择设备"), components::ButtonSecondary, code_panel_);
    code_back_->setObjectName(QStringLiteral("activationCodeBack"));
    code_confirm_ = new components::Button(QStringLiteral("确认激活"), components::ButtonPrimary, code_panel_);
    code_confirm_->setObjectName(QStringLiteral("activationCodeConfirm"));
    buttons->addWidget(code_clear_);
    buttons->addStretch();
    buttons->addWidget(code_back_);
    buttons->addWidget(code_confirm_);
    layout->addLayout(buttons);
    for (components::Button* button : {code_clear_, code_back_, code_confirm_})
        size_button(button);
}

// Each call takes a new number, and a reply is used only if its number is still the latest. If a
// second load starts before the first has answered, the first reply is dropped and can't overwrite
// newer data.
void ActivationDialog::load_devices()
{
    const int generation = ++device_generation_;
    QPointer<ActivationDialog> self(this);
    api_->fetch_devices(
        session_,
        [self, generation](std::vector<core::DeviceSummary> devices, std::string error) {
            if (self && generation == self->device_generation_)
                self->on_devices(std::move(devices), error);
        },
        true);
}

// The error slot is written on success too, which clears the message of an earlier failure. On
// failure the packages and filter buttons already there are kept.
void ActivationDialog::on_packages(std::vector<core::PurchaseVip> packages, const std::string& error)
{
    load_errors_[0] = QString::fromStdString(error);
    refresh_status_line();
    if (!error.empty())
        return;
    packages_ = std::move(packages);
    package_names_.clear();
    for (const core::PurchaseVip& package : packages_) {
        const QString name = QString::fromStdString(package.plan_name);
        // Several packages can share a plan name. The filter compares names, so one button per
        // name is enough, in the order of first appearance.
        if (!package_names_.contains(name))
            package_names_.append(name);
    }
    rebuild_package_filters();
}

// Unlike on_packages(), this goes on after an error and takes over the list it was given. ticked_
// is left alone, so picks return for devices that are still in the new list.
void ActivationDialog::on_devices(std::vector<core::DeviceSummary> devices, const std::string& error)
{
    load_errors_[1] = QString::fromStdString(error);
    refresh_status_line();
    inventory_ = std::move(devices);
    const QDateTime now = QDateTime::currentDateTime();
    // Counts for the log line. An expiry equal to now counts as past, matching the "已过期" text. A
    // valid expiry on a later day falls into none of the three, so they needn't add up to the
    // device count.
    int invalid = 0, past = 0, future_today = 0;
    for (const core::DeviceSummary& device : inventory_) {
        const QDateTime expiry = expiry_of(device);
        if (!expiry.isValid())
            ++invalid;
        else if (now < expiry)
            future_today += expiry.date() == now.date() ? 1 : 0;
        else
            ++past;
    }
    // Logs counts and whether there was an error, not the error text or any device data.
    qInfo().noquote() << "[activation] devices-ready count=" << inventory_.size()
                      << "error_present=" << (error.empty() ? "false" : "true") << "expiry_invalid=" << invalid
                      << "expiry_past=" << past << "expiry_future_today=" << future_today;
    rebuild_package_filters();
}

// The row must already have a layout. The button is a child of the row and lives until clear_row()
// deletes it.
QPushButton* ActivationDialog::add_filter_button(QWidget* row, const char* name, const QString& text, bool checked)
{
    auto* button = new QPushButton(text, row);
    button->setObjectName(QLatin1String(name));
    // Has to come before style_filter_button(), because setChecked() has no effect on a button
    // that isn't checkable.
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(169, 37);
    style_filter_button(button, checked);
    row->layout()->addWidget(button);
    return button;
}

// First step of the chain: it ends by rebuilding the configuration row, which in turn rebuilds the
// table. The current package_filter_ is kept and its button is checked again, so a reload doesn't
// reset the user's choice.
void ActivationDialog::rebuild_package_filters()
{
    clear_row(package_row_);
    QPushButton* all = add_filter_button(package_row_, "activationVipButton", QStringLiteral("全部"),
                                         package_filter_.isEmpty());
    connect(all, &QPushButton::clicked, this, [this, all] {
        // The configuration filter is dropped along with the package, since a plan id and version
        // picked under another package could leave the table empty. The fields are set before the
        // rebuild, which reads them.
        package_filter_.clear();
        config_filter_version_.clear();
        config_filter_id_ = 0;
        check_filter_button(package_row_, all);
        rebuild_configuration_filters();
    });
    for (const QString& name : package_names_) {
        QPushButton* button = add_filter_button(package_row_, "activationVipButton", name, name == package_filter_);
        // The name is captured by copy because on_packages() clears package_names_. The button
        // pointer stays good, as the connection ends when the button is deleted.
        connect(button, &QPushButton::clicked, this, [this, button, name] {
            package_filter_ = name;
            config_filter_version_.clear();
            config_filter_id_ = 0;
            check_filter_button(package_row_, button);
            rebuild_configuration_filters();
        });
    }
    rebuild_configuration_filters();
}

// Offers one button for each pair of plan id and Android version among the devices that pass the
// package filter. Devices (7, "12"), (7, "12") and (7, "13") give two buttons next to "全部". An id
// of 0 stands for no configuration filter.
void ActivationDialog::rebuild_configuration_filters()
{
    clear_row(config_row_);
    QPushButton* all =
        add_filter_button(config_row_, "activationConfigButton", QStringLiteral("全部"), config_filter_id_ == 0);
    connect(all, &QPushButton::clicked, this, [this, all] {
        config_filter_id_ = 0;
        config_filter_version_.clear();
        check_filter_button(config_row_, all);
        rebuild_device_table();
    });
    std::set<std::pair<int, std::string>> seen;
    for (const core::DeviceSummary& device : inventory_) {
        if (!package_filter_.isEmpty() && package_filter_ != QString::fromStdString(device.plan_name))
            continue;
        const std::pair<int, std::string> key(device.plan_id, device.android_version);
        // insert() reports false for a pair already seen, so the button takes its text from the
        // first device with that pair.
        if (!seen.insert(key).second)
            continue;
        const QString version = QString::fromStdString(device.android_version);
        const bool checked = config_filter_id_ == key.first && config_filter_version_ == version;
        QPushButton* button =
            add_filter_button(config_row_, "activationConfigButton", configuration_of(device), checked);
        // The key is local to this loop pass, so its id is copied into the handler.
        connect(button, &QPushButton::clicked, this, [this, button, id = key.first, version] {
            config_filter_id_ = id;
            config_filter_version_ = version;
            check_filter_button(config_row_, button);
            rebuild_device_table();
        });
    }
    rebuild_device_table();
}

// Decides whether the count texts mention a filter; the configuration id and version are tested
// separately.
bool ActivationDialog::any_filter() const
{
    return !package_filter_.isEmpty() || config_filter_id_ != 0 || !config_filter_version_.isEmpty();
}

// Refills the table from inventory_ and takes the check marks from ticked_, so a device that was
// filtered out comes back with its tick. Ends in refresh_selection(), which brings the selection
// and its texts up to date.
void ActivationDialog::rebuild_device_table()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Filling cells makes the table emit itemChanged. Without the block, on_item_changed() would
    // run during the refill and refresh the selection again and again. The model's own signals
    // still pass, so the view follows.
    table_->blockSignals(true);
    table_->setRowCount(0);
    for (const core::DeviceSummary& device : inventory_) {
        // The three filters must all match, and an empty or zero filter lets every device through.
        if ((!package_filter_.isEmpty() && package_filter_ != QString::fromStdString(device.plan_name)) ||
            (config_filter_id_ != 0 && config_filter_id_ != device.plan_id) ||
            (!config_filter_version_.isEmpty() &&
             config_filter_version_ != QString::fromStdString(device.android_version)))
            continue;
        const int row = table_->rowCount();
        table_->insertRow(row);
        auto* tick = new QTableWidgetItem(QString::number(row + 1));
        // Leaves out the selectable and editable flags, so the row number can't be edited in
        // place.
        tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        const bool ticked = std::find(ticked_.begin(), ticked_.end(), device.rent_id) != ticked_.end();
        tick->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
        // on_item_changed() reads the rent id back from this role. The row number wouldn't do, as
        // it changes with the filter.
        tick->setData(Qt::UserRole, QString::fromStdString(device.rent_id));
        table_->setItem(row, 0, tick);
        const QString texts[5] = {QString::fromStdString(device.nick_name),
                                  QString::fromStdString(device.device_designation),
                                  QString::fromStdString(device.plan_name), configuration_of(device),
                                  activation_remaining_text(device, now)};
        // Column 0 is the tick, so texts[0] goes to column 1 and the remaining time, texts[4], to
        // column 5.
        for (int column = 1; column <= 5; ++column)
            table_->setItem(row, column, new QTableWidgetItem(texts[column - 1]));
        const QDateTime expiry = expiry_of(device);
        // Uses the same limit as the "已过期" text. An unreadable expiry shows a dash and raises no
        // alert.
        const bool alert = expiry.isValid() && now.msecsTo(expiry) <= 0;
        table_->item(row, 5)->setData(components::DeviceTable::kAlertRole, alert);
    }
    table_->blockSignals(false);
    table_->relayout_rows();

    const int total = static_cast<int>(inventory_.size());
    device_count_->setText(any_filter() ? QStringLiteral("筛选 %1 / 共 %2 台").arg(table_->rowCount()).arg(total)
                                        : QStringLiteral("共 %1 台").arg(total));
    table_->setVisible(table_->rowCount() > 0);
    empty_state_->setVisible(table_->rowCount() == 0);
    // Tells an account without devices from a filter that matches none.
    empty_text_->setText(inventory_.empty() ? QStringLiteral("名下还没有云机")
                                            : QStringLiteral("没有匹配的云机，换个筛选条件试试"));
    refresh_selection();
}

// Carries a changed check box over to ticked_. New picks go to the end, because codes are matched
// to devices in ticking order: ticking C, then A, then unticking and ticking C again gives A, C.
void ActivationDialog::on_item_changed(int row, int column)
{
    if (column != 0 || row < 0)
        return;
    QTableWidgetItem* item = table_->item(row, 0);
    if (!item)
        return;
    const std::string rent_id = item->data(Qt::UserRole).toString().toStdString();
    const auto found = std::find(ticked_.begin(), ticked_.end(), rent_id);
    // Comparing with the list first keeps an id from being added twice, for instance when the item
    // changed in some other way than its check state.
    if (item->checkState() == Qt::Checked && found == ticked_.end())
        ticked_.push_back(rent_id);
    else if (item->checkState() != Qt::Checked && found != ticked_.end())
        ticked_.erase(found);
    refresh_selection();
}

// Rebuilds selected_ in the order of ticked_, without regard to the filters, so hidden picks still
// count. An id missing from the inventory is skipped but stays in ticked_, and counts again if a
// later load brings the device back.
void ActivationDialog::refresh_selection()
{
    selected_.clear();
    for (const std::string& rent_id : ticked_) {
        const auto device = std::find_if(inventory_.begin(), inventory_.end(),
                                         [&](const core::DeviceSummary& d) { return d.rent_id == rent_id; });
        if (device != inventory_.end())
            selected_.push_back(*device);
    }
    refresh_code_panel();
}

// One code per non-blank line, trimmed, in the order typed. "A1", an empty line and "  B2 " give
// A1 and B2. Spaces inside a line don't split it, and repeated codes are kept, so they count
// towards the total.
QStringList ActivationDialog::parsed_codes() const
{
    static const QRegularExpression separators(QStringLiteral("[\\n\\r]+"));
    QStringList codes;
    for (const QString& part : editor_->toPlainText().split(separators)) {
        const QString code = part.trimmed();
        if (!code.isEmpty())
            codes.append(code);
    }
    return codes;
}

// Brings the texts that depend on the number of picked devices (n) or codes (c) up to date. It
// runs on each edit and each selection change, so the two counts can't drift apart on screen.
void ActivationDialog::refresh_code_panel()
{
    const int n = static_cast<int>(selected_.size());
    const int c = parsed_codes().size();
    picked_summary_->setText(QStringLiteral("%1 条").arg(c));
    code_count_->setText(QStringLiteral("已填 %1 / 需要 %2 条").arg(c).arg(n));
    code_hint_->setText(n > 0 ? QStringLiteral("按勾选设备的先后顺序粘贴 %1 条激活码，一行一条").arg(n)
                              : QStringLiteral("还没有选择云机，请先返回上一步勾选"));
    QString picked = QStringLiteral("已选 %1 台").arg(n);
    if (any_filter())
        picked += QStringLiteral("（当前筛选 %1 台）").arg(table_->rowCount());
    picked_devices_->setText(picked);
    picked_devices_->setStyleSheet(n > 0 ? style_for(this, "#111111", 12.5, 63) : style_for(this, "#6b6b6b", 12.5));
    next_->setText(n > 0 ? QStringLiteral("下一步：输入激活码（%1 台）").arg(n) : QStringLiteral("下一步：输入激活码"));
    // The number in the text changes its width, so the button is measured again.
    size_button(next_);

    QString text;
    const char* colour = "#6b6b6b";
    // The pairing message stays empty in new-device mode and while nothing is picked. With n = 3,
    // one code gives "还差 2 条" and five give "多 2 条".
    if (renew_mode_ && n > 0) {
        if (c == n) {
            text = QStringLiteral("%1 台云机 · %1 条激活码，一一对应").arg(n);
            colour = "#111111";
        } else if (c == 0) {
            text = QStringLiteral("已选 %1 台云机，请粘贴 %1 条激活码").arg(n);
            colour = kErrorColour;
        } else {
            text = QStringLiteral("数量不一致：已选 %1 台云机，激活码 %2 条，%3 %4 条")
                       .arg(n)
                       .arg(c)
                       .arg(c > n ? QStringLiteral("多") : QStringLiteral("还差"))
                       .arg(std::abs(n - c));
            colour = kErrorColour;
        }
    }
    pair_status_->setText(text);
    pair_status_->setStyleSheet(components::ui_font_css(this, 12, QFont::Normal) +
                                QStringLiteral("color:%1;").arg(QLatin1String(colour)));
}

// Switches mode and puts the page into a known state: overlay closed, message cleared, editor back
// in the input panel. Picks and typed codes survive the switch. Ignored while running_ is set.
void ActivationDialog::set_renew_mode(bool renew)
{
    if (running_)
        return;
    renew_mode_ = renew;
    new_mode_->setChecked(!renew);
    renew_mode_button_->setChecked(renew);
    device_panel_->setVisible(renew);
    next_->setVisible(renew);
    picked_devices_->setVisible(renew);
    input_panel_->setVisible(!renew);
    confirm_->setVisible(!renew);
    clear_->setText(renew ? QStringLiteral("清空选择") : QStringLiteral("清空"));
    // The text of clear_ has just changed, so its size has to be worked out anew.
    size_button(clear_);
    code_overlay_->hide();
    // Adding the editor here takes it out of the overlay, if it was there. The cast holds because
    // build() gives this panel a QVBoxLayout.
    static_cast<QVBoxLayout*>(input_panel_->layout())->addWidget(editor_, 1);
    // Changing a widget's parent hides it, so it has to be shown again explicitly.
    editor_->show();
    show_message(QString(), false);
    refresh_selection();
}

// Second step of a renewal. With no device picked it reports an error instead of opening, since
// there would be nothing to pair the codes with.
void ActivationDialog::open_code_entry()
{
    if (running_)
        return;
    if (selected_.empty()) {
        show_message(QStringLiteral("请先选择需要续费的设备"), true);
        return;
    }
    // Moves the shared editor, with its text, from the input panel to the overlay;
    // set_renew_mode() moves it back.
    code_mount_->layout()->addWidget(editor_);
    editor_->show();
    show_message(QString(), false);
    code_overlay_->setGeometry(rect());
    code_overlay_->show();
    // The mode toggle floats above its siblings, so the overlay has to be raised to cover it.
    code_overlay_->raise();
    editor_->setFocus();
}

// In renewal mode this clears the picks and leaves the codes alone. The table is rebuilt to redraw
// the check boxes, which also empties selected_. In new-device mode it clears the codes, and the
// editor's textChanged updates the counts.
void ActivationDialog::clear_input()
{
    if (renew_mode_) {
        ticked_.clear();
        rebuild_device_table();
        show_message(QString(), false);
    } else {
        editor_->clear();
        show_message(QStringLiteral("已清空"), false);
    }
}

// Locks the controls that could change the input or start another run. Disabling device_panel_
// also disables the filters and the table inside it. code_back_ isn't in the list, so the code
// panel can still be closed.
void ActivationDialog::set_running(bool running)
{
    running_ = running;
    // The element type is spelled out because the pointers have different classes and the list
    // type couldn't be deduced from them.
    for (QWidget* widget : std::initializer_list<QWidget*> {confirm_, new_mode_, renew_mode_button_, editor_, clear_,
                                                            next_, device_panel_, code_confirm_, code_clear_})
        widget->setEnabled(!running);
}

// Replaces the action message alone; load errors are kept apart and stay visible. An empty text
// removes the message.
void ActivationDialog::show_message(const QString& text, bool error)
{
    action_message_ = text;
    action_message_is_error_ = error;
    refresh_status_line();
}

// Joins the action message, the package error and the device error in that order, one per line,
// leaving out empty ones. The label has a single colour, so one error turns the other lines red as
// well.
void ActivationDialog::refresh_status_line()
{
    QStringList lines;
    for (const QString& line : {action_message_, load_errors_[0], load_errors_[1]})
        if (!line.isEmpty())
            lines.append(line);
    status_->setText(lines.join(QLatin1Char('\n')));
    const bool error = action_message_is_error_ || !load_errors_[0].isEmpty() || !load_errors_[1].isEmpty();
    status_->setStyleSheet(components::ui_font_css(this, 12.5, QFont::Normal) +
                           QStringLiteral("color:%1;").arg(QLatin1String(error ? kErrorColour : "#6b6b6b")));
}

bool ActivationDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Sent when a child's size needs change, for example when a status text wraps onto another
    // line. The height is fixed, so it must be set again for the current width. The event is
    // passed on, as the layout still needs it.
    if (watched == code_panel_ && event->type() == QEvent::LayoutRequest) {
        code_panel_->setFixedHeight(code_panel_->layout()->totalHeightForWidth(code_panel_->width()));
    } else if (watched == code_overlay_ && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        // Both sides are in the overlay's coordinates. A press the panel ignores travels up to the
        // overlay, so without this test a click on the panel's own background would close it.
        if (!code_panel_->geometry().contains(press->pos())) {
            code_overlay_->hide();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Places the parts that no layout manages: the result overlay if there is one, the code overlay,
// the panel's size and the mode toggle.
void ActivationDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (overlay_)
        overlay_->setGeometry(rect());
    code_overlay_->setGeometry(rect());
    // 86 percent of the dialog's width, at most 818: a width of 900 gives 774, while 1000 would
    // give 860 and is cut to 818.
    const int panel_width = std::min(static_cast<int>(std::lround(width() * 0.86)), 818);
    code_panel_->setFixedWidth(panel_width);
    // The height depends on how the texts wrap, so it is computed after the width is known.
    code_panel_->setFixedHeight(code_panel_->layout()->totalHeightForWidth(panel_width));
    mode_toggle_->resize(mode_toggle_->sizeHint());
    // Centred, 26 pixels above the bottom edge. At a width of 900, a toggle 240 wide starts at x =
    // 330.
    mode_toggle_->move((width() - mode_toggle_->width()) / 2, height() - mode_toggle_->height() - 26);
    mode_toggle_->raise();
    // Raising the toggle has put it above an open code overlay, so the overlay is raised again to
    // cover it.
    if (code_overlay_->isVisible())
        code_overlay_->raise();
}

}  // namespace orvane::ui
