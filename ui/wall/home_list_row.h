#pragma once

#include <QColor>
#include <QFrame>

namespace orvane::ui {

// The colour of a sidebar row's labels: "#111111" while the row (the
// widget's parent, named "deviceListRow") is selected, else the widget's
// window-text colour.
QColor row_text_color(const QWidget* widget);

// One row of the sidebar's device list ("deviceListRow"). Paints nothing
// unless its "selected" property is true (white with a dark 1 px ring) or
// the pointer is over it ("#fafafa").
class HomeListRow : public QFrame {
    Q_OBJECT
public:
    explicit HomeListRow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~HomeListRow() override;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui
