// The slider captcha run modally over a real window: each test acts from a
// timer inside the dialog's own loop and reads what exec_captcha_dialog
// returns.
#include "ui/components/captcha_dialog.h"
#include "ui/components/slider_stage.h"
#include "ui/components/tests/captcha_puzzle.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/window_canvas.h"

#include "tests/support/file_environment.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"

#include <QApplication>
#include <QGraphicsView>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// The dimming backdrop of the Parts needs a compositor (without one the
// dialog takes the opaque form the form dialog tests cover).
const auto* const composited = orvane::test::add_file_environment(__FILE__, new orvane::test::CompositedSuite);

// Each test gets its own exposed owner window without a frame. A fatal failure in SetUp keeps the
// test body from running, so no test opens the dialog over a window that never appeared.
class CaptchaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        owner->setGeometry(300, 200, 900, 640);
        owner->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner.get()));
    }

    // Runs the captcha over the owner; `act` runs once the puzzle shows.
    bool run(std::function<void(const Puzzle&)> act)
    {
        // exec_captcha_dialog blocks in its own event loop, so the action has to be queued first;
        // the zero timer then fires from inside that loop.
        QTimer::singleShot(0, [act] {
            Puzzle p;
            // Each poll replaces p with a new lookup, so p holds the last one when the wait ends.
            // Only the dialog is tested here; the other parts may still be null.
            if (!wait_until([&] { return (p = Puzzle::find()).dialog != nullptr; })) {
                ADD_FAILURE() << "no puzzle";
                return;
            }
            // An ASSERT inside act leaves only act, so control comes back here and the check below
            // can close the dialog. HasFailure covers the whole test, which means that after one
            // bad offset the later runs of the same loop are closed too.
            act(p);
            // A failed step leaves the puzzle open: close it.
            if (::testing::Test::HasFailure() && p.dialog)
                QMetaObject::invokeMethod(p.dialog, "reject", Qt::QueuedConnection);
        });
        return exec_captcha_dialog(owner.get());
    }

    // OwnerDestroyedWhileOpenGivesFalse releases this pointer before deleting the window, so the
    // fixture does not delete it a second time.
    std::unique_ptr<QWidget> owner;
};

}  // namespace

TEST_F(CaptchaTest, PieceWithinEightPixelsPasses)
{
    // Both inclusive limits and the exact fit; the next test takes the first values outside, -9
    // and 9.
    for (int offset : {-8, 8, 0}) {
        SCOPED_TRACE(offset);
        const bool result = run([offset](const Puzzle& p) {
            ASSERT_TRUE(p.stage && p.handle && p.track && p.fill && p.hint);
            EXPECT_EQ(p.stage->size(), QSize(407, 198));
            EXPECT_EQ(p.track->size(), QSize(407, 53));
            EXPECT_EQ(p.handle->size(), QSize(53, 53));
            EXPECT_EQ(p.hint->text(), QStringLiteral("拖动滑块完成拼图"));
            p.drag_to(p.stage->target_x() + offset);
            EXPECT_EQ(p.stage->piece_x(), p.stage->target_x() + offset);
            EXPECT_EQ(p.hint->text(), QStringLiteral("验证通过"));
            EXPECT_TRUE(p.fill->styleSheet().contains(QStringLiteral("#111111")));
            EXPECT_TRUE(p.handle->property("passed").toBool());
            EXPECT_FALSE(p.handle->isEnabled());
            // The verdict falls on release, but the dialog stays open for another 520 ms. The
            // lambda ends without closing anything, so the true result can only come once this
            // delay has run out.
            QTimer* accept = p.timer("captchaSliderAcceptTimer");
            ASSERT_TRUE(accept && accept->isActive());
            EXPECT_EQ(accept->interval(), 520);
            EXPECT_TRUE(p.dialog->isVisible());
        });
        EXPECT_TRUE(result);
    }
}

TEST_F(CaptchaTest, NinePixelsOffFailsAndANewChallengeFollows)
{
    for (int offset : {-9, 9}) {
        SCOPED_TRACE(offset);
        const bool result = run([offset](const Puzzle& p) {
            // The stage counts its challenges in this property, so a rise of exactly one proves a
            // single new puzzle even if its target happened to be the same.
            const int generation = p.stage->property("challengeGeneration").toInt();
            p.drag_to(p.stage->target_x() + offset);
            EXPECT_EQ(p.hint->text(), QStringLiteral("拼图未对齐，请重试"));
            EXPECT_TRUE(p.hint->styleSheet().contains(QStringLiteral("#b2463e")));
            EXPECT_TRUE(p.track->styleSheet().contains(QStringLiteral("#fdf4f3")));
            EXPECT_TRUE(p.track->styleSheet().contains(QStringLiteral("#c9867f")));
            EXPECT_FALSE(p.handle->isEnabled());
            QTimer* reset = p.timer("captchaSliderResetTimer");
            ASSERT_TRUE(reset && reset->isActive());
            EXPECT_EQ(reset->interval(), 700);
            // Firing the timeout by hand saves the 700 ms wait. The timer is stopped first so that
            // it cannot fire again and start a second challenge, and the direct call runs the
            // slots before the checks below.
            reset->stop();
            QMetaObject::invokeMethod(reset, "timeout", Qt::DirectConnection);
            EXPECT_EQ(p.stage->property("challengeGeneration").toInt(), generation + 1);
            EXPECT_EQ(p.stage->piece_x(), 0);
            EXPECT_EQ(p.handle->x(), 0);
            EXPECT_TRUE(p.handle->isEnabled());
            EXPECT_EQ(p.hint->text(), QStringLiteral("拖动滑块完成拼图"));
            // The track must publish the new target as well, because answer_next_puzzle reads it
            // from there and not from the stage.
            EXPECT_EQ(p.track->property("targetX").toInt(), p.stage->target_x());
            p.close->click();
        });
        EXPECT_FALSE(result);
    }
}

TEST_F(CaptchaTest, HandleAndPieceStopAtTheirEndsAndOnlyTheLeftButtonJudges)
{
    const bool result = run([](const Puzzle& p) {
        // The drag aims far past the end and keeps the button down. The handle stops at 407 - 53 =
        // 354 and the piece at 407 - 58 = 349, so over the last pixels the two no longer share a
        // position.
        p.drag_to(1000, false);
        EXPECT_EQ(p.handle->x(), 407 - 53);
        EXPECT_EQ(p.stage->piece_x(), 407 - 58);
        // The right button goes up while the left is still reported as held, so the unchanged hint
        // shows that no verdict was given.
        p.send(QEvent::MouseButtonRelease, 26, Qt::RightButton, Qt::LeftButton);
        EXPECT_EQ(p.hint->text(), QStringLiteral("拖动滑块完成拼图"));
        // Still dragging: the next move follows.
        p.send(QEvent::MouseMove, 26 + 100 - p.handle->x(), Qt::NoButton, Qt::LeftButton);
        // The move was sent at 26 + 100 - 354 = -228 in handle coordinates, 254 px left of the
        // grab point, which takes the handle from 354 to 100.
        EXPECT_EQ(p.handle->x(), 100);
        QTest::keyClick(p.dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(result);
}

TEST_F(CaptchaTest, ClosingBeforeTheDelayedAcceptRejects)
{
    const bool result = run([](const Puzzle& p) {
        p.drag_to(p.stage->target_x());
        ASSERT_TRUE(p.timer("captchaSliderAcceptTimer")->isActive());
        p.close->click();
    });
    EXPECT_FALSE(result);
    // 600 ms outlasts the 520 ms accept delay, so an accept timer that survived the close would
    // fire here and not during a later test.
    spin_for(600);
}

TEST_F(CaptchaTest, CoversItsOwnerFollowsItAndDimsIt)
{
    const bool result = run([this](const Puzzle& p) {
        EXPECT_EQ(p.dialog->geometry(), owner->geometry());
        owner->setGeometry(350, 220, 1000, 700);
        // The dialog follows a move and a resize through events, so its geometry is awaited and
        // not read at once.
        ASSERT_TRUE(wait_until([&] { return p.dialog->geometry() == owner->geometry(); }));
        const QImage image = grab_image(p.dialog);
        // Five pixels from the left edge at half height only the backdrop shows: #111111 at alpha
        // 71 of 255, about 28 % opaque.
        EXPECT_TRUE(close_to(pixel(image, 5, image.height() / 2), QColor(17, 17, 17, 71), 2))
            << pixel(image, 5, image.height() / 2).name(QColor::HexArgb).toStdString();
        QTest::keyClick(p.dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(result);
}

TEST_F(CaptchaTest, OwnerDestroyedWhileOpenGivesFalse)
{
    // deleteLater lets this lambda return before the owner goes, so the deletion happens while
    // exec_captcha_dialog is still running.
    const bool result = run([this](const Puzzle&) { owner.release()->deleteLater(); });
    EXPECT_FALSE(result);
}

TEST(CaptchaOverCanvas, CoversAWindowShownThroughACanvas)
{
    auto host = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    auto* content = new QWidget;
    auto* button = new QPushButton(QStringLiteral("send"), content);
    // The content is laid out at 800x600 and shown at 400x300, hence the scale of 0.5 awaited
    // below.
    auto* canvas = new orvane::ui::WindowCanvas(content, QSize(800, 600), host.get());
    canvas->setGeometry(0, 0, 400, 300);
    host->setGeometry(500, 300, 400, 300);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    ASSERT_TRUE(wait_until([&] { return host->property("windowContentScale").toDouble() == 0.5; }));

    QTimer::singleShot(0, [&] {
        Puzzle p;
        ASSERT_TRUE(wait_until([&] { return (p = Puzzle::find()).dialog != nullptr; }));
        EXPECT_EQ(p.dialog->parentWidget(), host.get());
        // The content fills the canvas: the dialog covers the host's window.
        EXPECT_EQ(p.dialog->geometry(), host->geometry());
        QTest::keyClick(p.dialog, Qt::Key_Escape);
    });
    // The argument is a button inside the canvas's content, not the host, so the dialog has to
    // find the real window through the canvas.
    EXPECT_FALSE(exec_captcha_dialog(button));
}
