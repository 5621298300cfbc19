// The style-sheet pipeline, the global sheet on real widgets and the disk
// icons.
#include "ui/components/disk_icons.h"
#include "ui/components/kit_resources.h"
#include "ui/components/style_sheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QProgressBar>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvane::ui::components;

namespace {

// Drops alpha, so the result compares equal to an opaque colour such as QColor("#111111").
QColor at(const QImage& image, int x, int y)
{
    return QColor::fromRgb(image.pixel(x, y));
}

// The application's sheet for the life of the object.
struct GlobalSheet {
    // Declare this before the widgets in a test: locals die in reverse order, so the widgets go
    // first and the sheet is cleared last, leaving later tests unstyled.
    GlobalSheet() { qApp->setStyleSheet(orvane::ui::application_style_sheet()); }
    ~GlobalSheet() { qApp->setStyleSheet(QString()); }
};

QImage grab_shown(QWidget* widget)
{
    // Showing the widget and running the event loop lets styling and layout settle before the
    // grab.
    widget->show();
    QApplication::processEvents();
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

TEST(StylePipeline, FontSizesBecomePoints)
{
    // With this dpi one pixel is 72 / (96 / 1.32) = 0.99 points, so 12.5px gives 12.375pt and 13px
    // gives 12.87pt.
    const double dpi = 96 / 1.32;
    EXPECT_EQ(style_font_px_to_pt(QStringLiteral("a { font-size: 12.5px; }"), dpi),
              QStringLiteral("a { font-size:12.375pt; }"));
    // A declaration closed by the brace instead of a semicolon converts too, and the spaces after
    // the colon are dropped.
    EXPECT_EQ(style_font_px_to_pt(QStringLiteral("a{font-size:13px}b{font-size:  11px;}"), dpi),
              QStringLiteral("a{font-size:12.87pt}b{font-size:10.89pt;}"));
    // No sign allowed: left to the length rule.
    EXPECT_EQ(scale_style_sheet(QStringLiteral("a { font-size: -3px; }"), 96),
              QStringLiteral("a { font-size: -4px; }"));
    // Only font sizes are converted here; other lengths keep their pixels for the scaling step.
    EXPECT_EQ(style_font_px_to_pt(QStringLiteral("a { width: 3px; }"), dpi), QStringLiteral("a { width: 3px; }"));
}

TEST(StylePipeline, WeightsTakeTheUiFamily)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Weights are remapped as the family is added: 500 becomes 456, 600 becomes 504, bold becomes
    // 600, while 400 and 300 keep their number and 300 gets no family. The Consolas block names
    // its own font, so its weight stays 700. Each remapped weight gets its own family declaration,
    // even the second one in a block.
    const Case cases[] = {
        {"a { font-weight: 600; }", "a { font-family: 'Orvane UI'; font-weight: 504; }"},
        {"a { font-family: 'Consolas'; font-weight: 700; }", "a { font-family: 'Consolas'; font-weight: 700; }"},
        {"a { font-family: ''; font-weight: bold; }", "a { font-family: ''; font-family: 'Orvane UI'; font-weight: 600; }"},
        {"a { font-weight:500 ; color: red; font-weight: normal; }",
         "a { font-family: 'Orvane UI'; font-weight: 456; color: red; font-family: 'Orvane UI'; font-weight: 400; }"},
        {"a { color: red; } b { font-weight: 400; }", "a { color: red; } b { font-family: 'Orvane UI'; font-weight: 400; }"},
        {"a { font-weight: 300; }", "a { font-weight: 300; }"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(apply_ui_font_to_style(QString::fromUtf8(c.in)).toStdString(), c.out);
}

TEST(StylePipeline, LengthsScaleByTheDesignFactor)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Pixels are multiplied by 1.32 and rounded to whole numbers, by magnitude for negatives: 5
    // gives 6.6 and so 7, -5 gives -7, 12.5 gives 16.5 and so 17. Points, unitless zeros and
    // resource paths pass through unchanged.
    const Case cases[] = {
        {"1px", "1px"},   {"2px", "3px"},     {"5px", "7px"},           {"12.5px", "17px"},
        {"30px", "40px"}, {"-5px", "-7px"},   {"12.87pt", "12.87pt"},   {"width: 0", "width: 0"},
        {"url(:/images/chevron-down.png)", "url(:/images/chevron-down.png)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scale_style_pixels(QString::fromUtf8(c.in)).toStdString(), c.out);
}

TEST(GlobalSheet, ScaledForTheScreen)
{
    const QString sheet = orvane::ui::application_style_sheet();
    // QT_FONT_DPI=96: a 13 design px font is 12.87pt, 32px is 42px.
    EXPECT_TRUE(sheet.contains(QStringLiteral("font-size:12.87pt")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("min-height: 42px")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("url(:/images/check-black.png)")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("font-family: 'Orvane UI'; font-weight: 400")));
    // Fonts have to be converted before lengths are scaled: otherwise 13px would already be
    // rounded to 17px and the exact 12.87pt could not appear.
    EXPECT_FALSE(sheet.contains(QRegularExpression(QStringLiteral(R"(font-size:\s*[\d.]+px)"))));
}

TEST(GlobalSheet, ComboBoxOnScreen)
{
    GlobalSheet sheet;
    QWidget host;
    // The id selector keeps the white background on the host; a bare declaration would cascade
    // into the combo box and mix with the global sheet under test.
    host.setStyleSheet(QStringLiteral("QWidget#host { background: #ffffff; }"));
    host.setObjectName(QStringLiteral("host"));
    host.resize(300, 100);
    auto* combo = new QComboBox(&host);
    combo->addItems({QStringLiteral("一"), QStringLiteral("二")});
    combo->setGeometry(20, 20, 200, combo->sizeHint().height());
    host.show();
    QApplication::processEvents();
    // The sheet's min-height covers the content only, so borders and padding may make the box
    // taller than 42.
    EXPECT_GE(combo->height(), 42);

    const QImage rest = grab_shown(combo);
    // The middle column of the outermost rows hits the border away from the corners, where
    // rounding would blend the colour.
    EXPECT_EQ(at(rest, rest.width() / 2, 0), QColor("#e8e8e8"));
    EXPECT_EQ(at(rest, rest.width() / 2, rest.height() - 1), QColor("#e8e8e8"));

    // Qt's style options derive the hover state from this attribute, so setting it by hand gives
    // the hovered look without a real cursor.
    combo->setAttribute(Qt::WA_UnderMouse, true);
    combo->update();
    const QImage hovered = grab_shown(combo);
    EXPECT_EQ(at(hovered, hovered.width() / 2, 0), QColor("#111111"));
}

TEST(GlobalSheet, CheckedCheckBoxAndProgressBar)
{
    GlobalSheet sheet;
    QCheckBox box;  // no text: any ink is the indicator's
    box.setChecked(true);
    const QImage checked = grab_shown(&box);
    box.setChecked(false);
    const QImage unchecked = grab_shown(&box);
    // The round indicator's leftmost column, halfway down, is its ring.
    const int middle = checked.height() / 2;
    EXPECT_EQ(at(checked, 0, middle), QColor("#111111"));
    EXPECT_EQ(at(unchecked, 0, middle), QColor("#c9cbd0"));
    // The mark inside: dark pixels when checked, none when not.
    auto dark_inside = [middle](const QImage& image) {
        // Counts near-black pixels in a window inside the ring, taking the indicator to be about
        // as wide as the widget is high. With a height of 24, middle is 12 and x runs from 4 to
        // 20, which leaves out the ring at both sides.
        int n = 0;
        for (int y = middle - 5; y <= middle + 5; ++y)
            for (int x = 4; x <= 2 * middle - 4; ++x)
                n += at(image, x, y).lightness() < 0x40;
        return n;
    };
    EXPECT_GT(dark_inside(checked), 5);
    EXPECT_EQ(dark_inside(unchecked), 0);

    QProgressBar bar;
    bar.setTextVisible(false);
    bar.setRange(0, 100);
    // Half of a 200 pixel bar fills to about x = 100, so the samples at 40 and 160 lie well clear
    // of the boundary.
    bar.setValue(50);
    bar.resize(200, 20);
    const QImage progress = grab_shown(&bar);
    EXPECT_EQ(at(progress, 40, 10), QColor("#111111"));
    EXPECT_EQ(at(progress, 160, 10), QColor("#e8e8e8"));
}

TEST(DiskIcons, RecolouredAtTheirDesignSize)
{
    const QPixmap icon = orvane::ui::render_disk_icon(QStringLiteral("grid"), QStringLiteral("#111111"), 20);
    // 20 design pixels times 1.32 is 26.4, hence 26; the 16 pixel icon below gives 21.12, hence
    // 21.
    ASSERT_EQ(icon.size(), QSize(26, 26));
    const QImage image = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Partly transparent edge pixels are skipped, since their colour can shift by rounding
            // when alpha is divided out. The count checked afterwards keeps an empty icon from
            // passing.
            if (qAlpha(p) == 255) {
                ++opaque;
                EXPECT_EQ(QColor::fromRgb(p), QColor("#111111"));
            }
        }
    }
    EXPECT_GT(opaque, 20);
    EXPECT_EQ(orvane::ui::render_disk_icon(QStringLiteral("upload"), QStringLiteral("#b2463e"), 16).size(),
              QSize(21, 21));

    // An unknown name still gives a pixmap of the full size, entirely transparent, so a caller's
    // layout does not change.
    const QImage unknown =
        orvane::ui::render_disk_icon(QStringLiteral("nothing"), QStringLiteral("#111111"), 20).toImage();
    ASSERT_EQ(unknown.size(), QSize(26, 26));
    for (int y = 0; y < unknown.height(); ++y)
        for (int x = 0; x < unknown.width(); ++x)
            ASSERT_EQ(qAlpha(unknown.pixel(x, y)), 0);
}

TEST(DiskIcons, EveryIconTheCloudDiskNamesExists)
{
    register_kit_resources();
    for (const char* name : {"upload", "grid", "list", "all", "apk", "img", "doc", "task"}) {
        const QImage image =
            orvane::ui::render_disk_icon(QString::fromLatin1(name), QStringLiteral("#6b6b6b"), 20).toImage();
        // A wrong name renders blank instead of failing, so drawn pixels are the evidence that an
        // icon exists. Partly transparent ones count here, and more than 30 of the 676 are
        // required.
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(drawn, 30) << name;
    }
}
