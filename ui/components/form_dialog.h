#pragma once

#include "ui/components/choice_card.h"

#include <QDialog>
#include <QPointer>
#include <QScrollArea>

class QHBoxLayout;
class QVBoxLayout;

namespace orvane::ui {
class WindowCanvas;
}

namespace orvane::ui::components {

class Button;
class LineLabel;
class OverlayForm;

// The canvas content of a form dialog: covers the dialog and dims the owner.
class FormDialogCanvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The dialog's white card.
class FormPanel : public ChoiceCard {
public:
    explicit FormPanel(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

// The body of a scrollable dialog: as tall as its content, up to what the
// panel allows; its content always fits the viewport's width.
class FormBodyScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;

protected:
    bool viewportEvent(QEvent* event) override;

private:
    void fit();
};

// The base of the client's modal forms: a frameless window laid exactly over
// its owner's area, dimming it, with a centred card holding a title, a close
// button, a body and an optional footer. It follows the owner: moves and
// scales with it, hides while the owner is hidden or minimised.
//
// Object names: prefix + "Dialog", "Panel", "Title", "Close", "Header" and
// "BodyScroll" (scrollable), "Footer", "Done".
class FormDialog : public QDialog {
    Q_OBJECT
public:
    FormDialog(const QString& prefix, const QString& title, QWidget* owner, bool scrollable = false);
    ~FormDialog() override;

    void set_design_width(int design_width);
    int design_width() const { return design_width_; }
    // A footer row under the body; it starts with a stretch, so buttons sit
    // at the right.
    QHBoxLayout* add_footer(const QString& prefix);
    // A footer with "完成" (primary) or "关闭"; a click rejects.
    Button* add_done_button(const QString& prefix, bool primary);
    void place_over_owner();

    QWidget* owner() const { return owner_; }
    QWidget* host() const { return host_; }
    WindowCanvas* canvas() const { return canvas_; }
    FormPanel* panel() const { return panel_; }
    QVBoxLayout* body_layout() const { return body_layout_; }
    // The title row: title, then the close button.
    QHBoxLayout* header_row() const { return header_row_; }
    LineLabel* title_label() const { return title_; }
    bool scrollable() const { return scrollable_; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    void setVisible(bool visible) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Hidden while the owner cannot be seen; keeps the requested visibility
    // and a running exec() loop.
    void hide_for_owner();

    QPointer<QWidget> owner_;
    QPointer<QWidget> host_;
    WindowCanvas* canvas_ = nullptr;
    bool requested_visible_ = false;
    int design_width_ = 440;
    bool scrollable_ = false;
    FormPanel* panel_ = nullptr;
    QVBoxLayout* panel_layout_ = nullptr;
    QVBoxLayout* body_layout_ = nullptr;
    QHBoxLayout* header_row_ = nullptr;
    LineLabel* title_ = nullptr;
    OverlayForm* overlay_form_ = nullptr;
};

// The common footer: with `with_cancel` a secondary "取消" button (prefix +
// "Cancel") that rejects, then the primary submit button (prefix + "Submit"),
// returned with its click left for the caller to connect.
Button* add_form_actions(FormDialog* dialog, const QString& prefix, const QString& submit_label, bool with_cancel);

// The widget a dialog opened from `widget` covers.
QWidget* find_dialog_host(QWidget* widget);
// Sizes the area's widget to its viewport's width (less a scroll bar when the
// content is taller than the viewport can be).
void fit_form_body(QScrollArea* area);

}  // namespace orvane::ui::components
