// The cloud disk's painted widgets on real windows: the storage ring, the
// byte split, the transfer bar, the list label, the category button, the
// view button and the search field's key hints, checked on their pixels.
#include "ui/clouddisk/cloud_disk_widgets.h"
#include "ui/clouddisk/storage_gauges.h"

#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace orvane::ui;
using orvane::test::close_to;
using orvane::test::count_near;
using orvane::test::grab_image;
using orvane::test::ink_box;
using orvane::test::make_host;
using orvane::test::pixel;

namespace {

const QColor kInk(0x11, 0x11, 0x11);

// The host owns the widgets parented to it, so deleting it deletes them too. The tests therefore
// keep plain pointers to the children and don't delete them.
struct HostDeleter {
    void operator()(QWidget* host) const { delete host; }
};
using Host = std::unique_ptr<QWidget, HostDeleter>;

// A grab of a ring showing `value`.
QImage ring_image(int value)
{
    // The image is returned by value, so it outlives the host and the ring, which both go at the
    // end of this call.
    Host host(make_host(QSize(200, 200)));
    auto* ring = new StorageRing(host.get());
    ring->set_value(value);
    ring->show();
    return grab_image(ring);
}

// The percentage alone, painted the way the ring is specified to paint it.
class PercentText : public QWidget {
public:
    // The size has to equal that of the grabbed ring, because difference() refuses to compare
    // images of unequal size.
    PercentText(const QString& text, QWidget* parent) : QWidget(parent), text_(text) { setFixedSize(111, 111); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setFont(components::make_ui_font(this, 17, components::kWeightSemiBold));
        painter.setPen(kInk);
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

// Takes the same way as ring_image(), with an equal host and grab, so that the two images can be
// compared pixel by pixel.
QImage reference_text(const QString& text)
{
    Host host(make_host(QSize(200, 200)));
    auto* reference = new PercentText(text, host.get());
    reference->show();
    return grab_image(reference);
}

// The largest difference of one colour channel between two images inside
// the ring's hole, where only the percentage is drawn.
int difference(const QImage& a, const QImage& b)
{
    // One channel differs by 255 at most, so 256 can't pass an upper limit: a ring of another size
    // fails the comparison.
    if (a.size() != b.size())
        return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // Distances run from pixel centres to the middle of the 111 px square. Pixel (92, 55)
            // lies at 92.5 - 55.5 = 37 and is compared; (93, 55) lies at 38 and is skipped, which
            // keeps the arc out.
            if (std::hypot(x + 0.5 - 55.5, y + 0.5 - 55.5) > 37)
                continue;
            const QColor p = pixel(a, x, y);
            const QColor q = pixel(b, x, y);
            // Keeps the worst channel of the worst pixel instead of an average, so one wrong
            // stroke of a digit is enough to show.
            most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                             std::abs(p.blue() - q.blue())});
        }
    }
    return most;
}

}  // namespace

TEST(StorageRing, ArcFromTwelveClockwiseOverTheTrack)
{
    // Values are tenths of a percent, so 500 is half a turn. From twelve o'clock clockwise it
    // covers three o'clock, near (101, 56), and leaves nine o'clock, near (10, 56), as track; an
    // arc drawn the other way round would swap the two.
    const QImage half = ring_image(500);
    // The pen runs through the circle of radius 45 around (55.5, 55.5).
    EXPECT_TRUE(close_to(pixel(half, 101, 56), kInk, 12)) << pixel(half, 101, 56).name().toStdString();
    EXPECT_TRUE(close_to(pixel(half, 10, 56), QColor(0xee, 0xee, 0xee), 6)) << pixel(half, 10, 56).name().toStdString();

    const QImage none = ring_image(0);
    EXPECT_TRUE(close_to(pixel(none, 101, 56), QColor(0xee, 0xee, 0xee), 6));
    // Twelve o'clock, where the arc starts: an empty arc must not leave a dot or a line cap there.
    EXPECT_TRUE(close_to(pixel(none, 56, 11), QColor(0xee, 0xee, 0xee), 6));
    // The top 22 rows lie above the percentage, whose dark digits would otherwise be counted.
    EXPECT_EQ(count_near(none, kInk, 20, QRect(0, 0, 111, 22)), 0) << "the track only";
}

TEST(StorageRing, PercentageRoundsHalvesUp)
{
    // The cases sit on both sides of a half: 5 is 0.5% and shows 1%, 994 is 99.4% and shows 99%,
    // 995 is 99.5% and shows 100%.
    const struct {
        int value;
        const char* text;
    } cases[] = {{0, "0%"}, {5, "1%"}, {994, "99%"}, {995, "100%"}, {1000, "100%"}};
    for (const auto& c : cases) {
        EXPECT_LE(difference(ring_image(c.value), reference_text(QString::fromLatin1(c.text))), 8)
            << "value " << c.value;
    }
    // The comparison tells texts apart.
    EXPECT_GT(difference(ring_image(994), reference_text(QStringLiteral("100%"))), 100);
}

TEST(StorageSplit, SegmentsInCategoryOrderWithWhiteDividers)
{
    Host host(make_host());
    auto* split = new StorageSplit(host.get());
    split->setFixedWidth(200);
    split->show();
    // Only the width was set above; the height is the widget's own.
    EXPECT_EQ(split->height(), 8);

    split->set_totals(0, 0, 0);
    QImage empty = grab_image(split);
    // Four columns at each end are left out so that the shape of the ends can't change the count.
    // The remaining 192 columns by 8 rows must be grey without a gap, which also rules out a
    // divider.
    EXPECT_EQ(count_near(empty, QColor(0xf0, 0xf0, 0xf0), 2, QRect(4, 0, 192, 8)), 192 * 8) << "only the grey bar";

    // Equal first and third totals meet at x = 100 of 200, so x = 50 and x = 150 each fall in the
    // middle of a segment.
    split->set_totals(1, 0, 1);
    const QImage halves = grab_image(split);
    EXPECT_TRUE(close_to(pixel(halves, 50, 4), kInk, 2));
    EXPECT_TRUE(close_to(pixel(halves, 150, 4), QColor(0xd0, 0xd0, 0xd0), 2));
    // Exactly one white column, at the middle; the empty image segment adds none.
    int white_columns = 0;
    // The light segment's 0xd0 is 47 short of white in each channel, beyond the tolerance of 30,
    // so it isn't mistaken for a divider.
    for (int x = 4; x < 196; ++x)
        white_columns += close_to(pixel(halves, x, 4), Qt::white, 30);
    EXPECT_EQ(white_columns, 1);
    EXPECT_TRUE(close_to(pixel(halves, 100, 4), Qt::white, 30)) << pixel(halves, 100, 4).name().toStdString();
    // Searches the whole image, so even a sliver of the empty middle segment would be found.
    EXPECT_EQ(count_near(halves, QColor(0x9a, 0x9a, 0x9a), 2), 0);

    // The middle total has 3 of 4 parts, about 150 of the 200 px, so x = 60 is well inside it. The
    // first total is zero now and must leave no dark pixel.
    split->set_totals(0, 3, 1);
    const QImage images = grab_image(split);
    EXPECT_TRUE(close_to(pixel(images, 60, 4), QColor(0x9a, 0x9a, 0x9a), 2));
    EXPECT_EQ(count_near(images, kInk, 2), 0);
}

TEST(CloudTransferProgressBar, GreyPillAndDarkFill)
{
    Host host(make_host());
    auto* bar = new CloudTransferProgressBar(host.get());
    bar->setRange(0, 100);
    bar->setFixedWidth(120);
    bar->show();
    EXPECT_EQ(bar->height(), 7);
    const QColor dark(0x55, 0x55, 0x55);
    const QColor light(0xee, 0xee, 0xee);

    // At zero the fill must vanish altogether, without a rounded stub at the left end.
    bar->setValue(0);
    QImage image = grab_image(bar);
    EXPECT_TRUE(close_to(pixel(image, 60, 3), light, 2));
    EXPECT_EQ(count_near(image, dark, 8), 0);

    bar->setValue(100);
    image = grab_image(bar);
    // Columns 5 and 114 mirror each other in the 120 px bar, so the fill is checked near both
    // ends.
    EXPECT_TRUE(close_to(pixel(image, 5, 3), dark, 2));
    EXPECT_TRUE(close_to(pixel(image, 114, 3), dark, 2));
    EXPECT_EQ(count_near(image, light, 2), 0);

    // Half of 120 px puts the boundary near x = 60; the samples at 30 and 90 stay clear of it.
    bar->setValue(50);
    image = grab_image(bar);
    EXPECT_TRUE(close_to(pixel(image, 30, 3), dark, 2));
    EXPECT_TRUE(close_to(pixel(image, 90, 3), light, 2));
}

TEST(CloudFileListLabel, ElidesInsideItsRectangleAtEveryAlignment)
{
    const QString text = QStringLiteral("a-very-long-file-name-for-the-cloud-disk.apk");
    for (Qt::Alignment align : {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight}) {
        Host host(make_host(QSize(400, 100)));
        auto* label = new CloudFileListLabel(text, 12.5, kInk, host.get());
        label->setAlignment(align | Qt::AlignVCenter);
        label->setGeometry(40, 20, 150, 30);
        label->show();
        const QRawFont& raw = label->raw_font();
        // Guards the premise: a text that fits in 150 px would not be elided, and the checks below
        // would prove nothing.
        ASSERT_GT(components::text_advance(raw, text), 150);
        const QString elided = components::elide_text(raw, text, 150);
        ASSERT_TRUE(elided.endsWith(QStringLiteral("…")));

        // The label's ink equals the elided text drawn by hand at its place.
        const QImage shown = grab_image(label);
        const QRect ink = ink_box(shown, Qt::white);
        ASSERT_TRUE(ink.isValid());
        EXPECT_GE(ink.left(), 0);
        EXPECT_LE(ink.right(), 149);
        // The place follows from the elided text's advance. With an advance of 140 the left edge
        // would be 0, 10 or 5 for left, right and centre; the tolerance of 3 covers the space
        // between a glyph's ink and its advance.
        const double advance = components::text_advance(raw, elided);
        const double expected_left = align == Qt::AlignLeft ? 0 : align == Qt::AlignRight ? 150 - advance
                                                                                            : (150 - advance) / 2;
        EXPECT_NEAR(ink.left(), expected_left, 3) << int(align);
        // The ellipsis is drawn: ink reaches the elided text's end.
        EXPECT_NEAR(ink.right(), expected_left + advance, 3) << int(align);
    }
}

TEST(CloudFileListLabel, SizeHintIsTheTextLine)
{
    Host host(make_host());
    auto* label = new CloudFileListLabel(QStringLiteral("photo.png"), 11.5, kInk, host.get());
    const QRawFont& raw = label->raw_font();
    // The width rounds up so that the text isn't a fraction wider than its hint. The height rounds
    // each part by itself: 10.4, 3.4 and 0.4 give 10 + 3 + 0 = 13, while their sum 14.2 would give
    // 14.
    EXPECT_EQ(label->sizeHint(),
              QSize(int(std::ceil(components::text_advance(raw, QStringLiteral("photo.png")))),
                    qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading())));
    EXPECT_TRUE(label->selectable);
}

TEST(CloudCategoryButton, LongTitleElidesAndTheCountKeepsTheRightEdge)
{
    Host host(make_host(QSize(400, 200)));
    // Both buttons get the same icon, count and size, so the title is the one thing that differs.
    auto* plain = new CloudCategoryButton(QStringLiteral("应用"), QStringLiteral("apk"), host.get());
    auto* crowded = new CloudCategoryButton(QStringLiteral("一个非常非常非常非常非常非常非常长的分类标题"),
                                            QStringLiteral("apk"), host.get());
    for (CloudCategoryButton* button : {plain, crowded}) {
        button->set_count_text(QStringLiteral("128"));
        button->setFixedSize(200, 48);
        button->show();
    }
    EXPECT_EQ(plain->objectName(), "cloudDiskCategory");
    EXPECT_TRUE(plain->isCheckable());
    EXPECT_EQ(plain->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(plain->sizeHint().height(), 48);

    const double inset = components::scale_design_px(10) + 1;
    const QImage a = grab_image(plain);
    const QImage b = grab_image(crowded);
    // The count sits at the same place in both, ending `inset` from the edge.
    const QRect count_area(120, 0, 80, 48);
    // The long title's ink may reach into this area, so the boxes can differ. The check is that
    // the crowded button's box contains the whole of the plain one's.
    EXPECT_EQ(ink_box(a, Qt::white, count_area), ink_box(b, Qt::white, count_area).intersected(ink_box(a, Qt::white, count_area)));
    const QRect count_ink = ink_box(a, Qt::white, count_area);
    // QRect::right() is the last column inside the box, hence the + 1 to get the edge.
    EXPECT_NEAR(count_ink.right() + 1, 200 - inset, 2);
    // The long title stops before the count, with its ellipsis.
    const QRawFont title = components::ui_raw_font(components::make_ui_font(crowded, 12.5, 50), crowded);
    const QRawFont count = components::ui_raw_font(components::make_ui_font(crowded, 11.5, 50), crowded);
    // The layout is worked out again from the right: the count ends at the inset and starts one
    // text advance before it, and the title gets what is left.
    const double count_x = 200 - inset - components::text_advance(count, QStringLiteral("128"));
    // Only this box's right edge is used below, so icon ink at its left does no harm.
    const QRect title_ink = ink_box(b, Qt::white, QRect(30, 0, int(count_x) - 30, 48));
    EXPECT_LT(title_ink.right(), count_x - components::scale_design_px(9) + 1);
    const double title_x = inset + components::scale_design_px(16) + components::scale_design_px(9);
    // The room for the title is what lies between title_x and the gap before the count. If scaling
    // left the lengths as they are, title_x would be 11 + 16 + 9 = 36, and a count at 165 would
    // leave 165 - 9 - 36 = 120 px.
    const QString shown = components::elide_text(title, crowded->text(), count_x - components::scale_design_px(9) - title_x);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    EXPECT_NEAR(title_ink.right(), title_x + components::text_advance(title, shown), 3);
}

TEST(CloudCategoryButton, CheckedDrawsTheDarkRingAndIcon)
{
    Host host(make_host(QSize(400, 200)));
    auto* button = new CloudCategoryButton(QStringLiteral("全部文件"), QStringLiteral("all"), host.get());
    button->setFixedSize(200, 48);
    button->show();
    const QImage rest = grab_image(button);
    EXPECT_EQ(count_near(rest, kInk, 16), 0) << "grey icon and texts at rest";
    button->setChecked(true);
    const QImage checked = grab_image(button);
    EXPECT_TRUE(close_to(pixel(checked, 100, 0), kInk, 40)) << "the ring";
    // The area starts at the inset and skips the top and bottom rows, so the dark ring can't be
    // counted as the icon.
    const QRect icon(int(components::scale_design_px(10) + 1), 10, 24, 28);
    EXPECT_GT(count_near(checked, kInk, 16, icon), 0) << "the dark icon";
}

TEST(CloudViewButton, HoverShowsTheDarkIconUntilThePointerLeaves)
{
    Host host(make_host());
    auto* button = new CloudViewButton(QStringLiteral("grid"), host.get());
    button->setFixedSize(40, 37);
    button->setIconSize(QSize(21, 21));
    button->setCheckable(true);
    button->show();
    // Each call grabs the button anew, so the counts follow its current state.
    const auto dark_pixels = [&] { return count_near(grab_image(button), kInk, 16); };
    const auto grey_pixels = [&] { return count_near(grab_image(button), QColor(0xb0, 0xb0, 0xb0), 16); };
    EXPECT_EQ(dark_pixels(), 0);
    EXPECT_GT(grey_pixels(), 0);

    QTest::mouseMove(button, QPoint(20, 18));
    // sendEvent delivers at once, so the hover state is settled when it returns and doesn't depend
    // on where the real pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->shows_active_icon());
    EXPECT_GT(dark_pixels(), 0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(dark_pixels(), 0);
    EXPECT_GT(grey_pixels(), 0);

    // Checked keeps the dark icon after the pointer leaves.
    QApplication::sendEvent(button, &enter);
    // Checked while still hovered, so that the leave event has a reason to reset the icon and only
    // the checked state can keep it.
    button->setChecked(true);
    QApplication::sendEvent(button, &leave);
    EXPECT_TRUE(button->shows_active_icon());
}

TEST(CloudSearchInput, KeyHintsAtTheRightAndTypedTextStopsBeforeThem)
{
    Host host(make_host(QSize(600, 200)));
    auto* search = new CloudSearchInput(host.get());
    EXPECT_EQ(search->objectName(), "cloudDiskSearchInput");
    EXPECT_EQ(search->placeholderText(), "搜索文件名、类型");
    EXPECT_EQ(search->minimumWidth(), 264);
    search->setFixedWidth(400);
    search->show();
    EXPECT_EQ(search->height(), 50);

    QWidget* hints = search->key_hints();
    // The hints' right edge stays 17 px from the field's: hints 80 px wide would start at 400 - 80
    // - 17 = 303.
    EXPECT_EQ(hints->x(), search->width() - hints->width() - 17);
    EXPECT_EQ(hints->y(), (search->height() - hints->height()) / 2);
    // Clicks on the hints must reach the field beneath them.
    EXPECT_TRUE(hints->testAttribute(Qt::WA_TransparentForMouseEvents));
    const auto keys = hints->findChildren<components::LineLabel*>("cloudDiskSearchKey");
    // Stops the test here if a key is missing, since the next lines index the list. They also rely
    // on "Ctrl" being the earlier child.
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0]->text(), "Ctrl");
    EXPECT_EQ(keys[1]->text(), "K");

    search->setFocus();
    search->setText(QString(80, QLatin1Char('W')));
    // With the cursor at the start the field shows the text's beginning, and the overflow falls on
    // the right, where the hints are.
    search->setCursorPosition(0);
    const QImage image = grab_image(search);
    // The typed text's dark ink reaches close to the hints but never under
    // them (the focused field's dark border lies outside the rows looked at).
    const QRect under_hints(hints->x(), 4, hints->width(), search->height() - 8);
    // The keys' own lettering counts here as well, so it has to be clearly lighter than the typed
    // text.
    EXPECT_EQ(count_near(image, kInk, 40, under_hints), 0);
    // The counterpart of the check above, which a field that drew no text would pass too.
    EXPECT_GT(count_near(image, kInk, 40, QRect(hints->x() - 40, 4, 40, search->height() - 8)), 0);
}
