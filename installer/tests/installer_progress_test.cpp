// The installer's progress counting, page controls and close decisions.

#include "installer/core/page_controls.h"
#include "installer/core/progress.h"
#include "installer/core/replies.h"

#include <gtest/gtest.h>

namespace orvane::installer {
namespace {

// A state on the installing page with nothing counted yet, the starting point that the tests then
// alter.
ProgressState installing(std::uint32_t total)
{
    ProgressState s;
    s.page_kind = kInstallingPage;
    s.file_total = total;
    return s;
}

// The stock bar's values are left empty, so this fits pages whose progress comes from the file
// count, not the uninstalling page.
std::u16string percent(const ProgressState& s)
{
    return percent_text(progress_fraction(s, {}));
}

TEST(InstallerProgress, CountsThreeFilesThenCommitsAndFinalizes)
{
    ProgressState s = installing(3);
    EXPECT_EQ(installing_status(s), kStatusPreparing);
    // Each file is one step of total + 1, so the first of three gives 1 / 4 = 25%; the last
    // quarter is kept for finalize().
    const char16_t* percents[] = {u"25%", u"50%", u"75%"};
    for (int i = 0; i < 3; ++i) {
        const auto counted = s.file_done();
        EXPECT_EQ(progress_reply_word(counted.reply), u"continue");
        EXPECT_TRUE(counted.counted);
        EXPECT_EQ(counted.first_file, i == 0);
        EXPECT_EQ(percent(s), percents[i]);
        // Builds the digit from the loop index, which works while the count stays below ten.
        EXPECT_EQ(file_count_text(s.files_done, s.file_total),
                  std::u16string(u"") + char16_t(u'1' + i) + u" / 3 个文件");
    }
    EXPECT_EQ(installing_status(s), kStatusInstalling);

    const auto committed = s.commit();
    EXPECT_EQ(progress_reply_word(committed.reply), u"continue");
    EXPECT_TRUE(committed.entered_finalizing);
    EXPECT_TRUE(s.finalizing);
    EXPECT_EQ(installing_status(s), kStatusFinalizing);
    // Entering the final phase changes the status text but adds no step.
    EXPECT_EQ(percent(s), u"75%");

    EXPECT_EQ(finalize_reply_word(s.finalize()), u"continue");
    EXPECT_EQ(percent(s), u"100%");
    EXPECT_EQ(progress_reply_word(s.file_done().reply), u"error");
}

TEST(InstallerProgress, OutOfOrderCallsAreErrorsThatChangeNothing)
{
    struct Case {
        const char* what;
        ProgressState state;
        // A plain function pointer is enough since the lambdas capture nothing. They also bring
        // commit(), which returns a struct, and finalize(), which returns the number itself, to
        // one form.
        int (*call)(ProgressState&);
    };
    ProgressState two_of_three = installing(3);
    two_of_three.file_done();
    two_of_three.file_done();
    ProgressState all_counted = installing(3);
    for (int i = 0; i < 3; ++i)
        all_counted.file_done();
    // A copy, so all_counted stays uncommitted for the case that finalizes too early.
    ProgressState finalized = all_counted;
    finalized.commit();
    finalized.finalize();
    const Case cases[] = {
        {"commit after 2 of 3", two_of_three, [](ProgressState& s) { return s.commit().reply; }},
        {"finalize without commit", all_counted, [](ProgressState& s) { return s.finalize(); }},
        {"second finalize", finalized, [](ProgressState& s) { return s.finalize(); }},
    };
    // Taken by value because the call may change the state, while the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        const ProgressState before = c.state;
        EXPECT_EQ(c.call(c.state), kReplyError);
        EXPECT_EQ(c.state.files_done, before.files_done);
        EXPECT_EQ(c.state.steps, before.steps);
        EXPECT_EQ(c.state.finalizing, before.finalizing);
        EXPECT_EQ(c.state.finalized, before.finalized);
    }
    // The page kinds other than the installing page: a file reported there is refused and not
    // counted.
    for (int kind : {0, 1, 3, 4, 5}) {
        ProgressState s = installing(3);
        s.page_kind = kind;
        EXPECT_EQ(s.file_done().reply, kReplyError) << kind;
        EXPECT_EQ(s.files_done, 0u);
    }
    ProgressState committed = all_counted;
    committed.commit();
    // Committing again after a commit is no error, unlike finalizing twice.
    EXPECT_EQ(progress_reply_word(committed.commit().reply), u"continue");
}

TEST(InstallerProgress, QuitDecisionsAnswerEveryLaterCall)
{
    ProgressState open = installing(3);
    open.quit_dialog_open = true;
    EXPECT_EQ(progress_reply_word(open.file_done().reply), u"wait");
    // The file is counted although the answer is "wait", so no progress is lost if the user
    // decides to stay.
    EXPECT_EQ(open.files_done, 1u);
    EXPECT_EQ(progress_reply_word(open.checkpoint()), u"wait");
    EXPECT_EQ(progress_reply_word(open.commit().reply), u"wait");

    ProgressState quit = installing(3);
    quit.apply_quit_result(1);
    // A later "stay" (2) does not take back a "quit" (1) already given.
    quit.apply_quit_result(2);
    // Asking twice shows that an answer does not use up the decision.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(progress_reply_word(quit.file_done().reply), u"cancel");
        EXPECT_EQ(progress_reply_word(quit.checkpoint()), u"cancel");
        EXPECT_EQ(progress_reply_word(quit.commit().reply), u"cancel");
    }

    ProgressState failed = installing(3);
    failed.apply_quit_result(3);
    // A failed confirmation outranks an open one: the answer is "error", not "wait".
    failed.quit_dialog_open = true;
    EXPECT_EQ(progress_reply_word(failed.checkpoint()), u"error");
    EXPECT_EQ(progress_reply_word(failed.commit().reply), u"error");

    ProgressState stayed = installing(3);
    // Staying leaves no trace, and the installation goes on as before.
    stayed.apply_quit_result(2);
    EXPECT_EQ(progress_reply_word(stayed.checkpoint()), u"continue");
}

TEST(InstallerProgress, FractionFollowsTheCountOrTheStockBar)
{
    ProgressState s = installing(3);
    s.steps = 2;
    // The bar's values, 90 of 0 to 100, are ignored on the installing page: 2 steps of 3 + 1 give
    // 0.5. The finished page keeps that fraction.
    EXPECT_DOUBLE_EQ(progress_fraction(s, {0, 100, 90}), 0.5);
    s.page_kind = kFinishedPage;
    EXPECT_DOUBLE_EQ(progress_fraction(s, {}), 0.5);
    s.page_kind = kUninstallingPage;
    // The values are lower limit, upper limit and position. Positions outside the range are
    // clamped: 5 in 10 to 20 gives 0, and 30 gives 1.
    EXPECT_DOUBLE_EQ(progress_fraction(s, {0, 200, 50}), 0.25);
    EXPECT_DOUBLE_EQ(progress_fraction(s, {10, 20, 5}), 0.0);
    EXPECT_DOUBLE_EQ(progress_fraction(s, {10, 20, 30}), 1.0);
    // An empty range counts as no progress, which avoids a division by zero.
    EXPECT_DOUBLE_EQ(progress_fraction(s, {7, 7, 7}), 0.0);
    // In binary 0.29 x 100 comes out just under 29, so plain truncation would show 28%.
    EXPECT_EQ(percent_text(0.29), u"29%");
    // Half of 121 is 60.5, and the half pixel is dropped.
    EXPECT_EQ(fill_width(121, 0.5), 60);
}

TEST(InstallerPageControls, FollowTheTable)
{
    struct Row {
        // The first four fields are the arguments of page_controls(); the rest are the expected
        // results, in the order they are checked below.
        int kind;
        bool success, finalizing, collapsed;
        bool progress, status, count, next, launches, page_cancel, page_cancel_enabled;
        std::u16string_view text;
        double x;
        bool close;
    };
    // Finalizing disables the page's cancel and the close button on kinds 2 and 5 but not on the
    // finished page. Collapsing hides the next and cancel buttons, yet leaves their enabled state
    // as it was.
    const Row rows[] = {
        {2, false, false, false, true, false, true, false, false, true, true, u"取消", 681.25, true},
        {2, false, true, false, true, false, true, false, false, true, false, u"取消", 681.25, false},
        {2, false, false, true, true, false, true, false, false, false, true, u"取消", 681.25, true},
        {3, true, false, false, false, false, false, true, true, true, true, u"取消", 581.25, true},
        {3, true, true, false, false, false, false, true, true, true, true, u"取消", 581.25, true},
        {3, false, false, false, true, true, false, false, false, true, true, u"关闭", 681.25, true},
        {3, false, true, true, true, true, false, false, false, false, true, u"关闭", 681.25, true},
        {3, true, false, true, false, false, false, false, true, false, true, u"取消", 581.25, true},
        {5, false, false, false, true, true, false, true, false, false, true, u"取消", 681.25, true},
        {5, false, true, false, true, true, false, true, false, false, false, u"取消", 681.25, false},
        {5, false, false, true, true, true, false, false, false, false, true, u"取消", 681.25, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << " success " << r.success << " finalizing "
                                        << r.finalizing << " collapsed " << r.collapsed);
        const PageControls c = page_controls(r.kind, r.success, r.finalizing, r.collapsed);
        EXPECT_EQ(c.progress_visible, r.progress);
        EXPECT_EQ(c.status_visible, r.status);
        EXPECT_EQ(c.file_count_visible, r.count);
        EXPECT_EQ(c.next_visible, r.next);
        EXPECT_EQ(c.next_launches, r.launches);
        // The stock cancel button stays hidden in every row; the page's own cancel button stands
        // in for it.
        EXPECT_FALSE(c.cancel_visible);
        EXPECT_EQ(c.page_cancel_visible, r.page_cancel);
        EXPECT_EQ(c.page_cancel_enabled, r.page_cancel_enabled);
        EXPECT_EQ(c.page_cancel_text, r.text);
        // Comparing doubles exactly works because 581.25 and 681.25 have exact binary forms.
        EXPECT_EQ(c.page_cancel_x, r.x);
        EXPECT_EQ(c.close_enabled, r.close);
    }
}

TEST(InstallerPageControls, CloseAndCancelDecisions)
{
    // On the finished page success decides between finishing and cancelling. Kinds 0 and 1 pass on
    // a cancel if the third argument is true, and kind 1 does nothing if it is false. The
    // installing page asks first, unless the last argument is set.
    EXPECT_EQ(close_action(3, true, false, false), CloseAction::FinishByClose);
    EXPECT_EQ(close_action(3, false, false, false), CloseAction::SendCancel);
    EXPECT_EQ(close_action(1, false, true, false), CloseAction::SendCancel);
    EXPECT_EQ(close_action(1, false, false, false), CloseAction::Nothing);
    EXPECT_EQ(close_action(0, false, true, false), CloseAction::SendCancel);
    EXPECT_EQ(close_action(2, false, true, false), CloseAction::AskQuit);
    EXPECT_EQ(close_action(2, false, true, true), CloseAction::Nothing);

    // Kinds 1 and 4 follow the last argument. Kind 2 goes against it in both cases here, and the
    // finished page allows closing although it is false.
    EXPECT_TRUE(close_follows_cancel(2, false, false));
    EXPECT_FALSE(close_follows_cancel(2, true, true));
    EXPECT_TRUE(close_follows_cancel(3, true, false));
    EXPECT_FALSE(close_follows_cancel(1, false, false));
    EXPECT_TRUE(close_follows_cancel(4, false, true));
}

TEST(InstallerPageControls, SuccessNeedsTheFinishedPageAndItsHeader)
{
    EXPECT_TRUE(is_success(3, u"安装完成"));
    EXPECT_FALSE(is_success(3, u"安装已中止"));
    // The header alone is not enough: the success text on the installing page does not count.
    EXPECT_FALSE(is_success(2, u"安装完成"));
}

}  // namespace
}  // namespace orvane::installer
