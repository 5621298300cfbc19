/*
 * Checks the header and the price row of a package card by their geometry, their texts and their
 * painted pixels. Expected positions are computed from text advances measured with each label's
 * own font, so no pixel width is tied to one font. For the header, a small host sets the fonts,
 * asks for the height at a width and then lays the texts out, and tests compare the resulting
 * rectangles. For the price row, line counts are checked at widths just around each break, then
 * the row is grabbed or watched through an event filter.
 */
#include "ui/commerce/package_card_text.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane;
namespace components = orvane::ui::components;
using Header = ui::PackageCardHeader;

namespace {

// Fills in just the title, the days and the activation name; the other fields keep their defaults.
// An empty badge gives a header with two texts instead of three.
core::PurchasePackage package_of(const QString& title, double days, const QString& badge)
{
    core::PurchasePackage p;
    p.title = title.toStdString();
    p.days = days;
    p.activation_name = badge.toStdString();
    return p;
}

// Measured through the raw font made from the widget's own font, so set the font first: a value
// taken earlier would belong to another size.
double advance_of(const QWidget* w, const QString& text)
{
    return components::text_advance(components::ui_raw_font(w->font(), w), text);
}

int ascent_of(const QWidget* w)
{
    return qRound(components::ui_raw_font(w->font(), w).ascent());
}

// The header in a host of `width`, laid out.
struct HostedHeader {
    // The host is the header's parent and deletes it, so the header pointer is valid as long as
    // this struct lives.
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    Header* header = nullptr;
    // Fonts go on first because the row height and the text widths depend on them. The texts are
    // indexed title, days, badge.
    HostedHeader(const core::PurchasePackage& p, int width)
    {
        header = new Header(p, host.get());
        header->texts()[0]->setFont(components::make_ui_font(header, 13, components::kWeightBold));
        header->texts()[1]->setFont(components::make_ui_font(header, 11.5, components::kWeightNormal));
        if (header->texts().size() > 2)
            header->texts()[2]->setFont(components::make_ui_font(header, 10, components::kWeightBold));
        host->resize(width, 200);
        header->setGeometry(0, 0, width, header->heightForWidth(width));
        header->layout_texts(width, true);
    }
    QRect rect(int i) const { return header->texts()[std::size_t(i)]->geometry(); }
    // The width a text takes unwrapped, pill padding included; passing false instead gives the
    // width of its widest unbreakable segment.
    double natural(int i) const { return Header::text_minimum_width(header->texts()[std::size_t(i)], true); }
};

TEST(PackageCardHeaderTest, FittingTextsShareABaselineAndTheBadgeSitsAtTheRightCentred)
{
    HostedHeader h(package_of("月卡", 30, "热卖"), 400);
    ASSERT_EQ(h.header->texts().size(), 3u);
    EXPECT_EQ(h.header->texts()[1]->text(), "（30 天）");
    const Header::Text* title = h.header->texts()[0];
    const Header::Text* days = h.header->texts()[1];
    // Side by side from the left, on one baseline.
    EXPECT_EQ(h.rect(0).left(), 0);
    EXPECT_EQ(h.rect(1).left(), qRound(h.natural(0)));
    EXPECT_EQ(h.rect(0).top() + ascent_of(title), h.rect(1).top() + ascent_of(days));
    EXPECT_GT(h.rect(1).top(), h.rect(0).top());  // the smaller days text sits lower
    // The badge touches the right edge, centred on the row.
    EXPECT_EQ(h.rect(2).right() + 1, 400);
    const int row = h.header->layout_texts(400, false);
    EXPECT_EQ(h.rect(2).top(), qRound((row - h.rect(2).height()) / 2.0));
    // The pill is as wide as its text plus the padding; one pixel is allowed for rounding to whole
    // pixels.
    EXPECT_GE(h.rect(2).width(), qRound(advance_of(h.header->texts()[2], "热卖") + h.header->texts()[2]->pill_padding()) - 1);

    // Without an activation name there is no badge.
    HostedHeader plain(package_of("月卡", 7.5, ""), 400);
    ASSERT_EQ(plain.header->texts().size(), 2u);
    EXPECT_EQ(plain.header->texts()[1]->text(), "（7.5 天）");
}

TEST(PackageCardHeaderTest, NarrowTextsShrinkByWidthButNotBelowTheirWidestSegment)
{
    const core::PurchasePackage p = package_of("豪华 尊享 月度 套餐 组合", 30, "限时特惠");
    // At 2000 px nothing is short of room, so this header supplies the natural widths and the
    // one-line title height for comparison.
    HostedHeader wide(p, 2000);
    double natural_sum = 0;
    for (int i = 0; i < 3; ++i)
        natural_sum += wide.natural(i);

    // A small shortage: each text gives up room in proportion to its advance.
    const int width = int(natural_sum) - 20;
    HostedHeader h(p, width);
    // Between 20 and 21 px, because the sum of the natural widths was cut to a whole number before
    // 20 was taken off.
    const double overflow = natural_sum - width;
    double weights = 0;
    for (int i = 0; i < 3; ++i)
        weights += h.natural(i) - h.header->texts()[std::size_t(i)]->pill_padding();
    for (int i = 0; i < 3; ++i) {
        // The padding does not shrink, so it is left out of the weight. With weights 100, 50 and
        // 50 and an overflow of 20, the texts would lose 10, 5 and 5 px.
        const double weight = h.natural(i) - h.header->texts()[std::size_t(i)]->pill_padding();
        EXPECT_NEAR(h.rect(i).width(), h.natural(i) - overflow * weight / weights, 1.0) << i;
    }
    // The badge follows the days text: no free space is left.
    EXPECT_EQ(h.rect(2).left(), h.rect(1).right() + 1);
    EXPECT_LE(h.rect(2).right() + 1, width);
    // The title wrapped onto more lines: the row grew.
    EXPECT_GT(h.rect(0).height(), wide.rect(0).height());

    // Far too narrow: every text stops at its widest unbreakable segment.
    HostedHeader tight(p, 30);
    // The one pixel allows for a fractional minimum width becoming a whole-pixel rectangle.
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(tight.rect(i).width() + 1, Header::text_minimum_width(tight.header->texts()[std::size_t(i)], false))
            << i;
    // Even when the texts run past the 30 px given, they follow each other without overlapping.
    EXPECT_EQ(tight.rect(2).left(), tight.rect(1).right() + 1);
}

TEST(PackageCardHeaderTest, ALineFeedAlwaysBreaksAndAnEmptyParagraphTakesALine)
{
    HostedHeader h(package_of("月卡\n\n年", 30, ""), 600);
    const Header::Text* title = h.header->texts()[0];
    const Header::Text::Lines lines = title->wrap_lines(600);
    EXPECT_EQ(lines.lines, (QStringList{"月卡", "", "年"}));
    EXPECT_EQ(title->content_height(600), 3 * lines.line_height);
    EXPECT_EQ(h.rect(0).height(), 3 * lines.line_height);
}

TEST(PackageCardPriceRowTest, AUnitThatDoesNotFitWrapsByCharacterOnThePriceLine)
{
    QWidget host;
    auto* row = new ui::PackageCardPriceRow(123456.5, &host);
    row->price_label()->setFont(components::make_ui_font(row, 17, components::kWeightSemiBold));
    row->unit()->setFont(components::make_ui_font(row, 11.5, components::kWeightNormal));
    EXPECT_EQ(row->price_label()->text(), "¥123456.50");
    // The height of one price line is the unit of the checks below: a wrapped unit adds whole
    // lines of this height, although its own font is smaller.
    const int line = row->price_label()->sizeHint().height();
    const double price = advance_of(row->price_label(), "¥123456.50");
    const double space = advance_of(row->unit(), " ");
    const double slash = advance_of(row->unit(), "/");
    const double tai = advance_of(row->unit(), "台");
    // Widths are built from measured advances to land just at each break. At half the price's
    // width the price still stays on one line and the unit takes the second, which makes two.
    const struct {
        int width;
        int lines;
    } cases[] = {
        {int(std::ceil(price + space + slash + tai)), 1},
        {int(std::ceil(price + space + slash)), 2},          // only 台 moves on
        {int(std::ceil(price)), 2},                          // the space never wraps: "/台" moves on whole
        {int(price / 2), 2},
        {int(std::ceil(std::max(slash, tai))) - 1, 3},      // "/" and "台" a line each
    };
    for (const auto& c : cases)
        EXPECT_EQ(row->heightForWidth(c.width), c.lines * line) << c.width;
    EXPECT_EQ(row->sizeHint().width(), int(std::ceil(price + space + slash + tai)));

    // Painted: on the price's line nothing after it; the wrapped unit starts
    // the next line at the left edge.
    const int width = int(std::ceil(price + space + slash));
    // This is the width of the second case above, where "/" still fits after the price and "台"
    // does not.
    host.resize(width, 3 * line);
    row->setGeometry(0, 0, width, row->heightForWidth(width));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage image = row->grab().toImage();
    // Tells whether a pixel darker than grey 160 lies in the half-open box [x0, x1) by [y0, y1);
    // the limit skips the faint edges of antialiased glyphs.
    const auto ink = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (qGray(image.pixel(x, y)) < 160)
                    return true;
        return false;
    };
    EXPECT_TRUE(ink(int(price + space) + 1, width, 0, line));   // "/" on the first line
    EXPECT_TRUE(ink(0, int(std::ceil(tai)), line, 2 * line));  // "台" at the start of the second
}

TEST(PackageCardPriceRowTest, SettingTheShownPriceChangesNothing)
{
    QWidget host;
    auto* row = new ui::PackageCardPriceRow(10, &host);
    host.resize(300, 100);
    row->setGeometry(0, 0, 300, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Lets the paints and layout requests of the first showing run out, so that the counter starts
    // from a quiet widget.
    orvane::test::spin_for(200);

    // Counts paints of the two labels and layout requests reaching the host, told apart by the
    // watched object. Returning false lets each event go on to its receiver.
    struct Counter : QObject {
        int paints = 0;
        int layouts = 0;
        QObject* host = nullptr;
        bool eventFilter(QObject* watched, QEvent* e) override
        {
            paints += watched != host && e->type() == QEvent::Paint;
            layouts += watched == host && e->type() == QEvent::LayoutRequest;
            return false;
        }
    } counter;
    counter.host = &host;
    row->unit()->installEventFilter(&counter);
    row->price_label()->installEventFilter(&counter);
    host.installEventFilter(&counter);
    row->set_price(10);
    orvane::test::spin_for(200);
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(counter.layouts, 0);
    EXPECT_EQ(row->price_label()->text(), "¥10.00");

    // A negative price stands for no price and shows a dash, while 0 further down is a real price
    // and shows as "¥0.00".
    row->set_price(-1);
    EXPECT_EQ(row->price_label()->text(), "—");
    // A changed text must both repaint a label and ask the host for a new layout, since the
    // label's width changes with it.
    EXPECT_TRUE(orvane::test::wait_until([&] { return counter.paints > 0 && counter.layouts > 0; }));
    row->set_price(0);
    EXPECT_EQ(row->price_label()->text(), "¥0.00");
}

}  // namespace
