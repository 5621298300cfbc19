/*
 * Holds the state of a push button and a tool button whose drawing is left to paint_button, and
 * the effect that fades a primary button. Setters write into a ButtonLook and ask for a repaint,
 * adding updateGeometry where the size hint depends on the value. Hover, enabled state and accent
 * meet in refresh_primary_effect, so code that changes one of them must call it. Fractional
 * placement splits a rectangle into integer widget geometry and a paint rectangle inside it, which
 * is used until set_design_size clears it.
 */
#include "ui/components/button.h"

#include "ui/components/design_px.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/effect_clip.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QtWidgets/private/qpixmapfilter_p.h>

#include <QEvent>
#include <QPainter>

namespace orvane::ui::components {

namespace {

// boundingRectFor and draw both take the blur and drop from these helpers, so the reserved area
// matches the shadow that is drawn.
double shadow_blur()
{
    return scale_design_px(12);
}

double shadow_drop()
{
    return scale_design_px(4);
}

void set_up_button(QAbstractButton& button)
{
    button.setCursor(Qt::PointingHandCursor);
    button.setFocusPolicy(Qt::StrongFocus);
    button.setAttribute(Qt::WA_Hover);
}

}  // namespace

QRectF place_fractional(QWidget& widget, const QRectF& rect)
{
    // toAlignedRect rounds outwards so that the fractional rectangle fits inside. A 20.5 x 10
    // rectangle at (10.3, 5.6) gives the widget 21 x 11 at (10, 5), and the returned rectangle
    // starts at (0.3, 0.6).
    const QRect integer = rect.toAlignedRect();
    widget.setGeometry(integer);
    return rect.translated(-QPointF(integer.topLeft()));
}

QSize design_size_px(const QSizeF& size)
{
    return QSize(qRound(scale_design_px(size.width())), qRound(scale_design_px(size.height())));
}

// --- PrimaryOpacityEffect ----------------------------------------------------

PrimaryOpacityEffect::PrimaryOpacityEffect(QObject* parent) : OpacityEffect(parent) {}

PrimaryOpacityEffect::~PrimaryOpacityEffect() = default;

void PrimaryOpacityEffect::set_shadow(bool on)
{
    if (on == shadow_)
        return;
    shadow_ = on;
    // Qt caches the effect's bounding rectangle, so it must be told when boundingRectFor starts to
    // answer differently. Otherwise the shadow would be cut off at the old area.
    updateBoundingRect();
    update();
}

QRectF PrimaryOpacityEffect::boundingRectFor(const QRectF& rect) const
{
    if (!shadow_)
        return rect;
    const double blur = shadow_blur();
    // With blur b and drop d, the area grows by b on the left and right, by b - d above and by b +
    // d below. United with the button's own rectangle, it still covers the button itself.
    return rect.united(rect.translated(0, shadow_drop()).adjusted(-blur, -blur, blur, blur));
}

void PrimaryOpacityEffect::draw(QPainter* painter)
{
    if (!shadow_) {
        OpacityEffect::draw(painter);
        return;
    }
    if (!painter)
        return;
    const EffectClipScope clip(*painter, *this, boundingRect());
    if (clip.empty())
        return;
    if (painter_scales(*painter)) {
        // Qt's device-pixel picture of the button is wrong under a scaling
        // painter: the shadow comes from a picture in the button's pixels,
        // the button is drawn straight through the painter.
        painter->save();
        // Multiplying keeps an opacity already set on the painter: 0.5 outside and 0.88 here give
        // 0.44.
        painter->setOpacity(painter->opacity() * opacity());
        QPoint position;
        // Padding to the bounding rectangle leaves transparent room around the button for the
        // shadow.
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &position, PadToEffectiveBoundingRect);
        draw_drop_shadow(*painter, position, source, QColor(178, 70, 62, 71), shadow_blur(), QPointF(0, shadow_drop()));
        if (QWidget* button = effect_source_widget(*this))
            draw_source_widget(*button, *painter);
        else
            drawSource(painter);
        painter->restore();
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, PadToEffectiveBoundingRect);
    if (pixmap.isNull())
        return;
    QPixmapDropShadowFilter filter;
    filter.setColor(QColor(178, 70, 62, 71));
    filter.setBlurRadius(shadow_blur());
    filter.setOffset(0, shadow_drop());
    painter->save();
    // The picture and its offset are in device pixels, so the painter's transform must be reset or
    // it would apply twice. restore() brings it back.
    painter->setWorldTransform(QTransform());
    painter->setOpacity(opacity());
    // The filter paints the shadow and then the picture itself, so this path needs no drawSource
    // call.
    filter.draw(painter, offset, pixmap);
    painter->restore();
}

// --- Button ------------------------------------------------------------------

Button::Button(const QString& text, int kind, QWidget* parent) : QPushButton(text, parent)
{
    // look_ must be filled before apply_font, which derives the font from it.
    look_.kind = kind;
    look_.weight = kind == ButtonPrimary ? kWeightSemiBold : kWeightNormal;
    apply_font();
    set_up_button(*this);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (kind == ButtonPrimary) {
        effect_ = new PrimaryOpacityEffect(this);
        // The widget takes ownership of the effect. For other kinds effect_ stays null, and
        // refresh_primary_effect returns at once.
        setGraphicsEffect(effect_);
        refresh_primary_effect();
    }
}

Button::~Button() = default;

void Button::apply_font()
{
    setFont(button_label_font(this, look_));
}

void Button::refresh_primary_effect()
{
    if (!effect_)
        return;
    const bool hovered = underMouse();
    // A shadow requires an enabled, hovered button, whose opacity is 0.88. The effect is therefore
    // switched on whenever there is a shadow to draw.
    effect_->set_shadow(look_.accent && isEnabled() && hovered);
    // Disabled wins over hover: a disabled button stays at 0.4 with the mouse over it.
    const double opacity = !isEnabled() ? 0.4 : hovered ? 0.88 : 1.0;
    effect_->setOpacity(opacity);
    // A resting primary button is drawn without any effect.
    effect_->setEnabled(opacity < 1.0);
}

void Button::set_geometry_f(const QRectF& rect)
{
    paint_rect_ = place_fractional(*this, rect);
    update();
}

void Button::set_font_size(double design_px)
{
    look_.font_size = design_px;
    apply_font();
    // The label's width and height enter sizeHint, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void Button::set_font_weight(int weight)
{
    look_.weight = weight;
    apply_font();
    updateGeometry();
    update();
}

void Button::set_radius(double design_px)
{
    look_.radius = design_px;
    update();
}

void Button::set_design_size(const QSizeF& size)
{
    design_size_ = size;
    // A rectangle left from set_geometry_f would otherwise still be painted inside the new size.
    paint_rect_ = QRectF();
    setFixedSize(design_size_px(size));
}

void Button::set_disabled_colors(const QColor& text, const QColor& border)
{
    look_.disabled_text_color = text;
    look_.disabled_border_color = border;
    update();
}

void Button::set_accent(bool on)
{
    look_.accent = on;
    refresh_primary_effect();
    update();
}

void Button::set_hover_underline(bool on)
{
    look_.hover_underline = on;
    update();
}

void Button::set_icon_above_text(bool on)
{
    look_.icon_above_text = on;
    updateGeometry();
    update();
}

void Button::set_icon(const QByteArray& svg, const QSizeF& design_size)
{
    icon_.set(svg);
    look_.icon_size = design_size;
    updateGeometry();
    update();
}

void Button::set_text_color(const QColor& colour)
{
    look_.text_color = colour;
    update();
}

QSize Button::sizeHint() const
{
    // A default QSizeF counts as empty, as does one with a zero or negative side, so the hint is
    // measured until a usable design size is set.
    if (!design_size_.isEmpty())
        return design_size_px(design_size_);
    const int kind = look_.kind;
    // These tile kinds have a fixed hint that ignores text, font and icon.
    if (kind == ButtonTile || kind == ButtonDotTile || kind == ButtonLowTile) {
        const double h = kind == ButtonLowTile ? 36 : 42;
        return QSize(qRound(scale_design_px(30)), qRound(scale_design_px(h * 0.9 / kDesignScale)));
    }
    const QRawFont raw = ui_raw_font(button_label_font(this, look_), this);
    double w = text_advance(raw, text());
    if (icon_.present()) {
        // The gap of 8 design pixels is added only between an icon and a text; an icon alone gets
        // none.
        w += scale_design_px(look_.icon_size.width());
        if (!text().isEmpty())
            w += scale_design_px(8);
    }
    // Kinds not named here get no side padding. A ButtonSymbol hint is thus the bare label, which
    // is why AccountTakeoverDialog adds 11 x 5 px to its ✕.
    const double side = kind == ButtonPrimary     ? scale_design_px(18)
                        : kind == ButtonSecondary ? scale_design_px(16)
                        : kind == ButtonOutline   ? scale_design_px(14)
                                                  : 0;
    w += 2 * side;
    double h = look_.font_size * kDesignScale * 1.4;
    if (kind == ButtonPrimary || kind == ButtonSecondary)
        h += 2 * scale_design_px(9);
    if (kind == ButtonSecondary) {
        w += 2;
        h += 2;
    } else if (kind == ButtonOutline) {
        // The outline kind drops the height computed from the font. With an icon and no text its
        // width is fixed as well, giving the same 34 x 30 design pixels as IconButton's default.
        h = scale_design_px(30);
        if (icon_.present() && text().isEmpty())
            w = scale_design_px(34);
        else
            w += 2;
    }
    return QSize(qRound(w), qRound(h));
}

void Button::enterEvent(QEvent* event)
{
    QPushButton::enterEvent(event);
    refresh_primary_effect();
    update();
}

void Button::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    refresh_primary_effect();
    update();
}

void Button::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // setEnabled reaches the button as this event, so fade and shadow follow it without a mouse
    // move.
    if (event->type() == QEvent::EnabledChange)
        refresh_primary_effect();
    update();
}

void Button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A null paint_rect_ means no fractional placement is in force, so the whole widget is
    // painted.
    paint_button(*this, painter, paint_rect_.isNull() ? QRectF(rect()) : paint_rect_, look_, icon_);
}

// --- IconButton --------------------------------------------------------------

IconButton::IconButton(QWidget* parent) : QToolButton(parent)
{
    // The kind must be set before the font is derived from look_ on the next line.
    look_.kind = ButtonOutline;
    setFont(button_label_font(this, look_));
    set_up_button(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

IconButton::~IconButton() = default;

void IconButton::set_geometry_f(const QRectF& rect)
{
    paint_rect_ = place_fractional(*this, rect);
    update();
}

void IconButton::set_design_size(const QSizeF& size)
{
    design_size_ = size;
    paint_rect_ = QRectF();
    setFixedSize(design_size_px(size));
}

void IconButton::set_icon(const QByteArray& svg, const QSizeF& design_size)
{
    icon_.set(svg);
    look_.icon_size = design_size;
    // sizeHint does not depend on the icon here, so unlike Button::set_icon a repaint is enough.
    update();
}

QSize IconButton::sizeHint() const
{
    return design_size_px(design_size_.isEmpty() ? QSizeF(34, 30) : design_size_);
}

void IconButton::enterEvent(QEvent* event)
{
    QToolButton::enterEvent(event);
    update();
}

void IconButton::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    update();
}

void IconButton::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    // The repaint is requested for any change event, so a switch between enabled and disabled
    // shows at once.
    update();
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint_button(*this, painter, paint_rect_.isNull() ? QRectF(rect()) : paint_rect_, look_, icon_);
}

}  // namespace orvane::ui::components
