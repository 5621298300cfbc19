#pragma once

#include "ui/components/input.h"

#include <QLabel>
#include <QSvgRenderer>

namespace orvane::ui {

// The wall's window grid: the sidebar's content column starts s(76) + 1 px
// from the window's left edge and s(40) + 1 px from its top, whatever the
// layouts do. Both in px.
double home_grid_left();
double home_grid_top();

// The sidebar's search field ("sidebarSearchInput"). Its text column and
// magnifier are placed from the window's origin, so they stay on the
// window grid wherever the field itself sits; the text start is published
// as the property "homeCssTextLeft" (window x).
class HomeSearchInput : public components::Input {
    Q_OBJECT
public:
    explicit HomeSearchInput(QWidget* parent = nullptr);
    ~HomeSearchInput() override;

    // The text start and magnifier square in window coordinates.
    static double window_text_left();
    QRectF window_icon_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The announcement bell ("wallAnnouncementTag", 20 x 20): an s(15) icon at a
// fixed point of the window grid, its origin on whole pixels.
class HomeAnnouncementIcon : public QLabel {
    Q_OBJECT
public:
    explicit HomeAnnouncementIcon(QWidget* parent = nullptr);
    ~HomeAnnouncementIcon() override;

    static QRectF window_icon_rect();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer bell_;
};

}  // namespace orvane::ui
