/*
 * Checks the captcha stage without user input: the tests move the piece and target through setters
 * and read the result back through getters, dynamic properties, child widgets and rendered pixels.
 * Positions are whole pixels on a 407 by 198 stage with a 58 pixel piece. Drawing a new challenge
 * moves the target and the hole and sends the piece back to 0, so a test needing a fixed position
 * sets it after construction.
 */
#include "ui/components/slider_stage.h"
#include "ui/components/tests/kit_test_util.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace orvane::ui::components;
using namespace orvane::test;

TEST(SliderStage, BackgroundIsAPureFunctionOfTheSize)
{
    const QImage a = SliderStage::background(QSize(407, 198));
    EXPECT_EQ(QColor::fromRgba(a.pixel(0, 0)), QColor(236, 236, 236));
    EXPECT_EQ(QColor::fromRgba(a.pixel(406, 197)), QColor(210, 210, 210));
    EXPECT_EQ(a, SliderStage::background(QSize(407, 198)));
}

TEST(SliderStage, ChallengesDrawTargetsAndHolesInTheirRanges)
{
    SliderStage stage;
    EXPECT_EQ(stage.size(), QSize(407, 198));
    EXPECT_EQ(stage.property("challengeGeneration").toInt(), 1);
    // The extremes start out of range so the first draw replaces them. There are 141 possible x
    // values; if they are drawn evenly, 3000 rounds miss a given end with odds near e^-21.
    int min_x = 1000, max_x = 0, min_y = 1000, max_y = 0;
    for (int i = 0; i < 3000; ++i) {
        // Moves the piece off 0 first, or the reset check below would pass without a reset.
        stage.set_piece_x(40);
        stage.new_challenge();
        EXPECT_EQ(stage.piece_x(), 0);
        const int x = stage.property("targetX").toInt();
        const int y = stage.property("holeY").toInt();
        EXPECT_EQ(x, stage.target_x());
        EXPECT_EQ(y, stage.puzzle_y());
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
    // Construction counts as generation 1, and 3000 more draws make 3001.
    EXPECT_EQ(stage.property("challengeGeneration").toInt(), 3001);
    EXPECT_EQ(min_x, 92);
    EXPECT_EQ(max_x, 232);
    EXPECT_EQ(min_y, 21);
    EXPECT_EQ(max_y, 100);
    auto* piece = stage.findChild<QWidget*>(QStringLiteral("captchaSliderPiece"));
    auto* hole = stage.findChild<QWidget*>(QStringLiteral("captchaSliderHole"));
    ASSERT_TRUE(piece && hole);
    EXPECT_EQ(hole->geometry(), QRect(stage.target_x(), stage.puzzle_y(), 58, 58));
    EXPECT_TRUE(piece->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(SliderStage, PieceClampsAndMatchesWithinEightPixels)
{
    SliderStage stage;
    stage.set_target_x(150);
    struct Case {
        int x;
        bool matches;
    };
    // The tolerance includes its ends: 150 - 8 = 142 matches, 141 does not.
    for (const Case& c : {Case{142, true}, Case{158, true}, Case{150, true}, Case{141, false}, Case{159, false}}) {
        stage.set_piece_x(c.x);
        EXPECT_EQ(stage.piece_matches(), c.matches) << c.x;
    }
    stage.set_piece_x(1000);
    EXPECT_EQ(stage.piece_x(), 407 - 58);
    stage.set_piece_x(-5);
    EXPECT_EQ(stage.piece_x(), 0);
    // The target's lower bound is 1, not the piece's 0; both share the upper bound 349.
    stage.set_target_x(0);
    EXPECT_EQ(stage.target_x(), 1);
    stage.set_target_x(5000);
    EXPECT_EQ(stage.property("targetX").toInt(), 407 - 58);
}

TEST(SliderStage, PaintsThePieceFromThePlainGradientAndADarkerHole)
{
    QPointer<QWidget> host = make_host(QSize(500, 300));
    auto* stage = new SliderStage(host);
    stage->move(10, 10);
    stage->show();
    stage->set_target_x(200);
    stage->set_piece_x(20);
    // Only x was fixed above; the row still comes from the random draw, so it is read back.
    const int y = stage->puzzle_y();
    const QImage image = grab_image(stage);
    const QImage plain = SliderStage::background(stage->size());
    // The piece's middle shows the gradient from under the hole.
    EXPECT_TRUE(close_to(pixel(image, 20 + 29, y + 29), QColor::fromRgba(plain.pixel(200 + 29, y + 29)), 1));
    // The hole is darker than the gradient around it.
    EXPECT_LT(pixel(image, 200 + 29, y + 29).red(), QColor::fromRgba(plain.pixel(200 + 29, y + 29)).red() - 5);
    host->close();
}
