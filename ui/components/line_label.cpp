/*
 * A single-line label that measures and paints its text through a raw font instead of QLabel's own
 * text drawing. Size hints, painting and mouse hit testing share the same helpers for text
 * rectangle, shown text and origin, so they agree on where the glyphs are. Mouse, key and menu
 * handlers drive one selection object, and a process-wide pointer keeps mouse selection to one
 * label at a time.
 */
#include "ui/components/line_label.h"

#include "ui/components/context_menu.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace orvane::ui::components {

namespace {

// The one label in the process that holds a mouse selection.
QPointer<LineLabel>& active_label()
{
    // A QPointer, so it turns null by itself when the label it names is destroyed.
    static QPointer<LineLabel> active;
    return active;
}

}  // namespace

LineLabel::LineLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setIndent(0);
}

LineLabel::~LineLabel() = default;

const QRawFont& LineLabel::raw_font() const
{
    // A valid cached font has just its pixel size refreshed; the event handler drops it when the
    // font or screen changes. A font set in points has no pixel size and is converted: 9 pt at 96
    // dpi gives 12 pixels.
    if (cached_raw_font_.isValid()) {
        const QFont f = font();
        cached_raw_font_.setPixelSize(f.pixelSize() > 0 ? double(f.pixelSize()) : f.pointSizeF() * logicalDpiY() / 72.0);
    } else {
        cached_raw_font_ = ui_raw_font(font(), this);
    }
    return cached_raw_font_;
}

int LineLabel::line_height_hint() const
{
    // Applies a pending style sheet first, as it may change the font and margins measured here.
    ensurePolished();
    const QMargins m = contentsMargins();
    const QRawFont& raw = raw_font();
    // The parts are rounded one by one, as in baseline(): 11.4 and 3.4 give 11 + 3 = 14, while
    // rounding their sum would give 15.
    return m.top() + m.bottom() + 2 * margin() + qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
}

void LineLabel::set_elide(bool on)
{
    elide_ = on;
    QSizePolicy policy = sizePolicy();
    // With Ignored a layout may make the label narrower than its text, which is what leaves
    // something to elide; the size hint still reports the full width.
    policy.setHorizontalPolicy(on ? QSizePolicy::Ignored : QSizePolicy::Preferred);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void LineLabel::set_selection(int anchor, int cursor)
{
    selection_.set_range(text(), raw_font(), anchor, cursor);
    update();
}

int LineLabel::boundary_at(const QPoint& point)
{
    const QRectF rect = text_rect();
    // The origin comes from the text as painted, but the position is looked up in the full text.
    const double x = origin_x(rect, shown_text(rect));
    return selection_.locate(text(), raw_font(), point.x() - x);
}

QRectF LineLabel::text_rect() const
{
    const int m = margin();
    return QRectF(contentsRect()).adjusted(m, m, -m, -m);
}

QString LineLabel::shown_text(const QRectF& rect) const
{
    return elide_ ? elide_text(raw_font(), text(), rect.width()) : text();
}

double LineLabel::origin_x(const QRectF& rect, const QString& shown) const
{
    const Qt::Alignment align = alignment();
    if (align & Qt::AlignRight)
        return rect.right() - text_advance(raw_font(), shown);
    if (align & Qt::AlignHCenter)
        return rect.left() + (rect.width() - text_advance(raw_font(), shown)) * 0.5;
    return rect.left();
}

double LineLabel::baseline(const QRectF& rect) const
{
    const QRawFont& raw = raw_font();
    const int line = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    const Qt::Alignment align = alignment();
    double top = rect.y();
    if (align & Qt::AlignBottom)
        top = rect.y() + rect.height() - line;
    else if (align & Qt::AlignVCenter)
        top = rect.y() + (rect.height() - line) * 0.5;
    // The baseline lies on a whole pixel row of the window, wherever the
    // label sits in it.
    const int oy = mapTo(window(), QPoint(0, 0)).y();
    // Rounds in window coordinates and converts back: with the label at 10, top at 3.5 and an
    // ascent of 11, this is 14 + 11 - 10 = 15.
    return qRound(oy + top) + qRound(raw.ascent()) - oy;
}

QSize LineLabel::sizeHint() const
{
    ensurePolished();
    const QMargins m = contentsMargins();
    const int width =
        m.left() + int(std::ceil(text_advance(raw_font(), text()))) + 2 * margin() + m.right();
    return QSize(width, line_height_hint());
}

QSize LineLabel::minimumSizeHint() const
{
    return sizeHint();
}

bool LineLabel::event(QEvent* event)
{
    if (event->type() != QEvent::FontChange && event->type() != QEvent::ScreenChangeInternal)
        return QLabel::event(event);
    // Cleared before QLabel handles the event, so that measurements made during it use the new
    // font.
    cached_raw_font_ = QRawFont();
    const bool result = QLabel::event(event);
    updateGeometry();
    update();
    return result;
}

void LineLabel::mousePressEvent(QMouseEvent* event)
{
    if (!selectable || event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    QPointer<LineLabel>& active = active_label();
    if (active && active != this) {
        active->selection_.clear();
        active->update();
    }
    active = this;

    const QRectF rect = text_rect();
    // Kept for the whole drag, so mouseMoveEvent measures from the same origin as the press.
    text_origin_x_ = origin_x(rect, shown_text(rect));
    // The full text, even when the painted one is elided.
    selection_.begin(text(), raw_font(), event->localPos().x() - text_origin_x_, event->pos());
    setFocus(Qt::OtherFocusReason);
    update();
    event->accept();
}

void LineLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!selectable || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    selection_.drag_to(event->localPos().x() - text_origin_x_, event->pos());
    update();
    event->accept();
}

void LineLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!selectable) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    // A plain click belongs to the parent.
    event->setAccepted(selection_.dragging);
}

void LineLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!selectable) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Without a selection the double click is left unaccepted and goes on to the parent.
    event->setAccepted(selection_.has_selection());
}

void LineLabel::keyPressEvent(QKeyEvent* event)
{
    if (handle_selection_key(event, selection_, selectable)) {
        update();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LineLabel::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
}

void LineLabel::paintEvent(QPaintEvent* event)
{
    // QFrame's handler draws just the frame; QLabel's would paint the text a second time under the
    // raw glyphs.
    QFrame::paintEvent(event);
    const QRectF rect = text_rect();
    const QString shown = shown_text(rect);
    const QPointF origin(origin_x(rect, shown), baseline(rect));
    QPainter painter(this);
    painter.setClipRect(rect);
    const QRawFont& raw = raw_font();
    draw_raw_text(painter, raw, shown, origin, palette().color(foregroundRole()));
    paint_text_selection(selection_, painter, raw, shown, origin, palette());
}

void LineLabel::contextMenuEvent(QContextMenuEvent* event)
{
    // Without a selection the parent may offer its own menu.
    if (!selection_.has_selection()) {
        // An ignored context menu event is passed on to the parent widget.
        event->ignore();
        return;
    }
    // The menu runs a nested loop in which either may be destroyed.
    QPointer<LineLabel> self(this);
    // The menu is a child of the label and dies with it; the pointer is then null and the delete
    // below does nothing.
    QPointer<ContextMenu> menu(new ContextMenu(this));
    QAction* copy = menu->add_entry(QStringLiteral("复制"));
    QAction* chosen = menu->popup(event->globalPos());
    // Both actions are compared as pointers and never dereferenced, so this holds even if the menu
    // is already gone. A null result means nothing was chosen.
    if (self && chosen && chosen == copy)
        self->selection_.copy_to_clipboard();
    delete menu.data();
    event->accept();
}

}  // namespace orvane::ui::components
