/*
 * Builds the shell widget: a button rail on the left, a title bar and page stack beside it, and a
 * status bar beneath. Pages come from factories the first time something needs them, and
 * switch_to_page is the one route that changes the visible page, the title, the rail highlight and
 * the page number kept in the account state. The pages do not call each other; their callbacks
 * come back to the shell, which passes on renewals, device reloads and share requests. Callbacks
 * that can outlive the shell test a weak token or a QPointer first. Pending control requests feed
 * a floating notice, and an update service, started on the first show, drives the badge and the
 * update dialog.
 */
#include "ui/shell/app_shell.h"

#include "app/application/host_window.h"
#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/components/design_px.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/line_label.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"
#include "ui/shell/cloud_disk_window.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/shell_account_state.h"
#include "ui/shares/control_state.h"
#include "ui/wall/device_wall.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <limits>
#include <optional>

namespace orvane::ui {

namespace {

// The selected rail entry differs only by a 2 px bar on its left and black
// bold text, with no background block.
const char kMainSheet[] =
    "#appShell { background: #f2f3f5; }"
    "#sideNavigation { background: white; border-right: 1px solid #e8e8e8; }"
    "#navigationButton { border: none; margin: 0px; padding: 0px; border-radius: 0px; color: #6b6b6b; "
    "background: transparent; }"
    "#navigationButton:hover { background: transparent; color: #111111; }"
    "#navigationButton[active=\"true\"] { color: #111111; background: transparent; font-weight: 600; }"
    "#titleBar { background: #ffffff; border-bottom: 1px solid #e8e8e8; }"
    "#pageTitle, #pageHeading { color: #111111; }"
    "#pageLoadingStatus { color: #6b6b6b; font-size: 13px; }"
    "#homeStatusBar { background: #ffffff; border-top: 1px solid #e8e8e8; }"
    "#homeSystemName, #homeAppVersion { color: #a8a8a8; }"
    "#homeMetricTitle { color: #c8c8c8; font-weight: 600; }"
    "#homeMetricValue { color: #a8a8a8; }"
    "#homeMetricBar { border: none; border-radius: 2px; background: #f0f0f0; }"
    "#homeMetricBar::chunk { border-radius: 2px; background: #cfcfcf; }";

// Kept apart from kMainSheet because the constructor passes this text alone through
// style_font_px_to_pt before joining the sheets. A font size added to kMainSheet skips that
// conversion.
const char kFontSheet[] =
    "#navigationButton, #homeMetricTitle { font-size: 11px; }"
    "#homeSystemName, #homeAppVersion, #homeMetricValue { font-size: 11.5px; }";

// Pages are numbered 0 to 6, and the number is also the index in the stack. Page 2, the renewal
// list, has neither a rail button nor a title. A new page needs this count raised as well as a
// case in create_page.
constexpr int kPageCount = 7;

// A positive base-10 64-bit number, or 0.
std::int64_t device_number(const std::string& text)
{
    // toLongLong clears ok for empty text, stray characters and overflow, so "42" gives 42 while
    // "", "42a", "0" and "-5" all give 0. Callers can therefore use 0 as the mark of an invalid
    // number.
    bool ok = false;
    const qlonglong value = QString::fromStdString(text).toLongLong(&ok, 10);
    return ok && value >= 1 ? value : 0;
}

}  // namespace

ShellPageFactories ShellPageFactories::real()
{
    // The shell creates its pages and update service through these entries, so a different set
    // passed to the constructor replaces them without touching the shell. Ownership follows the
    // parent widget handed to each entry.
    ShellPageFactories f;
    f.purchase = [](transport::RealApiClient* api, core::UserSession session, QWidget* parent,
                    std::function<void()> done) { return new PurchasePage(api, std::move(session), parent, std::move(done)); };
    f.cloud_disk = [](transport::RealApiClient* api, core::UserSession session, QWidget* host,
                      std::int64_t target_device_id) {
        return new CloudDiskPage(api, std::move(session), host, target_device_id);
    };
    f.settings = [](transport::RealApiClient* api, core::UserSession session, std::function<void()> sign_out,
                    QWidget* parent) { return new SettingsPage(api, std::move(session), std::move(sign_out), parent); };
    f.activation = [](transport::RealApiClient* api, core::UserSession session, QWidget* parent, bool embedded) {
        return new ActivationDialog(api, std::move(session), parent, embedded);
    };
    f.renew = [](transport::RealApiClient* api, core::UserSession session, RenewPage::RenewRequest request,
                 QWidget* parent) { return new RenewPage(api, std::move(session), std::move(request), parent); };
    f.shares = &create_shares_page;
    f.update_service = [](QObject* owner) { return new update::UpdateService(owner); };
    f.updater_handoff = &UpdaterHandoffSetup::defaults;
    return f;
}

// The rail labels and the title bar both read from here, so they cannot drift apart. Page 2 and
// numbers out of range give an empty string.
QString AppShell::page_title(int page)
{
    switch (page) {
    case 0: return QStringLiteral("云手机");
    case 1: return QStringLiteral("购买续费");
    case 3: return QStringLiteral("云盘");
    case 4: return QStringLiteral("我的");
    case 5: return QStringLiteral("激活码");
    case 6: return QStringLiteral("授权");
    default: return QString();
    }
}

AppShell::AppShell(ShellAccountState* account, transport::RealApiClient* api, core::UserSession session,
                   OpenDevice open_device, QWidget* parent, std::function<void()> sign_out,
                   std::shared_ptr<media::D3d11VideoDevice> media_context, ShellPageFactories factories)
    : QWidget(parent),
      account_(account),
      media_context_(std::move(media_context)),
      factories_(std::move(factories)),
      api_(api),
      session_(std::move(session)),
      open_device_(std::move(open_device)),
      sign_out_(std::move(sign_out))
{
    // With an account state, the shell reopens on the page that switch_to_page last recorded
    // there; without one it starts on page 0.
    current_page_ = account_ ? account_->current_page : 0;
    setObjectName(QStringLiteral("appShell"));
    setAttribute(Qt::WA_StyledBackground);

    // The notice must exist before the first page is built and before any resize, since share
    // lists and resizeEvent both lead to place_share_notice, which uses the notice and its labels
    // unchecked.
    build_share_notice();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    root->addLayout(body, 1);

    rail_ = new NavigationRail;
    rail_->setObjectName(QStringLiteral("sideNavigation"));
    rail_->setFixedWidth(100);
    auto* rail_layout = new QVBoxLayout(rail_);
    rail_layout->setContentsMargins(0, 16, 0, 13);
    rail_layout->setSpacing(0);
    add_navigation_button(rail_layout, page_title(0), 0);
    add_navigation_button(rail_layout, page_title(1), 1);
    add_navigation_button(rail_layout, page_title(3), 3);
    add_navigation_button(rail_layout, page_title(5), 5);
    add_navigation_button(rail_layout, page_title(6), 6);
    rail_layout->addStretch(1);
    // The badge sits in a container so that hiding the container also removes the 16 px margin
    // below it; hiding the badge alone would leave that gap above the last button.
    badge_container_ = new QWidget(rail_);
    badge_container_->setObjectName(QStringLiteral("updateBadgeContainer"));
    auto* badge_layout = new QVBoxLayout(badge_container_);
    badge_layout->setContentsMargins(0, 0, 0, 16);
    badge_layout->setSpacing(0);
    update_badge_ = new UpdateIndicator(badge_container_);
    badge_layout->addWidget(update_badge_, 0, Qt::AlignHCenter);
    badge_container_->hide();
    rail_layout->addWidget(badge_container_);
    add_navigation_button(rail_layout, page_title(4), 4);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("navigationScroll"));
    scroll->setFixedWidth(100);
    scroll->setFrameShape(QFrame::NoFrame);
    // Resizing the rail to the viewport lets its stretch push the badge and the last button to the
    // bottom. When the window is too low for all the buttons, the rail keeps its minimum height
    // and scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(rail_);
    new components::ScrollRail(scroll->verticalScrollBar(), scroll->viewport());
    body->addWidget(scroll);

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("shellContent"));
    auto* column_layout = new QVBoxLayout(column);
    // Remembered so that place_share_notice can change the bottom margin and keep pages clear of
    // the floating notice.
    content_column_ = column_layout;
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(0);
    title_bar_ = new QWidget;
    title_bar_->setObjectName(QStringLiteral("titleBar"));
    title_bar_->setAttribute(Qt::WA_StyledBackground);
    title_bar_->setFixedHeight(58);
    auto* title_layout = new QHBoxLayout(title_bar_);
    title_layout->setContentsMargins(24, 0, 24, 0);
    page_title_ = new components::LineLabel;
    page_title_->setObjectName(QStringLiteral("pageTitle"));
    title_layout->addWidget(page_title_);
    title_layout->addStretch(1);
    column_layout->addWidget(title_bar_);
    stack_ = new QStackedWidget;
    stack_->setObjectName(QStringLiteral("pageStack"));
    // Empty widgets fill all seven slots, so a page number is a valid stack index before its page
    // exists. ensure_page later swaps them out one at a time.
    for (int i = 0; i < kPageCount; ++i)
        stack_->addWidget(new QWidget);
    column_layout->addWidget(stack_, 1);
    body->addWidget(column, 1);

    build_status_bar();
    root->addWidget(status_bar_);

    // Order matters here: kFontSheet is converted to points first, arg() fills just the last
    // literal, and scale_style_pixels then runs over the joined text, so the remaining pixel sizes
    // from every part are scaled together.
    const double dpi = logicalDpiY();
    const QString sheet =
        QString::fromLatin1(kMainSheet) +
        components::style_font_px_to_pt(QString::fromLatin1(kFontSheet), dpi / components::kDesignScale) +
        QStringLiteral("#pageTitle { %1 } #pageHeading { %2 }")
            .arg(components::ui_font_css(this, 19, components::kWeightBold),
                 components::ui_font_css(this, 20, components::kWeightSemiBold));
    setStyleSheet(components::scale_style_pixels(sheet));

    // This builds the first page. It has to follow the rail, title bar, stack and status bar,
    // because switch_to_page uses all of them without null checks.
    switch_to_page(current_page_);

    // The session and status handler are set here, but the service is not started until showEvent,
    // so both are in place before its first run.
    update_service_ = factories_.update_service(this);
    update_service_->set_session(session_);
    // The destructor resets alive_, which makes this weak pointer expire. A callback that arrives
    // afterwards sees that and returns before touching any member.
    std::weak_ptr<bool> alive = alive_;
    update_service_->set_status_handler([this, alive](const core::DesktopUpdateStatus& status) {
        if (!alive.expired())
            apply_update_status(status);
    });
    connect(update_badge_, &QAbstractButton::clicked, this, [this] { open_update_dialog(); });

    qInfo().noquote() << "[boot] appShell ready";
}

AppShell::~AppShell()
{
    // Reset first, so that callbacks fired while the window below is torn down do nothing.
    alive_.reset();
    // The window was created for host_window(this), not for the shell, so it is deleted explicitly
    // here, while the shell's child widgets still exist. The guarded pointer is null if the window
    // has already gone.
    if (cloud_disk_window_)
        delete cloud_disk_window_.data();
}

void AppShell::add_navigation_button(QVBoxLayout* layout, const QString& label, int page)
{
    // layout->count() is the position the button is about to take. The first five buttons get 0 to
    // 4; the stretch and the badge container take 5 and 6, so the last button gets 7.
    auto* button = new NavigationButton(page, layout->count(), rail_);
    button->setObjectName(QStringLiteral("navigationButton"));
    QFont font = button->font();
    font.setFamily(QStringLiteral("Orvane UI"));
    font.setWeight(components::kWeightNormal);
    font.setHintingPreference(QFont::PreferNoHinting);
    button->setFont(font);
    button->setText(label);
    button->setFixedWidth(79);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QToolButton::clicked, this, [this, page] { switch_to_page(page); });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    navigation_.emplace_back(page, button);
}

void AppShell::build_share_notice()
{
    // A direct child of the shell that belongs to no layout, so its position and size come from
    // place_share_notice alone.
    share_notice_ = new QToolButton(this);
    share_notice_->setObjectName(QStringLiteral("shareControlNotice"));
    share_notice_->setCursor(Qt::PointingHandCursor);
    share_notice_->setStyleSheet(QStringLiteral("#shareControlNotice { background:white; border:1px solid #e8e8e8; "
                                                "border-radius:12px; } #shareControlNotice:hover { "
                                                "border-color:#b8b8b8; }"));
    // The kit's effect: it draws under the canvas's scaling painter, where
    // Qt's own clips itself away and leaves the button unseen but clickable.
    auto* shadow = new components::DropShadowEffect(share_notice_);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(17, 17, 17, 31));
    share_notice_->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(share_notice_);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(5);
    notice_title_ = new components::LineLabel(QString(), share_notice_);
    notice_title_->setObjectName(QStringLiteral("shareControlNoticeTitle"));
    notice_title_->setFont(components::make_ui_font(notice_title_, 12 / components::kDesignScale,
                                                    components::kWeightBold));
    notice_subtitle_ = new components::LineLabel(QString(), share_notice_);
    notice_subtitle_->setObjectName(QStringLiteral("shareControlNoticeSubtitle"));
    notice_subtitle_->setFont(components::make_ui_font(notice_subtitle_, 11.5 / components::kDesignScale,
                                                       components::kWeightNormal));
    notice_subtitle_->setStyleSheet(QStringLiteral("color:#6b6b6b"));
    for (QWidget* label : {static_cast<QWidget*>(notice_title_), static_cast<QWidget*>(notice_subtitle_)}) {
        // Labels would otherwise receive the mouse events themselves; letting them through makes
        // the whole surface of the notice act as one button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
    share_notice_->hide();
    connect(share_notice_, &QToolButton::clicked, this, [this] { open_share_notice(); });
    // The notice leaves when its last request runs out of time.
    notice_expiry_ = new QTimer(this);
    // Single shot because show_pending_requests works out the next expiry on each run and starts
    // the timer again if a request is still open.
    notice_expiry_->setSingleShot(true);
    connect(notice_expiry_, &QTimer::timeout, this, [this] { show_pending_requests(); });
}

// Gives null for a page that has not been built, so callers do not mistake an empty placeholder
// for the real page.
QWidget* AppShell::page_widget(int page) const
{
    return page >= 0 && page < stack_->count() && built_pages_.count(page) ? stack_->widget(page) : nullptr;
}

void AppShell::ensure_page(int page)
{
    if (page < 0 || page >= kPageCount || built_pages_.count(page))
        return;
    // Marked as built before create_page runs, because creating one page can ask for another: page
    // 2 asks for page 1. A nested request for the same page then returns at once instead of
    // recursing.
    built_pages_.insert(page);
    QWidget* placeholder = stack_->widget(page);
    QWidget* widget = create_page(page);
    // Inserting before removing keeps the other indexes right. For page 3, the new widget takes 3
    // and the placeholder moves to 4; removing it brings the old page 4 back from 5 to 4.
    stack_->insertWidget(page, widget);
    stack_->removeWidget(placeholder);
    // removeWidget takes the placeholder out of the stack but does not delete it, so it must be
    // released here.
    placeholder->deleteLater();
    qInfo().noquote() << "[shell] page built lazily page=" << page;
}

QWidget* AppShell::create_wall_page()
{
    auto* container = new QWidget(stack_);
    container->setObjectName(QStringLiteral("orvanePage"));
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    device_wall_ = new DeviceWall(api_, session_, open_device_, container, media_context_);
    layout->addWidget(device_wall_);
    std::weak_ptr<bool> alive = alive_;
    // The wall asks through the shell for the hook the main window installs
    // after this constructor returns, so a wall built here reports too.
    device_wall_->set_share_activity_handler([this, alive](const core::DeviceSummary& device) {
        if (!alive.expired() && share_activity_hook_)
            share_activity_hook_(device);
    });
    device_wall_->set_open_purchase_handler([this, alive] {
        if (alive.expired())
            return;
        // purchase_page_ is null until page 1 is built, so the page is built first, then put in
        // mode 0, and shown last, already in the right state.
        ensure_page(1);
        if (purchase_page_)
            purchase_page_->set_mode(0);
        switch_to_page(1);
    });
    device_wall_->set_batch_renewal_handler([this, alive](std::vector<core::DeviceSummary> devices) {
        if (!alive.expired())
            begin_batch_renewal(devices);
    });
    device_wall_->set_shares_listener([this, alive](std::vector<core::DeviceShareSummary> shares, bool owner_list) {
        if (!alive.expired())
            apply_share_requests(shares, owner_list);
    });
    return container;
}

QWidget* AppShell::create_page(int page)
{
    std::weak_ptr<bool> alive = alive_;
    switch (page) {
    case 0: return create_wall_page();
    case 1: {
        PurchasePage* purchase = factories_.purchase(api_, session_, stack_, [this, alive] {
            if (!alive.expired())
                refresh_after_purchase();
        });
        purchase_page_ = purchase;
        return purchase;
    }
    case 2: {
        // The renewal list hands its requests to the purchase page.
        ensure_page(1);
        return factories_.renew(
            api_, session_,
            [this, alive](int vip_id, std::string android_version, std::vector<std::int64_t> device_numbers,
                          std::vector<std::string> device_names) {
                if (alive.expired())
                    return;
                // The renewal is loaded before the switch, so the purchase page appears with its
                // devices already filled in.
                if (purchase_page_) {
                    QStringList names;
                    for (const std::string& name : device_names)
                        names << QString::fromStdString(name);
                    purchase_page_->begin_renewal(vip_id, QString::fromStdString(android_version),
                                                  std::move(device_numbers), names);
                }
                switch_to_page(1);
            },
            stack_);
    }
    case 3: {
        // The disk page sits inside a host widget so that slot 3 keeps a widget of its own when
        // the page is shown in a separate window.
        auto* host = new QWidget(stack_);
        host->setObjectName(QStringLiteral("cloudDiskHost"));
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        cloud_disk_page_ = factories_.cloud_disk(api_, session_, host, 0);
        if (cloud_disk_page_)
            layout->addWidget(cloud_disk_page_);
        return host;
    }
    case 4: {
        SettingsPage* settings = factories_.settings(api_, session_, sign_out_, stack_);
        settings->set_open_purchase_handler([this, alive] {
            if (!alive.expired())
                switch_to_page(1);
        });
        settings->set_check_update_handler([this, alive] {
            if (!alive.expired())
                open_update_dialog();
        });
        settings->set_selected_devices_provider([this, alive] {
            if (alive.expired())
                return std::vector<std::string>();
            // Settings may be opened before the wall, for instance when the shell starts on page
            // 4. Building the wall here gives the provider something to ask; a wall built just now
            // adds page 0 to the stack without showing it.
            ensure_page(0);
            return device_wall_ ? device_wall_->checked_device_ids() : std::vector<std::string>();
        });
        settings->set_devices_changed_handler([this, alive] {
            if (alive.expired())
                return;
            reload_wall();
            if (purchase_page_)
                purchase_page_->reload_renewable_devices();
            // The renewal page is looked up by object name because no pointer to it is kept. If
            // page 2 has not been built, the lookup and the cast both give null and nothing is
            // reloaded.
            if (auto* renew = dynamic_cast<RenewPage*>(findChild<QWidget*>(QStringLiteral("renewPage"))))
                renew->reload();
        });
        return settings;
    }
    case 5: {
        ActivationDialog* activation = factories_.activation(api_, session_, stack_, true);
        // An activation can change the device list and the order summary, so each page that shows
        // them is refreshed, but just those already built; this handler does not create pages.
        activation->set_activated_handler([this, alive] {
            if (alive.expired())
                return;
            if (purchase_page_)
                purchase_page_->reload_renewable_devices();
            reload_wall();
            if (auto* renew = dynamic_cast<RenewPage*>(findChild<QWidget*>(QStringLiteral("renewPage"))))
                renew->reload();
            if (auto* settings = dynamic_cast<SettingsPage*>(findChild<QWidget*>(QStringLiteral("settingsPage"))))
                settings->refresh_order_summary();
        });
        return activation;
    }
    case 6:
        return factories_.shares(
            stack_, api_, session_,
            [this, alive](core::DeviceShareSummary share) {
                if (!alive.expired())
                    open_shared_device(share);
            },
            [this, alive] {
                // Notify on: a received share that changed reloads the list.
                if (!alive.expired() && device_wall_)
                    device_wall_->refresh_share_markers();
            });
    // ensure_page lets through 0 to 6 and each has its own case, so this merely keeps the result
    // non-null if kPageCount grows before a case is added.
    default: return new QWidget(stack_);
    }
}

void AppShell::reload_wall()
{
    if (device_wall_)
        device_wall_->reload_devices();
}

// Returns null when the factory gave no disk page. A window that still holds the page is reused
// and pointed at the new device; otherwise a new window is made around the same page, so there is
// one disk page in total.
QWidget* AppShell::open_cloud_disk_window(std::int64_t target_device_id)
{
    ensure_page(3);
    if (!cloud_disk_page_)
        return nullptr;
    if (cloud_disk_window_ && host_window(cloud_disk_page_) == cloud_disk_window_) {
        cloud_disk_page_->set_host(target_device_id, true);
        return cloud_disk_window_;
    }
    auto* window = new CloudDiskWindow(cloud_disk_page_, target_device_id, host_window(this));
    cloud_disk_window_ = window;
    return window;
}

void AppShell::switch_to_page(int page)
{
    if (page < 0 || page >= kPageCount)
        return;
    ensure_page(page);
    // One disk page serves both places, so its separate window is closed before the page is shown
    // in the shell.
    if (page == 3 && cloud_disk_window_)
        cloud_disk_window_->close();
    // Must run before current_page_ changes, as it compares the old page with the new one. While
    // the separate window is open the disk page is left as it is, because leaving the shell's slot
    // does not mean the user has finished with it.
    if (current_page_ == 3 && page != 3 && !cloud_disk_window_ && cloud_disk_page_)
        cloud_disk_page_->reset_on_leave();
    current_page_ = page;
    stack_->setCurrentIndex(page);
    page_title_->setText(page_title(page));
    // Pages 5 and 6 alone show the shell's title bar; for the others the text is still set but
    // stays hidden.
    title_bar_->setVisible(page == 5 || page == 6);
    status_bar_->setVisible(true);
    if (account_)
        account_->current_page = page;
    update_navigation();
}

void AppShell::update_navigation()
{
    for (const auto& [page, button] : navigation_) {
        button->setVisible(true);
        const bool active = page == current_page_;
        // The property is invalid on the first pass, so every button is styled once. After that,
        // going from page 0 to page 1 restyles two buttons and skips the rest.
        const QVariant value = button->property("active");
        if (value.isValid() && value.toBool() == active)
            continue;
        button->setProperty("active", active);
        // Qt does not re-evaluate property selectors such as [active="true"] when a property
        // changes; unpolish and polish make the new state visible.
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->updateGeometry();
        ++repolish_count_;
        if (QWidget* parent = button->parentWidget())
            parent->update();
    }
}

void AppShell::begin_batch_renewal(const std::vector<core::DeviceSummary>& devices)
{
    if (devices.empty())
        return;
    // Numbers and names are filled in step, so the same index means the same device in both. They
    // are collected before the purchase page is touched, so an invalid device leaves that page
    // unchanged.
    std::vector<std::int64_t> numbers;
    QStringList names;
    for (const core::DeviceSummary& device : devices) {
        const std::int64_t number = device_number(device.phone_id);
        if (number == 0) {
            // One bad number stops the whole renewal.
            show_app_message(this, AppMessageDanger, QStringLiteral("无法批量续费"),
                             QStringLiteral("至少一台所选设备缺少有效云机编号，请刷新设备列表后重试。"),
                             QStringLiteral("确定"));
            return;
        }
        numbers.push_back(number);
        names << QString::fromStdString(device.nick_name);
    }
    ensure_page(1);
    // The first device's plan and Android version are used for the whole batch.
    if (purchase_page_)
        purchase_page_->begin_renewal(devices.front().plan_id, QString::fromStdString(devices.front().android_version),
                                      numbers, names);
    switch_to_page(1);
}

void AppShell::refresh_after_purchase()
{
    // Each call takes a new number and the reply is compared with the latest one. After two quick
    // purchases, the reply numbered 1 is dropped even if it arrives after reply 2, so old data
    // cannot replace new.
    const std::uint64_t generation = ++refresh_generation_;
    reload_wall();
    std::weak_ptr<bool> alive = alive_;
    // One reply serves both the purchase page and the renewal list, with any error text passed
    // along. The last argument is true exactly when there is no wall, which is when reload_wall
    // above did nothing.
    api_->fetch_devices(
        session_,
        [this, alive, generation](std::vector<core::DeviceSummary> devices, std::string error) {
            if (alive.expired() || generation != refresh_generation_)
                return;
            if (purchase_page_)
                purchase_page_->set_renewable_devices(devices, QString::fromStdString(error));
            if (auto* renew = dynamic_cast<RenewPage*>(findChild<QWidget*>(QStringLiteral("renewPage"))))
                renew->set_devices(std::move(devices), QString::fromStdString(error));
        },
        device_wall_ == nullptr);
}

void AppShell::open_shared_device(const core::DeviceShareSummary& share)
{
    // There is no wall tile behind a share opened this way, so the tile pointer is null. The
    // completion is an empty lambda rather than an empty std::function, which would throw if
    // called.
    open_device(core::summary_from_share(share), QPointer<DevicePreview>(), [] {});
}

void AppShell::open_device(const core::DeviceSummary& device, QPointer<DevicePreview> tile, std::function<void()> done)
{
    if (open_device_)
        open_device_(device, core::RealtimePlan{}, std::move(tile), std::move(done));
}

void AppShell::apply_share_requests(const std::vector<core::DeviceShareSummary>& shares, bool owner_list)
{
    if (!owner_list) {
        // Each received list replaces the previous one completely, so a request missing from the
        // new list also leaves the notice. The owner's list skips this block and goes straight to
        // the hook.
        received_requests_.clear();
        for (const core::DeviceShareSummary& share : shares) {
            if (share.active && share.status == 1 && share.remaining_seconds > 0 && share.control_status == 1)
                received_requests_.push_back(share);
        }
        show_pending_requests();
    }
    if (share_list_hook_)
        share_list_hook_(shares, owner_list);
}

void AppShell::show_pending_requests()
{
    // A request can be answered for ten minutes; after that the notice
    // would only lead to a panel with nothing left to answer.
    pending_requests_.clear();
    std::optional<qint64> next_expiry;
    for (const core::DeviceShareSummary& share : received_requests_) {
        if (!control_request_open(share))
            continue;
        pending_requests_.push_back(share);
        const qint64 left = control_window_left_ms(share).value_or(0);
        next_expiry = next_expiry ? std::min(*next_expiry, left) : left;
    }
    // Fires 1 ms after the earliest expiry. With 30000 and 90000 ms left it starts at 30001; on
    // that run the first request is gone, the count falls to one and the timer is set for the
    // second. The cap is there because QTimer takes an int.
    if (next_expiry)
        notice_expiry_->start(int(std::min<qint64>(*next_expiry + 1, std::numeric_limits<int>::max())));
    else
        notice_expiry_->stop();
    share_notice_->setVisible(!pending_requests_.empty());
    if (!pending_requests_.empty()) {
        notice_title_->setText(QStringLiteral("机主申请临时控制 · %1 台待处理").arg(pending_requests_.size()));
        notice_subtitle_->setText(QString::fromStdString(pending_requests_.front().device_name) +
                                  QStringLiteral(" · 点击查看申请"));
        // The notice was created before the shell's other children and would lie beneath them
        // without this.
        share_notice_->raise();
    }
    // Needed when the notice is hidden too, since this is what gives the reserved margin back to
    // the pages.
    place_share_notice();
}

void AppShell::open_share_notice()
{
    // Checked again at the click, as a request may have expired since the notice was last drawn.
    show_pending_requests();
    if (pending_requests_.empty())
        return;
    // A copy, because building page 6 may bring in a new share list that refills
    // pending_requests_. The switch comes before page_widget, which gives null for an unbuilt
    // page.
    const core::DeviceShareSummary share = pending_requests_.front();
    switch_to_page(6);
    focus_shares_on_device(page_widget(6), share);
}

void AppShell::place_share_notice()
{
    const QSize title = notice_title_->sizeHint();
    const QSize subtitle = notice_subtitle_->sizeHint();
    // The 32 is the layout's side margins, and the 29 below is its top and bottom margins plus the
    // 5 px spacing. In a 1000 by 700 shell with labels of 200x16 and 180x15, the notice is 232 by
    // 60 at (740, 588), so it ends 28 px from the right and 52 px from the bottom.
    const int w = std::min(width() - 64, std::max(title.width(), subtitle.width()) + 32);
    const int h = title.height() + subtitle.height() + 29;
    share_notice_->setGeometry(width() - w - 28, height() - title.height() - subtitle.height() - 81, w, h);
    // The notice floats over the page column's foot, where pages keep their
    // own buttons ("确认并支付", "确认激活"): while it shows, the pages end
    // above it instead of running on beneath it.
    int reserved = 0;
    // isHidden reads the notice's own flag, so the space is reserved even while the shell itself
    // is not yet on screen, when isVisible would be false. With a 36 px status bar in the example
    // above, the margin is 76 plus kNoticeGap.
    if (!share_notice_->isHidden() && status_bar_) {
        const int column_bottom = height() - status_bar_->height();
        reserved = std::max(0, column_bottom - (share_notice_->y() - kNoticeGap));
    }
    // Setting margins triggers a new layout pass, so an unchanged value is skipped; this runs on
    // every resize.
    if (content_column_ && content_column_->contentsMargins().bottom() != reserved)
        content_column_->setContentsMargins(0, 0, 0, reserved);
}

void AppShell::apply_update_status(const core::DesktopUpdateStatus& status)
{
    update_badge_->apply_status(status);
    // isHidden is needed because a child of a hidden container is never visible: with isVisible
    // the container could not appear once hidden. A closed dialog is skipped below and gets the
    // current status from open_update_dialog.
    badge_container_->setVisible(!update_badge_->isHidden());
    if (update_dialog_ && update_dialog_->isVisible())
        update_dialog_->apply_status(status);
}

void AppShell::start_updater_handoff()
{
    if (!updater_handoff_)
        updater_handoff_ = new UpdaterHandoff(factories_.updater_handoff ? factories_.updater_handoff()
                                                                         : UpdaterHandoffSetup::defaults(),
                                              this);
    if (!update_service_) {
        qWarning().noquote() << "[update] restart requested before the update is ready";
        return;
    }
    // State 3 goes through the package check below; any other state is handed over at once.
    if (update_service_->status().state != 3) {
        updater_handoff_->start(update_service_->status(), update_dialog_, host_window(this));
        return;
    }
    // The updater installs what the disk holds: the package is read back
    // first, off this thread; a damaged one is dropped and fetched again.
    QPointer<AppShell> self(this);
    update_service_->verify_pending([self](bool matches) {
        if (!self || !self->update_service_ || !self->updater_handoff_)
            return;
        if (!matches) {
            qWarning().noquote() << "[update] restart refused: the downloaded package is no longer intact";
            return;
        }
        // The status is read again rather than captured before the check, as it may have changed
        // while the check ran.
        self->updater_handoff_->start(self->update_service_->status(), self->update_dialog_, host_window(self));
    });
}

void AppShell::open_update_dialog()
{
    if (!update_dialog_) {
        update_dialog_ = new UpdateDialog(this, [this] { start_updater_handoff(); });
    }
    // The check is requested first so that the dialog opens with whatever status it has already
    // produced; later changes arrive through apply_update_status. The dialog is created once and
    // reused.
    update_service_->check_now();
    update_dialog_->apply_status(update_service_->status());
    update_dialog_->show();
    update_dialog_->raise();
}

void AppShell::set_share_list_hook(ShareListHook hook)
{
    // Lists that arrived before this call are not replayed; the hook sees the ones that follow.
    share_list_hook_ = std::move(hook);
}

void AppShell::set_share_activity_hook(ShareActivityHook hook)
{
    // The wall's handler reads this member on each report, so a new hook takes effect at once and
    // an empty one turns reporting off.
    share_activity_hook_ = std::move(hook);
}

void AppShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place_share_notice();
}

void AppShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!update_service_started_) {
        // The flag makes the start happen once, however often the shell is hidden and shown again.
        update_service_started_ = true;
        update_service_->start();
    }
}

}  // namespace orvane::ui
