#pragma once

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVector>

namespace orvane::ui::components {

class Menu;

// The kit's drop-down choice: paints its own outline, text and chevron and
// opens the kit's popup list (`Menu`) instead of Qt's.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);

    // Callers set it from their own paint handler before painting; null is
    // the default place at the right.
    void set_chevron_rect(const QRectF& rect) { chevron_rect_ = rect; }
    void set_borderless(bool borderless);
    // Baseline origin and elision width of the current text.
    void set_text_placement(const QPointF& origin, double width);
    // Panel top-left (global) and width of the popup; width 0 puts the popup
    // under the box at the box's width.
    void set_popup_anchor(const QPoint& global, int width);

    void showPopup() override;
    void hidePopup() override;

    // The popup while it runs.
    Menu* active_popup() const { return active_popup_; }

protected:
    // Called once per opening with the built, placed menu, before it runs.
    virtual void prepare_popup(QWidget* menu);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSvgRenderer chevron_;
    QPointer<Menu> active_popup_;
    bool borderless_ = false;
    bool custom_text_placement_ = false;
    QPointF text_origin_;
    double text_width_ = 0;
    QRectF chevron_rect_;
    QPoint popup_anchor_;
    int popup_width_ = 0;
};

// The popup list: a frameless popup dialog with a white rounded panel, one
// entry per item, keyboard navigation, an optional separator and an optional
// scrolling body. `exec` returns the chosen index + 1, or 0.
class Menu : public QDialog {
    Q_OBJECT
public:
    Menu(QWidget* parent, const QStringList& items, int current, const QPoint& anchor, int width,
         int separator_before, bool scrollable);

    int exec() override;

    QFrame* body = nullptr;
    QVector<QPushButton*> entries;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The thin rounded outline a page puts around a combo box, with an optional
// divider.
class ComboFrame : public QFrame {
public:
    explicit ComboFrame(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    void set_divider_rect(const QRectF& rect);
    QRectF divider_rect() const { return divider_rect_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF divider_rect_;
};

}  // namespace orvane::ui::components
