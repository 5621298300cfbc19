#pragma once

#include <QPointer>
#include <QRectF>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace orvane::ui {

// One caption button of a frameless window's title bar, painted by itself:
// a glyph that darkens and a short bar that grows under it while hovered (or
// while the button is checked).
class WindowTitleCell : public QToolButton {
    Q_OBJECT
public:
    enum Kind { Minimize = 0, Maximize = 1, Close = 2, Pin = 3 };

    WindowTitleCell(int kind, QWidget* parent, int height, double scale);

    int kind() const { return kind_; }
    double scale() const { return scale_; }
    QRectF paint_rect() const { return paint_rect_; }
    void set_paint_rect(const QRectF& rect);
    double hover_progress() const { return hover_; }
    // Created on the first hover change; none before.
    QVariantAnimation* hover_animation() const { return animation_; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void animate_hover(double target);

    int kind_;
    double scale_;
    QRectF paint_rect_;
    double hover_ = 0;
    QVariantAnimation* animation_ = nullptr;
};

// The caption buttons at a title bar's right end: minimise, maximise and
// close (full style) or close alone (dialog style).
class WindowTitleControls : public QWidget {
public:
    WindowTitleControls(bool full, QWidget* parent);

    WindowTitleCell* minimize_cell() const { return minimize_; }
    WindowTitleCell* maximize_cell() const { return maximize_; }
    WindowTitleCell* close_cell() const { return close_; }

private:
    WindowTitleCell* minimize_ = nullptr;
    WindowTitleCell* maximize_ = nullptr;
    WindowTitleCell* close_ = nullptr;
};

// The 53 px title bar of a frameless window: logo, title (plain text) and
// caption buttons. Dragging it moves a restored window; a double click runs
// the maximise toggle. Object names "windowTitleBar" and "windowTitleText".
class WindowTitleBar : public QWidget {
    Q_OBJECT
public:
    // `full`: minimise, maximise and close; otherwise close only.
    WindowTitleBar(const QString& title, std::function<void()> maximize_toggle, QWidget* parent, bool full);

    bool full() const { return full_; }
    WindowTitleControls* controls() const { return controls_; }
    WindowTitleCell* maximize_cell() const { return controls_->maximize_cell(); }
    QWidget* title_label() const { return title_; }
    // Whether the last left press asked the system to move the window, and
    // what the system answered (false on a desktop without a window manager).
    bool move_requested() const { return move_requested_; }
    bool move_accepted() const { return move_accepted_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QWidget* shown_window() const;

    std::function<void()> toggle_;
    bool full_;
    WindowTitleControls* controls_ = nullptr;
    QWidget* title_ = nullptr;
    QPointer<QWidget> watched_window_;
    bool move_requested_ = false;
    bool move_accepted_ = false;
};

WindowTitleBar* create_title_bar(const QString& title, std::function<void()> maximize_toggle, QWidget* parent,
                                 bool full);
// A single caption button, for windows that lay out their own title bars.
WindowTitleCell* create_title_cell(int kind, QWidget* parent, int height, double scale);
// The maximise cell's restore look ("还原") or maximise look ("最大化").
void set_maximize_cell_state(WindowTitleCell* cell, bool maximized);

}  // namespace orvane::ui
