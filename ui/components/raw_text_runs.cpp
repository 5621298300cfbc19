/*
 * Splits text into runs of glyphs by the font that can draw each character, and measures or
 * positions those runs. A font that has every character gives one run at once; otherwise each
 * missing character is looked up in the UI font and then in the system's fallback families. The
 * answers are kept in a per-thread table, one entry per chosen font, so a search is paid for once
 * while its entry lasts. Neighbouring characters with the same source font are then joined into
 * one run.
 */
#include "ui/components/raw_text_runs.h"

#include "app/ui_setup/ui_fonts.h"

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformfontdatabase.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <QFont>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace orvane::ui::components {

namespace {

// Where the characters a chosen font lacks come from, for one chosen font.
struct Fallbacks {
    QRawFont ui;                          // invalid when the chosen font is the UI family
    QHash<int, QStringList> families;     // the system's fallback families by script
    QHash<QString, QRawFont> system;      // by family, made on first use
    QHash<uint, QRawFont> by_character;   // the font that draws it; invalid: none has it
};

// Fonts of a few sizes and families are in use at a time; the table starts
// over should it ever hold many more.
constexpr int kMaxChosenFonts = 64;

// By chosen font. One table per thread: a raw font belongs to the thread
// that made it. Ended with the thread, so before the font library's own
// state at exit.
QHash<QString, Fallbacks>& fallbacks_table()
{
    thread_local QHash<QString, Fallbacks> table;
    return table;
}

// The pixel size goes in with 17 digits, so that fractional sizes that differ only slightly do not
// share an entry.
QString key_of(const QRawFont& font)
{
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(font.familyName(), font.styleName())
        .arg(font.pixelSize(), 0, 'g', 17)
        .arg(font.weight())
        .arg(int(font.style()));
}

// `family` at `like`'s exact pixel size, weight, style and hinting.
QRawFont system_font(const QString& family, const QRawFont& like)
{
    const double pixel_size = like.pixelSize();
    QFont font(family);
    // QFont takes whole pixel sizes of at least 1, so the size is rounded up here and corrected on
    // the raw font below: 12.5 is requested as 13 and then set back to 12.5.
    font.setPixelSize(std::max(1, int(std::ceil(pixel_size))));
    font.setWeight(like.weight());
    font.setStyle(like.style());
    font.setHintingPreference(like.hintingPreference());
    // Without merging, the font answers for its own family only, which keeps the supportsCharacter
    // test in fallback_for meaningful.
    font.setStyleStrategy(QFont::NoFontMerging);
    QRawFont raw = QRawFont::fromFont(font, QFontDatabase::Any);
    if (raw.isValid() && raw.pixelSize() != pixel_size)
        raw.setPixelSize(pixel_size);
    return raw;
}

QStringList system_fallbacks(const QRawFont& font, QChar::Script script)
{
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    QPlatformFontDatabase* database = integration ? integration->fontDatabase() : nullptr;
    if (!database)
        return {};
    return database->fallbacksForFamily(font.familyName(), font.style(), QFont::AnyStyle, script);
}

// The reference points into the table and holds until the next insertion or clearing, so it must
// not be kept across another call of this function.
Fallbacks& fallbacks_of(const QRawFont& font)
{
    QHash<QString, Fallbacks>& table = fallbacks_table();
    const QString key = key_of(font);
    auto it = table.find(key);
    if (it != table.end())
        return *it;
    // Clearing comes before the insertion, so the new entry survives it.
    if (table.size() >= kMaxChosenFonts)
        table.clear();
    Fallbacks made;
    // For the UI family itself `ui` stays invalid, which makes fallback_for go straight to the
    // system families.
    if (font.familyName() != ui_font_family())
        made.ui = build_ui_raw_font(font.pixelSize(), font.weight());
    return *table.insert(key, made);
}

// Returns an invalid font when nothing has the character. That answer is stored like any other, so
// a character without a font does not repeat the whole search on each draw.
QRawFont fallback_for(const QRawFont& font, Fallbacks& fallbacks, uint character)
{
    auto known = fallbacks.by_character.constFind(character);
    if (known != fallbacks.by_character.constEnd())
        return *known;
    QRawFont found;
    if (fallbacks.ui.isValid() && fallbacks.ui.supportsCharacter(character)) {
        found = fallbacks.ui;
    } else {
        const QChar::Script script = QChar::script(character);
        // The platform is asked once per script, and an empty list is remembered too.
        auto families = fallbacks.families.find(script);
        if (families == fallbacks.families.end())
            families = fallbacks.families.insert(script, system_fallbacks(font, script));
        for (const QString& family : *families) {
            // Both fonts are known to lack the character by now, so building them again would be
            // wasted work.
            if (family == font.familyName() || family == ui_font_family())
                continue;
            // The font is kept even if it turns out invalid or lacks this character, since another
            // character may ask for the same family.
            auto made = fallbacks.system.find(family);
            if (made == fallbacks.system.end())
                made = fallbacks.system.insert(family, system_font(family, font));
            if (made->isValid() && made->supportsCharacter(character)) {
                found = *made;
                break;
            }
        }
    }
    fallbacks.by_character.insert(character, found);
    return found;
}

}  // namespace

QVector<RawTextRun> raw_text_runs(const QRawFont& font, const QString& text)
{
    const QVector<quint32> glyphs = font.glyphIndexesForString(text);
    // Glyph index 0 is the missing glyph. Empty text also leaves here, with one run that has no
    // glyphs.
    if (!glyphs.contains(0))
        return {RawTextRun {font, glyphs}};

    // One glyph per code point, as the font engines map a string.
    QVector<QRawFont> sources;
    QVector<int> starts;
    sources.reserve(glyphs.size());
    starts.reserve(glyphs.size() + 1);
    Fallbacks& fallbacks = fallbacks_of(font);
    for (int i = 0; i < text.size();) {
        uint character = text.at(i).unicode();
        int length = 1;
        // A surrogate pair is two units of text but one glyph. For a letter followed by a pair,
        // `starts` becomes 0, 1 and finally 3.
        if (QChar::isHighSurrogate(character) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            length = 2;
        }
        const int at = sources.size();
        QRawFont source;
        if (at < glyphs.size() && glyphs.at(at) == 0)
            source = fallback_for(font, fallbacks, character);
        // When no fallback has the character either, it stays with `font` and shows that font's
        // missing glyph.
        sources.append(source.isValid() ? source : font);
        starts.append(i);
        i += length;
    }
    // If the counts differ, glyphs cannot be matched to characters by index, so the text stays
    // whole in `font`.
    if (sources.size() != glyphs.size())
        return {RawTextRun {font, glyphs}};
    // The extra entry gives the last run an end to cut the text at.
    starts.append(text.size());

    QVector<RawTextRun> runs;
    for (int first = 0; first < sources.size();) {
        int end = first + 1;
        // Sources F, F, U, U become two runs, covering characters 0 to 1 and 2 to 3.
        while (end < sources.size() && sources.at(end) == sources.at(first))
            ++end;
        RawTextRun run {sources.at(first), {}};
        // Glyph indexes mean something only within their own font. Those of `font` are at hand
        // from the first pass; a fallback run has to map its text again.
        if (run.font == font)
            run.glyphs = glyphs.mid(first, end - first);
        else
            run.glyphs = run.font.glyphIndexesForString(text.mid(starts.at(first), starts.at(end) - starts.at(first)));
        runs.append(run);
        first = end;
    }
    return runs;
}

double runs_advance(const QVector<RawTextRun>& runs)
{
    double width = 0;
    for (const RawTextRun& run : runs)
        for (const QPointF& advance : run.font.advancesForGlyphIndexes(run.glyphs))
            width += advance.x();
    return width;
}

// `x` carries on from run to run, so all positions share one origin. Advances 5 and 6 in one run
// and 10 in the next give positions 0, 5 and 11 and a total of 21.
QVector<QGlyphRun> raw_glyph_runs(const QVector<RawTextRun>& runs, double* advance)
{
    QVector<QGlyphRun> out;
    out.reserve(runs.size());
    double x = 0;
    for (const RawTextRun& run : runs) {
        QVector<QPointF> positions;
        positions.reserve(run.glyphs.size());
        for (const QPointF& step : run.font.advancesForGlyphIndexes(run.glyphs)) {
            positions.append(QPointF(x, 0));
            x += step.x();
        }
        QGlyphRun glyph_run;
        glyph_run.setRawFont(run.font);
        glyph_run.setGlyphIndexes(run.glyphs);
        glyph_run.setPositions(positions);
        out.append(glyph_run);
    }
    if (advance)
        *advance = x;
    return out;
}

QVector<QGlyphRun> raw_glyph_runs(const QRawFont& font, const QString& text, double* advance)
{
    return raw_glyph_runs(raw_text_runs(font, text), advance);
}

}  // namespace orvane::ui::components
