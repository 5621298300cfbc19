/*
 * Checks that a startup failure is both recorded in the diagnostic journal and shown in a message
 * box, and that the call reporting it returns 1. That call blocks while it runs its own event
 * loop, so each test arms its timers first and lets them inspect and dismiss the box from inside.
 * What the timers saw is kept in locals and asserted after the return. The tests share one open
 * journal, so they compare event counts with a starting value.
 */
#include "app/application/startup_failure.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/tests/journal_test_util.h"
#include "tests/support/test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

QMessageBox* visible_box()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

bool any_visible_window()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return true;
    }
    return false;
}

class StartupFailureTest : public ::testing::Test {
protected:
    // Created once for the suite and not deleted here, so the journal folder stays in place for
    // each test that reads it.
    static inline test::IsolatedEnvironment* env = nullptr;
    static inline QTemporaryDir* tmp = nullptr;
    static QString folder() { return tmp->filePath("0f0e0d0c-1111-4222-8333-444455556666"); }

    static void SetUpTestSuite()
    {
        env = new test::IsolatedEnvironment;
        tmp = new QTemporaryDir;
        ASSERT_TRUE(platform::open_diagnostic_journal(folder(), "0f0e0d0c-1111-4222-8333-444455556666"));
    }
    // Clears the seam after each test, even a failed one, so that a delayed report cannot carry
    // over into the next.
    void TearDown() override { qunsetenv("ORVANE_TEST_SEAMS"); }

    int events() const { return test::journal_events(folder()).size(); }

    static core::ClientException failure()
    {
        core::ClientException e;
        e.category = core::ClientException::video_decode;
        e.stage = core::ClientException::startup;
        e.decode_step = 1;
        return e;
    }

    // The message the user would read, and a deferred way to dismiss it.
    struct Seen {
        bool box = false;
        QString title, text;
        bool critical = false;
        int buttons = 0;
        // Starts at -1, which no journal count can equal, so a callback that found no box cannot
        // pass for a real reading.
        int events_while_open = -1;
    };
};

TEST_F(StartupFailureTest, ReportedFirstTheBoxStaysUntilClosed)
{
    for (bool by_close_button : {false, true}) {
        const int before = events();
        Seen seen;
        // Everything is copied before the box is dismissed, since the box may be gone once the
        // blocking call returns. The first pass clicks the only button, the second closes the
        // window.
        QTimer::singleShot(400, [&] {
            QMessageBox* box = visible_box();
            if (!box)
                return;
            seen = {true, box->windowTitle(), box->text(), box->icon() == QMessageBox::Critical,
                    int(box->buttons().size()), events()};
            if (by_close_button)
                box->close();
            else
                box->buttons().first()->click();
        });
        const int result = ui::show_startup_failure(qApp, failure(), QString::fromUtf8("媒体模块初始化失败"),
                                                    "no decoder");
        EXPECT_EQ(result, 1);
        ASSERT_TRUE(seen.box);
        EXPECT_EQ(seen.title, QString::fromUtf8("媒体模块初始化失败"));
        EXPECT_EQ(seen.text, "no decoder");
        EXPECT_TRUE(seen.critical);
        EXPECT_EQ(seen.buttons, 1);
        EXPECT_EQ(seen.events_while_open, before + 1);  // the report was written first
        EXPECT_EQ(test::journal_events(folder()).last().value("decode_step").toInt(), 1);
        EXPECT_FALSE(visible_box());
    }
}

TEST_F(StartupFailureTest, LateReportKeepsTheLoopRunningWithoutWindowsThenEndsOnce)
{
    qputenv("ORVANE_TEST_SEAMS", "report-delayed");
    const int before = events();
    bool closed = false;
    bool windowless_while_waiting = false;
    int events_after_close = -1;
    QTimer::singleShot(200, [&] {
        if (QMessageBox* box = visible_box()) {
            box->buttons().first()->click();
            closed = true;
        }
    });
    // Runs 250 ms after the click at 200 ms, so the box is gone while the delayed report is still
    // outstanding.
    QTimer::singleShot(450, [&] {
        windowless_while_waiting = !any_visible_window();
        events_after_close = events();
    });
    const int result = ui::show_startup_failure(qApp, failure(), QString::fromUtf8("媒体能力检测失败"), "detail");
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(windowless_while_waiting);
    EXPECT_EQ(events_after_close, before);  // the loop was still waiting for the report
    EXPECT_EQ(events(), before + 1);

    // No second exit is pending: a new loop runs until its own timer.
    QEventLoop loop;
    bool timer_fired = false;
    QTimer::singleShot(300, &loop, [&] {
        timer_fired = true;
        // The code 7 differs from the 1 returned above; a leftover exit would end this loop early,
        // with timer_fired still false.
        loop.exit(7);
    });
    EXPECT_EQ(loop.exec(), 7);
    EXPECT_TRUE(timer_fired);
}

}  // namespace
