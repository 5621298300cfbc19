/*
 * Checks the fonts built from the bundled files: the conversion from design pixels to points, the
 * exact fractional size of raw fonts, the four weights and the file path. The font database and
 * the load counter belong to the process, so the tests share one load, made by whichever asks for
 * a font first.
 */
#include "app/ui_setup/ui_fonts.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QSet>

#include <gtest/gtest.h>

using namespace orvane::ui;

TEST(UiFonts, BuildUiFontFromDesignPixels)
{
    // Points are pixels * 72 / dpi: 16.5 * 72 / 96 = 12.375 here, and 12 * 72 / 144 = 6 in the
    // last check.
    const QFont font = build_ui_font(16.5, 96, 50);
    EXPECT_EQ(font.family(), QStringLiteral("Orvane UI"));
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 12.375);
    EXPECT_EQ(font.weight(), 50);
    EXPECT_FALSE(font.italic());
    EXPECT_EQ(font.hintingPreference(), QFont::PreferNoHinting);
    // Resolved from the bundled files, not a system substitute.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Orvane UI"));

    EXPECT_DOUBLE_EQ(build_ui_font(12, 144, 75).pointSizeF(), 6.0);
}

TEST(UiFonts, RawFontKeepsTheFractionalPixelSize)
{
    const QRawFont raw = build_ui_raw_font(13.2, 50);
    ASSERT_TRUE(raw.isValid());
    EXPECT_NEAR(raw.pixelSize(), 13.2, 1e-9);
    EXPECT_EQ(raw.familyName(), QStringLiteral("Orvane UI"));
    EXPECT_EQ(raw.weight(), 50);

    // Glyph metrics follow the exact size: 13.2 sits between 13 and 14.
    const QVector<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("W"));
    ASSERT_EQ(glyphs.size(), 1);
    const qreal advance = raw.advancesForGlyphIndexes(glyphs).value(0).x();
    const QRawFont at13 = build_ui_raw_font(13, 50);
    const QRawFont at14 = build_ui_raw_font(14, 50);
    // Both comparisons are strict: a raw font left at the whole-pixel size would have the same
    // advance as the one at 13 and fail here.
    EXPECT_GT(advance, at13.advancesForGlyphIndexes(glyphs).value(0).x());
    EXPECT_LT(advance, at14.advancesForGlyphIndexes(glyphs).value(0).x());
}

TEST(UiFonts, FamilyHasFourWeightsAndRendersCjk)
{
    // Building a font registers the files; without it the database query below would depend on the
    // order of the tests.
    build_ui_font(16, 96, 50);
    QFontDatabase db;
    ASSERT_TRUE(db.families().contains(QStringLiteral("Orvane UI")));
    QSet<int> weights;
    for (const QString& style : db.styles(QStringLiteral("Orvane UI")))
        weights.insert(db.weight(QStringLiteral("Orvane UI"), style));
    EXPECT_EQ(weights, (QSet<int>{QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold}));
    // Stays 1 however many fonts earlier tests built, because the load sits behind a call_once.
    EXPECT_EQ(ui_font_load_count(), 1);

    const QRawFont raw = build_ui_raw_font(16, 50);
    for (const QString& text : {QStringLiteral("Az09"), QString::fromUtf8("设备重启中，请稍候")}) {
        // Glyph index 0 means the font has no glyph for the character.
        for (quint32 glyph : raw.glyphIndexesForString(text))
            EXPECT_NE(glyph, 0u) << text.toStdString();
    }

    // Each weight resolves to its own file.
    for (int weight : {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold})
        EXPECT_EQ(build_ui_raw_font(16, weight).weight(), weight);
}

TEST(UiFonts, FontPathIsBesideTheProgram)
{
    EXPECT_EQ(ui_font_path(QStringLiteral("Medium")),
              QCoreApplication::applicationDirPath() + QStringLiteral("/fonts/Vurizorez-Medium.ttf"));
}
