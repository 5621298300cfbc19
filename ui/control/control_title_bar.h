#pragma once

#include <QWidget>

#include <functional>

namespace orvane::ui {

// The control window's title bar: a light strip with a hairline rule at its
// bottom; a left press moves the native window, a left double click runs
// the callback (the window enlarges or restores).
class TitleBar : public QWidget {
public:
    TitleBar(QWidget* parent, std::function<void()> on_double_click);
    ~TitleBar() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> on_double_click_;
};

}  // namespace orvane::ui
