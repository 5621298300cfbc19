// The wall's widget tree and the connections of its controls.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/combo_box.h"
#include "ui/components/design_px.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/typography.h"
#include "ui/wall/home_anchored.h"
#include "ui/wall/home_buttons.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/home_group_selector.h"
#include "ui/wall/home_labels.h"
#include "ui/wall/home_toolbar_buttons.h"
#include "ui/wall/wall_icons.h"
#include "ui/wall/wall_labels.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QRawFont>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <cmath>

namespace orvane::ui {

namespace {

// Both scroll bars are hidden, but the vertical one still holds range and position, and the
// callers hand it to a ScrollRail. The area takes ownership of the content.
QScrollArea* make_scroll_area(QWidget* parent, QWidget* content, const char* name)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(QString::fromLatin1(name));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the content grow with the viewport; when its minimum size is larger than the viewport,
    // the area scrolls instead.
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

// Changes just the Window colour in a copy of the widget's palette. It shows because
// QScrollArea::setWidget turns on autoFillBackground for its content, as happens to both widgets
// passed here.
void paint_window_white(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
}

}  // namespace

// The column must already have a layout, since the finished toolbar is added to it at the end. The
// four button members are set here, so this has to run before connect_controls, which uses them
// unchecked.
void DeviceWall::build_toolbar(QWidget* column)
{
    auto* toolbar = new QWidget(column);
    toolbar->setObjectName(QStringLiteral("wallToolbar"));
    toolbar->setFixedHeight(67);
    auto* layout = new QHBoxLayout(toolbar);
    // The right margin is a scaled design size rounded down to whole pixels, while the left one is
    // a plain 24.
    layout->setContentsMargins(24, 0, int(std::floor(components::scale_design_px(18))), 0);
    layout->setSpacing(21);

    auto* bar = new QWidget(toolbar);
    bar->setObjectName(QStringLiteral("wallAnnouncement"));
    bar->hide();
    announcement_bar_ = bar;
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    bar_layout->setSpacing(12);
    auto* tag = new HomeAnnouncementIcon(bar);
    tag->setObjectName(QStringLiteral("wallAnnouncementTag"));
    tag->setFixedSize(20, 20);
    bar_layout->addWidget(tag);
    QLabel* text = make_wall_label(QString(), "wallAnnouncementText", bar);
    text->setWordWrap(false);
    // Maximum lets the label shrink but not grow past its text, so the close button sits right
    // behind a short announcement and the stretch after it takes the rest.
    text->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // A one-line label would not shrink below its text; the announcement is
    // elided to the room it gets instead.
    text->setMinimumWidth(1);
    text->installEventFilter(this);
    announcement_label_ = text;
    bar_layout->addWidget(text);
    auto* close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("wallAnnouncementClose"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("关闭公告"));
    // Keeps the wall's font and swaps the family alone, for the cross glyph.
    QFont close_font = font();
    close_font.setFamily(components::symbol_family());
    close->setFont(close_font);
    close->setCursor(Qt::PointingHandCursor);
    close->setFixedSize(16, 16);
    // Closing only hides the bar; the label stays in place with its text for the next show.
    connect(close, &QToolButton::clicked, bar, &QWidget::hide);
    bar_layout->addWidget(close);
    bar_layout->addStretch(1);
    layout->insertWidget(0, bar, 1);
    // A hidden widget takes no room in a box layout, so without an announcement this stretch alone
    // pushes the buttons to the right edge. With one, bar and stretch have equal factors.
    layout->addStretch(1);

    auto* buttons = new HomeToolbarButtons(toolbar);
    density_button_ = buttons->density_button();
    rotate_button_ = buttons->rotate_button();
    passthrough_button_ = buttons->passthrough_button();
    refresh_button_ = buttons->refresh_button();

    refresh_button_->setObjectName(QStringLiteral("wallButton"));
    QFont refresh_font = font();
    refresh_font.setPixelSize(15);
    refresh_button_->setFont(refresh_font);
    refresh_button_->setCursor(Qt::PointingHandCursor);

    rotate_button_->setObjectName(QStringLiteral("wallRotateButton"));
    rotate_button_->setCursor(Qt::PointingHandCursor);
    // Sets the first icon and tooltip from orientation_. It has to follow the assignment of
    // rotate_button_, as the function returns at once on a null button.
    update_rotate_button();

    density_button_->setObjectName(QStringLiteral("previewDensityButton"));
    density_button_->setCursor(Qt::PointingHandCursor);
    update_density_button();

    passthrough_button_->setObjectName(QStringLiteral("previewPassthroughButton"));
    passthrough_button_->setText(QStringLiteral("穿透模式"));
    passthrough_button_->setToolTip(QStringLiteral("开启后可直接操作预览画面"));
    passthrough_button_->setFont(font());
    passthrough_button_->setCheckable(true);
    passthrough_button_->setChecked(false);
    passthrough_button_->setCursor(Qt::PointingHandCursor);

    layout->addWidget(buttons);
    buttons->layout_buttons();
    column->layout()->addWidget(toolbar);
}

// Stacks the scrolled grid and the status line into the column, whose layout must exist already.
// The cells are not made here; the grid starts empty.
void DeviceWall::build_grid(QWidget* column)
{
    auto* grid = new QWidget(column);
    grid->setObjectName(QStringLiteral("deviceGrid"));
    grid->installEventFilter(this);
    paint_window_white(grid);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    grid_ = grid;
    grid_ref_ = grid;
    grid_layout_ = new QGridLayout(grid);
    // Keeps the grid widget's minimum size at what its cells need. Without it the scroll area
    // could squeeze the grid to the viewport, and there would be nothing to scroll.
    grid_layout_->setSizeConstraint(QLayout::SetMinimumSize);
    grid_layout_->setContentsMargins(21, 16, 21, 16);
    grid_layout_->setSpacing(13);
    // Packs the cells into the top left corner when few of them leave spare room, instead of
    // spreading them over it.
    grid_layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    QScrollArea* area = make_scroll_area(column, grid, "deviceScrollArea");
    area->viewport()->installEventFilter(this);
    scroll_area_ = area;
    auto* rail = new components::ScrollRail(area->verticalScrollBar(), area->viewport());
    rail->setObjectName(QStringLiteral("deviceScrollRail"));

    // A child of the viewport and in no layout, so it takes no grid cell, does not scroll with the
    // content and has to be positioned by hand. Mouse events pass through it to the grid below.
    QLabel* empty = make_wall_label(QStringLiteral("没有匹配的云手机"), "wallFilterEmpty", area->viewport());
    empty->setAlignment(Qt::AlignCenter);
    empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    empty->hide();
    filter_empty_label_ = empty;
    column->layout()->addWidget(area);
    // QLayout::addWidget takes no stretch factor, so it is set afterwards to give the area the
    // column's spare height. The cast is unchecked: the column's layout must be a QBoxLayout.
    static_cast<QBoxLayout*>(column->layout())->setStretchFactor(area, 1);

    QLabel* status = make_wall_label(QString(), "wallStatus", column);
    status->setAlignment(Qt::AlignCenter);
    // Text that looks like markup is shown literally, not rendered.
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->hide();
    status_label_ = status;
    column->layout()->addWidget(status);
}

// Builds the sidebar from top to bottom: search and group controls, a separator, the scrolled list
// and the counters. The list alone has a stretch factor, so it absorbs changes in height while the
// other parts keep theirs.
void DeviceWall::build_sidebar()
{
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("deviceSidebar"));
    sidebar->setFixedWidth(346);
    sidebar_ = sidebar;
    auto* layout = new QVBoxLayout(sidebar);
    // The sidebar's right rule runs the whole height: its white list and
    // footer stop one pixel short of it.
    layout->setContentsMargins(0, 0, 1, 0);
    layout->setSpacing(0);

    auto* top = new QWidget(sidebar);
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(18, 18, 18, 16);
    top_layout->setSpacing(11);

    auto* search = new HomeSearchInput(top);
    search->setObjectName(QStringLiteral("sidebarSearchInput"));
    // This font is reused below for the select-all box and the group selector, so a change here
    // alters all three controls.
    QFont search_font = search->font();
    search_font.setFamily(QStringLiteral("Orvane UI"));
    search_font.setWeight(QFont::Normal);
    search_font.setHintingPreference(QFont::PreferNoHinting);
    search->setFont(search_font);
    search->setPlaceholderText(QStringLiteral("搜索设备名称或 ID"));
    search->setClearButtonEnabled(true);
    search_input_ = search;
    top_layout->addWidget(search);

    auto* selection_row = new QHBoxLayout;
    selection_row->setContentsMargins(0, 0, 0, 0);
    selection_row->setSpacing(1);
    auto* select_all = new HomeSelectionCheckBox(top);
    select_all->setObjectName(QStringLiteral("currentGroupSelect"));
    select_all->setText(QStringLiteral("全选"));
    select_all->setToolTip(QStringLiteral("全选或取消当前分组设备"));
    select_all->setFont(search_font);
    select_all_box_ = select_all;
    selection_row->addWidget(select_all, 0);

    auto* frame = new components::ComboFrame(top);
    frame->setObjectName(QStringLiteral("groupSelectorFrame"));
    const QRawFont raw = components::ui_raw_font(components::make_ui_font(frame, 12.5, components::kWeightNormal), frame);
    // Each metric is rounded on its own before the sum, then 20 is added for padding. With ascent
    // 11.6, descent 3.6 and leading 0 the height is 12 + 4 + 0 + 20 = 36; rounding the sum 15.2
    // would give 35.
    frame->setFixedHeight(int(std::lround(raw.leading())) + int(std::lround(raw.descent())) +
                          int(std::lround(raw.ascent())) + 20);
    auto* frame_layout = new QHBoxLayout(frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);
    auto* selector = new HomeGroupSelector(frame);
    selector->setObjectName(QStringLiteral("groupSelector"));
    selector->setFont(search_font);
    // The first item moves the combo box from index -1 to 0 and emits currentIndexChanged. Nothing
    // reacts yet, because connect_controls attaches select_group later.
    selector->addItem(QStringLiteral("全部分组"), QString());
    group_selector_ = selector;
    frame_layout->addWidget(selector, 1);
    selection_row->addWidget(frame, 1);
    top_layout->addLayout(selection_row);

    QLabel* group_toast = make_wall_label(QString(), "groupOperationToast", top);
    // Unlike the wall toast, this one sits in the layout: hidden it takes no room, shown it pushes
    // the list down.
    group_toast->hide();
    group_toast_ = group_toast;
    // One timer for every group toast, as the wall toast has: a newer text
    // restarts it instead of being hidden by an older one's timeout.
    group_toast_timer_ = new QTimer(group_toast);
    group_toast_timer_->setSingleShot(true);
    group_toast_timer_->setTimerType(Qt::PreciseTimer);
    group_toast_timer_->setInterval(2200);
    connect(group_toast_timer_, &QTimer::timeout, group_toast, &QWidget::hide);
    top_layout->addWidget(group_toast);
    layout->addWidget(top);

    auto* separator = new QFrame(sidebar);
    separator->setObjectName(QStringLiteral("sidebarListSeparator"));
    separator->setFixedHeight(1);
    layout->addWidget(separator);

    auto* list = new QWidget(sidebar);
    list->setObjectName(QStringLiteral("sidebarDeviceList"));
    // The wall filters events of the list and, below, of its viewport, because the two are
    // separate widgets and each receives its own.
    list->installEventFilter(this);
    paint_window_white(list);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(21, 8, 21, 13);
    list_layout->setSpacing(0);
    // Keeps a short list at the top instead of spreading its rows over the height.
    list_layout->setAlignment(Qt::AlignTop);
    sidebar_list_ = list;
    QScrollArea* list_area = make_scroll_area(sidebar, list, "sidebarDeviceScroll");
    list_area->viewport()->installEventFilter(this);
    sidebar_scroll_ = list_area;
    auto* list_rail = new components::ScrollRail(list_area->verticalScrollBar(), list_area->viewport());
    list_rail->setObjectName(QStringLiteral("sidebarScrollRail"));
    layout->addWidget(list_area, 1);

    auto* footer = new QWidget(sidebar);
    footer->setObjectName(QStringLiteral("deviceSidebarFooter"));
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(18, 13, 18, 13);
    footer_layout->setSpacing(0);
    auto counter = [&](const char* name) {
        // The unchecked cast holds only as long as make_wall_label builds a HomeLineLabel; change
        // that helper and this line together.
        auto* label = static_cast<HomeLineLabel*>(make_wall_label(QString(), name, footer));
        label->setWordWrap(false);
        footer_layout->addWidget(label);
        return label;
    };
    total_count_label_ = counter("totalDeviceCount");
    online_count_label_ = counter("onlineDeviceCount");
    selected_count_label_ = counter("selectedDeviceCount");
    footer_layout->addStretch(1);
    layout->addWidget(footer);

    // Later siblings are stacked above earlier ones. Raising the separator keeps its one pixel
    // visible over the list and footer, which were created after it.
    separator->raise();
}

// Both widgets are direct children of the wall and in no layout, so they float over the other
// parts and need placing in code, as place_sidebar_toggle does for the toggle.
void DeviceWall::build_floating()
{
    QLabel* toast = make_wall_label(QString(), "moveGroupToast", this);
    toast->setAlignment(Qt::AlignCenter);
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast->hide();
    wall_toast_ = toast;
    // The timer is the toast's child, so the two are destroyed together and it cannot fire on a
    // deleted label.
    toast_timer_ = new QTimer(toast);
    toast_timer_->setSingleShot(true);
    toast_timer_->setTimerType(Qt::PreciseTimer);
    toast_timer_->setInterval(2200);
    connect(toast_timer_, &QTimer::timeout, toast, &QWidget::hide);

    sidebar_toggle_ = new HomeSidebarToggle(this);
}

// Has to run once, after the builders: it dereferences their widgets, and a second run would
// double the connections. Passing the wall as context drops them when it is destroyed.
void DeviceWall::connect_controls()
{
    installEventFilter(this);
    // An embedded wall also watches its top-level window. If the wall is the window itself, the
    // call above already covers it.
    if (window() != this)
        window()->installEventFilter(this);

    connect(passthrough_button_, &QToolButton::toggled, this, [this](bool checked) { set_passthrough_mode(checked); });
    // Queued, so the previews are worked out from the event loop after the scroll area has moved
    // its content, not in the middle of the scroll.
    connect(scroll_area_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { update_visible_previews(); }, Qt::QueuedConnection);
    // A context menu request on the grid opens no menu; it clears the ticks. The list below does
    // the same.
    connect(grid_, &QWidget::customContextMenuRequested, this, [this] {
        if (!ticked_ids_.empty())
            clear_ticked();
    });
    connect(sidebar_list_, &QWidget::customContextMenuRequested, this, [this] {
        if (!ticked_ids_.empty())
            clear_ticked();
    });
    connect(sidebar_toggle_, &QToolButton::toggled, this, [this](bool checked) { toggle_sidebar(checked); });
    connect(&press_timer_, &QTimer::timeout, this, [this] { begin_order_drag(); });
    connect(&band_scroll_timer_, &QTimer::timeout, this, [this] { update_selection_band(true); });
    connect(&order_scroll_timer_, &QTimer::timeout, this, [this] { auto_scroll_order_drag(); });
    // A wall without an API client is allowed; it just gets none of these device notifications.
    if (api_) {
        connect(api_, &transport::RealApiClient::device_replaced, this,
                [this](QString rent_id, QString old_phone_id) { handle_device_replaced(rent_id, old_phone_id); });
        connect(api_, &transport::RealApiClient::device_operation_changed, this,
                [this](QString rent_id, QString status) { handle_device_operation_changed(rent_id, status); });
    }
    status_timer_ = new QTimer(this);
    // The timer repeats, and the first poll comes five seconds after the start, not at once.
    status_timer_->setInterval(5000);
    connect(status_timer_, &QTimer::timeout, this, [this] { poll_statuses(); });
    status_timer_->start();
    connect(search_input_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Stored without outer spaces and in lower case, so "  Cloud A " is kept as "cloud a".
        // Whatever is compared with it must be lowered too.
        search_text_ = text.trimmed().toLower();
        apply_list_filter();
    });
    // toggled also fires when code changes the box, not just on a click. Code that only wants to
    // show a state there must block the signal, or every matching device is ticked or unticked.
    connect(select_all_box_, &QCheckBox::toggled, this, [this](bool checked) { tick_all_matching(checked); });
    connect(refresh_button_, &QPushButton::clicked, this, [this] { refresh_devices(); });
    connect(rotate_button_, &QToolButton::clicked, this, [this] { toggle_orientation(); });
    connect(density_button_, &QToolButton::clicked, this, [this] { cycle_density(); });
    // Fires for index changes made in code as well. The index itself is ignored: the group id
    // comes from the item's data, so the visible text can change without breaking the selection.
    connect(group_selector_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        if (group_selector_)
            select_group(group_selector_->currentData(Qt::UserRole).toString().toStdString());
    });
    // The selector is the wall's child: while it calls these, the wall exists.
    group_selector_->popup_opened = [this](components::Menu* popup) { load_group_counts(popup); };
    group_selector_->group_action_requested = [this](int action, int index) { request_group_action(action, index); };
}

}  // namespace orvane::ui
