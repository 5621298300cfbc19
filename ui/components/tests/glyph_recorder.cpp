/*
 * Records the glyphs that Qt's raster engine draws, so that tests can compare what reached an
 * image with the text asked for. A painter on the image gets its engine from paintEngine(); that
 * engine notes the glyphs of each static text item and then paints them through the base class.
 * The list grows across painters until clear_glyphs() empties it. glyphs_in() narrows it to an
 * area, and missing_glyphs() pairs it with the text's code points by order.
 */
#include "ui/components/tests/glyph_recorder.h"

#include <QtGui/private/qfontengine_p.h>
#include <QtGui/private/qpaintengine_raster_p.h>
#include <QtGui/private/qrawfont_p.h>
#include <QtGui/private/qstatictext_p.h>

#include <algorithm>

namespace orvane::test {

class GlyphRecordingImage::Engine : public QRasterPaintEngine {
public:
    explicit Engine(QPaintDevice* device) : QRasterPaintEngine(device) {}

    void drawStaticTextItem(QStaticTextItem* item) override
    {
        QRawFont font;
        // The raw font takes a reference to the engine, so a recorded glyph can still be looked up
        // in its font after painting has ended.
        QRawFontPrivate::get(font)->setFontEngine(item->fontEngine());
        // Positions come in the painter's coordinates unless the engine
        // asked for them mapped already.
        const QTransform& matrix = state()->matrix;
        const bool mapped = requiresPretransformedGlyphPositions(item->fontEngine(), matrix);
        for (int i = 0; i < item->numGlyphs; ++i) {
            const QPointF at = item->glyphPositions[i].toPointF();
            glyphs.append({font, item->glyphs[i], mapped ? at : matrix.map(at)});
        }
        QRasterPaintEngine::drawStaticTextItem(item);
    }

    QVector<Glyph> glyphs;
};

GlyphRecordingImage::GlyphRecordingImage(QSize size) : QImage(size, QImage::Format_RGB32)
{
    fill(Qt::white);
}

// Defined here, where Engine is a complete type, as the unique_ptr needs that to delete it.
GlyphRecordingImage::~GlyphRecordingImage() = default;

QPaintEngine* GlyphRecordingImage::paintEngine() const
{
    // Made on first use and then kept, so later painters add to the same list.
    if (!engine_)
        engine_ = std::make_unique<Engine>(const_cast<GlyphRecordingImage*>(this));
    return engine_.get();
}

const QVector<GlyphRecordingImage::Glyph>& GlyphRecordingImage::glyphs() const
{
    static const QVector<Glyph> none;
    return engine_ ? engine_->glyphs : none;
}

void GlyphRecordingImage::clear_glyphs()
{
    if (engine_)
        engine_->glyphs.clear();
}

QVector<uint> code_points(const QString& text)
{
    QVector<uint> out;
    for (int i = 0; i < text.size(); ++i) {
        // A pair such as D83D DE00 becomes the single U+1F600. A surrogate without its partner is
        // kept as its own value.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(QChar::surrogateToUcs4(text.at(i), text.at(i + 1)));
            ++i;
        } else {
            out.append(text.at(i).unicode());
        }
    }
    return out;
}

QVector<GlyphRecordingImage::Glyph> glyphs_in(const QVector<GlyphRecordingImage::Glyph>& glyphs, const QRectF& area)
{
    QVector<GlyphRecordingImage::Glyph> out;
    for (const GlyphRecordingImage::Glyph& glyph : glyphs)
        if (area.contains(glyph.position))
            out.append(glyph);
    return out;
}

QStringList missing_glyphs(const QVector<GlyphRecordingImage::Glyph>& glyphs, const QString& text)
{
    QStringList out;
    const QVector<uint> characters = code_points(text);
    if (glyphs.size() != characters.size())
        out << QStringLiteral("%1 glyphs for %2 characters of \"%3\"")
                   .arg(glyphs.size())
                   .arg(characters.size())
                   .arg(text);
    // After a count mismatch the common length is still compared, so one extra or lost glyph can
    // add a line for those behind it.
    for (int i = 0; i < std::min(glyphs.size(), characters.size()); ++i) {
        const GlyphRecordingImage::Glyph& glyph = glyphs.at(i);
        const QString character = QString::fromUcs4(&characters.at(i), 1);
        const QVector<quint32> own = glyph.font.glyphIndexesForString(character);
        // Index 0 needs its own test: a font without the character gives 0 on both sides, which
        // would pass as equal.
        if (glyph.index == 0 || own.value(0) != glyph.index)
            out << QStringLiteral("\"%1\" (U+%2) drawn as glyph %3 of %4; its glyph there is %5")
                       .arg(character)
                       .arg(characters.at(i), 4, 16, QLatin1Char('0'))
                       .arg(glyph.index)
                       .arg(glyph.font.familyName())
                       .arg(own.value(0));
    }
    return out;
}

}  // namespace orvane::test
