/*
 * Checks how raw text is measured, shortened with an ellipsis and painted. text_advance is the
 * yardstick throughout: elided results must fit by it, glyph positions are predicted from it, and
 * the advances of the glyphs really drawn must add up to it. Painting is compared with a plain
 * QGlyphRun reference pixel by pixel, or recorded glyph by glyph to learn which font supplied each
 * one. Tests that count measurements reset the stage counters first.
 */
#include "app/diagnostics/preview_stage_table.h"
#include "app/ui_setup/ui_fonts.h"
#include "tests/support/qstring_print.h"
#include "ui/components/glyph_run_positions.h"
#include "ui/components/raw_text.h"
#include "ui/components/tests/glyph_recorder.h"
#include "ui/components/typography.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::ui;
using namespace orvane::ui::components;
using orvane::test::GlyphRecordingImage;
using orvane::test::missing_glyphs;

namespace {

const QString kEllipsis = QString(QChar(0x2026));

QRawFont body_font()
{
    // A function-local static is built on the first call, while a test runs. A QWidget at
    // namespace scope would be constructed before the application object exists, which Qt does not
    // allow.
    static QWidget widget;
    return ui_raw_font(make_ui_font(&widget, 12.5, 50), &widget);
}

std::uint64_t measure_count()
{
    // A running total, so callers compare two readings or reset the stages first.
    return preview_stage_table().stages[StageTextMeasure].count;
}

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels. Filling it makes two images comparable and lets a
    // non-zero alpha mean ink.
    image.fill(Qt::transparent);
    return image;
}

// What QPainter::drawGlyphRun paints for the same glyphs and positions.
void draw_reference(QPainter& painter, const QRawFont& font, const QString& text, const QPointF& origin,
                    const QColor& colour)
{
    const QVector<quint32> glyphs = font.glyphIndexesForString(text);
    QVector<QPointF> positions;
    // Glyph i starts at the advance of the i characters before it. This pairs a glyph index with a
    // character index, so it holds only for text where each UTF-16 unit gives one glyph; a
    // surrogate pair would shift the rest.
    for (int i = 0; i < glyphs.size(); ++i)
        positions.append(QPointF(text_advance(font, text.left(i)), 0));
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.setPen(colour);
    painter.drawGlyphRun(origin, run);
}

// The sum of the advances of the glyphs as drawn, each in its own font.
double drawn_advance(const QVector<GlyphRecordingImage::Glyph>& glyphs)
{
    double width = 0;
    // Each glyph is measured in the font that drew it, because fallback can mix fonts within one
    // text. value(0) gives a zero point if the font returns no advance.
    for (const GlyphRecordingImage::Glyph& glyph : glyphs)
        width += glyph.font.advancesForGlyphIndexes({glyph.index}).value(0).x();
    return width;
}

// The first row holding a pixel that is not white.
int ink_top(const QImage& image)
{
    // Rows are scanned from the top, so the first hit is the highest ink. An image without ink
    // gives its height, one past the last row. The comparison is with opaque white, so the caller
    // must fill the image white beforehand.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return y;
    return image.height();
}

QString long_text()
{
    QString text;
    // Plain Latin letters, wrapping after z, keep one glyph per character. Tests can then use 200
    // both as character count and as glyph count.
    for (int i = 0; i < 200; ++i)
        text += QChar('a' + i % 26);
    return text;
}

}  // namespace

TEST(TextAdvance, SumsGlyphAdvances)
{
    const QRawFont font = body_font();
    EXPECT_EQ(text_advance(font, QString()), 0);
    const double a = text_advance(font, QStringLiteral("A"));
    const double v = text_advance(font, QStringLiteral("V"));
    EXPECT_GT(a, 0);
    // No kerning between pairs.
    EXPECT_DOUBLE_EQ(text_advance(font, QStringLiteral("AV")), a + v);
}

TEST(TextAdvance, SamplesTheMeasureStageOnlyWhileAWindowIsOpen)
{
    const QRawFont font = body_font();
    // The reset also opens the sampling window: the call below is counted, while the same call
    // after the window closes is not.
    reset_preview_stages();
    const std::uint64_t before = measure_count();
    text_advance(font, QStringLiteral("abc"));
    EXPECT_EQ(measure_count(), before + 1);
    close_preview_stage_window();
    text_advance(font, QStringLiteral("abc"));
    EXPECT_EQ(measure_count(), before + 1);
}

TEST(ElideText, Table)
{
    const QRawFont font = body_font();
    const QString text = QStringLiteral("设备重启中 device");
    const double full = text_advance(font, text);
    const double ellipsis = text_advance(font, kEllipsis);
    // A width equal to the text's own counts as fitting, so the text comes back unchanged.
    EXPECT_EQ(elide_text(font, text, full), text);
    EXPECT_EQ(elide_text(font, text, full + 5), text);
    // When even the ellipsis is too wide the result is empty instead of overflowing; at exactly
    // its width, the next check, the ellipsis stands alone.
    EXPECT_EQ(elide_text(font, text, ellipsis - 0.01), QString());
    EXPECT_EQ(elide_text(font, text, ellipsis), kEllipsis);
    const QString cut = elide_text(font, text, full - 0.01);
    ASSERT_TRUE(cut.endsWith(kEllipsis));
    // The ellipsis is one UTF-16 unit, so chopped(1) leaves the kept part, which must be an
    // unchanged start of the text.
    EXPECT_TRUE(text.startsWith(cut.chopped(1)));
    EXPECT_LE(text_advance(font, cut), full - 0.01);
    // Adding the next grapheme would not have fitted.
    EXPECT_GT(text_advance(font, text.left(cut.size()) + kEllipsis), full - 0.01);

    // One grapheme wider than "…" that does not fit becomes "…".
    // (A flag: two regional indicators, one grapheme of two missing glyphs.)
    const QString wide = QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3");
    ASSERT_GT(text_advance(font, wide), ellipsis) << "pick a grapheme wider than the ellipsis";
    EXPECT_EQ(elide_text(font, wide, text_advance(font, wide) - 0.01), kEllipsis);
}

TEST(ElideText, NeverCutsInsideAGrapheme)
{
    const QRawFont font = body_font();
    // "ab", e + combining acute, a surrogate pair, a ZWJ family, "cd".
    const QString text = QStringLiteral("ab") + QStringLiteral("e\u0301") + QString::fromUtf8("\xF0\x9F\x98\x80") +
                         QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7") +
                         QStringLiteral("cd");
    // Cut offsets in UTF-16 units. a and b take one each, e with its accent 2 to 4, the surrogate
    // pair 4 to 6, and the family 6 to 14 (three pairs and two joiners). c ends at 15. The end of
    // d, 16, is absent because that would be the uncut text.
    const QSet<int> allowed {0, 1, 2, 4, 6, 14, 15};
    const double full = text_advance(font, text);
    // The width stays below the full advance, so each result is either empty or cut and ends in an
    // ellipsis.
    for (double width = 0; width < full; width += 0.5) {
        const QString out = elide_text(font, text, width);
        if (out.isEmpty())
            continue;
        ASSERT_TRUE(out.endsWith(kEllipsis));
        EXPECT_TRUE(allowed.contains(out.size() - 1)) << "cut at " << out.size() - 1 << " width " << width;
    }
}

TEST(ElideText, BisectsOverBoundaries)
{
    const QRawFont font = body_font();
    const QString text = long_text();  // 200 cut candidates
    const double width = text_advance(font, text) / 3;
    reset_preview_stages();
    elide_text(font, text, width);
    // Each trial measures a candidate, so the stage count shows how the search went. 200 lies
    // between 2^7 and 2^8, which makes about eight trials; trying cuts one after another would
    // need dozens.
    const std::uint64_t used = measure_count();
    // One measurement of the whole text, then about log2(200) + 1 trials.
    EXPECT_GE(used, 7u);
    EXPECT_LE(used, 1u + 9u);
}

TEST(DrawRawText, PlacesEveryGlyphOnTheSixtyFourthGrid)
{
    const QRawFont font = body_font();
    const QString text = long_text();
    const QVector<quint32> glyphs = font.glyphIndexesForString(text);
    ASSERT_EQ(glyphs.size(), 200);
    const QPointF origin(3.3, 20.7);
    GlyphPositions positions;
    // Without a transform the positions stay in the painter's logical coordinates.
    place_glyphs(font, glyphs, origin, nullptr, positions);
    ASSERT_EQ(positions.size(), 200);
    for (int i = 0; i < 200; ++i) {
        // Positions are fixed point with 6 fractional bits, and int() truncates instead of
        // rounding. For y, 20.7 * 64 is 1324.8 and becomes 1324, where rounding would give 1325.
        EXPECT_EQ(positions[i].x.value(), int((origin.x() + text_advance(font, text.left(i))) * 64)) << i;
        EXPECT_EQ(positions[i].y.value(), int(origin.y() * 64)) << i;
    }
    // Mapped through a transform first when the engine asks for it.
    const QTransform scale = QTransform::fromScale(2, 2);
    place_glyphs(font, glyphs, origin, &scale, positions);
    // The order matters: the transform applies to the exact position and truncation comes last.
    // Doubling 20.7 first gives 41.4 * 64 = 2649 after truncation, while doubling the truncated
    // 1324 gives 2648.
    EXPECT_EQ(positions[10].x.value(), int(2 * (origin.x() + text_advance(font, text.left(10))) * 64));
}

TEST(DrawRawText, PaintsWhatAGlyphRunPaints)
{
    const QRawFont font = body_font();
    const QString text = long_text();
    // The 20 extra pixels make room for the origin's offset and for the search past the last
    // glyph's start.
    const int width = int(text_advance(font, text)) + 20;
    const QPointF origin(3.3, 20.7);
    const QColor colour("#111111");

    QImage drawn = blank(width, 32);
    {
        QPainter painter(&drawn);
        // A pen in another colour proves that the colour argument decides, and that draw_raw_text
        // leaves its own pen set on the painter.
        painter.setPen(Qt::red);
        draw_raw_text(painter, font, text, origin, colour);
        EXPECT_EQ(painter.pen().color(), colour);
    }
    QImage reference = blank(width, 32);
    {
        QPainter painter(&reference);
        draw_reference(painter, font, text, origin, colour);
    }
    // Both painters are out of scope here, so painting has ended on both images before they are
    // compared.
    EXPECT_TRUE(drawn == reference);

    // All 200 glyphs: the last one has ink.
    const int last_x = int(origin.x() + text_advance(font, text.left(199)));
    bool ink = false;
    for (int x = last_x; x < last_x + 10 && !ink; ++x)
        for (int y = 0; y < 32 && !ink; ++y)
            ink = qAlpha(drawn.pixel(x, y)) > 0;
    EXPECT_TRUE(ink);
}

TEST(DrawRawText, FallsBackToAGlyphRunOnPlainEngines)
{
    const QRawFont font = body_font();
    const QString text = QString::fromUtf8("连接中… ok");
    const QPointF origin(2.6, 18.2);
    // QPicture records paint commands instead of pixels. Both recordings are therefore replayed
    // onto images of the same size and compared there.
    QPicture picture;
    {
        QPainter painter(&picture);
        draw_raw_text(painter, font, text, origin, Qt::black);
        EXPECT_EQ(painter.pen().color(), QColor(Qt::black));
    }
    QPicture reference;
    {
        QPainter painter(&reference);
        draw_reference(painter, font, text, origin, Qt::black);
    }
    auto replay = [](const QPicture& recorded) {
        QImage image = blank(200, 30);
        QPainter painter(&image);
        painter.drawPicture(0, 0, recorded);
        return image;
    };
    const QImage replayed = replay(picture);
    EXPECT_TRUE(replayed == replay(reference));
    // Two empty recordings would also match each other, so the replay must show something.
    EXPECT_NE(replayed, blank(200, 30));
}

// A character no font has keeps the chosen font's missing glyph, and is
// measured as drawn.
TEST(DrawRawText, ACharacterNoFontHasDrawsTheMissingGlyph)
{
    const QRawFont font = body_font();
    const QString text = QString(QChar(0xE000)) + QStringLiteral("x");  // a private-use character
    GlyphRecordingImage image(QSize(60, 30));
    {
        QPainter painter(&image);
        draw_raw_text(painter, font, text, QPointF(2, 20), Qt::black);
    }
    ASSERT_EQ(image.glyphs().size(), 2);
    // Index 0 is the missing glyph by font convention.
    EXPECT_EQ(image.glyphs()[0].index, 0u);
    EXPECT_EQ(image.glyphs()[0].font.familyName(), font.familyName());
    // Only the x is checked here, since the private-use character is expected to be missing.
    EXPECT_TRUE(missing_glyphs({image.glyphs()[1]}, QStringLiteral("x")).isEmpty());
    EXPECT_DOUBLE_EQ(text_advance(font, text), drawn_advance(image.glyphs()));
}

// Every font the kit draws raw text with puts a real glyph on every CJK
// punctuation mark the client's texts use: where the chosen font (the
// monospaced cells' DejaVu Sans Mono, the symbol buttons' DejaVu Sans) lacks
// one, it comes from the UI family, and the text is measured as drawn.
TEST(DrawRawText, EveryKitFontDrawsTheCjkPunctuation)
{
    static QWidget widget;
    QFont symbol = make_ui_font(&widget, 12.5, kWeightNormal);
    install_font_substitutions();
    symbol.setFamily(symbol_family());
    const struct {
        const char* name;
        QFont font;
    } fonts[] = {
        {"UI regular", make_ui_font(&widget, 12.5, kWeightNormal)},
        {"UI medium", make_ui_font(&widget, 16.5, kWeightMedium)},
        {"UI semibold", make_ui_font(&widget, 12, kWeightSemiBold)},
        {"UI bold", make_ui_font(&widget, 15, kWeightBold)},
        {"cell 0", cell_font(&widget, 0)},
        {"cell 2", cell_font(&widget, 2)},
        {"monospaced cell", cell_font(&widget, 3)},
        {"symbol", symbol},
    };
    const QString texts[] = {
        QStringLiteral("AX1-102、AX1-105"),
        QStringLiteral("、。，：；！？（）「」《》【】“”‘’…—·～"),
        QStringLiteral("共 25 条 · 第 1 页"),
        QStringLiteral("本页已支付金额不完整：接口缺少金额"),
        QStringLiteral("\u3000全角空格\uff05\uff0b"),
    };
    // Every font is paired with every text, 8 by 5. The trace names the pair in a failure message.
    for (const auto& f : fonts) {
        const QRawFont raw = ui_raw_font(f.font, &widget);
        ASSERT_TRUE(raw.isValid()) << f.name;
        for (const QString& text : texts) {
            SCOPED_TRACE(std::string(f.name) + ": " + text.toStdString());
            // The recorder keeps each glyph with its font, which shows where a fallback took over;
            // pixels alone would not tell.
            GlyphRecordingImage image(QSize(600, 40));
            {
                QPainter painter(&image);
                draw_raw_text(painter, raw, text, QPointF(3.3, 28.6), Qt::black);
            }
            // Comparing the joined list with an empty string makes a failure print the characters
            // concerned.
            EXPECT_EQ(missing_glyphs(image.glyphs(), text).join("\n").toStdString(), "");
            EXPECT_NEAR(text_advance(raw, text), drawn_advance(image.glyphs()), 1e-9);
        }
    }
}

// The "、" of a monospaced cell: the UI family's glyph, with its pixels, not
// the monospaced font's missing-glyph box.
TEST(DrawRawText, AMissingCharacterShowsTheFallbackFontsPixels)
{
    static QWidget widget;
    const QRawFont mono = ui_raw_font(cell_font(&widget, 3), &widget);
    // A precondition: if the monospaced font had this mark, no fallback would happen and the
    // checks below would prove nothing.
    ASSERT_FALSE(mono.supportsCharacter(0x3001)) << "the monospaced family has its own 、 here";
    const QString comma = QStringLiteral("、");
    const QPointF origin(4.25, 24.5);

    GlyphRecordingImage drawn(QSize(40, 32));
    {
        QPainter painter(&drawn);
        draw_raw_text(painter, mono, comma, origin, Qt::black);
    }
    ASSERT_EQ(drawn.glyphs().size(), 1);
    EXPECT_EQ(drawn.glyphs()[0].font.familyName(), ui_font_family());
    // The fallback must take the pixel size of the font it replaces, or the mark would stand out
    // from the text beside it.
    EXPECT_EQ(drawn.glyphs()[0].font.pixelSize(), mono.pixelSize());
    EXPECT_DOUBLE_EQ(text_advance(mono, comma), text_advance(drawn.glyphs()[0].font, comma));

    // QImage equality also compares size and format, so the second image copies both from the
    // first.
    QImage fallback(drawn.size(), drawn.format());
    fallback.fill(Qt::white);
    {
        QPainter painter(&fallback);
        // Here the fallback font is passed in directly, so no substitution is needed to get the
        // expected pixels.
        draw_raw_text(painter, drawn.glyphs()[0].font, comma, origin, Qt::black);
    }
    EXPECT_TRUE(QImage(drawn) == fallback);

    // What the monospaced font alone draws: its missing-glyph box.
    QImage box(drawn.size(), drawn.format());
    box.fill(Qt::white);
    {
        QPainter painter(&box);
        QGlyphRun run;
        run.setRawFont(mono);
        // Glyph 0 is placed by hand, which bypasses the fallback in draw_raw_text.
        run.setGlyphIndexes({0});
        run.setPositions({QPointF()});
        painter.setPen(Qt::black);
        painter.drawGlyphRun(origin, run);
    }
    EXPECT_FALSE(QImage(drawn) == box);
    // The box reaches well above the comma, which sits on the baseline.
    EXPECT_LT(ink_top(box), ink_top(drawn) - 4);
}
