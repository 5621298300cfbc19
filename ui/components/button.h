#pragma once

#include "ui/components/button_painter.h"
#include "ui/components/opacity_effect.h"

#include <QPushButton>
#include <QToolButton>

namespace orvane::ui::components {

// The primary button's fade, with an accent shadow under the mouse.
class PrimaryOpacityEffect : public OpacityEffect {
    Q_OBJECT
public:
    explicit PrimaryOpacityEffect(QObject* parent = nullptr);
    ~PrimaryOpacityEffect() override;

    bool shadow() const { return shadow_; }
    void set_shadow(bool on);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    bool shadow_ = false;
};

// The kit's push button in eight kinds (ButtonKind), painted completely by
// paint_button. Sizes are in design pixels.
class Button : public QPushButton {
    Q_OBJECT
public:
    Button(const QString& text, int kind, QWidget* parent = nullptr);
    ~Button() override;

    int kind() const { return look_.kind; }
    const ButtonLook& look() const { return look_; }
    QRectF paint_rect() const { return paint_rect_; }
    PrimaryOpacityEffect* primary_effect() const { return effect_; }

    // Integer geometry around `rect`; paints at its exact fractional place.
    void set_geometry_f(const QRectF& rect);
    void set_font_size(double design_px);
    void set_font_weight(int weight);
    void set_radius(double design_px);
    // Fixes the size (and clears the fractional paint rectangle).
    void set_design_size(const QSizeF& size);
    void set_disabled_colors(const QColor& text, const QColor& border);
    void set_accent(bool on);
    void set_hover_underline(bool on);
    void set_icon_above_text(bool on);
    // An SVG document; "currentColor" takes the label colour. Empty removes it.
    void set_icon(const QByteArray& svg, const QSizeF& design_size = QSizeF(18, 18));
    void set_text_color(const QColor& colour);

    QSize sizeHint() const override;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void apply_font();
    void refresh_primary_effect();

    QSizeF design_size_;
    ButtonLook look_;
    ButtonIcon icon_;
    QRectF paint_rect_;
    PrimaryOpacityEffect* effect_ = nullptr;
};

// A square tool button with an SVG icon, in the outline look.
class IconButton : public QToolButton {
    Q_OBJECT
public:
    explicit IconButton(QWidget* parent = nullptr);
    ~IconButton() override;

    QRectF paint_rect() const { return paint_rect_; }
    void set_geometry_f(const QRectF& rect);
    void set_design_size(const QSizeF& size);
    void set_icon(const QByteArray& svg, const QSizeF& design_size = QSizeF(18, 18));

    QSize sizeHint() const override;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QSizeF design_size_;
    ButtonLook look_;
    ButtonIcon icon_;
    QRectF paint_rect_;
};

// Shared by the kit's fractional widgets: integer geometry around `rect` and
// the paint rectangle inside it.
QRectF place_fractional(QWidget& widget, const QRectF& rect);
// The size a design size fixes: each side scaled and rounded.
QSize design_size_px(const QSizeF& size);

}  // namespace orvane::ui::components
