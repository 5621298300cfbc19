/*
 * Draws a line edit by hand so that its text can begin at a fractional x, while QLineEdit keeps
 * handling editing, selection and input. The style sheet and the text margins still fix the
 * whole-pixel text area, and the painting code reads that area back from the style, then shifts
 * the line by the difference from text_start_. Setters store design-pixel values and ask for a
 * repaint; scaling happens when margins, size or painting need it. Painting also writes the scroll
 * offsets back into QLineEdit's private state, which QLineEdit itself uses to place the cursor and
 * map mouse positions.
 */
#include "ui/components/input.h"

#include "ui/components/design_px.h"
#include "ui/components/plates.h"
#include "ui/components/typography.h"

#include <QtWidgets/private/qlineedit_p.h>
#include <QtWidgets/private/qwidgetlinecontrol_p.h>

#include <QPainter>
#include <QtMath>
#include <QStyleOptionFrame>

namespace orvane::ui::components {

namespace {

// QLineEdit's own inner margins around the text line.
constexpr int kLineVerticalMargin = 1;
constexpr int kLineHorizontalMargin = 2;

const QByteArray kMagnifier =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#b0b0b0\" "
    "stroke-width=\"1.7\" stroke-linecap=\"round\"><circle cx=\"11\" cy=\"11\" r=\"6.4\"/>"
    "<path d=\"M16 16L20 20\"/></svg>";

// Room the magnifier takes before the text: the icon's side plus a gap. At a scale of 1 a search
// input's text starts at 10 + 1 + 22 = 33 px.
double search_extra()
{
    return scale_design_px(14) + scale_design_px(8);
}

}  // namespace

Input::Input(int kind, QWidget* parent)
    : QLineEdit(parent),
      kind_(kind),
      text_start_(scale_design_px(10) + 1 + (kind == Search ? search_extra() : 0)),
      magnifier_(kMagnifier)
{
    // The font is given twice, here and in the style sheet below, so size and weight must change
    // together; sizeHint() measures font().
    setFont(make_ui_font(this, 12.5, kWeightNormal));
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Text, QColor("#111111"));
        colours.setColor(group, QPalette::PlaceholderText, QColor("#b0b0b0"));
    }
    setPalette(colours);
    setStyleSheet(QStringLiteral("QLineEdit { padding: 0 12px; border: 1px solid transparent; "
                                 "background: transparent; %1 }")
                      .arg(ui_font_css(this, 12.5, kWeightNormal)));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // With the sheet's 12 px padding, its 1 px border and the line edit's
    // 2 px inner margin, the text line begins at qRound(text start).
    setTextMargins(qRound(text_start_) - 15, qRound(scale_design_px(8) + 1) - 2, 0, 0);
}

Input::~Input() = default;

// Recomputes text_start_, so it overrides an earlier set_text_start(). The 15, 2 and 12 take off
// what the style sheet and QLineEdit already add at the left, top and right. The layout is told as
// well because sizeHint() depends on the vertical padding.
void Input::set_padding(double vertical, double horizontal)
{
    vertical_padding_ = vertical;
    text_start_ = scale_design_px(horizontal) + 1 + (kind_ == Search ? search_extra() : 0);
    setTextMargins(qRound(text_start_) - 15, qRound(scale_design_px(vertical) + 1) - 2,
                   qRound(scale_design_px(horizontal + trailing_inset_)) - 12, 0);
    updateGeometry();
    update();
}

void Input::set_radius(double design_px)
{
    radius_ = design_px;
    update();
}

// Swaps the old inset's share of the right margin for the new one, leaving the padding's share
// alone. The margin must be adjusted before trailing_inset_ is overwritten. At a scale of 1, going
// from 0 to 20 adds 20, and going back to 0 removes the same 20.
void Input::set_trailing_inset(double design_px)
{
    QMargins margins = textMargins();
    margins.setRight(margins.right() + qRound(scale_design_px(design_px)) - qRound(scale_design_px(trailing_inset_)));
    trailing_inset_ = design_px;
    setTextMargins(margins);
    update();
}

void Input::set_search_icon_rect(const QRectF& rect)
{
    if (fuzzy_equal(rect, search_icon_rect_))
        return;
    search_icon_rect_ = rect;
    update();
}

void Input::set_soft_fill(bool on)
{
    soft_fill_ = on;
    update();
}

void Input::set_text_start(double px)
{
    if (qFuzzyCompare(px, text_start_))
        return;
    text_start_ = px;
    update();
}

// The height is the rounded font line plus the padding twice and 2 px for the border: a 17 px line
// with padding 8 at a scale of 1 gives 17 + 16 + 2 = 35.
QSize Input::sizeHint() const
{
    const QRawFont raw = ui_raw_font(font(), this);
    const double line = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    return QSize(QLineEdit::sizeHint().width(), qRound(line + 2 * scale_design_px(vertical_padding_) + 2));
}

// The plate and border colours depend on focus, and on hover in the handlers below, so each change
// needs a full repaint.
void Input::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    update();
}

void Input::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    update();
}

void Input::enterEvent(QEvent* event)
{
    QLineEdit::enterEvent(event);
    update();
}

void Input::leaveEvent(QEvent* event)
{
    QLineEdit::leaveEvent(event);
    update();
}

// QLineEdit::paintEvent() is not called, so the style sheet serves for geometry and font only. The
// border is stroked after the text so that it stays on top.
void Input::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool hovered = underMouse();
    const bool focused = hasFocus();
    const double radius = scale_design_px(radius_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(soft_fill_ && !hovered && !focused ? "#fafafa" : "#ffffff"));
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    paint_text(painter);

    QColor border("#e8e8e8");
    // Focus wins over hover. A focused search input without the soft fill keeps its resting
    // border.
    if (focused)
        border = kind_ == Plain || soft_fill_ ? QColor("#111111") : QColor("#e8e8e8");
    else if (soft_fill_ && hovered)
        border = QColor("#d8d8d8");
    stroke_rounded_rect(painter, QRectF(rect()), radius, border);

    if (kind_ == Search) {
        const double side = scale_design_px(14);
        const QRectF place = !search_icon_rect_.isNull()
                                 ? search_icon_rect_
                                 : QRectF(scale_design_px(10) + 1, (height() - side) / 2, side, side);
        magnifier_.render(&painter, snap_rect_origin(place));
    }
}

// QLineEdit's own text painting (contents rectangle, vertical alignment,
// scrolling that keeps the cursor visible, placeholder, selection, cursor),
// drawn through its line control with the line moved to the fractional text
// start. This input has no side widgets, so the effective text margins are
// the margins set here.
void Input::paint_text(QPainter& painter)
{
    QLineEditPrivate* d = QLineEditPrivate::get(this);
    QWidgetLineControl* control = d->control;

    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    const QFontMetrics metrics = fontMetrics();
    const bool placeholder = d->shouldShowPlaceholderText();
    int line_height = placeholder ? metrics.boundingRect(placeholderText()).height()
                                  : metrics.boundingRect(control->text() + control->preeditAreaText()).height();
    line_height = qMax(line_height, metrics.height());

    const Qt::Alignment va = QStyle::visualAlignment(control->layoutDirection(), alignment());
    switch (va & Qt::AlignVertical_Mask) {
    case Qt::AlignBottom:
        d->vscroll = r.y() + r.height() - line_height - kLineVerticalMargin;
        break;
    case Qt::AlignTop:
        d->vscroll = r.y() + kLineVerticalMargin;
        break;
    default:
        d->vscroll = r.y() + (r.height() - line_height + 1) / 2;
        break;
    }
    const QRect line_rect(r.x() + kLineHorizontalMargin, d->vscroll, r.width() - 2 * kLineHorizontalMargin,
                          line_height);

    // The clip is set before the translation, so the visible area stays on whole pixels while the
    // line moves. With text_start_ 11.5 the margins put line_rect at x 12 and shift is -0.5. The
    // restore at the end keeps both from affecting the border and magnifier.
    painter.save();
    painter.setClipRect(r);
    const double shift = text_start_ - line_rect.x();
    painter.translate(shift, 0);

    if (placeholder && !placeholderText().isEmpty()) {
        const Qt::LayoutDirection direction =
            placeholderText().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
        painter.setPen(palette().placeholderText().color());
        painter.setLayoutDirection(direction);
        painter.drawText(line_rect, QStyle::visualAlignment(direction, alignment()),
                         metrics.elidedText(placeholderText(), Qt::ElideRight, line_rect.width()));
        painter.setLayoutDirection(layoutDirection());
    }

    // Horizontal scrolling: hscroll is the indent from the start of the text
    // line to the left edge of the line rectangle.
    const int cursor_x = qRound(control->cursorToX());
    // Text that fits is placed by alignment: 41 px in a 100 px line gives -58 when right-aligned,
    // and a negative hscroll moves the text right. Longer text scrolls just enough to show the
    // cursor: at x 120 with hscroll 0 it becomes 21, putting the cursor at 99. The later branches
    // follow a cursor that moved left, close a gap after text was deleted, and drop a negative
    // offset.
    const int width_used = qRound(control->naturalTextWidth()) + 1;
    if (width_used <= line_rect.width()) {
        switch (va & ~(Qt::AlignAbsolute | Qt::AlignVertical_Mask)) {
        case Qt::AlignRight:
            d->hscroll = width_used - line_rect.width() + 1;
            break;
        case Qt::AlignHCenter:
            d->hscroll = (width_used - line_rect.width()) / 2;
            break;
        default:
            d->hscroll = 0;
            break;
        }
    } else if (cursor_x - d->hscroll >= line_rect.width()) {
        d->hscroll = cursor_x - line_rect.width() + 1;
    } else if (cursor_x - d->hscroll < 0 && d->hscroll < width_used) {
        d->hscroll = cursor_x;
    } else if (width_used - d->hscroll < line_rect.width()) {
        d->hscroll = width_used - line_rect.width() + 1;
    } else {
        d->hscroll = qMax(0, d->hscroll);
    }
    // Keeps the baseline steady across script changes in the text.
    const QPoint top_left = line_rect.topLeft() - QPoint(d->hscroll, control->ascent() - metrics.ascent());

    const QPalette colours = palette();
    painter.setPen(colours.text().color());
    int flags = QWidgetLineControl::DrawText;
    // With an input mask the cursor is shown as a selection block, so DrawSelections replaces
    // DrawCursor there.
    if (control->hasSelectedText() ||
        (d->cursorVisible && !control->inputMask().isEmpty() && !control->isReadOnly())) {
        flags |= QWidgetLineControl::DrawSelections;
        if (control->palette() != colours || control->palette().currentColorGroup() != colours.currentColorGroup())
            control->setPalette(colours);
    }
    if (d->cursorVisible && !control->isReadOnly() && control->inputMask().isEmpty())
        flags |= QWidgetLineControl::DrawCursor;
    control->setCursorWidth(style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel));
    // The clip passed here is in translated coordinates, hence the opposite shift. Flooring leaves
    // less than a pixel of error, which the extra pixel on each side covers.
    control->draw(&painter, top_left, r.translated(-qFloor(shift), 0).adjusted(-1, 0, 1, 0), flags);
    painter.restore();
}

}  // namespace orvane::ui::components
