/*
 * Builds the device wall page and ties it to its surroundings: callbacks for purchase, renewal and
 * sharing, a toast message, and upkeep when the page is resized, shown or hidden. The constructor
 * prepares timers, builds sidebar, toolbar, grid and floating parts, connects the controls, and
 * only then loads data and applies the style sheet. Callbacks set from outside are tested before
 * each call, so an unset one turns the request into a no-op. Resize, show, hide and the reconnect
 * timer all lead to update_visible_previews.
 */
#include "ui/wall/device_wall.h"

#include "application/group_control_coordinator.h"
#include "transport/api/real_api_client.h"
#include "ui/components/style_sheet.h"
#include "ui/wall/batch_paste_dialog.h"
#include "ui/wall/home_anchored.h"
#include "ui/wall/home_buttons.h"
#include "ui/wall/wall_style_sheet.h"

#include <QBoxLayout>
#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>

namespace orvane::ui {

DeviceWall::DeviceWall(transport::RealApiClient* api, core::UserSession session, OpenDeviceCallback open_device,
                       QWidget* parent, std::shared_ptr<media::D3d11VideoDevice> gpu_devices)
    : QWidget(parent),
      api_(api),
      session_(std::move(session)),
      open_device_(std::move(open_device)),
      gpu_devices_(std::move(gpu_devices)),
      global_route_name_("自动选择")
{
    setObjectName(QStringLiteral("deviceWall"));

    // A single shot with interval 0 runs build_pending_tiles on a later pass of the event loop,
    // outside the code that starts it. Each further run needs a new start.
    build_timer_.setSingleShot(true);
    build_timer_.setInterval(0);
    connect(&build_timer_, &QTimer::timeout, this, [this] { build_pending_tiles(); });
    monotonic_base_.start();
    reconnect_timer_.setSingleShot(true);
    connect(&reconnect_timer_, &QTimer::timeout, this, [this] { update_visible_previews(); });

    // Preview tickets held back for the wall go out once it is gone.
    if (api_) {
        // `destroyed` is emitted by the QObject base destructor, when the wall's own members are
        // already gone, so the lambda captures a local copy of the pointer instead of `this`.
        // Using the client as context drops the connection if the client is destroyed first.
        transport::RealApiClient* api_client = api_;
        connect(this, &QObject::destroyed, api_, [api_client] { api_client->set_stream_batch_hold(false); });
    }

    QFont page_font = font();
    page_font.setFamily(QStringLiteral("Orvane UI"));
    page_font.setWeight(QFont::Normal);
    page_font.setHintingPreference(QFont::PreferNoHinting);
    setFont(page_font);

    // Phase times count from here, so the set-up above is not part of the first delta.
    build_clock_.start();
    last_phase_ms_ = 0;

    share_marker_timer_.setInterval(5000);
    connect(&share_marker_timer_, &QTimer::timeout, this, [this] { load_share_markers(false, true); });
    share_marker_timer_.start();

    press_timer_.setSingleShot(true);
    press_timer_.setInterval(420);
    // 16 ms gives about 60 ticks a second (1000 / 16 = 62.5). These two timers only get their
    // interval here and are not started.
    band_scroll_timer_.setInterval(16);
    order_scroll_timer_.setInterval(16);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    build_sidebar();
    auto* column = new QWidget(this);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(0);
    build_toolbar(column);
    build_grid(column);
    // The sidebar keeps its own width with stretch 0, and the column with toolbar and grid takes
    // the rest.
    row->addWidget(sidebar_, 0);
    row->addWidget(column, 1);
    build_floating();

    connect_controls();
    // This handler and the ones below capture the wall as a plain pointer, so a copy of one must
    // not be called after the wall is destroyed.
    reload_handler_ = [this](const std::vector<core::DeviceSummary>& devices, const std::string& error) {
        apply_reloaded_devices(devices, error);
    };
    restart_handler_ = [this](core::DeviceSummary device, QWidget* anchor, std::function<void()> done) {
        restart_device(device, anchor, std::move(done));
    };
    factory_reset_handler_ = [this](core::DeviceSummary device, QWidget* anchor, std::function<void()> done) {
        factory_reset_device(device, anchor, std::move(done));
    };
    batch_restart_handler_ = [this](std::vector<core::DeviceSummary> devices) { restart_devices(devices); };
    batch_factory_reset_handler_ = [this](std::vector<core::DeviceSummary> devices) {
        factory_reset_devices(devices);
    };

    refresh_groups(QString(), {});
    load_new_user_state();

    log_build_phase("widgets");
    // Set after the widgets are built, so the whole tree is styled in one go. The scale comes from
    // the logical DPI at this moment.
    setStyleSheet(components::scale_style_sheet(wall_style_sheet(), logicalDpiY()));
    // The sheet's text colour of the search field would also become its
    // placeholder colour; the placeholder stays grey.
    if (search_input_) {
        // Forces the style sheet onto the field now. Otherwise the later polish could overwrite
        // the palette set here.
        search_input_->ensurePolished();
        QPalette palette = search_input_->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(0xb0, 0xb0, 0xb0));
        search_input_->setPalette(palette);
    }
    log_build_phase("stylesheet");

    fetch_announcement();

    // Fires once the event loop gets to run, so the logged time also covers what the caller does
    // after this constructor.
    QTimer::singleShot(0, this, [this] {
        qInfo().noquote() << "[wall] ctor->event-loop ms=" << build_clock_.elapsed();
    });
}

DeviceWall::~DeviceWall()
{
    // The batch paste dialog closes while the wall is still whole; the wall's
    // own release is not wanted any more.
    if (QPointer<components::BatchPasteDialog> dialog = batch_paste_dialog_) {
        // The member is cleared and the signals are cut before close(), so closing cannot call
        // back into a wall that is being destroyed. The local weak pointer still reaches the
        // dialog.
        batch_paste_dialog_ = nullptr;
        disconnect(dialog, nullptr, this, nullptr);
        dialog->close();
    }
}

void DeviceWall::log_build_phase(const char* phase)
{
    // Read once so that both figures agree: with the last phase at 40 ms and now at 65 ms, the log
    // shows a delta of 25 and a total of 65.
    const qint64 now = build_clock_.elapsed();
    qInfo().noquote() << "[wall] build phase" << phase << "delta_ms=" << (now - last_phase_ms_)
                      << "total_ms=" << now;
    last_phase_ms_ = now;
}

void DeviceWall::set_open_purchase_handler(std::function<void()> handler)
{
    open_purchase_handler_ = std::move(handler);
}

void DeviceWall::set_batch_renewal_handler(DevicesHandler handler)
{
    batch_renewal_handler_ = std::move(handler);
}

void DeviceWall::set_shares_listener(SharesListener listener)
{
    shares_listener_ = std::move(listener);
}

void DeviceWall::set_share_activity_handler(ShareActivityHandler handler)
{
    share_activity_handler_ = std::move(handler);
}

void DeviceWall::request_purchase()
{
    if (open_purchase_handler_)
        open_purchase_handler_();
}

void DeviceWall::request_batch_renewal(std::vector<core::DeviceSummary> devices)
{
    if (batch_renewal_handler_)
        batch_renewal_handler_(std::move(devices));
}

void DeviceWall::publish_share_lists(std::vector<core::DeviceShareSummary> received,
                                     std::vector<core::DeviceShareSummary> sent)
{
    if (!shares_listener_)
        return;
    // The flag tells the lists apart: false for received shares, true for sent ones. The listener
    // is tested again before the second call because the first may have replaced or cleared it.
    shares_listener_(std::move(received), false);
    if (shares_listener_)
        shares_listener_(std::move(sent), true);
}

void DeviceWall::keep_share_alive(const core::DeviceSummary& device)
{
    if (share_activity_handler_)
        share_activity_handler_(device);
}

void DeviceWall::show_toast(const QString& text)
{
    if (!wall_toast_)
        return;
    // The text comes before the placement, since place_group_toast sizes the label to its content.
    wall_toast_->setText(text);
    place_group_toast();
    wall_toast_->show();
    wall_toast_->raise();
    // The timer is the label's child: it goes with the label, and a newer
    // toast restarts it instead of being cut short by the older one.
    toast_timer_->start();
}

void DeviceWall::place_group_toast()
{
    if (!wall_toast_)
        return;
    wall_toast_->adjustSize();
    // Centred across the wall, with its middle two thirds of the way down. A 200 by 40 toast on a
    // 1200 by 900 wall lands at x = 500 and y = 600 - 20 = 580.
    wall_toast_->move((width() - wall_toast_->width()) / 2, 2 * height() / 3 - wall_toast_->height() / 2);
}

void DeviceWall::place_sidebar_toggle()
{
    if (!sidebar_toggle_)
        return;
    // A checked toggle sits at the left edge. Otherwise it straddles the sidebar's right border: a
    // 220 px sidebar and a 24 px toggle give x = 208.
    const int x = sidebar_toggle_->isChecked() ? 0 : (sidebar_ ? sidebar_->width() : 0) - sidebar_toggle_->width() / 2;
    sidebar_toggle_->move(x, (height() - sidebar_toggle_->height()) / 2);
    sidebar_toggle_->raise();
}

void DeviceWall::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elide_announcement();
    relayout_grid();
    place_group_toast();
    place_sidebar_toggle();
    // Queued so that the previews are checked after the current resize handling has finished. With
    // the wall as context, the call is dropped if the wall is destroyed first.
    QMetaObject::invokeMethod(this, [this] { update_visible_previews(); }, Qt::QueuedConnection);
}

// A repeated show installs the same event filter again, which Qt treats as moving it, so events
// are not delivered twice. A wall that is its own window needs no filter, as it receives those
// events directly.
void DeviceWall::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The shell may put the page into its window after construction.
    if (window() != this)
        window()->installEventFilter(this);
    QTimer::singleShot(0, this, [this] { update_visible_previews(); });
}

void DeviceWall::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Called directly, unlike on show and resize, so the previews are updated before the hide
    // event returns.
    update_visible_previews();
}

}  // namespace orvane::ui
