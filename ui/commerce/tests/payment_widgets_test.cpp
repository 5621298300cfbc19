// The payment dialog's hand-painted pieces and its QR drawing, read back
// from what they paint.
#include "ui/commerce/payment_qr.h"
#include "ui/commerce/payment_widgets.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvane::ui;

namespace {

// Converting to RGB32 gives the pixels one opaque format, so colours can be compared directly.
// Coordinates match the widget's own at a device pixel ratio of 1.
QImage rendered(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The event is sent straight to the widget and handled before the call returns, so the state can
// be checked on the next line. A release reports no button as still held.
void press(QWidget& w, const QPoint& at, QEvent::Type type = QEvent::MouseButtonPress)
{
    QMouseEvent event(type, at, w.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// With no buttons this is a hover; with the left button held it continues a drag begun by press().
void move(QWidget& w, const QPoint& at, Qt::MouseButtons buttons)
{
    QMouseEvent event(QEvent::MouseMove, at, w.mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

TEST(PaymentQrTest, ModulesAreWholePixelsCentredWithAQuietZone)
{
    // 29 modules plus 4 of quiet zone on each side make 37, and 198 / 37 leaves 5 whole pixels per
    // module. The code is then 145 px wide, and (198 - 145) / 2 rounds down to an offset of 26.
    const PaymentQr qr = draw_payment_qr(QStringLiteral("https://pay.example.test/o/12345678"), 198);
    ASSERT_EQ(qr.outcome, PaymentQr::Drawn);
    EXPECT_EQ(qr.modules, 29);
    EXPECT_EQ(qr.module_px, 5);
    EXPECT_EQ(qr.offset, 26);
    ASSERT_EQ(qr.image.size(), QSize(198, 198));
    // The top-left finder pattern: a dark 7x7 ring, a light ring inside it
    // and a dark 3x3 centre, each module a 5 px square from (26, 26).
    const auto module = [&](int x, int y) { return qr.image.pixelColor(26 + 5 * x + 2, 26 + 5 * y + 2); };
    EXPECT_EQ(module(0, 0), QColor(Qt::black));
    EXPECT_EQ(module(6, 0), QColor(Qt::black));
    EXPECT_EQ(module(1, 1), QColor(Qt::white));
    EXPECT_EQ(module(3, 3), QColor(Qt::black));
    EXPECT_EQ(module(7, 7), QColor(Qt::white));
    // Module edges fall on whole pixels: the first dark pixel is at 26.
    EXPECT_EQ(qr.image.pixelColor(25, 28), QColor(Qt::white));
    EXPECT_EQ(qr.image.pixelColor(26, 28), QColor(Qt::black));
    // 26 + 145 = 171 is the first column right of the code; row 28 runs through the top row of
    // modules.
    EXPECT_EQ(qr.image.pixelColor(26 + 29 * 5, 28), QColor(Qt::white));
    // Nothing dark in the quiet zone.
    for (int i = 0; i < 198; ++i) {
        EXPECT_EQ(qr.image.pixelColor(i, 25), QColor(Qt::white)) << i;
        EXPECT_EQ(qr.image.pixelColor(25, i), QColor(Qt::white)) << i;
    }
}

TEST(PaymentQrTest, TooLongOrTooSmallIsAnOutcomeNotAPicture)
{
    // 3025 characters are more than the 2953 bytes that the largest QR symbol can hold, so there
    // is nothing to draw at any size.
    const PaymentQr long_text = draw_payment_qr(QStringLiteral("https://pay.example.test/") + QString(3000, 'a'), 198);
    EXPECT_EQ(long_text.outcome, PaymentQr::TooLong);
    EXPECT_TRUE(long_text.image.isNull());
    // 29 modules and 8 of quiet zone do not fit 36 px with whole pixels.
    const PaymentQr small = draw_payment_qr(QStringLiteral("https://pay.example.test/o/12345678"), 36);
    EXPECT_EQ(small.outcome, PaymentQr::ModulesTooSmall);
    EXPECT_TRUE(small.image.isNull());
    // 37 px is the smallest size that works for this text: 29 + 8 modules of one pixel each.
    EXPECT_EQ(draw_payment_qr(QStringLiteral("https://pay.example.test/o/12345678"), 37).module_px, 1);
}

// The bar is 236 px high with an 18 px arrow at each end, which leaves a track of 200 px. The
// panel owns the bar, so the raw pointer needs no delete.
class PaymentScrollBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel_.resize(200, 236);
        bar_ = new PaymentScrollBar(&panel_, &panel_);
        bar_->setGeometry(185, 0, 15, 236);
        bar_->setRange(0, 100);
        bar_->setPageStep(100);
        bar_->setValue(50);
        panel_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel_));
    }
    QWidget panel_;
    PaymentScrollBar* bar_ = nullptr;
};

TEST_F(PaymentScrollBarTest, TheHandleSitsByValueAndPageStep)
{
    // The handle takes pageStep / (range + pageStep) of the track: 200 * 100 / 200 = 100 px. That
    // leaves 100 px free, so value 50 puts the top at 18 + 50 = 68.
    EXPECT_EQ(bar_->handle_rect(), QRect(0, 68, 15, 100));
    // The height is two 18 px arrows plus the smallest handle of 17 px.
    EXPECT_EQ(bar_->sizeHint(), QSize(15, 53));
    EXPECT_EQ(bar_->width(), 15);
    bar_->setValue(0);
    EXPECT_EQ(bar_->handle_rect(), QRect(0, 18, 15, 100));
    bar_->setValue(100);
    EXPECT_EQ(bar_->handle_rect(), QRect(0, 118, 15, 100));
    // A tiny page step still gives a 17 px handle; an offset under one
    // pixel counts as one.
    bar_->setRange(0, 100000);
    bar_->setPageStep(1);
    bar_->setValue(1);
    EXPECT_EQ(bar_->handle_rect(), QRect(0, 19, 15, 17));
    bar_->setRange(0, 0);
    // With an empty range there is nowhere to go, so the handle fills the whole track.
    EXPECT_EQ(bar_->handle_rect(), QRect(0, 18, 15, 200));

    EXPECT_EQ(bar_->hit_part(QPoint(7, 5)), 2);
    EXPECT_EQ(bar_->hit_part(QPoint(7, 230)), 1);
    // Back to a handle from 68 to 167, so that y = 100 is on it, 30 is above it and 200 is below
    // it. x = 20 lies outside the 15 px bar and hits nothing.
    bar_->setRange(0, 100);
    bar_->setPageStep(100);
    bar_->setValue(50);
    EXPECT_EQ(bar_->hit_part(QPoint(7, 100)), 64);
    EXPECT_EQ(bar_->hit_part(QPoint(7, 30)), 8);
    EXPECT_EQ(bar_->hit_part(QPoint(7, 200)), 4);
    EXPECT_EQ(bar_->hit_part(QPoint(20, 100)), 0);
}

TEST_F(PaymentScrollBarTest, DraggingTheHandleMapsBackToTheValue)
{
    // The press lands 32 px below the handle's top, and the drag keeps that distance: at y = 120
    // the top is 88, and 88 - 18 = 70 is the value.
    press(*bar_, QPoint(7, 100));
    EXPECT_EQ(bar_->pressed_part(), 64);
    EXPECT_TRUE(bar_->isSliderDown());
    // The handle's top follows the pointer: 20 px down of the 100 px free
    // track is 20 of the range.
    move(*bar_, QPoint(7, 120), Qt::LeftButton);
    EXPECT_EQ(bar_->value(), 70);
    EXPECT_EQ(bar_->handle_rect().top(), 88);
    // A pointer far beyond the track stops at the end of the range instead of going past it.
    move(*bar_, QPoint(7, 500), Qt::LeftButton);
    EXPECT_EQ(bar_->value(), 100);
    move(*bar_, QPoint(7, -500), Qt::LeftButton);
    EXPECT_EQ(bar_->value(), 0);
    press(*bar_, QPoint(7, 40), QEvent::MouseButtonRelease);
    EXPECT_FALSE(bar_->isSliderDown());
    EXPECT_EQ(bar_->pressed_part(), 0);

    // A page click moves by a page step, an arrow by a single step.
    bar_->setSingleStep(3);
    bar_->setValue(50);
    press(*bar_, QPoint(7, 5));
    press(*bar_, QPoint(7, 5), QEvent::MouseButtonRelease);
    EXPECT_EQ(bar_->value(), 47);
    press(*bar_, QPoint(7, 225));
    press(*bar_, QPoint(7, 225), QEvent::MouseButtonRelease);
    EXPECT_EQ(bar_->value(), 50);
    // The page step of 100 would lead from 50 to 150, so the value stops at the maximum.
    press(*bar_, QPoint(7, 200));
    press(*bar_, QPoint(7, 200), QEvent::MouseButtonRelease);
    EXPECT_EQ(bar_->value(), 100);
}

TEST_F(PaymentScrollBarTest, AnArrowLightsOnlyWhileItCanStillMove)
{
    const QColor dark("#636363");
    const QColor light("#8b8b8b");
    // The up arrow's triangle: (3, 11), (12, 11), (7.5, 6); (7, 10) is inside.
    const auto up_colour = [&] { return rendered(*bar_).pixelColor(7, 10); };
    // The down arrow fills the last 18 px, from y = 218, so this samples y = 225.
    const auto down_colour = [&] { return rendered(*bar_).pixelColor(7, 236 - 18 + 7); };
    move(*bar_, QPoint(7, 5), Qt::NoButton);
    EXPECT_EQ(bar_->hovered_part(), 2);
    EXPECT_TRUE(bar_->highlighted(2));
    EXPECT_EQ(up_colour(), dark);
    // The pointer has not moved, yet the arrow goes light: at the minimum there is nothing left to
    // scroll up to.
    bar_->setValue(0);
    EXPECT_FALSE(bar_->highlighted(2));
    EXPECT_EQ(up_colour(), light);

    move(*bar_, QPoint(7, 230), Qt::NoButton);
    EXPECT_EQ(down_colour(), dark);
    bar_->setValue(100);
    EXPECT_EQ(down_colour(), light);
    // Value 50 could move either way and the pointer is still over the arrow, so being disabled is
    // what takes the highlight away.
    bar_->setEnabled(false);
    bar_->setValue(50);
    EXPECT_FALSE(bar_->highlighted(1));

    // The handle: its rectangle inset 3 px at the sides.
    bar_->setEnabled(true);
    // At value 50 the handle spans y 68 to 167, so (7, 118) is inside it, while x = 1 falls in the
    // inset at the side.
    const QImage image = rendered(*bar_);
    EXPECT_EQ(image.pixelColor(7, 118), light);
    EXPECT_NE(image.pixelColor(1, 118), light);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar_, &leave);
    EXPECT_EQ(bar_->hovered_part(), 0);
}

TEST(PaymentStateIconTest, TheSpinnerTurnsAndTheOtherLooksStopIt)
{
    PaymentStateIcon icon;
    EXPECT_EQ(icon.size(), QSize(40, 40));
    icon.set_look(true, false, false);
    EXPECT_EQ(icon.size(), QSize(26, 26));
    EXPECT_TRUE(icon.timer()->isActive());
    EXPECT_EQ(icon.timer()->interval(), 90);
    // Each step turns 36 degrees, so eleven make 396, which wraps to 36.
    for (int i = 0; i < 11; ++i)
        icon.advance();
    EXPECT_EQ(icon.angle(), 36);
    // The arc starts at (45 - angle) degrees: at 0 it covers the top right
    // quadrant of the ring, at 90 the bottom right.
    icon.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&icon));
    for (int i = 0; i < 9; ++i)
        icon.advance();
    EXPECT_EQ(icon.angle(), 0);
    QImage image = rendered(icon);
    // Both points lie on the middle column of the 26 px icon, one pixel in from the top and the
    // bottom edge.
    const QPoint top(13, 1);
    const QPoint bottom(13, 24);
    EXPECT_LT(image.pixelColor(top).lightness(), 80);
    EXPECT_GT(image.pixelColor(bottom).lightness(), 200);
    // Five steps turn the arc by 180 degrees, so the dark part moves from the top of the ring to
    // the bottom.
    for (int i = 0; i < 5; ++i)
        icon.advance();
    image = rendered(icon);
    EXPECT_GT(image.pixelColor(top).lightness(), 200);
    EXPECT_LT(image.pixelColor(bottom).lightness(), 80);

    icon.set_look(false, true, false);
    EXPECT_EQ(icon.size(), QSize(40, 40));
    EXPECT_FALSE(icon.timer()->isActive());
    // The tick is light grey and nothing is dark.
    image = rendered(icon);
    // Counts pixels darker than the near-white background, so that an icon which painted nothing
    // at all would fail too.
    int grey = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            EXPECT_GT(image.pixelColor(x, y).lightness(), 150);
            grey += image.pixelColor(x, y).lightness() < 250 ? 1 : 0;
        }
    EXPECT_GT(grey, 20);
}

TEST(PaymentPaidButtonTest, WhiteWithADarkOutlineAndLabel)
{
    QWidget host;
    host.resize(300, 100);
    auto* button = new PaymentPaidButton(&host);
    button->move(10, 10);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(button->size(), QSize(232, 47));
    EXPECT_EQ(button->objectName(), "paymentPaidConfirmButton");
    const QImage image = rendered(*button);
    EXPECT_EQ(image.pixelColor(button->width() / 2, 0), QColor("#111111"));
    EXPECT_EQ(image.pixelColor(20, button->height() / 2), QColor(Qt::white));
    // The box counted here lies well inside the outline, so dark pixels in it must come from the
    // label.
    int dark = 0;
    for (int x = 60; x < 170; ++x)
        for (int y = 8; y < 40; ++y)
            dark += image.pixelColor(x, y).lightness() < 100 ? 1 : 0;
    EXPECT_GT(dark, 10);
}

}  // namespace
