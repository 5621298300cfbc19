#pragma once

#include <QImage>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <QVector>

#include <memory>

namespace orvane::test {

// An image that notes every glyph the raw-text drawing places on it (Qt's
// static text items), with the font it comes from, and paints it as usual.
class GlyphRecordingImage : public QImage {
public:
    struct Glyph {
        QRawFont font;     // the font engine the glyph was drawn from
        quint32 index = 0;
        QPointF position;  // its origin on the image
    };

    // Opaque (RGB32) and white, as a window is.
    explicit GlyphRecordingImage(QSize size);
    ~GlyphRecordingImage() override;

    QPaintEngine* paintEngine() const override;

    const QVector<Glyph>& glyphs() const;
    void clear_glyphs();

private:
    class Engine;
    mutable std::unique_ptr<Engine> engine_;
};

// The code points of `text`, one per glyph the font engines map it to.
QVector<uint> code_points(const QString& text);

// The glyphs whose origin lies in `area`.
QVector<GlyphRecordingImage::Glyph> glyphs_in(const QVector<GlyphRecordingImage::Glyph>& glyphs, const QRectF& area);

// Where the glyphs differ from `text`'s characters: an empty list when glyph
// i is the glyph of code point i in glyph i's own font and none is the
// missing glyph; else a line per mismatch.
QStringList missing_glyphs(const QVector<GlyphRecordingImage::Glyph>& glyphs, const QString& text);

}  // namespace orvane::test
