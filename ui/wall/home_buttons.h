#pragma once

#include "ui/components/button.h"

#include <QToolButton>

namespace orvane::ui {

// The toolbar's refresh button ("wallButton"): an icon-only kit button with
// a circular arrow, tool tip and accessible name "刷新设备状态".
class HomeRefreshButton : public components::Button {
    Q_OBJECT
public:
    explicit HomeRefreshButton(QWidget* parent = nullptr);
    ~HomeRefreshButton() override;
};

// The toolbar's passthrough switch ("previewPassthroughButton"): a rounded
// plate with a hand, and a bar under the hand while checked. Everything
// scales with the height (k = height / 36); the text is not painted.
class HomePassthroughButton : public QToolButton {
    Q_OBJECT
public:
    explicit HomePassthroughButton(QWidget* parent = nullptr);
    ~HomePassthroughButton() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The tab on the sidebar's edge ("deviceSidebarToggle", 18 x 61) that
// collapses (checked) and expands the sidebar; its chevron points the way
// the sidebar will move.
class HomeSidebarToggle : public QToolButton {
    Q_OBJECT
public:
    explicit HomeSidebarToggle(QWidget* parent = nullptr);
    ~HomeSidebarToggle() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui
