/*
 * Measures, shortens and draws single lines of text straight from raw-font glyphs. Text is first
 * split by raw_text_runs into runs of one font each; measuring sums their advances, and drawing
 * places each run after the one before it. draw_raw_text hands the placed glyphs to the paint
 * engine as static text items, or as glyph runs where the engine has no extended interface.
 * Eliding repeats the measurement on ever different prefixes. The only state kept between calls is
 * the process-wide switch for the transform log.
 */
#include "ui/components/raw_text.h"

#include "app/diagnostics/preview_stage_table.h"
#include "ui/components/glyph_run_positions.h"
#include "ui/components/raw_text_runs.h"

#include <QtGui/private/qfontengine_p.h>
#include <QtGui/private/qpaintengineex_p.h>
#include <QtGui/private/qpainter_p.h>
#include <QtGui/private/qrawfont_p.h>
#include <QtGui/private/qstatictext_p.h>

#include <QGlyphRun>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QtDebug>

#include <atomic>

namespace orvane::ui::components {

namespace {

const QString kEllipsis = QString(QChar(0x2026));

// Atomic because one thread may switch it while another draws. Relaxed order is enough, as no
// other data is published through it.
std::atomic<bool> font_transform_log {false};

bool font_transforms_logged()
{
    return font_transform_log.load(std::memory_order_relaxed);
}

struct GlyphCacheState {
    bool a8 = false;
    bool a32 = false;
};

// Looks for existing caches and creates none, so that a call before and one after a draw show what
// the draw itself added.
GlyphCacheState glyph_caches(QFontEngine* engine, const QTransform& transform)
{
    return {engine->glyphCache(nullptr, QFontEngine::Format_A8, transform) != nullptr,
            engine->glyphCache(nullptr, QFontEngine::Format_A32, transform) != nullptr};
}

// 17 significant digits are enough to read back exactly the same double.
QString number17(double value)
{
    return QString::number(value, 'g', 17);
}

const char* yes_no(bool value)
{
    return value ? "true" : "false";
}

// Engines that cannot take a static text item get the same glyphs and
// positions as ordinary glyph runs.
void draw_glyph_runs_fallback(QPainter& painter, const QVector<RawTextRun>& runs, const QPointF& origin)
{
    for (const QGlyphRun& run : raw_glyph_runs(runs))
        painter.drawGlyphRun(origin, run);
}

void draw_static_run(QPainter& painter, QPaintEngineEx* engine, const RawTextRun& run, const QPointF& origin)
{
    QPainterPrivate* painter_d = QPainterPrivate::get(&painter);
    QFontEngine* font_engine = QRawFontPrivate::get(run.font)->fontEngine;
    const QTransform& matrix = painter_d->state->matrix;

    const bool log_transform = font_transforms_logged() && preview_stage_table().current_window != 0;
    const GlyphCacheState before = log_transform ? glyph_caches(font_engine, matrix) : GlyphCacheState {};

    GlyphPositions positions;
    // Some engines expect device positions for certain fonts and matrices and do not apply the
    // matrix themselves; for those the positions are mapped here. Mapping them for the others
    // would apply the transform twice.
    const bool pretransform = engine->requiresPretransformedGlyphPositions(font_engine, matrix);
    place_glyphs(run.font, run.glyphs, origin, pretransform ? &matrix : nullptr, positions);

    QStaticTextItem item;
    item.setFontEngine(font_engine);
    item.font = painter_d->state->font;
    item.color = painter.pen().color();
    // The item borrows the glyph and position arrays without owning them, so `run` and `positions`
    // must outlive the draw call.
    item.glyphs = const_cast<glyph_t*>(run.glyphs.constData());
    item.glyphPositions = positions.data();
    item.numGlyphs = run.glyphs.size();
    item.usesRawFont = true;
    engine->drawStaticTextItem(&item);

    if (log_transform) {
        const GlyphCacheState after = glyph_caches(font_engine, matrix);
        qInfo().noquote() << "[font-transform] window=" << preview_stage_table().current_window
                          << "engine=" << quintptr(font_engine) << "pixels=" << number17(run.font.pixelSize())
                          << "m11=" << number17(matrix.m11()) << "m22=" << number17(matrix.m22())
                          << "m12=" << number17(matrix.m12()) << "m21=" << number17(matrix.m21())
                          << "before_a8=" << yes_no(before.a8) << "before_a32=" << yes_no(before.a32)
                          << "after_a8=" << yes_no(after.a8) << "after_a32=" << yes_no(after.a32);
    }
}

}  // namespace

// Positions are absolute, not steps: advances 7 and 8 from origin (10, 20) give (10, 20) and (17,
// 20). The sum runs in untransformed units, and each point is mapped only afterwards.
void place_glyphs(const QRawFont& font, const QVector<quint32>& glyphs, const QPointF& origin,
                  const QTransform* pretransform, GlyphPositions& positions)
{
    const QVector<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    positions.resize(glyphs.size());
    double x = 0;
    for (int i = 0; i < glyphs.size(); ++i) {
        QPointF point(origin.x() + x, origin.y());
        if (pretransform)
            point = pretransform->map(point);
        // Converting from the running double keeps the fixed-point error of one glyph from adding
        // to the next.
        positions[i] = QFixedPoint::fromPointF(point);
        x += advances.value(i).x();
    }
}

double text_advance(const QRawFont& font, const QString& text)
{
    PreviewStageScope scope(StageTextMeasure);
    if (text.isEmpty())
        return 0;
    return runs_advance(raw_text_runs(font, text));
}

QString elide_text(const QRawFont& font, const QString& text, double width)
{
    if (width >= text_advance(font, text))
        return text;
    // Cut 0 stands for the ellipsis alone. The end of the text is left out below, because the
    // whole text has already proved too wide.
    QVector<int> cuts {0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary())
        cuts.append(at);
    // Binary search for the last cut that fits, relying on longer prefixes not being narrower.
    // With widths 10, 18, 26 and 34 for cuts 0 to 3 and a limit of 27, it accepts 1, accepts 2,
    // rejects 3 and keeps 2.
    int lo = 0;
    int hi = cuts.size() - 1;
    int best = -1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (width >= text_advance(font, text.left(cuts[mid]) + kEllipsis)) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return best < 0 ? QString() : text.left(cuts[best]) + kEllipsis;
}

void set_font_transform_log(bool on)
{
    font_transform_log.store(on, std::memory_order_relaxed);
}

void draw_raw_text(QPainter& painter, const QRawFont& font, const QString& text, const QPointF& origin,
                   const QColor& colour)
{
    // Set before the early return so that the pen holds `colour` even when nothing is drawn;
    // draw_static_run also takes its colour from the pen.
    painter.setPen(colour);
    if (text.isEmpty() || !font.isValid())
        return;
    // Characters the font lacks come from a fallback font, run by run.
    const QVector<RawTextRun> runs = raw_text_runs(font, text);
    QPaintEngineEx* engine = QPainterPrivate::get(&painter)->extended;
    if (!engine) {
        draw_glyph_runs_fallback(painter, runs, origin);
        return;
    }
    double x = 0;
    for (const RawTextRun& run : runs) {
        draw_static_run(painter, engine, run, QPointF(origin.x() + x, origin.y()));
        // A single run has nothing after it to shift, so its advances are not fetched again.
        if (runs.size() > 1)
            x += runs_advance({run});
    }
}

}  // namespace orvane::ui::components
