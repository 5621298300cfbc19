/*
 * Checks how a paragraph label breaks, measures and highlights its text, and how selection buttons
 * and the segment frame are drawn. Expected text widths are measured with the label's own raw
 * font, so they follow the font and are not fixed numbers. Painted results are read back from
 * grabbed images, by single pixels, by colour counts or by the box around the ink.
 */
#include "ui/components/paragraph_label.h"
#include "ui/components/raw_text.h"
#include "ui/components/segment_frame.h"
#include "ui/components/selection_button.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"

#include "tests/support/pointer.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QFontInfo>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

class ParagraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the host and its children are made, so that they start out with this font.
        QApplication::setFont(orvane::ui::application_font());
        host = make_host(QSize(500, 400));
    }
    void TearDown() override { host->close(); }

    ParagraphLabel* label(const QString& text)
    {
        auto* l = new ParagraphLabel(text, host);
        l->show();
        return l;
    }
    QStringList lines(ParagraphLabel* l, double width)
    {
        QStringList out;
        for (const ParagraphLine& line : l->layout_paragraph(width).lines)
            out << line.text;
        return out;
    }
    double advance(ParagraphLabel* l, const QString& text) { return text_advance(ui_raw_font(l->font(), l), text); }

    QPointer<QWidget> host;
};

}  // namespace

TEST_F(ParagraphTest, LinesAndBreaks)
{
    ParagraphLabel* l = label(QString());
    EXPECT_EQ(QFontInfo(l->font()).family(), QStringLiteral("Orvane UI"));
    // Empty text has no lines at all, unlike an empty line between newlines, so its height is 0.
    EXPECT_TRUE(l->layout_paragraph(100).lines.isEmpty());
    EXPECT_EQ(l->sizeHint().height(), 0);
    EXPECT_EQ(l->heightForWidth(100), 0);

    l->setText(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(lines(l, 1000), QStringList {QStringLiteral("<b>x</b>")});
    // Text widths are fractional; rounding up keeps the last glyph from being cut or wrapped.
    EXPECT_EQ(l->sizeHint().width(), int(std::ceil(advance(l, QStringLiteral("<b>x</b>")))));

    // A trailing newline opens one more, empty line.
    l->setText(QStringLiteral("one\n"));
    EXPECT_EQ(lines(l, 1000), (QStringList {QStringLiteral("one"), QString()}));
    l->setText(QStringLiteral("one\n\ntwo"));
    EXPECT_EQ(lines(l, 1000), (QStringList {QStringLiteral("one"), QString(), QStringLiteral("two")}));
    const QVector<ParagraphLine> starts = l->layout_paragraph(1000).lines;
    // start counts in the whole text, newlines included: "one" fills 0 to 2, the breaks are 3 and
    // 4, so "two" starts at 5.
    EXPECT_EQ(starts[2].start, 5);

    l->setText(QStringLiteral("aa wwwwwwwwwwwwwwww bb"));
    const double width = advance(l, QStringLiteral("aa bb")) + 2;
    // The long word is wider than the line but is not split; it takes a line of its own and
    // overflows. The space after a word stays with the piece before the break.
    EXPECT_EQ(lines(l, width),
              (QStringList {QStringLiteral("aa "), QStringLiteral("wwwwwwwwwwwwwwww "), QStringLiteral("bb")}));
    // Equality fits.
    EXPECT_EQ(lines(l, advance(l, QStringLiteral("aa wwwwwwwwwwwwwwww "))).size(), 2);
}

TEST_F(ParagraphTest, PitchAndSizes)
{
    ParagraphLabel* l = label(QStringLiteral("alpha beta gamma"));
    const QRawFont raw = ui_raw_font(l->font(), l);
    // Each metric is rounded before adding. With 10.4, 3.4 and 0.4 that gives 13, while rounding
    // the sum 14.2 would give 14.
    const int natural = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    EXPECT_DOUBLE_EQ(l->layout_paragraph(1000).pitch, natural);
    l->set_line_height(20);
    EXPECT_DOUBLE_EQ(l->layout_paragraph(1000).pitch, 26.390625);

    l->setContentsMargins(3, 4, 5, 6);
    l->setMargin(2);
    // The content margins are added to the label's margin of 2 on both sides: 12 across and 14
    // down.
    const int mw = 3 + 5 + 4;
    const int mh = 4 + 6 + 4;
    const double piece = advance(l, QStringLiteral("alpha "));
    // There is room for "alpha " but not for two words, so three lines result. The pitch keeps its
    // fraction until the end: 3 × 26.390625 is 79.17, rounded up to 80, where rounding each line
    // would give 81.
    EXPECT_EQ(l->heightForWidth(mw + int(piece) + 2), mh + int(std::ceil(3 * 26.390625)));
    EXPECT_EQ(l->heightForWidth(10000), mh + int(std::ceil(26.390625)));
    // The widest piece, trailing space included.
    const double widest = std::max({piece, advance(l, QStringLiteral("beta ")), advance(l, QStringLiteral("gamma"))});
    EXPECT_EQ(l->minimumSizeHint().width(), int(std::ceil(widest)) + mw);
    EXPECT_EQ(l->minimumSizeHint().height(), mh + int(std::ceil(26.390625)));
    EXPECT_EQ(l->sizeHint(), QSize(int(std::ceil(advance(l, l->text()))) + mw, mh + int(std::ceil(26.390625))));
}

TEST_F(ParagraphTest, SelectionHighlightsOnlyTheSelectedParts)
{
    ParagraphLabel* l = label(QStringLiteral("first line here\nsecond line here"));
    l->setGeometry(10, 10, 300, 80);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QColor highlight = l->palette().color(QPalette::Highlight);
    // With no highlight pixels at rest, the counts below can come only from the selection.
    EXPECT_EQ(count_colour(grab_image(l), highlight), 0);
    // "here" of the first line to "second" of the second.
    l->setSelection(11, 11);
    // The selection starts at index 11, the "h" of "here", and its 11 characters are "here" (4),
    // the newline (1) and "second" (6).
    const QImage image = grab_image(l);
    const ParagraphLayout layout = l->layout_paragraph(300);
    const int pitch = int(layout.pitch);
    const double tail = advance(l, QStringLiteral("first line "));
    const double head = advance(l, QStringLiteral("second"));
    // Bands inside each line, clear of the neighbour's highlight.
    const QRect first(0, 3, 300, pitch - 6);
    const QRect second(0, pitch + 3, 300, pitch - 6);
    // The limits keep a pixel or two off the computed edge, because a fractional edge can tint the
    // pixel it falls in.
    EXPECT_EQ(count_colour(image, highlight, first & QRect(0, 0, int(tail) - 1, 200)), 0);
    EXPECT_GT(count_colour(image, highlight, first & QRect(int(tail) + 1, 0, 20, 200)), 10);
    EXPECT_GT(count_colour(image, highlight, second & QRect(0, 0, int(head) - 1, 200)), 10);
    EXPECT_EQ(count_colour(image, highlight, second & QRect(int(head) + 2, 0, 300, 200)), 0);
}

TEST_F(ParagraphTest, SelectionButtons)
{
    auto* option = new SelectionButton(QStringLiteral("月付"), SelectionButton::Option, host);
    auto* segment = new SelectionButton(QStringLiteral("列表"), SelectionButton::Segment, host);
    EXPECT_EQ(option->sizeHint().height(), 41);
    EXPECT_EQ(segment->sizeHint().height(), 52);
    EXPECT_EQ(QFontInfo(option->font()).family(), QStringLiteral("Orvane UI"));
    // On Qt 5's weight scale 50 is Normal and 63 is DemiBold.
    EXPECT_EQ(option->font().weight(), 50);
    option->setChecked(true);
    EXPECT_EQ(option->font().weight(), 63);
    option->toggle();
    EXPECT_EQ(option->font().weight(), 50);

    segment->setGeometry(20, 20, 120, 52);
    segment->show();
    segment->setChecked(true);
    // Which top corners are square (ring ink in the corner pixel).
    auto square = [&](int position) {
        segment->set_segment_position(position);
        const QImage image = grab_image(segment);
        // The threshold lies between the dark ring and the white ground, so a blended corner pixel
        // still counts as one or the other.
        return std::make_pair(pixel(image, 0, 0).red() < 0x80, pixel(image, 119, 0).red() < 0x80);
    };
    // Position 0 is round on both sides, 1 is square on the right, 2 on both and 3 on the left:
    // square corners are where a neighbour joins.
    EXPECT_EQ(square(2), std::make_pair(true, true));
    EXPECT_EQ(square(0), std::make_pair(false, false));
    EXPECT_EQ(square(1), std::make_pair(false, true));
    EXPECT_EQ(square(3), std::make_pair(true, false));
    const QColor white(Qt::white);
    const QColor ink("#111111");
    // The round corner has radius 15.828125: at (4, 4) still outside it.
    segment->set_segment_position(0);
    // The arc's centre is about (15.83, 15.83), so this pixel lies some 18.9 px from it, beyond
    // the radius, and gets no ink.
    EXPECT_EQ(pixel(grab_image(segment), 2, 2), white);
    EXPECT_EQ(pixel(grab_image(segment), 60, 0), ink);
}

TEST_F(ParagraphTest, SelectionButtonElidesItsLabel)
{
    auto* option = new SelectionButton(QStringLiteral("一个非常非常非常长的选项名称"), SelectionButton::Option, host);
    option->setGeometry(20, 20, 120, 41);
    option->show();
    // Padding 14 design px each side, plus 1 px.
    const double room = 120 - 2 * 18.46875 - 2;
    // The search area leaves out the outer pixels, so that an outline there is not measured as
    // text. The room is about 81 px.
    const QRect ink = ink_box(grab_image(option), Qt::white, QRect(3, 13, 114, 16));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_LE(ink.width(), room + 1);
    EXPECT_NEAR(ink.center().x(), 60, 2);
}

TEST_F(ParagraphTest, SegmentFrame)
{
    auto* frame = new SegmentFrame(host);
    frame->setGeometry(20, 20, 200, 60);
    frame->show();
    const QImage image = grab_image(frame);
    EXPECT_EQ(pixel(image, 100, 0), QColor("#dcdcdc"));
    EXPECT_EQ(pixel(image, 100, 59), QColor("#dcdcdc"));
    EXPECT_EQ(pixel(image, 100, 30), QColor("#ffffff"));
    EXPECT_NE(pixel(image, 1, 1), QColor("#dcdcdc"));
}
