/*
 * Checks a stepper's fixed size, how its inner width is split between two buttons and an input,
 * and the pixels it paints. Each test gets a new host with a black window colour, so parts of the
 * stepper left unpainted show dark in a grabbed image. The layout test reads child rectangles,
 * while the paint tests grab a widget into an image and sample it.
 */
#include "ui/components/quantity_stepper.h"
#include "ui/components/tests/kit_test_util.h"

#include "tests/support/wait.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

class QuantityStepperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = make_host(QSize(600, 200));
        QPalette dark = host->palette();
        dark.setColor(QPalette::Window, Qt::black);
        host->setPalette(dark);
        auto* layout = new QHBoxLayout(host);
        stepper = new QuantityStepper(host);
        // Stretch 1 against the trailing 0 offers the stepper all the spare width, so a size of
        // 134 by 39 can only come from the stepper itself.
        layout->addWidget(stepper, 1);
        layout->addStretch(0);
        stepper->show();
        // Lays the child out now instead of on a later event, so a test can read geometry at once.
        host->layout()->activate();
    }
    void TearDown() override { host->close(); }

    QPointer<QWidget> host;
    QuantityStepper* stepper = nullptr;
};

}  // namespace

TEST_F(QuantityStepperTest, KeepsItsSizeAndSplitsItsChildren)
{
    host->resize(900, 400);
    host->layout()->activate();
    EXPECT_EQ(stepper->size(), QSize(134, 39));
    EXPECT_EQ(stepper->sizeHint(), QSize(134, 39));

    EXPECT_EQ(stepper->decrease_button->objectName(), QStringLiteral("quantityStepperDecrease"));
    EXPECT_EQ(stepper->decrease_button->text(), QString(QChar(0x2212)));
    EXPECT_EQ(stepper->input->objectName(), QStringLiteral("quantityStepperInput"));
    EXPECT_EQ(stepper->increase_button->objectName(), QStringLiteral("quantityStepperIncrease"));
    EXPECT_EQ(stepper->increase_button->text(), QString(QChar(0xFF0B)));

    const QRect dec = stepper->decrease_button->geometry();
    const QRect in = stepper->input->geometry();
    const QRect inc = stepper->increase_button->geometry();
    // 134 by 39 less a 1 px border on each side leaves 132 by 37, which puts the children between
    // x 1 and x 132.
    for (const QRect& r : {dec, in, inc}) {
        EXPECT_EQ(r.height(), 37);
        EXPECT_EQ(r.top(), 1);
    }
    EXPECT_EQ(dec.left(), 1);
    // QRect::right() is left + width - 1, so right() + 1 means the neighbours touch without gap or
    // overlap.
    EXPECT_EQ(in.left(), dec.right() + 1);
    EXPECT_EQ(inc.left(), in.right() + 1);
    EXPECT_EQ(inc.right(), 132);
    // 132 * 0.28 is 36.96 and 132 * 0.44 is 58.08. Whole-pixel widths cannot match these exactly,
    // hence the tolerance of 1.
    EXPECT_NEAR(dec.width(), 132 * 0.28, 1.0);
    EXPECT_NEAR(in.width(), 132 * 0.44, 1.0);
    EXPECT_NEAR(inc.width(), 132 * 0.28, 1.0);
}

TEST_F(QuantityStepperTest, PaintsAWhiteRoundedBoxWithAHairline)
{
    const QImage image = grab_image(stepper);
    ASSERT_EQ(image.size(), QSize(134, 39));
    // Straight edges carry the hairline; the inside is white.
    EXPECT_TRUE(close_to(pixel(image, 67, 0), QColor("#e8e8e8"), 3)) << pixel(image, 67, 0).name().toStdString();
    EXPECT_TRUE(close_to(pixel(image, 67, 38), QColor("#e8e8e8"), 3));
    EXPECT_TRUE(close_to(pixel(image, 0, 19), QColor("#e8e8e8"), 3));
    EXPECT_TRUE(close_to(pixel(image, 133, 19), QColor("#e8e8e8"), 3));
    EXPECT_EQ(pixel(image, 67, 4), QColor("#ffffff"));
    // The corners are cut on a radius near 11.875: (2, 2) lies outside it, (6, 6) inside.
    EXPECT_LT(pixel(image, 2, 2).lightness(), 60);
    EXPECT_EQ(pixel(image, 6, 6), QColor("#ffffff"));
    // (131, 36) is (2, 2) mirrored through the centre: 133 - 2 and 38 - 2.
    EXPECT_LT(pixel(image, 131, 36).lightness(), 255);
}

TEST_F(QuantityStepperTest, HoveredButtonTurnsSoftWithAnInkSign)
{
    QToolButton* button = stepper->increase_button;
    // The plate is inset 8 px at the sides and 4 px above and below, so its top left pixel is (8,
    // 4), read as white before the hover.
    const QRect plate(8, 4, button->width() - 16, button->height() - 8);
    QImage image = grab_image(button);
    EXPECT_EQ(pixel(image, 8, 4), QColor("#ffffff"));
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, pixel(image, x, y).red());
    // At rest the sign is grey 0x6b (107); 8 levels of slack put the limit at 99, far from the ink
    // colour expected on hover.
    EXPECT_GE(darkest, 0x6b - 8);

    QTest::mouseMove(button, button->rect().center());
    ASSERT_TRUE(wait_until([&] { return button->underMouse(); }));
    button->repaint();
    image = grab_image(button);
    EXPECT_EQ(pixel(image, plate.left(), plate.top()), QColor("#fafafa"));
    EXPECT_GT(count_near(image, QColor("#111111"), 6), 0);
}
