/*
 * Paints three sidebar and toolbar buttons. The refresh button only configures the kit button with
 * an icon and leaves painting to it; the other two replace the tool button's painting entirely,
 * reading the checked, hover, focus or pressed state afresh on each paint. Their SVG renderers are
 * function-local statics, parsed on first use and shared by all instances, so per-button changes
 * must not be made on them.
 */
#include "ui/wall/home_buttons.h"

#include "ui/wall/wall_paint.h"

#include <QPainter>
#include <QSvgRenderer>

namespace orvane::ui {

namespace {

const QColor kInk(0x11, 0x11, 0x11);

QByteArray refresh_icon_svg()
{
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                      "stroke=\"currentColor\" stroke-width=\"1.6\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
                      "<path d=\"M19.4 12A7.4 7.4 0 1 1 17.2 6.7\"/><path d=\"M19.6 4.4v4.4h-4.4\"/></svg>");
}

// Made on the first paint of any passthrough button, shared by all.
QSvgRenderer& hand_renderer()
{
    // The view box is 20 units wide and is drawn into a 24 * k square, so at height 36 the 1.2
    // stroke comes out 1.44 px wide.
    static QSvgRenderer hand(QByteArray(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='1.9 3.75 20 20' fill='none' stroke='#111111' "
        "stroke-width='1.2' stroke-linecap='round' stroke-linejoin='round'>"
        "<path d='M9.5 11.5V8.5a2 2 0 0 1 4 0V11.5a4.5 4.5 0 0 1 4.5 4.5v.5a4.5 4.5 0 0 1-4.5 4.5h-2.6"
        "a4 4 0 0 1-3.2-1.6l-2.2-2.8a1.8 1.8 0 0 1 2.7-2.4l1.3 1.1Z'/></svg>"));
    return hand;
}

// The chevron of the sidebar toggle: pointing right (checked: the sidebar
// comes back) or left, dark under the pointer.
QSvgRenderer& chevron_renderer(bool checked, bool hovered)
{
    static QSvgRenderer renderers[4];
    static bool loaded[4] = {};
    // One slot per look: checked adds 2 and hovered adds 1, so a checked button under the pointer
    // uses slot 3. Each slot is parsed once, when first needed.
    const int index = (checked ? 2 : 0) + (hovered ? 1 : 0);
    if (!loaded[index]) {
        loaded[index] = true;
        // The UTF-8 bytes matter: load() takes a QByteArray as SVG contents but a QString as a
        // file name.
        renderers[index].load(
            QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                           "stroke='%1' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>"
                           "<path d='%2'/></svg>")
                .arg(hovered ? QStringLiteral("#111") : QStringLiteral("#9a9a9a"),
                     checked ? QStringLiteral("M9.4 5.4 16 12l-6.6 6.6") : QStringLiteral("M14.6 5.4 8 12l6.6 6.6"))
                .toUtf8());
    }
    return renderers[index];
}

}  // namespace

HomeRefreshButton::HomeRefreshButton(QWidget* parent) : components::Button(QString(), components::ButtonOutline, parent)
{
    const QString tip = QStringLiteral("刷新设备状态");
    setToolTip(tip);
    setAccessibleName(tip);
    set_icon(refresh_icon_svg(), QSizeF(18, 18));
}

HomeRefreshButton::~HomeRefreshButton() = default;

HomePassthroughButton::HomePassthroughButton(QWidget* parent) : QToolButton(parent)
{
    // Makes Qt repaint on entering and leaving, which the underMouse() test in paintEvent relies
    // on. Checkability is left to the owner; until it is turned on, isChecked() stays false and no
    // bar appears.
    setAttribute(Qt::WA_Hover, true);
}

HomePassthroughButton::~HomePassthroughButton() = default;

void HomePassthroughButton::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    const double k = height() / 36.0;
    const bool checked = isChecked();
    const bool hovered = underMouse();
    // Checked wins over hover for the fill. The border stays dark when checked, hovered or
    // focused, and turns grey only when none of these holds, so focus alone shows as a dark border
    // on white.
    QColor pen = kInk;
    QColor fill = Qt::white;
    if (checked)
        fill = QColor(0xf1, 0xf2, 0xf4);
    else if (hovered)
        fill = QColor(0xfa, 0xfa, 0xfa);
    else if (!hasFocus())
        pen = QColor(0xe3, 0xe5, 0xe8);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(pen, 1));
    painter.setBrush(fill);
    // The 1 px pen is centred on the path, so the half-pixel inset keeps the whole border inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10 * k, 10 * k);

    const double icon = 24 * k;
    render_svg(painter, hand_renderer(), QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon));
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kInk);
        // At height 36 the bar is 14 x 2 with its top at 30, 4 px above the bottom edge; at height
        // 54, k is 1.5 and it is 21 x 3.
        painter.drawRoundedRect(QRectF((width() - 14 * k) / 2, height() - 6 * k, 14 * k, 2 * k), k, k);
    }
}

HomeSidebarToggle::HomeSidebarToggle(QWidget* parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("deviceSidebarToggle"));
    setAttribute(Qt::WA_Hover, true);
    setCheckable(true);
    setChecked(false);
    setFixedSize(18, 61);
    setCursor(Qt::PointingHandCursor);
    const QString tip = QStringLiteral("收起设备列表");
    setToolTip(tip);
    setAccessibleName(tip);
}

HomeSidebarToggle::~HomeSidebarToggle() = default;

void HomeSidebarToggle::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    const bool hovered = underMouse();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (isDown()) {
        // Scales about the centre; without the two translations the pressed tab would shrink
        // towards its top left corner. The plate and chevron drawn below both shrink.
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(0.94, 0.94);
        painter.translate(-centre);
    }
    painter.setPen(QPen(hovered ? kInk : QColor(0xdc, 0xdc, 0xdc), 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    render_svg(painter, chevron_renderer(isChecked(), hovered),
               QRectF((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16));
}

}  // namespace orvane::ui
