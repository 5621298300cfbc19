/*
 * Checks the picture on the wall's action card, in its gift and purchase kinds, and the function
 * that builds the card around it. The paint test renders the picture and finds its parts by colour
 * and darkness: first the rule above the bottom band, then the title and headline, whose boxes
 * bound the areas searched for the smaller texts. Other tests step the dots shown while the card
 * is disabled, try degenerate sizes, and inspect the built widget tree. Image coordinates are
 * device pixels, so logical sizes are multiplied by the ratio.
 */
#include "ui/components/typography.h"
#include "ui/wall/preview_clip_effect.h"
#include "ui/wall/wall_action_card.h"
#include "ui/wall/wall_action_preview.h"
#include "ui/wall/tests/wall_test_util.h"

#include "tests/support/wait.h"

#include <QApplication>
#include <QLayout>

#include <gtest/gtest.h>

using namespace orvane::ui;
using namespace orvane::test;

namespace {

const QColor kFill(0xfb, 0xfb, 0xfb);
// White at alpha 209 over the fill.
const QColor kBand(254, 254, 254);

// The advance of `text` in the card's font of p percent of the width.
double advance_at(QWidget* widget, double width_px, double percent, int weight, const QString& text)
{
    // For a width of 400 and 5.4 percent, the size passed is 400 * 5.4 / 100 / 1.32, about 16.4.
    const QFont font = orvane::ui::components::make_ui_font(widget, width_px * percent / 100 / 1.32, weight);
    return raw_advance(font, widget, text);
}

// One layout to paint: wide is 400x225 and otherwise 225x400, while d is the density handed to the
// picture.
struct CardCase {
    bool wide;
    int d;
    bool purchase;
};

// What a layout should show. The two _p values are font sizes in percent of the card's width, as
// advance_at takes them.
struct Expected {
    double title_p, headline_p;
    QString title, headline;
    bool subtitle, note, centred_title, notch;
};

// Densities other than 15 and 10 take the last branch, meant here for 5. Tall cards at 15 are the
// sparsest: no subtitle, no note and a centred title, while wide ones at 15 still have the note.
Expected expected_for(const CardCase& c)
{
    Expected e;
    e.title_p = c.wide ? (c.d == 15 ? 5.4 : c.d == 10 ? 4.6 : 3.6) : (c.d == 15 ? 6.6 : c.d == 10 ? 6.4 : 5.6);
    e.headline_p = c.wide ? (c.d == 15 ? 7 : c.d == 10 ? 6.1 : 4.3) : 6.8;
    e.title = c.purchase ? QStringLiteral("购买云手机") : QStringLiteral("点击立即领取");
    e.headline = c.purchase ? QStringLiteral("暂无云手机") : QStringLiteral("新人专属福利");
    e.subtitle = c.d != 15;
    e.note = c.wide || c.d != 15;
    e.centred_title = !c.wide && c.d == 15;
    e.notch = !c.wide;
    return e;
}

TEST(WallActionPreview, PaintsEachLayoutAtBothRatios)
{
    // Two shapes, three densities and two kinds give 12 cases, each painted at both ratios.
    std::vector<CardCase> cases;
    for (bool wide : {true, false})
        for (int d : {5, 10, 15})
            for (bool purchase : {false, true})
                cases.push_back({wide, d, purchase});

    for (double dpr : {1.0, 2.0})
        for (const CardCase& c : cases) {
            const Expected e = expected_for(c);
            const std::string label = (c.wide ? "wide" : "tall") + std::string(" d=") + std::to_string(c.d) +
                                      (c.purchase ? " purchase" : " gift") + " dpr=" + std::to_string(int(dpr));
            WallActionPreview picture(nullptr, c.purchase);
            picture.set_density(c.d);
            const int w = c.wide ? 400 : 225;
            const int h = c.wide ? 225 : 400;
            picture.resize(w, h);
            const QImage image = render_widget(&picture, dpr);
            const int s = int(dpr);
            const int W = w * s, H = h * s;

            EXPECT_TRUE(near_colour(pixel_at(image, s, s), kFill, 0)) << label;
            // The band's colour follows from 251 + 4 * 209 / 255 = 254.3, so a tolerance of 1
            // covers the rounding.
            EXPECT_TRUE(near_colour(pixel_at(image, s, H - 1), kBand, 1)) << label;
            // The rule on the band's top edge, seen in the left margin: the
            // darkest row of the lower half, band below and fill above.
            int line = H / 2;
            for (int y = H / 2; y < H; ++y)
                if (pixel_at(image, s, y).red() < pixel_at(image, s, line).red())
                    line = y;
            // The search starts at H / 2, so a result still there means no darker row was found,
            // and every area derived from it below would be meaningless.
            ASSERT_GT(line, H / 2) << label;
            EXPECT_LE(pixel_at(image, s, line).red(), 0xf1) << label;
            // Two logical pixels clear the rule's own thickness on either side. The band area
            // below starts at the same distance, because the rule, at 0xf1 or darker, would
            // otherwise count as subtitle ink.
            EXPECT_TRUE(near_colour(pixel_at(image, s, line + 2 * s), kBand, 1)) << label;
            EXPECT_TRUE(near_colour(pixel_at(image, s, line - 2 * s), kFill, 1)) << label;
            const QRect band(0, line + 2 * s, W, H - line - 2 * s);

            // Title: dark, left in its band (centred when tall at d 15), of
            // the expected text's width.
            const QRect title = dark_box(image, 0x50, band);
            ASSERT_FALSE(title.isEmpty()) << label;
            // The advance is in logical pixels and the ink box in device pixels, hence the factor
            // s. Ink is usually a little narrower than the advance because of the glyphs' side
            // bearings, so the bounds are 0.85 and 1.02 rather than equality.
            const double title_advance = advance_at(&picture, w, e.title_p, 63, e.title) * s;
            EXPECT_GT(title.width(), 0.85 * title_advance) << label;
            EXPECT_LT(title.width(), 1.02 * title_advance) << label;
            // QRect::center() gives a pixel index, and the half moves it to that pixel's middle: a
            // box from 100 to 298 has centre 199 and its true middle at 199.5.
            if (e.centred_title)
                EXPECT_NEAR(title.center().x() + 0.5, W / 2.0, 2 * s) << label;
            else
                EXPECT_LT(title.left(), W * 0.08) << label;

            // Subtitle: "#9a9a9a", at the right when wide, under the title
            // when tall; none at d 15.
            const QRect subtitle_area = c.wide ? QRect(int(W * 0.6), band.top(), W - int(W * 0.6), band.height())
                                               : QRect(0, title.bottom() + 2 * s, W, H - title.bottom() - 2 * s);
            const int subtitle_ink = darkest(image, subtitle_area);
            if (e.subtitle) {
                EXPECT_GE(subtitle_ink, 0x94) << label;
                EXPECT_LE(subtitle_ink, 0xa2) << label;
            } else {
                // The band itself is 0xfe, so a darkest value of 0xfd or more means the area holds
                // no text.
                EXPECT_GE(subtitle_ink, 0xfd) << label;
            }

            // Headline: dark, centred, the expected text's width.
            const int upper_top = int(W * 0.09);  // below the notch
            const QRect upper(0, upper_top, W, line - 2 * s - upper_top);
            const QRect headline = dark_box(image, 0x50, upper);
            // The icon and note areas are measured from this box, so an empty one ends the test
            // here.
            ASSERT_FALSE(headline.isEmpty()) << label;
            EXPECT_NEAR(headline.center().x() + 0.5, W / 2.0, 2 * s) << label;
            const double headline_advance = advance_at(&picture, w, e.headline_p, 63, e.headline) * s;
            EXPECT_GT(headline.width(), 0.85 * headline_advance) << label;
            EXPECT_LT(headline.width(), 1.02 * headline_advance) << label;

            // Icon above the headline in "#c4c4c4".
            EXPECT_GT(count_near_colour(image, QColor(0xc4, 0xc4, 0xc4), 8,
                                        QRect(0, upper_top, W, headline.top() - upper_top)),
                      10 * s)
                << label;

            // Note under the headline in "#b8b8b8"; none when tall at d 15.
            const QRect note_area(0, headline.bottom() + 2 * s, W, line - 2 * s - headline.bottom() - 2 * s);
            // The area stops two logical pixels short of both the headline and the rule, whose
            // dark pixels would hide the note's lighter grey.
            const int note_ink = darkest(image, note_area);
            if (e.note) {
                EXPECT_GE(note_ink, 0xb2) << label;
                EXPECT_LE(note_ink, 0xbe) << label;
            } else {
                EXPECT_GE(note_ink, 0xfa) << label;
            }

            // The notch of a tall card; nothing there on a wide one.
            const QColor top_centre = pixel_at(image, W / 2, int(w * (2.95 + 2.05) / 100 * s));
            // The sample lies at 5 percent of the width from the top: row 11 for a tall card at
            // ratio 1, row 20 for a wide one.
            if (e.notch)
                EXPECT_TRUE(near_colour(top_centre, QColor(0x11, 0x11, 0x11), 0)) << label;
            else
                EXPECT_TRUE(near_colour(top_centre, kFill, 0)) << label;
        }
}

TEST(WallActionPreview, ConstructionNamesAndDefaults)
{
    WallActionPreview gift(nullptr, false);
    WallActionPreview purchase(nullptr, true);
    EXPECT_EQ(gift.objectName(), "newUserGiftPreview");
    EXPECT_EQ(purchase.objectName(), "emptyWallPurchasePreview");
    EXPECT_EQ(gift.density(), 5);
    EXPECT_TRUE(gift.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(gift.dots_timer().interval(), 300);
    EXPECT_FALSE(gift.dots_timer().isActive());
}

// While disabled the headline reads 领取中 with 0..3 dots, one more every
// 300 ms, its left edge fixed.
TEST(WallActionPreview, ClaimingDotsAdvanceWithoutMovingTheText)
{
    QWidget card;
    auto* picture = new WallActionPreview(&card, false);
    picture->resize(225, 400);
    // Disabling the parent is enough, as Qt passes the disabled state on to the child picture,
    // which starts its timer in response.
    card.setEnabled(false);
    EXPECT_TRUE(picture->dots_timer().isActive());
    EXPECT_EQ(picture->dots(), 0);

    const QRect upper(0, 30, 225, 300);
    // Minus one marks that no edge is measured yet; the first pass, without dots, sets the edge
    // the later ones must match.
    int left = -1;
    int previous_right = -1;
    for (int dots = 0; dots < 4; ++dots) {
        ASSERT_EQ(picture->dots(), dots);
        const QRect ink = dark_box(render_widget(picture, 1), 0x50, upper);
        ASSERT_FALSE(ink.isEmpty());
        if (left < 0)
            left = ink.left();
        EXPECT_EQ(ink.left(), left) << dots << " dots";
        // Each added dot must push the right edge further out while the left edge stays put, which
        // centring the text anew at each step would break.
        EXPECT_GT(ink.right(), previous_right) << dots << " dots";
        previous_right = ink.right();
        picture->advance_dots();
    }
    EXPECT_EQ(picture->dots(), 0) << "starts over after three";
    const QRect plain = dark_box(render_widget(picture, 1), 0x50, upper);
    EXPECT_LT(plain.right(), previous_right);

    // The timer itself steps the dots, one step a tick of its repeating
    // 300 ms timer (each step seen right after the picture's own handler).
    // Not timed by a clock: a tick late on a loaded machine is no fault, and
    // the timer keeps its phase, so the gap after it is short.
    EXPECT_EQ(picture->dots_timer().interval(), 300);
    EXPECT_FALSE(picture->dots_timer().isSingleShot());
    QList<int> steps;
    // As the connection's context object, it is destroyed before steps and the card, which ends
    // the connection while everything the lambda refers to still exists.
    QObject watch;
    QObject::connect(&picture->dots_timer(), &QTimer::timeout, &watch, [&] { steps << picture->dots(); });
    // Two ticks take about 600 ms, so 3000 ms leaves ample room for a slow machine.
    ASSERT_TRUE(wait_until([&] { return steps.size() >= 2; }, 3000));
    for (int i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], (i + 1) % 4) << "tick " << i;
    EXPECT_EQ(picture->dots(), steps.last());

    card.setEnabled(true);
    EXPECT_FALSE(picture->dots_timer().isActive());
    EXPECT_EQ(picture->dots(), 0);
    // Enabled again: the headline is 新人专属福利, centred.
    const QRect headline = dark_box(render_widget(picture, 1), 0x50, upper);
    // The middle of a 225 pixel wide card is 112.5.
    EXPECT_NEAR(headline.center().x() + 0.5, 112.5, 2);
}

TEST(WallActionPreview, TinyOrEmptySizesPaintNothingAndDoNotCrash)
{
    WallActionPreview picture(nullptr, true);
    for (QSize size : {QSize(0, 0), QSize(0, 50), QSize(3, 2), QSize(1, 1)}) {
        picture.resize(size);
        QImage image(QSize(4, 4), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        picture.render(&image);
        // QSize counts as empty when either side is zero, which covers the first two sizes. The
        // other two have area and may paint, so for them the test just has to get through
        // render().
        if (size.isEmpty()) {
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        }
    }
}

// Counts the events of the objects it is installed on; returning false lets them continue to their
// receiver.
class CountingFilter : public QObject {
public:
    int events = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        ++events;
        return false;
    }
};

TEST(MakeWallActionCard, BuildsTheCardTreeForBothKinds)
{
    struct Kind {
        int kind;
        const char *card, *outline, *picture, *accessible;
        bool focus;
    };
    const Kind kinds[] = {
        {0, "newUserGiftCard", "newUserGiftOutline", "newUserGiftPreview", "新人专属福利，免费体验 6 小时云手机", false},
        {1, "emptyWallPurchaseCard", "emptyWallPurchaseOutline", "emptyWallPurchasePreview", "暂无云手机，购买云手机",
         true},
    };
    for (const Kind& k : kinds) {
        QWidget grid;
        grid.resize(600, 600);
        CountingFilter filter;
        // The raw pointers are used just to compare addresses later, so it does not matter whether
        // the call deletes the old frames. The QPointers are what the call redirects to the new
        // ones.
        auto* old_card = new PhoneFrame(&grid, false);
        auto* old_outline = new PhoneFrame(&grid, true);
        QPointer<PhoneFrame> card = old_card;
        QPointer<PhoneFrame> outline = old_outline;
        make_wall_action_card(&grid, &filter, k.kind, card, outline);

        ASSERT_TRUE(card && outline);
        EXPECT_NE(card.data(), old_card) << "replaced";
        EXPECT_NE(outline.data(), old_outline);
        EXPECT_EQ(card->parentWidget(), &grid);
        EXPECT_EQ(outline->parentWidget(), &grid);
        EXPECT_EQ(card->objectName(), k.card);
        EXPECT_FALSE(card->is_outline());
        EXPECT_EQ(card->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(card->accessibleName(), QString::fromUtf8(k.accessible));
        // Comparing two booleans checks both directions: the purchase card takes strong focus and
        // the gift card must not.
        EXPECT_EQ(card->focusPolicy() == Qt::StrongFocus, k.focus) << k.card;
        EXPECT_FALSE(card->isHidden()) << "shown";
        // Building the card may already have sent events through the filter, so the probe is
        // judged by the increase and not by the total.
        const int before = filter.events;
        QEvent probe(QEvent::User);
        QApplication::sendEvent(card, &probe);
        EXPECT_GT(filter.events, before) << "the given event filter";

        EXPECT_EQ(outline->objectName(), k.outline);
        EXPECT_TRUE(outline->is_outline());
        EXPECT_TRUE(outline->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(card->outline_partner(), outline.data());
        // Shown before the geometry is set, because Qt holds back move and resize events for
        // hidden widgets, and the outline is expected to follow at once.
        grid.show();
        card->setGeometry(40, 50, 200, 360);
        // The outline reaches 3 pixels beyond the card on each side: 40 - 3 = 37, 50 - 3 = 47, 200
        // + 6 = 206 and 360 + 6 = 366.
        EXPECT_EQ(outline->geometry(), QRect(37, 47, 206, 366));

        auto* picture = card->findChild<WallActionPreview*>();
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->objectName(), k.picture);
        EXPECT_EQ(picture->purchase_mode(), k.kind != 0);
        EXPECT_TRUE(picture->testAttribute(Qt::WA_TransparentForMouseEvents));
        auto* effect = qobject_cast<PreviewClipEffect*>(picture->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->radius(), 0.0);
        EXPECT_FALSE(effect->source_mode());
        ASSERT_NE(card->layout(), nullptr);
        EXPECT_EQ(card->layout()->contentsMargins(), QMargins());
        EXPECT_EQ(card->layout()->spacing(), 0);
        EXPECT_EQ(card->layout()->indexOf(picture), 0);

        // The picture fills the card and draws through its clip.
        card->set_density(0);
        // Runs the pending layout work, after which the picture sits 1 pixel inside the 200x360
        // card on each side, giving 198x358.
        QApplication::processEvents();
        EXPECT_EQ(picture->geometry(), QRect(1, 1, 198, 358));
        const QImage image = render_widget(card, 1);
        // Card row 5 is row 4 of the picture, above the row where the paint test samples the
        // notch: 5 percent of 198 is row 9.
        EXPECT_TRUE(near_colour(pixel_at(image, 100, 5), QColor(0xfb, 0xfb, 0xfb), 0));
    }
}

}  // namespace
