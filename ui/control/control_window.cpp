/*
 * Builds and runs the frameless window through which one device is controlled: a title bar, the
 * streamed picture and a column of action buttons, all on one page that a canvas shows at the
 * window's scale. The constructor sets up the parts in an order that matters, because the sidebar
 * needs surface_ and the layout code needs canvas_. Sizes flow from orientation and enlarged_
 * through apply_orientation, then relayout_chrome fits the layouts, corner clips and masks to the
 * result. Routes go through select_route, which restarts the stream when the address changes.
 * closeEvent stops the stream and reports the end to the callbacks.
 */
#include "ui/control/control_window.h"

#include "app/ui_setup/high_dpi.h"
#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_corner_clip.h"
#include "ui/components/window_frame.h"
#include "ui/components/window_sizing.h"
#include "ui/components/window_title_bar.h"
#include "ui/control/control_geometry.h"
#include "ui/control/control_outline.h"
#include "ui/control/control_resize_watcher.h"
#include "ui/control/control_routes.h"
#include "ui/control/control_sidebar.h"
#include "ui/control/control_settings.h"
#include "ui/control/control_title_bar.h"
#include "ui/control/control_toast.h"
#include "ui/control/control_window_shadow.h"
#include "ui/control/dwm_frame.h"
#include "ui/control/route_button.h"
#include "ui/control/sync_glow_effect.h"
#include "ui/preview/device_preview.h"
#include "ui/video/d3d_video/composition_windows.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/preview_layout_publication.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace orvane::ui {

namespace {

// Canvas pixels to the kit's design pixels.
double kit_px(double canvas_px)
{
    return canvas_px / components::kDesignScale;
}

const char kPageStyle[] =
    "#controlTitleBarText { color: #111111; }\n"
    "#controlPage { background: transparent; }\n"
    "#controlMediaStage, #controlSurface { background: #111111; }\n"
    "#controlActionSidebar { background: #ffffff; border: none; }\n"
    "#controlActionSeparator { border: none; border-top: 0.9px solid #e8e8e8; margin: 2.7px 3.6px; }";

QWidget* make_box(const char* name, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace

// Members initialise in declaration order, so device_ has to be declared ahead of routes_, which
// is worked out from it; the device parameter is already moved from and must not be read in the
// body.
ControlWindow::ControlWindow(core::DeviceSummary device, core::RealtimePlan plan, GlobalRouteSelection route,
                             std::function<void(GlobalRouteSelection)> on_global_route,
                             RoutePlanRequest request_route_plan, std::function<void()> on_closed, QWidget* parent,
                             std::function<bool(bool)> on_sync_toggled,
                             std::function<void(const core::SynchronizedControl&)> on_synchronized_control,
                             std::function<void(QWidget*, std::function<void()>)> request_restart,
                             std::function<void()> open_cloud_disk, transport::RtcWarmPool* warm_pool,
                             std::shared_ptr<media::D3d11VideoDevice> gpu_device, QWidget* owner,
                             ControlSurface::Environment surface_environment)
    : QMainWindow(parent), device_(std::move(device)), routes_(control_routes_for(device_)),
      current_route_(std::move(route)), on_global_route_(std::move(on_global_route)),
      request_route_plan_(std::move(request_route_plan)), on_closed_(std::move(on_closed)),
      on_sync_toggled_(std::move(on_sync_toggled)), on_synchronized_control_(std::move(on_synchronized_control)),
      request_restart_(std::move(request_restart)), open_cloud_disk_(std::move(open_cloud_disk))
{
    operation_timer_.setParent(this);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // gpu_device and plan are moved into surface_ further down, so code that still needs them,
    // like this call and the one below, has to come before that.
    attach_dcomp_video_device(this, gpu_device);
    // Sharing the owner's composition device can fail; the opener then
    // closes the window, which is still fully built.
    if (gpu_device && owner)
        ui_device_ready_ = inherit_dcomp_ui_device(this, owner);
    setAttribute(Qt::WA_DeleteOnClose);

    setProperty("controlManualCanvasHeight", stored_portrait_canvas_height());
    // Read ahead of build_title_bar, which sets the maximize cell from it; first_show later works
    // out the normal geometry before applying this state again.
    enlarged_ = stored_control_window_maximized();

    setWindowTitle(QString::fromStdString(device_.nick_name));
    setFont(components::make_ui_font(this, kit_px(11.7), components::kWeightNormal));
    setMinimumSize(1, 1);
    set_window_background(this, Qt::white);
    setProperty("windowDesignSize", kControlPortraitDesignSize);

    shadow_ = new ControlWindowShadow(this);
    install_screen_watcher(this, [this] {
        if (surface_)
            apply_orientation(surface_->orientation());
    });
    operation_timer_.setInterval(5000);

    // Made without a parent, since a widget placed in a graphics proxy has to be top-level; the
    // canvas receives it near the end of the constructor.
    page_ = make_box("controlPage", nullptr);
    content_ = make_box("controlContent", page_);
    auto* content_layout = new QVBoxLayout(content_);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    build_title_bar();

    auto* stage_row = make_box("controlStageRow", page_);
    auto* row_layout = new QHBoxLayout(stage_row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(0);
    media_stage_ = make_box("controlMediaStage", stage_row);
    auto* stage_layout = new QVBoxLayout(media_stage_);
    stage_layout->setContentsMargins(0, 0, 0, 0);

    // WA_DeleteOnClose can destroy the window while a callback is still held elsewhere. The
    // callbacks given to surface_ test this guarded pointer, which turns null on destruction,
    // instead of capturing this.
    QPointer<ControlWindow> self(this);
    surface_ = new ControlSurface(
        std::move(plan),
        [self](DisplayOrientation orientation) {
            if (self)
                self->apply_orientation(orientation);
        },
        media_stage_, warm_pool, std::move(gpu_device), std::move(surface_environment));
    surface_->set_route_name(QString::fromStdString(current_route_.name));
    surface_->set_activity_callback([self] {
        if (self && self->on_share_activity_)
            self->on_share_activity_(self->device_);
    });
    surface_->set_latency_callback([self](qint64 ms) {
        if (self)
            self->handle_latency_sample(ms);
    });
    surface_->set_failure_callback([self](const QString& reason) {
        if (self)
            self->schedule_stream_retry(reason);
    });
    surface_->set_first_frame_callback([self] {
        if (self)
            self->handle_first_own_frame();
    });
    connect(&operation_timer_, &QTimer::timeout, this, &ControlWindow::refresh_operation_text);
    stage_layout->addWidget(surface_);

    toast_ = new ControlToast(page_);
    toast_->setObjectName(QStringLiteral("controlSyncToast"));
    toast_->setAlignment(Qt::AlignCenter);
    toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast_->setFont(components::make_ui_font(this, kit_px(13.75), components::kWeightNormal));
    toast_->hide();
    if (D3dVideo* d3d = surface_->d3d_video())
        d3d->add_overlay_widget(toast_);
    toast_timer_.setParent(this);
    toast_timer_.setObjectName(QStringLiteral("controlToastTimer"));
    toast_timer_.setSingleShot(true);
    connect(&toast_timer_, &QTimer::timeout, this, [this] { toast_->fade_to(0.0); });

    // Has to follow surface_: the sidebar takes over its navigation toolbar and reads its
    // orientation for the rotate icon.
    QScrollArea* action_scroll = build_sidebar(stage_row);
    row_layout->addWidget(media_stage_, 1);
    row_layout->addWidget(action_scroll);
    content_layout->addWidget(stage_row, 1);

    connect_sidebar();
    surface_->set_synchronized_control_callback([self](const core::SynchronizedControl& control) {
        if (self && self->sync_switch_ && self->sync_switch_->isChecked() && self->on_synchronized_control_)
            self->on_synchronized_control_(control);
    });
    // An index of -1, which a combo box reports when nothing is selected, is dropped. This path
    // reports the route to on_global_route_; select_route by itself does not.
    connect(route_selector_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (index < 0 || index >= int(routes_.size()))
            return;
        select_route(routes_[std::size_t(index)], false);
        if (on_global_route_)
            on_global_route_(current_route_);
    });
    select_route(current_route_, false);
    refresh_route_label();

    canvas_ = new WindowCanvas(page_, control_design_size(surface_->orientation()), this);
    setCentralWidget(canvas_);
    page_->setStyleSheet(components::apply_ui_font_to_style(QString::fromLatin1(kPageStyle)));
    new ControlOutline(page_);
    page_->installEventFilter(this);
    apply_orientation(surface_->orientation());

    // When the watcher reports, the size at that moment becomes the normal one: with enlarged_ off
    // and no saved rectangle, the next toggle_enlarged takes its last branch and saves the
    // geometry it finds.
    resize_watcher_ = new ControlResizeWatcher(this, [this] {
        set_enlarged(false);
        saved_normal_geometry_ = QRect();
    });
}

// closeEvent has normally detached already; this covers a window destroyed without an accepted
// close, so detach_preview_handoff has to stand a second call.
ControlWindow::~ControlWindow()
{
    detach_preview_handoff();
}

void ControlWindow::build_title_bar()
{
    title_bar_ = new TitleBar(page_, [this] { toggle_enlarged(); });
    title_bar_->setObjectName(QStringLiteral("controlTitleBar"));
    title_bar_->setFixedHeight(38);
    auto* layout = new QHBoxLayout(title_bar_);
    // The bottom margin of 1 px keeps the children off the 0.9 px rule that TitleBar paints along
    // its lower edge.
    layout->setContentsMargins(11, 0, 11, 1);
    layout->setSpacing(9);

    auto* grip = new QLabel(title_bar_);
    grip->setObjectName(QStringLiteral("controlTitleBarIcon"));
    grip->setFixedSize(7, 12);
    grip->setAttribute(Qt::WA_TranslucentBackground);
    grip->setPixmap(title_grip_pixmap(grip->devicePixelRatioF()));
    layout->addWidget(grip);

    // Device names come from the service and travel with shares to other
    // accounts: shown as typed, never as markup.
    auto* title = new QLabel(QString::fromStdString(device_.nick_name), title_bar_);
    title->setObjectName(QStringLiteral("controlTitleBarText"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(components::make_ui_font(this, kit_px(11.7), components::kWeightBold));
    layout->addWidget(title);

    share_end_button_ = new components::Button(QString(), components::ButtonSecondary, title_bar_);
    share_end_button_->setObjectName(QStringLiteral("controlShareEndButton"));
    share_end_button_->set_font_size(kit_px(11.25));
    share_end_button_->set_radius(kit_px(8.1));
    layout->addWidget(share_end_button_);
    refresh_share_end_button();
    layout->addStretch(1);

    auto* cells = new QHBoxLayout;
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(14);
    auto* pin = create_title_cell(WindowTitleCell::Pin, title_bar_, 37, 0.9);
    pin->setObjectName(QStringLiteral("controlPinButton"));
    pin->setCheckable(true);
    pin->setToolTip(QStringLiteral("窗口置顶"));
    auto* minimize = create_title_cell(WindowTitleCell::Minimize, title_bar_, 37, 0.9);
    auto* maximize = create_title_cell(WindowTitleCell::Maximize, title_bar_, 37, 0.9);
    auto* close_cell = create_title_cell(WindowTitleCell::Close, title_bar_, 37, 0.9);
    set_maximize_cell_state(maximize, enlarged_);
    maximize_cell_ = maximize;
    for (auto* cell : {pin, minimize, maximize, close_cell})
        cells->addWidget(cell);
    layout->addLayout(cells);
    connect(share_end_button_, &QAbstractButton::clicked, this, [this] {
        if (on_end_share_)
            on_end_share_(device_, this);
    });
    connect(pin, &QAbstractButton::toggled, this, &ControlWindow::set_pinned);
    connect(minimize, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    connect(maximize, &QAbstractButton::clicked, this, [this] { toggle_enlarged(); });
    connect(close_cell, &QAbstractButton::clicked, this, [this] { close(); });
    content_->layout()->addWidget(title_bar_);
}

// Shown only while a share is active with control_status 2, and for an owner only if
// owner_may_operate is set too: without it an owner sees no button where a grantee would. The
// width follows the text, 75.6 or 98.1.
void ControlWindow::refresh_share_end_button()
{
    // A grantee ends its control, an owner the temporary control it took.
    const bool grantee = device_.is_shared;
    const QString text = grantee ? QStringLiteral("结束控制") : QStringLiteral("结束临时控制");
    share_end_button_->setText(text);
    share_end_button_->set_design_size(QSizeF(kit_px(grantee ? 75.6 : 98.1), kit_px(31.5)));
    share_end_button_->setVisible(device_.share_active && device_.control_status == 2 &&
                                  (grantee || device_.owner_may_operate));
}

QScrollArea* ControlWindow::build_sidebar(QWidget* stage_row)
{
    auto* scroll = new QScrollArea(stage_row);
    scroll->setObjectName(QStringLiteral("controlActionScroll"));
    scroll->setFixedWidth(47);
    scroll->setFrameShape(QFrame::NoFrame);
    // The sidebar grows to the viewport's height when there is room, which gives the stretch below
    // something to fill and pushes the navigation to the bottom; in a shorter window it scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* sidebar = new QFrame(scroll);
    sidebar->setObjectName(QStringLiteral("controlActionSidebar"));
    sidebar->setFixedWidth(47);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(4, 5, 4, 5);
    layout->setSpacing(5);

    // The route list as a model: the index is the route, the data its address.
    // Never shown, so it lives beside the canvas: a combo box inside the
    // canvas's proxied page would embed its popup as a second proxy, which
    // the scene mishandles when the window is hidden.
    route_selector_ = new QComboBox(this);
    route_selector_->setObjectName(QStringLiteral("controlRouteSelector"));
    route_selector_->hide();
    // Same order as routes_: the change handler and select_route both use the combo index as an
    // index into that list.
    for (const GlobalRouteSelection& route : routes_)
        route_selector_->addItem(QString::fromStdString(route.name), QString::fromStdString(route.address));

    route_button_ = new RouteButton(sidebar);
    route_button_->setObjectName(QStringLiteral("controlRouteButton"));
    route_button_->setFixedWidth(40);
    route_button_->setFont(components::make_ui_font(this, kit_px(8.55), components::kWeightNormal));
    route_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    route_button_->setCursor(Qt::PointingHandCursor);
    route_button_->setFixedHeight(route_button_->sizeHint().height());
    route_button_->setText(QStringLiteral("线路"));
    route_button_->setToolTip(QStringLiteral("选择运营商线路"));
    layout->addWidget(route_button_);

    sync_switch_ = make_sidebar_button(QStringLiteral("同步"), kSyncIconBody, sidebar, components::ButtonDotTile);
    sync_switch_->setObjectName(QStringLiteral("controlSyncSwitch"));
    sync_switch_->setCheckable(true);
    sync_switch_->setChecked(false);
    sync_switch_->setGraphicsEffect(new SyncGlowEffect(sync_switch_));
    sync_switch_->setToolTip(QStringLiteral("把当前操作同步到其它在线云机"));
    layout->addWidget(sync_switch_);

    auto* separator = new QFrame(sidebar);
    separator->setObjectName(QStringLiteral("controlActionSeparator"));
    separator->setFixedHeight(6);
    layout->addWidget(separator);

    rotate_button_ = make_sidebar_button(QStringLiteral("旋转"), "", sidebar, components::ButtonTile);
    rotate_button_->setObjectName(QStringLiteral("controlRotateButton"));
    set_rotate_icon(rotate_button_, surface_->orientation());
    rotate_button_->setToolTip(QStringLiteral("旋转画面"));
    layout->addWidget(rotate_button_);

    screenshot_button_ =
        make_sidebar_button(QStringLiteral("截图"), kScreenshotIconBody, sidebar, components::ButtonTile);
    screenshot_button_->setObjectName(QStringLiteral("controlScreenshotButton"));
    screenshot_button_->setToolTip(QStringLiteral("截图"));
    layout->addWidget(screenshot_button_);

    restart_button_ = make_sidebar_button(QStringLiteral("重启"), kRestartIconBody, sidebar, components::ButtonTile);
    restart_button_->setObjectName(QStringLiteral("controlRestartButton"));
    restart_button_->setToolTip(QStringLiteral("重启云手机"));
    layout->addWidget(restart_button_);

    cloud_disk_button_ =
        make_sidebar_button(QStringLiteral("云盘"), kCloudDiskIconBody, sidebar, components::ButtonTile);
    cloud_disk_button_->setObjectName(QStringLiteral("controlCloudDiskButton"));
    cloud_disk_button_->setToolTip(QStringLiteral("云盘"));
    layout->addWidget(cloud_disk_button_);

    layout->addStretch(1);
    if (QFrame* navigation = surface_->navigation_toolbar()) {
        // setParent hides a widget, hence the show() once it is in the layout. The toolbar comes
        // from surface_ and may be null, in which case the column ends with the stretch.
        navigation->setParent(sidebar);
        navigation->setFixedWidth(40);
        navigation->setFixedHeight(navigation->sizeHint().height());
        layout->addWidget(navigation);
        navigation->show();
    }

    scroll->setWidget(sidebar);
    new components::ScrollRail(scroll->verticalScrollBar(), scroll);
    return scroll;
}

void ControlWindow::connect_sidebar()
{
    connect(route_button_, &QAbstractButton::clicked, this, &ControlWindow::show_route_menu);
    connect(sync_switch_, &QAbstractButton::toggled, this, &ControlWindow::apply_sync_toggle);
    connect(rotate_button_, &QAbstractButton::clicked, this, [this] { surface_->toggle_orientation(); });
    connect(screenshot_button_, &QAbstractButton::clicked, this, &ControlWindow::save_screenshot);
    connect(restart_button_, &QAbstractButton::clicked, this, [this] {
        if (request_restart_)
            request_restart_(this, [] {});
    });
    connect(cloud_disk_button_, &QAbstractButton::clicked, this, [this] {
        if (open_cloud_disk_)
            open_cloud_disk_();
    });
}

void ControlWindow::set_end_share_callback(std::function<void(const core::DeviceSummary&, QWidget*)> cb)
{
    on_end_share_ = std::move(cb);
}

void ControlWindow::set_share_activity_callback(std::function<void(const core::DeviceSummary&)> cb)
{
    on_share_activity_ = std::move(cb);
}

void ControlWindow::set_pin_changed_callback(std::function<void(bool)> cb)
{
    on_pin_changed_ = std::move(cb);
}

// Changes no window flag itself but leaves that to on_pin_changed_. The cell is found by object
// name, so the name given in build_title_bar has to stay the same.
void ControlWindow::set_pinned(bool pinned)
{
    pinned_ = pinned;
    if (auto* pin = title_bar_->findChild<WindowTitleCell*>(QStringLiteral("controlPinButton")))
        pin->setToolTip(pinned ? QStringLiteral("取消置顶") : QStringLiteral("窗口置顶"));
    if (on_pin_changed_)
        on_pin_changed_(pinned);
}

// Settles on an entry of routes_ and shows it in the surface, the selector and the button. An
// unknown address falls back to the automatic route and, if that is not listed either, to the
// first entry, so routes_ must not be empty. The restart test compares the address left after this
// fallback.
void ControlWindow::select_route(GlobalRouteSelection chosen, bool always_restart)
{
    const GlobalRouteSelection previous = current_route_;
    current_route_ = std::move(chosen);
    const auto listed = [this](const std::string& address) {
        return std::find_if(routes_.begin(), routes_.end(),
                            [&](const GlobalRouteSelection& r) { return r.address == address; });
    };
    if (listed(current_route_.address) == routes_.end())
        current_route_ = automatic_route_label(device_);
    auto entry = listed(current_route_.address);
    if (entry == routes_.end())
        entry = routes_.begin();
    current_route_ = *entry;
    const int index = int(entry - routes_.begin());

    surface_->set_route_name(QString::fromStdString(current_route_.name));
    {
        // Without the blocker, setCurrentIndex would run the change handler, which calls
        // select_route again and reports a choice the user did not make.
        const QSignalBlocker blocker(route_selector_);
        route_selector_->setCurrentIndex(index);
    }
    refresh_route_label();
    route_button_->setToolTip(QStringLiteral("选择运营商线路"));
    if (always_restart || current_route_.address != previous.address)
        restart_stream(true, false);
}

void ControlWindow::refresh_route_label()
{
    route_button_->setText(route_label_text(current_route_, latency_ms_));
}

void ControlWindow::set_race_plans_source(RacePlansSource source)
{
    race_plans_source_ = std::move(source);
}

void ControlWindow::apply_sync_toggle(bool on)
{
    sync_switch_->setText(on ? QStringLiteral("同步中") : QStringLiteral("同步"));
    sync_switch_->set_font_weight(on ? components::kWeightSemiBold : components::kWeightNormal);
    if (on_sync_toggled_)
        on_sync_toggled_(on);
    show_toast(on ? QStringLiteral("同步已开启：操作会同步到其它在线云机") : QStringLiteral("同步已关闭"));
}

// Falls back from the window's screen to the primary one and, with no screen at all, to a portrait
// design-size area at the origin.
QRect ControlWindow::available_area() const
{
    QScreen* s = screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(QPoint(0, 0), kControlPortraitDesignSize);
}

// Works out the window's geometry for an orientation, enlarged or normal. It leaves
// saved_normal_geometry_ alone, so a caller that wants to come back has to save it first.
void ControlWindow::apply_orientation(DisplayOrientation orientation)
{
    if (rotate_button_)
        set_rotate_icon(rotate_button_, orientation);
    const QRect area = available_area();
    const QSize design = control_design_size(orientation);
    // The lambda captures locals by reference, so it must run before publish_preview_layout
    // returns; a return inside leaves only the lambda.
    publish_preview_layout(page_, [&] {
        canvas_->set_content_design_size(design);
        setProperty("windowDesignSize", design);
        setProperty("controlWindowEnlarged", enlarged_);

        if (enlarged_) {
            // The scale makes the design as tall as the area: 1040 px over a design of 800 gives
            // 1.3. The result is then centred, so 600 px in an area 1920 wide starts 660 px from
            // its left.
            const QSize size =
                fit_control_window_size(orientation, double(area.height()) / design.height(), area.size());
            setGeometry(QRect(area.topLeft() + QPoint((area.width() - size.width()) / 2,
                                                      (area.height() - size.height()) / 2),
                              size));
            // Called directly because a page_ whose size stays the same gets no resize event, and
            // eventFilter then does nothing.
            relayout_chrome();
            return;
        }
        // At the design's scale, like the manual height: fit_window_to_screen
        // below scales it by the screen's content scale, once, and fits it
        // into the area; so it is held to the area at that scale here.
        QScreen* shown_on = screen() ? screen() : QGuiApplication::primaryScreen();
        const double content_scale = shown_on ? screen_content_scale(shown_on) : 1.0;
        // An area of 1920 by 1040 at a content scale of 1.25 leaves room for 1536 by 832 at the
        // design's scale.
        const QSize room(int(area.width() / content_scale), int(area.height() / content_scale));
        QSize size = fit_control_window_size(orientation, 1.0, room);
        // The hand-set height is measured in portrait terms, so one scale serves both
        // orientations: a height twice kControlPortraitCanvasHeight asks for scale 2 in landscape
        // as well, before the fit into room.
        const int manual = property("controlManualCanvasHeight").toInt();
        if (manual > 0)
            size = fit_control_window_size(orientation, double(manual) / kControlPortraitCanvasHeight, room);
        // The size the window takes on this screen, for the log and the clamp.
        const QSize shown = content_scale == 1.0 ? size
                                                 : QSize(std::max(1, qRound(size.width() * content_scale)),
                                                         std::max(1, qRound(size.height() * content_scale)));
        qInfo() << "[control-window] resize for stream frame=" << surface_->frame_size() << "orientation="
                << (orientation == Landscape ? "landscape" : "portrait") << "from=" << this->size() << "to=" << shown;
        // Uses the size on screen rather than the design's, since a position clamped for 400 by
        // 800 could leave the same window out of the area once it is 500 by 1000.
        setGeometry(QRect(clamp_into_area(QRect(geometry().topLeft(), shown), area), shown));
        fit_window_to_screen(this, size, QSize(1, 1));
    });
}

// Records and stores the state but leaves the geometry alone, so callers lay the window out
// themselves. first_show writes enlarged_ directly instead, so its short-lived false is not
// stored.
void ControlWindow::set_enlarged(bool enlarged)
{
    enlarged_ = enlarged;
    setProperty("controlWindowEnlarged", enlarged);
    store_control_window_maximized(enlarged);
    set_maximize_cell_state(maximize_cell_, enlarged);
}

void ControlWindow::toggle_enlarged()
{
    const DisplayOrientation orientation = surface_->orientation();
    if (enlarged_ && !saved_normal_geometry_.isNull()) {
        set_enlarged(false);
        QRect r = saved_normal_geometry_;
        const QRect area = available_area();
        // The saved scale is measured against the orientation it was saved in, then applied to the
        // present one: a height of 900 over a design of 600 gives 1.5 even if the picture has
        // turned since.
        const double scale = double(r.height()) / control_design_size(saved_orientation_).height();
        const QSize size = fit_control_window_size(orientation, scale, area.size());
        if (size != r.size()) {
            // Keeps the centre: 400 by 800 at (100, 100) has its centre at (300, 500), so 800 by
            // 400 starts at (-100, 300). That can lie outside the area, hence the clamp.
            const QPoint centre = r.topLeft() + QPoint(r.width() / 2, r.height() / 2);
            r = QRect(centre - QPoint(size.width() / 2, size.height() / 2), size);
        }
        r.moveTopLeft(clamp_into_area(r, area));
        setGeometry(r);
    } else if (enlarged_) {
        // Nothing to go back to: the normal layout of the orientation.
        set_enlarged(false);
        apply_orientation(orientation);
    } else {
        // Saved before anything changes, while geometry() is still the normal one.
        saved_orientation_ = orientation;
        saved_normal_geometry_ = geometry();
        set_enlarged(true);
        apply_orientation(orientation);
    }
    relayout_chrome();
    // Only once showEvent has applied it: winId() creates the native window if there is none yet.
    if (dwm_applied_)
        apply_dwm_frame_attributes(winId());
}

// Lays the window out in its normal size first, even if it was remembered as enlarged, so that
// toggle_enlarged has a centred rectangle to go back to. The remembered state is applied after
// that.
void ControlWindow::first_show()
{
    const bool remembered = enlarged_;
    enlarged_ = false;
    const DisplayOrientation orientation = surface_->orientation();
    apply_orientation(orientation);
    center_in_work_area(this);
    saved_normal_geometry_ = geometry();
    saved_orientation_ = orientation;
    enlarged_ = remembered;
    setProperty("controlWindowEnlarged", enlarged_);
    set_maximize_cell_state(maximize_cell_, enlarged_);
    if (enlarged_)
        apply_orientation(orientation);
}

// Brings layouts, clips, outline and surface masks in line with page_'s present size. It works
// from the outside in, as the inner steps read geometry that the outer ones have set.
void ControlWindow::relayout_chrome()
{
    if (!page_ || !canvas_)
        return;
    const QRect r = page_->rect();
    content_->setGeometry(r);
    // activate() and setGeometry apply the layout now instead of at a later layout event; the
    // masks below need the surface's final position.
    content_->layout()->activate();
    content_->layout()->setGeometry(content_->rect());
    // The window's clip is in window pixels, the page in canvas pixels: a radius of 10 at a canvas
    // scale of 1.5 becomes 15.
    set_corner_clip(this, kControlFrameRadius * canvas_->transform().m11(), false, 0);
    if (media_stage_) {
        QWidget* row = media_stage_->parentWidget();
        row->layout()->activate();
        row->layout()->setGeometry(row->rect());
        media_stage_->layout()->activate();
        media_stage_->layout()->setGeometry(media_stage_->rect());
    }
    if (surface_) {
        set_corner_clip(surface_, 13.95, true, 0.9);
        hide_corner_clip(surface_);
    }
    auto* outline =
        page_->findChild<ControlOutline*>(QStringLiteral("controlWindowOutline"), Qt::FindDirectChildrenOnly);
    if (!outline || !surface_)
        return;
    outline->setGeometry(r);
    outline->show();
    outline->raise();

    const double d = surface_->devicePixelRatioF();
    // The surface's place in page coordinates, then relative to the outline: under the 38 px title
    // bar, at the page's left edge, that is (0, 38).
    const QRect s(surface_->mapTo(page_, QPoint(0, 0)), surface_->size());
    const QPoint o = s.topLeft() - outline->pos();
    // Holds the surface's own corner mask with the part of the window outline that crosses it
    // painted on top, so both reach the surface as one image. A null image is skipped, as QPainter
    // cannot draw on it.
    QImage edge = render_corner_mask(surface_, surface_->rect(), d);
    if (!edge.isNull()) {
        QPainter painter(&edge);
        painter.drawImage(QPointF(0, 0), render_outline_image(outline, QRect(o, surface_->size()), d));
    }
    // With D3D video the coverage stays null; otherwise it is the page's rounded shape cut to the
    // surface's rectangle s.
    const bool d3d = surface_->d3d_video() != nullptr;
    if (!d3d) {
        set_corner_clip(page_, kControlFrameRadius, false, 0);
        hide_corner_clip(page_);
    }
    const QImage coverage = d3d ? QImage() : render_corner_mask(page_, s, d);
    surface_->set_shape_masks(coverage, edge);
}

// Also replaces a notice that is still showing: the fade goes on from the present opacity and the
// timer starts over.
void ControlWindow::show_toast(const QString& text)
{
    toast_->setText(text);
    if (centralWidget()) {
        toast_->resize(toast_->sizeHint());
        place_toast(toast_);
    }
    toast_->resize(toast_->sizeHint());
    toast_->show();
    toast_->raise();
    place_toast(toast_);
    toast_->fade_to(1.0);
    // Counts from the start of the 180 ms fade-in, which leaves the notice fully shown for 1620
    // ms.
    toast_timer_.start(1800);
}

// Tears down only after the base class has accepted the close; a refused one leaves the stream
// running. closing_ keeps a second close event from reporting twice.
void ControlWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted() || closing_)
        return;
    qInfo().noquote() << "[control-window] closing window";
    ++generation_;
    operation_timer_.stop();
    detach_preview_handoff();
    DevicePreview::broadcast_control_latency({0, false});
    surface_->close_stream();
    closing_ = true;
    if (sync_switch_ && sync_switch_->isChecked()) {
        // Group control ends with the window, without a toast.
        const bool blocked = sync_switch_->blockSignals(true);
        sync_switch_->setChecked(false);
        if (on_sync_toggled_)
            on_sync_toggled_(false);
        sync_switch_->blockSignals(blocked);
    }
    // Comes last, when the stream is closed and sync is off. WA_DeleteOnClose deletes the window
    // later, so members are still valid here.
    if (on_closed_)
        on_closed_();
}

// The clips, masks and toast position depend on page_'s size. The event is only observed: the base
// class decides what is returned, so page_ still gets it.
bool ControlWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == page_ && event->type() == QEvent::Resize) {
        relayout_chrome();
        if (toast_ && centralWidget()) {
            toast_->resize(toast_->sizeHint());
            place_toast(toast_);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Updates just the window's own clip; the page's parts follow through eventFilter. canvas_ is
// tested because it is made late in the constructor.
void ControlWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (canvas_)
        set_corner_clip(this, kControlFrameRadius * canvas_->transform().m11(), false, 0);
}

// Runs for every show, so the first layout and the DWM attributes are each guarded by a flag,
// while relayout_chrome repeats.
void ControlWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (QWindow* native = windowHandle())
        native->setProperty("orvaneAtomicLayeredResize", true);
    if (!first_show_done_) {
        // Set before the call, so a show event raised inside first_show does not start it again.
        first_show_done_ = true;
        first_show();
    }
    relayout_chrome();
    if (!dwm_applied_) {
        apply_dwm_frame_attributes(winId());
        dwm_applied_ = true;
    }
}

}  // namespace orvane::ui
