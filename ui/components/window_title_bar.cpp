/*
 * Builds and runs the title bar of a frameless window. The bar lays out logo, title and a controls
 * strip; the strip places cells that paint their own glyphs, and each cell animates one hover
 * value from which its colour and bar are drawn. Clicks come back to the bar, which closes or
 * minimises the surrounding host window and leaves maximising to the callback it was given. The
 * maximise cell's look follows the host's window state through an event filter, so it is right
 * however the state changed.
 */
#include "ui/components/window_title_bar.h"

#include "app/application/host_window.h"
#include "ui/components/design_px.h"
#include "ui/components/ease_curve.h"
#include "ui/components/kit_resources.h"
#include "ui/components/typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

namespace orvane::ui {

namespace {

using components::kWeightSemiBold;
using components::scale_design_px;

constexpr int kBarHeight = 53;
constexpr double kCellScale = 1.32;

// A design length at `scale`, floored to the 1/64 px grid.
double scaled(double scale, double length)
{
    // Rounds down, so a scaled length never exceeds its exact value: 30 at scale 1.32 is 39.6,
    // times 64 is 2534.4, floored to 2534, giving 39.59375.
    return std::floor(scale * length * 64) / 64;
}

QString cell_tip(int kind)
{
    switch (kind) {
    case WindowTitleCell::Minimize: return QStringLiteral("最小化");
    case WindowTitleCell::Maximize: return QStringLiteral("最大化");
    case WindowTitleCell::Close: return QStringLiteral("关闭");
    case WindowTitleCell::Pin: return QStringLiteral("置顶");
    }
    return QString();
}

// Draws two overlapping squares around the origin. The back one is an open path holding just the
// part that shows past the front one, since nothing is filled and a full outline would run through
// the front square.
void draw_restore_glyph(QPainter& painter)
{
    QPainterPath back;
    back.moveTo(-2.5, -2.5);
    back.lineTo(-2.5, -2.9);
    // Negative sweeps turn clockwise. Each arc starts exactly where the preceding line ended, here
    // at (-2.5, -2.9), the left middle of its rectangle; otherwise arcTo would add a connecting
    // line.
    back.arcTo(QRectF(-2.5, -4.5, 3.2, 3.2), 180, -90);
    back.lineTo(2.9, -4.5);
    back.arcTo(QRectF(1.3, -4.5, 3.2, 3.2), 90, -90);
    back.lineTo(4.5, 0.9);
    back.arcTo(QRectF(1.3, -0.7, 3.2, 3.2), 0, -90);
    back.lineTo(2.5, 2.5);
    painter.drawPath(back);
    painter.drawRoundedRect(QRectF(-4.5, -2.5, 7, 7), 1.6, 1.6);
}

void draw_pin_glyph(QPainter& painter)
{
    painter.drawLine(QPointF(-4.4, -6), QPointF(4.4, -6));
    QPainterPath body;
    body.moveTo(-2.6, -6);
    body.lineTo(-2.6, -2.8);
    body.lineTo(-4.2, -1.2);
    body.lineTo(-4.2, 0.2);
    body.lineTo(4.2, 0.2);
    body.lineTo(4.2, -1.2);
    body.lineTo(2.6, -2.8);
    body.lineTo(2.6, -6);
    painter.drawPath(body);
    painter.drawLine(QPointF(0, 0.2), QPointF(0, 5.6));
}

}  // namespace

// --- WindowTitleCell ------------------------------------------------------------

WindowTitleCell::WindowTitleCell(int kind, QWidget* parent, int height, double scale)
    : QToolButton(parent), kind_(kind), scale_(scale)
{
    setObjectName(QStringLiteral("windowTitleCell"));
    // The widget needs whole pixels while painting keeps the fraction: at scale 1.32 the cell is
    // 40 px wide, and its paint rectangle 39.59375.
    const double width = scaled(scale, 30);
    setFixedSize(int(std::ceil(width)), height);
    paint_rect_ = QRectF(0, 0, width, height);
    setToolTip(cell_tip(kind));
    setAccessibleName(cell_tip(kind));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void WindowTitleCell::set_paint_rect(const QRectF& rect)
{
    paint_rect_ = rect;
    update();
}

// Runs the hover value towards `target`, 0 or 1, from wherever it stands. Leaving halfway through
// the fade-in therefore starts back from the middle, without a jump, and the way back still takes
// the full 160 ms.
void WindowTitleCell::animate_hover(double target)
{
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(160);
        animation_->setEasingCurve(components::ease_curve());
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            hover_ = value.toDouble();
            update();
        });
    }
    animation_->stop();
    animation_->setStartValue(hover_);
    animation_->setEndValue(target);
    animation_->start();
}

void WindowTitleCell::enterEvent(QEvent* event)
{
    animate_hover(1.0);
    QToolButton::enterEvent(event);
}

void WindowTitleCell::leaveEvent(QEvent* event)
{
    animate_hover(0.0);
    QToolButton::leaveEvent(event);
}

void WindowTitleCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A checked cell paints as fully hovered, whatever the animation's value.
    const double a = isChecked() ? 1.0 : hover_;
    const QPointF c = paint_rect_.center();

    // The width alone follows the hover value, and the bar stays centred under the glyph. It is
    // drawn before the painter is moved and scaled below, so its lengths are in widget pixels.
    const double bar_width = scaled(scale_, 16) * a;
    if (bar_width > 0) {
        const double bar_height = scaled(scale_, 2);
        const double bottom = paint_rect_.bottom() - scaled(scale_, 7);
        const double radius = scaled(scale_, 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor("#111111"));
        painter.drawRoundedRect(QRectF(c.x() - bar_width / 2, bottom - bar_height, bar_width, bar_height), radius,
                                radius);
    }

    // Blends from 0x9a (154) at rest down to 0x11 (17) at full hover; halfway, 154 - 68.5 = 85.5
    // rounds to 86.
    const int grey = qRound(0x9a + (0x11 - 0x9a) * a);
    painter.setPen(QPen(QColor(grey, grey, grey), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.translate(c);
    // Glyphs are drawn in an 18-unit box centred on the origin. At scale 1.32 the box becomes
    // 23.75 px, a factor of about 1.319, which widens the 1.3 pen as well.
    const double glyph_scale = scaled(scale_, 18) / 18;
    painter.scale(glyph_scale, glyph_scale);
    switch (kind_) {
    case Minimize:
        painter.drawLine(QPointF(-4.5, 0), QPointF(4.5, 0));
        break;
    case Maximize:
        if (property("windowTitleMaximized").toBool())
            draw_restore_glyph(painter);
        else
            painter.drawRoundedRect(QRectF(-4.5, -4.5, 9, 9), 2, 2);
        break;
    case Close:
        painter.drawLine(QPointF(-4.2, -4.2), QPointF(4.2, 4.2));
        painter.drawLine(QPointF(4.2, -4.2), QPointF(-4.2, 4.2));
        break;
    case Pin:
        draw_pin_glyph(painter);
        break;
    default:
        break;
    }
}

WindowTitleCell* create_title_cell(int kind, QWidget* parent, int height, double scale)
{
    return new WindowTitleCell(kind, parent, height, scale);
}

// Switches glyph, tooltip and accessible name together. The glyph hangs on a dynamic property that
// paintEvent reads, and setting it doesn't repaint by itself, hence the update. A null cell is
// accepted, as dialog-style controls have no maximise cell.
void set_maximize_cell_state(WindowTitleCell* cell, bool maximized)
{
    if (!cell)
        return;
    const QString text = maximized ? QStringLiteral("还原") : QStringLiteral("最大化");
    cell->setProperty("windowTitleMaximized", maximized);
    cell->setToolTip(text);
    cell->setAccessibleName(text);
    cell->update();
}

// --- WindowTitleControls ----------------------------------------------------------

WindowTitleControls::WindowTitleControls(bool full, QWidget* parent) : QWidget(parent)
{
    const double w = scale_design_px(30);
    const double g = scale_design_px(16);
    // The bar's layout already leaves a 16 px right margin, so the strip adds just what the scaled
    // 12 px inset has beyond that.
    const double o = scale_design_px(12) - 16;
    // Gaps between cells: the full style has three cells and two gaps, the dialog style one cell
    // and none.
    const int n = full ? 2 : 0;
    setFixedSize(int(std::ceil(g * n + w * (n + 1) + o)), kBarHeight);

    if (full) {
        minimize_ = create_title_cell(WindowTitleCell::Minimize, this, kBarHeight, kCellScale);
        maximize_ = create_title_cell(WindowTitleCell::Maximize, this, kBarHeight, kCellScale);
    }
    close_ = create_title_cell(WindowTitleCell::Close, this, kBarHeight, kCellScale);

    const double x = width() - o;
    const double h = scale_design_px(40) - scale_design_px(1);
    // Ordered from the right edge inwards, so the index counts the cell-and-gap steps to the left.
    // Close comes first and keeps its place when the other two are null.
    WindowTitleCell* from_right[] = {close_, maximize_, minimize_};
    for (int i = 0; i < 3; ++i) {
        WindowTitleCell* cell = from_right[i];
        if (!cell)
            continue;
        const QRectF r(x - w - (g + w) * i, 0, w, h);
        // Cells sit at fractional positions but widgets can't. The widget takes the enclosing
        // whole-pixel rectangle, and the remainder goes into the paint rectangle: a cell due at x
        // = 10.4 gets a widget at 10 that paints from 0.4.
        const QRect aligned = r.toAlignedRect();
        cell->setFixedSize(aligned.size());
        cell->move(aligned.topLeft());
        cell->set_paint_rect(r.translated(-aligned.topLeft()));
    }
}

// --- WindowTitleBar ----------------------------------------------------------------

WindowTitleBar::WindowTitleBar(const QString& title, std::function<void()> maximize_toggle, QWidget* parent,
                               bool full)
    : QWidget(parent), toggle_(std::move(maximize_toggle)), full_(full)
{
    components::register_kit_resources();
    setObjectName(QStringLiteral("windowTitleBar"));
    // A QWidget subclass doesn't paint a style sheet background or border without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    if (full) {
        QFont f = font();
        f.setFamily(QStringLiteral("Orvane UI"));
        f.setHintingPreference(QFont::PreferNoHinting);
        setFont(f);
    }
    setFixedHeight(kBarHeight);
    const QString text_font = full ? components::ui_font_css(this, 12.5, kWeightSemiBold)
                                   : QStringLiteral("font-size:15px;") + components::ui_font_weight_css(kWeightSemiBold);
    setStyleSheet(QStringLiteral("#windowTitleBar { background: #fafafa; border-bottom: 1px solid #e8e8e8; }"
                                 "#windowTitleText { color: #111111; %1 }")
                      .arg(text_font));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 0, 16, 0);
    layout->setSpacing(11);
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("windowTitleLogo"));
    logo->setFixedSize(22, 22);
    logo->setScaledContents(true);
    logo->setPixmap(QPixmap(QStringLiteral(":/images/logo.png")));
    layout->addWidget(logo);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("windowTitleText"));
    // Titles carry names from the service: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(title);
    if (full)
        label->setFont(font());
    title_ = label;
    layout->addWidget(label);
    layout->addStretch();
    controls_ = new WindowTitleControls(full, this);
    layout->addWidget(controls_);

    // The minimise and maximise cells exist in the full style alone; a dialog bar has null
    // pointers there, so these connections must stay inside this branch.
    if (full) {
        QWidget* host = host_window(this);
        if (host) {
            watched_window_ = host;
            // State changes are delivered to the host, not to the bar, so the bar has to listen in
            // on them.
            host->installEventFilter(this);
        }
        // The host may already be maximised when the bar is made, and no state change would
        // announce that.
        set_maximize_cell_state(controls_->maximize_cell(), host && host->isMaximized());
        connect(controls_->minimize_cell(), &QToolButton::clicked, this, [this] {
            if (QWidget* w = shown_window())
                w->showMinimized();
        });
        connect(controls_->maximize_cell(), &QToolButton::clicked, this, [this] {
            if (toggle_)
                toggle_();
        });
    }
    connect(controls_->close_cell(), &QToolButton::clicked, this, [this] {
        if (QWidget* w = shown_window())
            w->close();
    });
}

QWidget* WindowTitleBar::shown_window() const
{
    // Inside a window canvas the bar's own window is only the canvas
    // content; the native window around it is the one to act on.
    QWidget* host = host_window(const_cast<WindowTitleBar*>(this));
    return host ? host : window();
}

// Watches without consuming: the event goes on to the host in every case. The host is looked up
// afresh, so an event from a window that is no longer the bar's host changes nothing.
bool WindowTitleBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && full_) {
        QWidget* host = host_window(this);
        if (host && watched == host)
            set_maximize_cell_state(controls_->maximize_cell(), host->isMaximized());
    }
    return QWidget::eventFilter(watched, event);
}

// Hands the drag to the window system, which needs a native window handle. A maximised host isn't
// moved, yet the left press is still accepted and so doesn't travel on to the parent.
void WindowTitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWidget* host = host_window(this);
    if (host && !host->isMaximized() && host->windowHandle()) {
        move_requested_ = true;
        move_accepted_ = host->windowHandle()->startSystemMove();
    }
    event->accept();
}

// Doesn't fall back on QWidget, whose default treats a double click as another press and would
// start a move here. Without a toggle, or with another button, the event is passed up to the
// parent.
void WindowTitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && toggle_) {
        toggle_();
        event->accept();
        return;
    }
    event->ignore();
}

WindowTitleBar* create_title_bar(const QString& title, std::function<void()> maximize_toggle, QWidget* parent,
                                 bool full)
{
    return new WindowTitleBar(title, std::move(maximize_toggle), parent, full);
}

}  // namespace orvane::ui
