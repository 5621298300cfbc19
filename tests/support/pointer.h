#pragma once

// Pointer moves through the window system (link Qt5::Test), so that widgets
// get real enter, leave and hover events and underMouse() follows.

#include <QTest>
#include <QWidget>

namespace orvane::test {

// Moves the pointer to `pos` in `widget`'s coordinates. The widget's window
// must be shown.
inline void move_mouse(QWidget* widget, QPoint pos)
{
    QTest::mouseMove(widget, pos);
}

inline void move_mouse_to_centre(QWidget* widget)
{
    move_mouse(widget, widget->rect().center());
}

// Moves the pointer near the window's top-left corner, off every child
// placed away from it. (QTest reads a null point as the widget's centre.)
inline void move_mouse_off(QWidget* widget)
{
    QTest::mouseMove(widget->window(), QPoint(1, 1));
}

}  // namespace orvane::test
