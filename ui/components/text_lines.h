#pragma once

#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QVector>

namespace orvane::ui::components {

struct TextLine {
    QString text;
    double width = 0;  // text_advance of the line
    int start = 0;     // offset of its first character in the whole text
};

// Word wrapping for raw-font text. Line feeds end paragraphs (each, even an
// empty one, gives at least one line); inside a paragraph a line takes pieces
// (a word with its trailing spaces) while it stays within `width`. A piece
// wider than `width` keeps its own line; words are never broken. An empty
// text gives no lines.
QVector<TextLine> break_text_lines(const QRawFont& font, const QString& text, double width);

// The lines `text` wraps into at `width` through the text layout engine:
// breaks at word boundaries, inside a word only when that word alone does
// not fit; each line trimmed. An empty text gives one empty line.
QStringList wrap_text_lines(const QString& text, const QRawFont& font, double width);

}  // namespace orvane::ui::components
