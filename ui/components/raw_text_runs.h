#pragma once

#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QVector>

namespace orvane::ui::components {

// A stretch of text set in one raw font.
struct RawTextRun {
    QRawFont font;
    QVector<quint32> glyphs;
};

// `text` in reading order as runs of glyphs: `font`'s own glyph where it has
// the character, else the UI family's (the bundled CJK faces), else that of
// the first of the system's fallback families for `font` that has it, all at
// `font`'s pixel size and weight. A character no font has keeps `font`'s
// missing glyph. One run when `font` has every character.
QVector<RawTextRun> raw_text_runs(const QRawFont& font, const QString& text);

// The runs as glyph runs, each glyph at the advances before it from x 0;
// `advance`, when given, receives the whole width.
QVector<QGlyphRun> raw_glyph_runs(const QVector<RawTextRun>& runs, double* advance = nullptr);
QVector<QGlyphRun> raw_glyph_runs(const QRawFont& font, const QString& text, double* advance = nullptr);

// The sum of the runs' glyph advances.
double runs_advance(const QVector<RawTextRun>& runs);

}  // namespace orvane::ui::components
