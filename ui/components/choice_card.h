#pragma once

#include <QColor>
#include <QFrame>
#include <QRectF>

class QPainter;

namespace orvane::ui::components {

// A rounded card: fill, an optional dark ring inside the border when
// selected, and a 1 px border (hover grey for an unselected choice). Radius
// and ring width are design px.
void paint_choice_card(QPainter& painter, const QRectF& rect, double radius, double ring_width, bool selected,
                       bool hovered, const QColor& border_color, const QColor& fill_color);

// The kit's white rounded panel. It becomes a choice once its dynamic
// property "selected" is set: it then shows the hover border while enabled
// and under the mouse, and the selected look while the property is true.
// Owners handle clicks themselves.
class ChoiceCard : public QFrame {
    Q_OBJECT
public:
    ChoiceCard(double radius, double ring_width, QWidget* parent = nullptr);
    ~ChoiceCard() override;

    void set_fill_color(const QColor& colour);
    void set_border_color(const QColor& colour);
    // Sets "selected"; the first call turns a plain card into a choice.
    void set_selected(bool selected);

    double radius() const { return radius_; }
    double ring_width() const { return ring_width_; }
    QColor border_color() const { return border_color_; }
    QColor fill_color() const { return fill_color_; }

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool is_choice() const;

    double radius_;
    double ring_width_;
    QColor border_color_ {"#e8e8e8"};
    QColor fill_color_ {Qt::white};
};

}  // namespace orvane::ui::components
