/*
 * Hosts the cloud disk page in a frameless window with its own title bar, border and shadow. The
 * page is borrowed: the constructor moves it in from its parent and an accepted close gives it
 * back. Title bar and page sit together in a canvas that scales them with the window, and the
 * border and rounded corners are recomputed from that scale. Resizes and window state changes lead
 * to sync_chrome, which derives the margins, icons and canvas size from the compact and maximized
 * states. The compact form hides the page and shrinks the window to its title bar.
 */
#include "ui/shell/cloud_disk_window.h"

#include "ui/clouddisk/cloud_disk_page.h"
#include "ui/components/design_px.h"
#include "ui/components/ease_curve.h"
#include "ui/components/line_label.h"
#include "ui/components/plates.h"
#include "ui/components/typography.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_corner_clip.h"
#include "ui/components/window_frame.h"
#include "ui/components/window_sizing.h"
#include "ui/control/system_move.h"
#include "ui/shell/cloud_window_shadow.h"

#include <QCloseEvent>
#include <QDynamicPropertyChangeEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

namespace orvane::ui {

namespace {

const QString kTitle = QStringLiteral("Tarvossa - 云盘");
// Window and content have nearly the same shape: 1320/1642 and 871/1084 are both about 0.80.
// Changing one size without the other would break that match.
const QSize kWindowDesignSize(1320, 871);
const QSize kMinimumSize(920, 640);
const QSize kContentDesignSize(1642, 1084);
const int kTitleBarHeight = 45;

// These are fragments, not whole documents: window_button_icon puts them into a 24 by 24 view box,
// so their coordinates run from 0 to 24. A stroke width given on a fragment wins over the 1.7 set
// around it.
const QByteArray kCompactIcon = "<path d='M6 12h12'/>";
const QByteArray kExpandIcon = "<rect x='6' y='7.5' width='12' height='9' rx='1.6'/>";
const QByteArray kMaximizeIcon = "<rect x='6.5' y='6.5' width='11' height='11' rx='1.6' stroke-width='1.5'/>";
const QByteArray kRestoreIcon =
    "<g stroke-width='1.5' stroke-linejoin='round'><path d='M9 9v-.9a1.6 1.6 0 0 1 1.6-1.6h5.3a1.6 1.6 0 0 1 1.6 "
    "1.6v5.3a1.6 1.6 0 0 1-1.6 1.6H15'/><rect x='6.5' y='9' width='8.5' height='8.5' rx='1.6'/></g>";
const QByteArray kCloseIcon = "<path d='M7.5 7.5l9 9M16.5 7.5l-9 9'/>";

const QByteArray kLogo =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#6b6b6b' stroke-width='1.6' "
    "stroke-linecap='round'><path d='M7.2 18.5a4.6 4.6 0 0 1-.3-9.2 6 6 0 0 1 11.4 1.8 3.7 3.7 0 0 1-.7 7.4z'/></svg>";

// Accepts a whole decimal number above zero. An empty text, "12a", "0", "-5" or a number too large
// for 64 bits gives false and leaves `value` as it was.
bool parse_positive(const std::string& text, std::int64_t* value)
{
    bool ok = false;
    const qlonglong parsed = QString::fromStdString(text).toLongLong(&ok, 10);
    if (!ok || parsed <= 0)
        return false;
    *value = parsed;
    return true;
}

QLabel* make_logo(QWidget* parent)
{
    auto* logo = new QLabel(parent);
    logo->setFixedSize(22, 22);
    logo->setAlignment(Qt::AlignCenter);
    const double ratio = logo->devicePixelRatioF();
    // Drawn in device pixels to stay sharp: at a ratio of 1.5 the pixmap is 30 pixels wide and
    // still takes up 20 logical ones.
    const int side = qRound(20 * ratio);
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label.
        QPainter painter(&pixmap);
        QSvgRenderer(kLogo).render(&painter, QRectF(0, 0, 20, 20));
    }
    logo->setPixmap(pixmap);
    return logo;
}

}  // namespace

// Prefers the phone id and falls back to the rent id: an empty phone id with rent id "42" gives
// 42. Since valid ids are above zero, 0 means the device has no usable id.
std::int64_t cloud_disk_target_id(const core::DeviceSummary& device)
{
    std::int64_t id = 0;
    if (parse_positive(device.phone_id, &id) || parse_positive(device.rent_id, &id))
        return id;
    return 0;
}

// Wraps a fragment into a complete document. The stroke is `currentColor`, so the icon has no
// fixed colour of its own.
QByteArray window_button_icon(const QByteArray& element)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='currentColor' "
           "stroke-width='1.7' stroke-linecap='round'>" +
           element + "</svg>";
}

// --- title-bar buttons -----------------------------------------------------------

CloudWindowButton::CloudWindowButton(const QByteArray& icon_element, const QString& object_name,
                                     const QString& tooltip, QWidget* parent)
    : components::Button(QString(), components::ButtonSymbol, parent), animation_(new QVariantAnimation(this))
{
    setObjectName(object_name);
    set_tip(tooltip);
    set_design_size(QSizeF(30, 24));
    set_radius(6);
    set_text_color(QColor(QStringLiteral("#9a9a9a")));
    setFocusPolicy(Qt::NoFocus);
    set_icon_element(icon_element);

    animation_->setDuration(160);
    animation_->setEasingCurve(components::ease_curve());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        // Runs from 154, the resting #9a9a9a, down to 17, the #111111 of the bar: halfway the grey
        // is 86. The resting colour set above has to match the value at 0, or the first hover
        // would start with a jump.
        const int grey = qRound(154 - 137 * progress_);
        set_text_color(QColor(grey, grey, grey));
        update();
    });
}

// sync_chrome calls this on each resize, so an unchanged icon returns early and isn't set again.
void CloudWindowButton::set_icon_element(const QByteArray& element)
{
    const QByteArray svg = window_button_icon(element);
    if (svg == icon_document_)
        return;
    icon_document_ = svg;
    set_icon(svg, QSizeF(14, 14));
}

// The button has no text, so the tooltip also serves as its accessible name.
void CloudWindowButton::set_tip(const QString& tooltip)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void CloudWindowButton::animate_to(double end)
{
    // From wherever the last run got to, so leaving early never jumps. A
    // stopped animation recomputes its value (and says so) when its ends
    // change: that value is not the hover's.
    animation_->stop();
    {
        const QSignalBlocker quiet(animation_);
        animation_->setStartValue(progress_);
        animation_->setEndValue(end);
    }
    animation_->start();
}

void CloudWindowButton::enterEvent(QEvent* event)
{
    components::Button::enterEvent(event);
    animate_to(1.0);
}

void CloudWindowButton::leaveEvent(QEvent* event)
{
    components::Button::leaveEvent(event);
    animate_to(0.0);
}

void CloudWindowButton::paintEvent(QPaintEvent* event)
{
    components::Button::paintEvent(event);
    if (progress_ <= 0)
        return;
    using components::scale_design_px;
    // The bar grows from the middle: at a progress of 0.5 it is 8 design pixels wide and still
    // centred. It is painted after the base class so that it lies on top of the button.
    const double bar_width = scale_design_px(16) * progress_;
    const double radius = scale_design_px(1);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x11, 0x11, 0x11));
    painter.drawRoundedRect(QRectF((width() - bar_width) / 2, height() - scale_design_px(3), bar_width,
                                   scale_design_px(2)),
                            radius, radius);
}

// --- frame -----------------------------------------------------------------------

void CloudWindowBorder::paintEvent(QPaintEvent*)
{
    // Reads the scale from the window's property, so the border needs a repaint whenever that
    // property changes; sync_frame asks for it.
    const double scale = window()->property("windowContentScale").toDouble();
    QPainter painter(this);
    // One pixel times the content scale.
    components::stroke_rounded_rect_scaled(painter, rect(), components::scale_design_px(10) * scale,
                                           QColor(QStringLiteral("#e8e8e8")), scale / components::kDesignScale);
}

// --- window ----------------------------------------------------------------------

CloudDiskWindow::CloudDiskWindow(CloudDiskPage* page, std::int64_t target_device_id, QWidget* parent)
    : QMainWindow(parent), page_(page), home_(page ? page->parentWidget() : nullptr)
{
    setObjectName(QStringLiteral("cloudDiskWindow"));
    setStyleSheet(QStringLiteral("#cloudDiskWindow { background:white; }"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A window of its own even with a parent, which only owns it.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    set_window_background(this, Qt::white);
    setWindowTitle(kTitle);
    setMinimumSize(kMinimumSize);
    // Leaves one pixel around the canvas for the border; sync_chrome takes it away while the
    // window is maximized.
    setContentsMargins(1, 1, 1, 1);

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("cloudDiskWindowContent"));
    content_->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    title_bar_ = new QWidget(content_);
    title_bar_->setObjectName(QStringLiteral("cloudDiskWindowTitleBar"));
    title_bar_->setAttribute(Qt::WA_StyledBackground);
    title_bar_->setFixedHeight(kTitleBarHeight);
    title_bar_->setStyleSheet(
        QStringLiteral("#cloudDiskWindowTitleBar { background:white; border-bottom:1px solid #e8e8e8; }"));
    auto* row = new QHBoxLayout(title_bar_);
    row->setContentsMargins(16, 0, 5, 0);
    row->setSpacing(11);
    row->addWidget(make_logo(title_bar_));
    auto* title = new components::LineLabel(kTitle, title_bar_);
    title->setObjectName(QStringLiteral("cloudDiskWindowTitle"));
    title->setStyleSheet(QStringLiteral("color:#111; %1").arg(components::ui_font_css(title, 11.5, 50)));
    row->addWidget(title);
    row->addStretch(1);
    compact_button_ = new CloudWindowButton(kCompactIcon, QStringLiteral("cloudDiskWindowMinimize"),
                                            QStringLiteral("最小化"), title_bar_);
    maximize_button_ = new CloudWindowButton(kMaximizeIcon, QStringLiteral("cloudDiskWindowMaximize"),
                                             QStringLiteral("最大化"), title_bar_);
    auto* close_button = new CloudWindowButton(kCloseIcon, QStringLiteral("cloudDiskWindowClose"),
                                               QStringLiteral("关闭"), title_bar_);
    row->addWidget(compact_button_);
    row->addWidget(maximize_button_);
    row->addWidget(close_button);
    // Lets eventFilter turn a press on the title bar into a window move.
    title_bar_->installEventFilter(this);
    connect(compact_button_, &QAbstractButton::clicked, this, [this] { toggle_compact(); });
    connect(maximize_button_, &QAbstractButton::clicked, this, [this] { toggle_maximized(); });
    connect(close_button, &QAbstractButton::clicked, this, &QWidget::close);

    column->addWidget(title_bar_);
    if (page) {
        // Moves the page out of its old parent. That parent was stored in `home_` by the
        // initialiser list, before this line, and it is where return_page puts the page back.
        page->setParent(content_);
        page->set_host(target_device_id, true);
        column->addWidget(page, 1);
    }

    canvas_ = new WindowCanvas(content_, kContentDesignSize, this);
    canvas_->setObjectName(QStringLiteral("cloudDiskScaledView"));
    setCentralWidget(canvas_);
    setProperty("windowDesignSize", kWindowDesignSize);

    border_ = new CloudWindowBorder(this);
    border_->setObjectName(QStringLiteral("cloudDiskWindowBorder"));
    // The border covers the whole window, so without this it would take the mouse events meant for
    // the content below.
    border_->setAttribute(Qt::WA_TransparentForMouseEvents);

    fit_window_to_screen(this, kWindowDesignSize, kMinimumSize);
    // On a screen change the window is fitted again to the size it has now, not to the first one.
    // A compact window needs a minimum of zero, as the normal 640 would stretch it back to full
    // height.
    install_screen_watcher(this, [this] {
        fit_window_to_screen(this, design_extent(this), compact_ ? QSize(0, 0) : kMinimumSize);
    });

    // Centres the window on its parent, or on the free area of the primary screen without one. If
    // there is no screen either, the rectangle is invalid and the window stays where the system
    // puts it.
    const QRect around = parent ? parent->frameGeometry()
                                : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                    : QRect());
    if (around.isValid())
        move(around.center() - QPoint(width() / 2, height() / 2));

    sync_chrome();
    shadow_ = new CloudWindowShadow(this);
}

CloudDiskWindow::~CloudDiskWindow() = default;

// The horizontal factor between design size and shown size, read from the canvas at the moment of
// the call. It changes with the window, so it should not be kept.
double CloudDiskWindow::canvas_scale() const
{
    return canvas_->transform().m11();
}

// Brings everything that depends on the compact and maximized states in line with them. It can run
// many times for one change, so each step must give the same result when repeated.
void CloudDiskWindow::sync_chrome()
{
    // A compact window shows just the title bar, so the canvas has to scale 1642 by 45 and not the
    // full content height.
    canvas_->set_content_design_size(compact_ ? QSize(kContentDesignSize.width(), kTitleBarHeight) : kContentDesignSize);
    const bool maximized = isMaximized();
    const int margin = maximized ? 0 : 1;
    setContentsMargins(margin, margin, margin, margin);
    sync_frame();
    compact_button_->set_icon_element(compact_ ? kExpandIcon : kCompactIcon);
    compact_button_->setAccessibleName(compact_button_->toolTip());
    maximize_button_->set_tip(maximized ? QStringLiteral("还原") : QStringLiteral("最大化"));
    maximize_button_->set_icon_element(maximized ? kRestoreIcon : kMaximizeIcon);
}

// Separate from sync_chrome because a new canvas scale alone also changes the corner radius. A
// maximized window gets square corners and no border.
void CloudDiskWindow::sync_frame()
{
    const bool maximized = isMaximized();
    set_corner_clip(this, maximized ? 0.0 : components::scale_design_px(10) * canvas_scale(), false, 0);
    border_->setGeometry(rect());
    border_->setVisible(!maximized);
    // Kept above the canvas, which would otherwise cover the line.
    border_->raise();
    border_->update();
}

// `border_` is tested because the canvas is created before the border, and a scale change could
// arrive in between.
bool CloudDiskWindow::event(QEvent* event)
{
    // The canvas settles its scale after the window's own resize (on the
    // first show, for one): the rounded frame follows it.
    if (event->type() == QEvent::DynamicPropertyChange && border_ &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "windowContentScale")
        sync_frame();
    return QMainWindow::event(event);
}

// Switches between the full window and its title bar alone. The way in stores the size and the
// maximized state, and the way out restores them, so the two branches must stay in step.
void CloudDiskWindow::toggle_compact()
{
    if (compact_) {
        // Cleared before the window is resized, because the resize runs sync_chrome, which reads
        // this flag.
        compact_ = false;
        // The canvas must want the full design again before the window is
        // fitted, or the fit would keep the title bar's shape.
        canvas_->set_content_design_size(kContentDesignSize);
        setProperty("windowDesignSize", kWindowDesignSize);
        title_bar_->setFixedHeight(kTitleBarHeight);
        if (page_)
            page_->show();
        // The saved size is a design size, so it is fitted again to the screen the window is on
        // now.
        fit_window_to_screen(this, saved_size_, kMinimumSize);
        if (was_maximized_)
            showMaximized();
    } else {
        was_maximized_ = isMaximized();
        // Back to normal first, so that the size saved below is the normal one and not that of the
        // maximized window.
        if (was_maximized_)
            showNormal();
        saved_size_ = design_extent(this);
        compact_ = true;
        if (page_)
            page_->hide();
        // Drops the 640 minimum height, which would stop the window from shrinking to its title
        // bar.
        setMinimumSize(0, 0);
        // The title bar's height as shown: at a scale of 0.8 it is 36 pixels. The 2 added below
        // makes room for the one-pixel margins at top and bottom, so the window becomes 38 high.
        const int h = qRound(kTitleBarHeight * canvas_scale());
        setProperty("windowDesignSize", QSize(width(), h + 2));
        title_bar_->setFixedHeight(kTitleBarHeight);
        resize(width(), h + 2);
    }
    compact_button_->set_tip(compact_ ? QStringLiteral("还原") : QStringLiteral("最小化"));
    sync_chrome();
}

void CloudDiskWindow::toggle_maximized()
{
    // Leaves the compact form first, so the page is visible and the minimum size is back before
    // the window state changes.
    if (compact_)
        toggle_compact();
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    sync_chrome();
}

// Handles left presses that reach the title bar itself; the buttons take their own. The press is
// consumed even when no move starts, as with a maximized window.
bool CloudDiskWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == title_bar_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The system carries out the move and needs a native window for it, so nothing starts
        // before one exists.
        if (!isMaximized() && windowHandle())
            start_system_move(windowHandle());
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// The frame code sees each native message first. If it handles one, `result` carries its answer
// and Qt must not process the message again.
bool CloudDiskWindow::nativeEvent(const QByteArray& event_type, void* message, long* result)
{
    if (handle_frame_native_event(this, event_type, message, result))
        return true;
    return QMainWindow::nativeEvent(event_type, message, result);
}

// Catches state changes that don't come from the window's own buttons, such as a maximize by the
// system, so the icon and margins follow those too.
void CloudDiskWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        sync_chrome();
}

void CloudDiskWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    sync_chrome();
}

// The window deletes itself after closing, and its children with it, so the page has to leave
// before that happens. A close that was refused keeps the page inside.
void CloudDiskWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        return_page();
}

void CloudDiskWindow::return_page()
{
    // Nothing moves unless the page is still ours and its home still exists;
    // a page left inside goes with the window.
    if (!page_ || !home_ || page_->parentWidget() != content_)
        return;
    CloudDiskPage* page = page_;
    // Undoes the constructor's set_host call before the page goes home.
    page->set_host(0, false);
    page->setParent(home_);
    // A home without a layout still gets the page back as a child, but nothing places it there.
    if (QLayout* layout = home_->layout())
        layout->addWidget(page);
    // Changing a widget's parent hides it, and the compact form may have hidden it already, so it
    // has to be shown again.
    page->show();
}

}  // namespace orvane::ui
