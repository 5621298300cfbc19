#pragma once

#include <QLineEdit>
#include <QRectF>
#include <QSvgRenderer>

namespace orvane::ui::components {

// The kit's single-line input: everything of QLineEdit (editing, selection,
// cursor, echo modes, input methods) with the kit's plate and border, and the
// text line starting at a fractional x. Kind 0 plain, 1 search (magnifier at
// the left). Sizes in design pixels unless marked px.
class Input : public QLineEdit {
    Q_OBJECT
public:
    enum Kind { Plain = 0, Search = 1 };

    explicit Input(int kind = Plain, QWidget* parent = nullptr);
    ~Input() override;

    int kind() const { return kind_; }
    double text_start() const { return text_start_; }

    void set_padding(double vertical, double horizontal);
    void set_radius(double design_px);
    void set_trailing_inset(double design_px);
    void set_search_icon_rect(const QRectF& rect);
    // A resting "#fafafa" fill that turns white when hovered or focused.
    void set_soft_fill(bool on);
    // Moves the text line (px) without changing the text area's clip.
    void set_text_start(double px);

    QSize sizeHint() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paint_text(QPainter& painter);

    int kind_;
    double text_start_;
    double vertical_padding_ = 8;
    double radius_ = 9;
    double trailing_inset_ = 0;
    bool soft_fill_ = false;
    QRectF search_icon_rect_;
    QSvgRenderer magnifier_;
};

}  // namespace orvane::ui::components
