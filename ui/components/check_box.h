#pragma once

#include <QCheckBox>
#include <QRectF>
#include <QSvgRenderer>

namespace orvane::ui::components {

// A check box with the kit's circular indicator. Toggling, keyboard and
// label behave as QCheckBox's; only the indicator is painted anew.
class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    CheckBox(QWidget* parent, double design_font_size);
    explicit CheckBox(const QString& text, QWidget* parent = nullptr);
    ~CheckBox() override;

    // A fixed place for the indicator; null: centred automatically.
    void set_indicator_rect(const QRectF& rect);
    QRectF indicator_rect() const { return indicator_rect_; }
    // An unchecked box's ring turns dark while under the mouse.
    void set_hover_highlight(bool on);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void set_up(double design_font_size);

    QRectF indicator_rect_;
    bool hover_highlight_ = false;
    QSvgRenderer check_;
};

}  // namespace orvane::ui::components
