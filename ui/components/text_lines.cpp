/*
 * Wraps raw-font text in two independent ways. One takes line-break positions from Qt, measures
 * growing candidate lines with text_advance and records where each line starts in the text; the
 * other lets QTextLayout choose the breaks and returns bare strings without offsets. Neither keeps
 * state between calls.
 */
#include "ui/components/text_lines.h"

#include "ui/components/raw_text.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace orvane::ui::components {

namespace {

void break_paragraph(const QRawFont& font, const QString& paragraph, int paragraph_start, double width,
                     QVector<TextLine>& lines)
{
    TextLine current {QString(), 0, paragraph_start};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, paragraph);
    int from = 0;
    while (from < paragraph.size()) {
        finder.setPosition(from);
        int to = finder.toNextBoundary();
        // toNextBoundary gives -1 when no boundary follows; taking the rest of the paragraph keeps
        // the loop advancing.
        if (to <= from)
            to = paragraph.size();
        const QString piece = paragraph.mid(from, to - from);
        // The joined string is measured as a whole. An empty line skips the test, so its first
        // piece is taken even when too wide.
        if (!current.text.isEmpty() && text_advance(font, current.text + piece) > width) {
            current.width = text_advance(font, current.text);
            lines.append(current);
            current = TextLine {piece, 0, paragraph_start + from};
        } else {
            current.text += piece;
        }
        from = to;
    }
    current.width = text_advance(font, current.text);
    lines.append(current);
}

}  // namespace

QVector<TextLine> break_text_lines(const QRawFont& font, const QString& text, double width)
{
    QVector<TextLine> lines;
    if (text.isEmpty())
        return lines;
    int start = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        break_paragraph(font, paragraph, start, width, lines);
        // The extra 1 is the line feed that split removed: "ab", a line feed and "cd" give starts
        // 0 and 3.
        start += paragraph.size() + 1;
    }
    return lines;
}

QStringList wrap_text_lines(const QString& text, const QRawFont& font, double width)
{
    if (text.isEmpty())
        return {QString()};
    QTextLayout layout(text);
    layout.setRawFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text this line takes, so it must be set before the range is
        // read and the next line is created.
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

}  // namespace orvane::ui::components
