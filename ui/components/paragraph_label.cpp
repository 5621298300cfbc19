/*
 * Lays out and paints wrapped plain text itself, with a settable line pitch, while QLabel keeps
 * the text and the selection. Size hints and painting all go through layout_paragraph(), so the
 * height a layout reserves matches the lines drawn at that width. Each line is drawn from its raw
 * font on a baseline rounded to whole pixels, with any selected part drawn over it.
 */
#include "ui/components/paragraph_label.h"

#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QPainter>

#include <cmath>
#include <limits>

namespace orvane::ui::components {

ParagraphLabel::ParagraphLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setIndent(0);
    QSizePolicy policy = sizePolicy();
    // Without this flag layouts would not ask heightForWidth(), and wrapped text would get the
    // height of its unwrapped form.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ParagraphLabel::~ParagraphLabel() = default;

void ParagraphLabel::set_line_height(double design_px)
{
    line_height_ = design_px;
    updateGeometry();
    update();
}

ParagraphLayout ParagraphLabel::layout_paragraph(double width) const
{
    // Applies the style sheet first, since it can change the font read on the next line.
    ensurePolished();
    ParagraphLayout layout;
    layout.raw_font = ui_raw_font(font(), this);
    const QRawFont& raw = layout.raw_font;
    // Rounds each part before adding: ascent 11.6 and descent 3.6 give 12 + 4 = 16, where rounding
    // the sum would give 15.
    layout.natural_line_height = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    // A line height of 0 means none was set, and the font's natural height is used.
    layout.pitch = line_height_ != 0 ? scale_design_px(line_height_) : layout.natural_line_height;
    layout.lines = break_text_lines(raw, text(), width);
    for (const ParagraphLine& line : layout.lines)
        layout.widest = std::max(layout.widest, line.width);
    return layout;
}

QSize ParagraphLabel::margins_size() const
{
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right() + 2 * margin(), m.top() + m.bottom() + 2 * margin());
}

int ParagraphLabel::heightForWidth(int width) const
{
    const QSize m = margins_size();
    const ParagraphLayout layout = layout_paragraph(width - m.width());
    // Rounded up so the last line is not cut off: three lines at a pitch of 18.4 need 55.2, hence
    // 56.
    return m.height() + int(std::ceil(layout.lines.size() * layout.pitch));
}

QSize ParagraphLabel::sizeHint() const
{
    const QSize m = margins_size();
    const ParagraphLayout layout = layout_paragraph(std::numeric_limits<double>::max());
    return QSize(int(std::ceil(layout.widest)) + m.width(), int(std::ceil(layout.lines.size() * layout.pitch)) + m.height());
}

QSize ParagraphLabel::minimumSizeHint() const
{
    const QSize m = margins_size();
    // At width 0 the text breaks as often as it can, so the widest line left is the least width
    // that fits.
    const ParagraphLayout narrow = layout_paragraph(0);
    const ParagraphLayout unlimited = layout_paragraph(std::numeric_limits<double>::max());
    return QSize(int(std::ceil(narrow.widest)) + m.width(),
                 int(std::ceil(unlimited.lines.size() * unlimited.pitch)) + m.height());
}

void ParagraphLabel::paintEvent(QPaintEvent* event)
{
    // Skips QLabel's own painting, which would draw the text a second time beneath this one.
    QFrame::paintEvent(event);
    const QRectF r = QRectF(contentsRect()).adjusted(margin(), margin(), -margin(), -margin());
    const ParagraphLayout layout = layout_paragraph(r.width());
    if (layout.lines.isEmpty())
        return;
    QPainter painter(this);
    painter.setClipRect(r);
    const QRawFont& raw = layout.raw_font;
    const double block = layout.lines.size() * layout.pitch;
    const Qt::Alignment align = alignment();
    double top = r.top();
    if (align & Qt::AlignBottom)
        top = r.bottom() - block;
    else if (align & Qt::AlignVCenter)
        top = r.top() + (r.height() - block) / 2;
    // Baselines are rounded in window coordinates and then shifted back. With oy 10, top 0, pitch
    // 18.4, natural height 15 and ascent 12, the second line gives round(30.1) + 12 - 10 = 32.
    const double oy = mapTo(window(), QPoint(0, 0)).y();
    const QColor colour = palette().color(foregroundRole());
    const int selection_start = hasSelectedText() ? selectionStart() : -1;
    const int selection_length = hasSelectedText() ? selectedText().size() : 0;

    for (int i = 0; i < layout.lines.size(); ++i) {
        const ParagraphLine& line = layout.lines[i];
        double x = r.left();
        if (align & Qt::AlignRight)
            x = r.right() - line.width;
        else if (align & Qt::AlignHCenter)
            x = r.left() + (r.width() - line.width) / 2;
        const double baseline =
            qRound(oy + top + i * layout.pitch + (layout.pitch - layout.natural_line_height) / 2) + qRound(raw.ascent()) - oy;
        draw_raw_text(painter, raw, line.text, QPointF(x, baseline), colour);

        if (selection_start < 0)
            continue;
        // Turns the selection into offsets within this line. A selection from 8 of length 10, on a
        // line of 20 characters starting at 12, covers 0 to 6.
        const int from = std::max(0, selection_start - line.start);
        const int to = std::min(int(line.text.size()), selection_start + selection_length - line.start);
        if (from >= to)
            continue;
        painter.save();
        const double left = x + text_advance(raw, line.text.left(from));
        const double right = x + text_advance(raw, line.text.left(to));
        const QRectF area(left, baseline - raw.ascent(), right - left, raw.ascent() + raw.descent());
        // The whole line is redrawn, clipped to the selected band, so the glyphs stay exactly
        // where they were; restore() lifts the clip before the next line.
        painter.setClipRect(area, Qt::IntersectClip);
        painter.fillRect(area, palette().highlight());
        draw_raw_text(painter, raw, line.text, QPointF(x, baseline), palette().color(QPalette::HighlightedText));
        painter.restore();
    }
}

}  // namespace orvane::ui::components
