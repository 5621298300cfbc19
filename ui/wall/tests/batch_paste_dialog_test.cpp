// The batch paste dialog on real widgets under Xvfb, with a send operation
// the test completes by hand: construction, parsing and validation, the
// messages of each step, row statuses, failures, the finish texts, and
// completions dropped by the run id after a re-parse, a new run or closing.

#include "ui/wall/batch_paste_dialog.h"

#include "core/control_messages.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/components/input.h"
#include "ui/wall/batch_paste_bubble.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace orvane;
using orvane::test::logged;
using orvane::test::wait_until;
using ui::components::BatchPasteDialog;
using ui::components::BatchPasteTarget;

namespace {

QColor text_colour(QWidget* label)
{
    // A style sheet colour reaches the palette only when the label is polished, which may not have
    // happened yet.
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

// Whether the dialog is deleted (its deferred deletion run).
bool deleted(const QPointer<BatchPasteDialog>& dialog)
{
    // Runs the pending deferred deletions now instead of waiting for an event loop to do it; the
    // guarded pointer turns null once the dialog is destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
}

// The text as a user reads it: rich text is run through a document, so escaped markup comes back
// as literal characters and real tags vanish.
QString shown(QLabel* label)
{
    if (label->textFormat() == Qt::PlainText)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// One call of the send operation, held until the test completes it.
struct SendCall {
    std::string target;
    std::vector<std::string> messages;
    // Can be copied out and called later or more than once, which is how the tests play a late
    // completion.
    BatchPasteDialog::Completion done;
};

// Holds one dialog and a queue of its send calls. Nothing completes by itself: a test takes a call
// with next_call(), checks it, and lets the run go on with complete(). Log output is captured for
// the whole test, so checks can count the dialog's log lines.
class BatchPasteDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
    }
    void TearDown() override
    {
        // The pointer is null when the test already closed and deleted the dialog. Deleting comes
        // before the handler is removed, so that closing lines still go to the capture.
        if (dialog_)
            delete dialog_.data();
        qInstallMessageHandler(nullptr);
    }

    // Shows a dialog without an owner and waits until its window is exposed, so sizes and
    // visibility can be checked. With with_send false the operation stays empty.
    BatchPasteDialog* open(std::vector<BatchPasteTarget> targets, bool with_send = true)
    {
        BatchPasteDialog::SendMessages send;
        if (with_send)
            send = [this](const BatchPasteTarget& target, const std::vector<std::string>& messages,
                          BatchPasteDialog::Completion done) {
                // Only records the call; the dialog's step stays in flight until the test calls
                // done.
                calls_.push_back({target.id, messages, std::move(done)});
            };
        dialog_ = new BatchPasteDialog(nullptr, std::move(targets), std::move(send));
        dialog_->set_run_finished([this] { ++finished_; });
        dialog_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_));
        return dialog_;
    }
    // The ids "1", "2" and "3" are what the tests compare with SendCall::target.
    BatchPasteDialog* open_three() { return open({{"1", "一号", "AX1-1"}, {"2", "二号", "AX1-2"}, {"3", "三号", "AX1-3"}}); }

    // Replaces the whole text, so each call is one fresh parse of the input.
    void paste(const QString& text) { dialog_->input()->setPlainText(text); }
    // Rows count targets from 0 and leave out the header; each pair holds the content label, then
    // the status label.
    QLabel* status(std::size_t row) const { return dialog_->row_labels()[row].second; }
    QLabel* content(std::size_t row) const { return dialog_->row_labels()[row].first; }
    // Waits for the next call of the send operation.
    SendCall* next_call()
    {
        // taken_ counts the calls already handed out, so a call that came in earlier is returned
        // at once and none is returned twice.
        const std::size_t before = taken_;
        if (!wait_until([&] { return calls_.size() > before; }, 5000))
            return nullptr;
        // The pointer stays valid while later calls arrive, because appending to a deque does not
        // move its elements.
        return &calls_[taken_++];
    }
    void complete(SendCall* call, const QString& error = QString())
    {
        // A null call, from a wait that timed out, fails the test here instead of crashing; the
        // assertion leaves only this helper.
        ASSERT_TRUE(call);
        // Runs a copy, so the stored completion can be called again by the test.
        auto done = call->done;
        done(error);
    }

    QPointer<BatchPasteDialog> dialog_;
    std::deque<SendCall> calls_;
    std::size_t taken_ = 0;
    int finished_ = 0;
};

// The two key messages differ only in their second argument, 0 then 1, and are expected in that
// order before each segment after the first.
const std::string kTabDown = core::key_message(61, 0, 0);
const std::string kTabUp = core::key_message(61, 1, 0);
std::string paste_of(const char* text)
{
    return core::paste_message(text, true);
}

TEST_F(BatchPasteDialogTest, ConstructionLayoutAndTexts)
{
    // Markup in the name and the designation shows whether both are escaped before they go into a
    // rich-text label.
    BatchPasteDialog* d = open({{"1", "<i>x</i>", "<b>AX1-1</b>"}, {"2", "二号", "AX1-2"}});
    EXPECT_EQ(d->objectName(), "batchPasteDialog");
    EXPECT_EQ(d->windowTitle(), "批量粘贴");
    EXPECT_EQ(d->parent(), nullptr);
    EXPECT_TRUE(d->isWindow());
    EXPECT_EQ(d->windowModality(), Qt::NonModal);
    EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(d->property("windowDesignSize").toSize(), QSize(1082, 977));
    EXPECT_EQ(d->size(), QSize(1082, 977));
    EXPECT_GE(d->minimumWidth(), 898);
    EXPECT_GE(d->minimumHeight(), 686);

    EXPECT_EQ(d->input()->objectName(), "batchPasteInput");
    EXPECT_EQ(d->input()->height(), 169);
    EXPECT_EQ(d->input()->placeholderText(), "一行一条，例如：账号----密码（也可以只写账号）");
    EXPECT_EQ(d->separator_field()->objectName(), "batchPasteSeparator");
    EXPECT_EQ(d->separator_field()->text(), "----");
    // The field keeps six characters, so the last two of eight are cut off.
    d->separator_field()->setText("12345678");
    EXPECT_EQ(d->separator_field()->text(), "123456");
    d->separator_field()->setText("----");
    EXPECT_EQ(d->hint_label()->objectName(), "batchPasteHint");
    EXPECT_EQ(d->start_button()->objectName(), "batchPasteGo");
    EXPECT_EQ(d->start_button()->text(), "开始输入");
    EXPECT_FALSE(d->start_button()->isEnabled());

    // Header row and one row per target, each at least 55 high.
    const QList<QFrame*> rows = d->card()->findChildren<QFrame*>("batchPasteRow");
    // The header is rows[0], so the first target is rows[1] here but row 0 for content() and
    // status().
    ASSERT_EQ(rows.size(), 3);
    QStringList header;
    for (QLabel* label : rows[0]->findChildren<QLabel*>())
        header << label->text();
    EXPECT_EQ(header, (QStringList{"#", "云机（按勾选先后）", "将输入的内容", "状态"}));
    EXPECT_TRUE(rows[0]->styleSheet().contains("background:#f7f7f7;"));
    EXPECT_FALSE(rows[1]->styleSheet().contains("background"));
    for (QFrame* row : rows)
        EXPECT_GE(row->height(), 55);
    // Names and designations show literally, the designation in its grey span.
    const QList<QLabel*> first = rows[1]->findChildren<QLabel*>();
    EXPECT_EQ(first[0]->text(), "1");
    // The tags must come back as text; unescaped they would be taken as formatting and disappear.
    EXPECT_EQ(shown(first[1]), "<i>x</i> <b>AX1-1</b>");
    EXPECT_TRUE(first[1]->text().contains("<span style='color:#999;'>&lt;b&gt;AX1-1&lt;/b&gt;</span>"));
    EXPECT_EQ(shown(content(0)), "—");
    EXPECT_EQ(status(0)->text(), "待输入");
    EXPECT_EQ(text_colour(status(0)), QColor("#9a9a9a"));

    // "取消" closes, and closing deletes.
    auto* cancel = d->card()->findChild<QPushButton*>("batchPasteCancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "取消");
    cancel->click();
    // Closing only schedules the deletion, so the check keeps running deferred deletions until the
    // pointer is null.
    EXPECT_TRUE(wait_until([&] { return deleted(dialog_); }));
    EXPECT_EQ(logged("[batch-paste] event=closed").size(), 1);
}

TEST_F(BatchPasteDialogTest, ParsingCountsHintAndBubble)
{
    BatchPasteDialog* d = open_three();
    struct Case {
        const char* text;
        int rows;
        bool enabled;
        bool bubble;
        QString hint;
    };
    // Blank and whitespace-only lines do not count, so the second text gives 3 rows. The button
    // needs as many rows as targets; with a different count above zero the bubble explains it and
    // the hint is empty. The cases share one dialog, so each also checks the change from the state
    // before it.
    const Case cases[] = {
        {"", 0, false, false, "请粘贴内容，一行一条（每行按分隔符拆开，依次输入）"},
        {"a\n\n  \nb\nc", 3, true, false, "共 3 条 · 3 台云机，按顺序输入到各自的登录框"},
        {"a\nb\n", 2, false, true, ""},
        {"  \n\n", 0, false, false, "请粘贴内容，一行一条（每行按分隔符拆开，依次输入）"},
        {"a\nb\nc\nd", 4, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        paste(QString::fromUtf8(c.text));
        EXPECT_EQ(int(d->lines().size()), c.rows);
        EXPECT_EQ(d->line_count_label()->text(), QStringLiteral("共 %1 行").arg(c.rows));
        EXPECT_EQ(d->target_count_label()->text(), "目标 3 台");
        EXPECT_EQ(d->start_button()->isEnabled(), c.enabled);
        EXPECT_EQ(d->hint_label()->text(), c.hint);
        EXPECT_EQ(text_colour(d->hint_label()), QColor("#888"));
        EXPECT_EQ(d->bubble()->isVisibleTo(d->card()), c.bubble);
        if (c.bubble) {
            EXPECT_EQ(d->bubble()->text(),
                      QStringLiteral("内容 %1 条 ≠ 云机 3 台，两边数量必须一样才能按顺序对上").arg(c.rows));
        }
    }
    // The last case has four lines for three targets; the rows still show the first three in
    // order.
    EXPECT_EQ(shown(content(0)), "a");
    EXPECT_EQ(shown(content(2)), "c");

    // The bubble sits over the start button's right end, 15 px above it.
    paste("a\nb");
    // Lets posted layout and resize events run before the bubble's geometry is read.
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_TRUE(d->bubble()->isVisibleTo(d->card()));
    const QRect button(d->start_button()->mapTo(d->card(), QPoint(0, 0)), d->start_button()->size());
    EXPECT_EQ(d->bubble()->geometry().right(), button.right());
    // QRect::bottom() is the last pixel row inside the rectangle, so 1 is added to get the true
    // lower edge.
    EXPECT_EQ(d->bubble()->geometry().bottom() + 1, button.top() - 15);
    EXPECT_LE(d->bubble()->width(), 502);

    // Input state is logged only when rows or enabled change.
    const QStringList states = logged("[batch-paste] event=input_state");
    // The first line comes from opening the dialog, before any text is set.
    EXPECT_TRUE(states.first().endsWith("rows= 0 targets= 3 enabled= false")) << states.first().toStdString();
    const int before = states.size();
    // Still two rows and disabled, as with the text before, so no line is added; the third row
    // then changes both values but adds one line.
    paste("x\ny");
    EXPECT_EQ(logged("[batch-paste] event=input_state").size(), before);
    paste("x\ny\nz");
    EXPECT_EQ(logged("[batch-paste] event=input_state").size(), before + 1);
    EXPECT_TRUE(logged("[batch-paste] event=input_state").last().endsWith("rows= 3 targets= 3 enabled= true"));
}

TEST_F(BatchPasteDialogTest, NoTargetsOrNoSendNeverEnable)
{
    BatchPasteDialog* d = open({});
    paste("a");
    EXPECT_EQ(d->hint_label()->text(), "没有可上号的云机");
    EXPECT_EQ(text_colour(d->hint_label()), QColor("#b2463e"));
    EXPECT_FALSE(d->start_button()->isEnabled());
    // open() overwrites dialog_, so the first dialog has to be deleted by hand before the second
    // one is made.
    delete dialog_.data();

    // Rows and targets match here, so the hint is the normal one and only the empty send operation
    // keeps the button disabled.
    d = open({{"1", "一号", "AX1-1"}}, false);
    paste("a");
    EXPECT_EQ(d->hint_label()->text(), "共 1 条 · 1 台云机，按顺序输入到各自的登录框");
    EXPECT_FALSE(d->start_button()->isEnabled());
}

TEST(BatchPasteLines, SegmentsTable)
{
    struct Case {
        const char* line;
        const char* separator;
        QStringList segments;
    };
    // The line is trimmed as a whole before it is split, so "u " keeps its inner blank. Adjacent,
    // leading and trailing separators give empty segments, matching is case-sensitive, and an
    // empty separator leaves the line in one piece.
    const Case cases[] = {
        {"user----pw", "----", {"user", "pw"}},
        {"a----", "----", {"a", ""}},
        {"a--------b", "----", {"a", "", "b"}},
        {"  u ----p  ", "----", {"u ", "p"}},
        {"----pw", "----", {"", "pw"}},
        {"axb", "X", {"axb"}},
        {"aXb", "X", {"a", "b"}},
        {"a----b", "", {"a----b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto lines = ui::components::parse_batch_lines(QString::fromUtf8(c.line), QString::fromUtf8(c.separator));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].segments, c.segments);
        EXPECT_EQ(lines[0].text, QString::fromUtf8(c.line).trimmed());
    }
    // Step messages: Tab before every segment but the first, no paste for an empty one.
    const QStringList segments{"", "p\"w", "x"};
    // The first segment has no Tab and an empty one has no paste, so together nothing is left to
    // send.
    EXPECT_TRUE(ui::components::batch_step_messages(segments, 0).empty());
    EXPECT_EQ(ui::components::batch_step_messages(segments, 1),
              (std::vector<std::string>{kTabDown, kTabUp, core::paste_message("p\"w", true)}));
    EXPECT_EQ(ui::components::batch_step_messages({"a"}, 0), std::vector<std::string>{paste_of("a")});
    // An index past the last segment gives no messages.
    EXPECT_TRUE(ui::components::batch_step_messages({"a"}, 1).empty());
}

TEST_F(BatchPasteDialogTest, ContentShowsSegmentsWithTheEscapedSeparator)
{
    BatchPasteDialog* d = open_three();
    d->separator_field()->setText("<&>");
    // The separator itself is made of characters special to HTML, and the second line looks like a
    // tag; both must be escaped.
    paste("u<&>p\n<b>\nc");
    // The separator is drawn in its own grey span, between segments that are escaped separately.
    EXPECT_EQ(content(0)->text(), "u<span style='color:#ccc;'>&lt;&amp;&gt;</span>p");
    EXPECT_EQ(shown(content(0)), "u<&>p");
    EXPECT_EQ(shown(content(1)), "<b>");
}

TEST_F(BatchPasteDialogTest, RunsStepByStepWithTabBetweenSegments)
{
    BatchPasteDialog* d = open_three();
    d->separator_field()->setText("----");
    // Two, two and one segments make five steps, but the empty first segment of the second line
    // sends nothing, so only four calls arrive.
    paste("user----pw\n----pw2\nsolo");
    ASSERT_TRUE(d->start_button()->isEnabled());
    d->start_button()->click();
    EXPECT_TRUE(d->running());
    EXPECT_FALSE(d->input()->isEnabled());
    EXPECT_FALSE(d->separator_field()->isEnabled());
    EXPECT_FALSE(d->start_button()->isEnabled());
    EXPECT_EQ(d->hint_label()->text(), "按顺序输入中…");

    SendCall* call = next_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->target, "1");
    EXPECT_EQ(call->messages, std::vector<std::string>{paste_of("user")});
    // The status counts segments from 1 and gives the total; a row with a single segment shows no
    // count.
    EXPECT_EQ(status(0)->text(), "输入中 1/2");
    EXPECT_EQ(text_colour(status(0)), QColor("#111"));
    // One step in flight: nothing else is sent until it completes.
    QTest::qWait(50);
    // Sending the second segment early would add a call here, as the first is not completed yet.
    EXPECT_EQ(calls_.size(), 1u);
    // Edits while running change nothing.
    d->input()->setPlainText("other");
    // A disabled editor still takes text set from code, so this checks that the run keeps the
    // lines it began with.
    EXPECT_EQ(d->lines().size(), 3u);
    complete(call);

    call = next_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->target, "1");
    EXPECT_EQ(call->messages, (std::vector<std::string>{kTabDown, kTabUp, paste_of("pw")}));
    EXPECT_EQ(status(0)->text(), "输入中 2/2");
    complete(call);

    // "----pw2": the empty first segment completes at once, the second tabs.
    call = next_call();
    ASSERT_TRUE(call);
    // The first row is final by the time the second row's call arrives.
    EXPECT_EQ(status(0)->text(), "已发送");
    EXPECT_EQ(call->target, "2");
    EXPECT_EQ(call->messages, (std::vector<std::string>{kTabDown, kTabUp, paste_of("pw2")}));
    // Target indices in the log start at 1. The last 11 characters are just the length of
    // "messages= 0", so the check reads the end of the line.
    EXPECT_EQ(logged("[batch-paste] event=step_begin").filter("target_index= 2 segment= 1").first().right(11),
              "messages= 0");
    complete(call);

    call = next_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->target, "3");
    // One segment only, so the status has no "1/1".
    EXPECT_EQ(status(2)->text(), "输入中");
    complete(call);

    ASSERT_TRUE(wait_until([&] { return !d->running(); }));
    EXPECT_EQ(d->start_button()->text(), "已发送 3 条");
    // The button stays off after a finished run until the text is edited, so the same rows are not
    // sent twice by a second click.
    EXPECT_FALSE(d->start_button()->isEnabled());
    EXPECT_EQ(d->hint_label()->text(), "已发送 3 条，请在云机中核对输入结果");
    EXPECT_EQ(text_colour(d->hint_label()), QColor("#777"));
    EXPECT_TRUE(d->input()->isEnabled());
    // The finished callback runs once for the run, not once for each row.
    EXPECT_EQ(finished_, 1);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(status(i)->text(), "已发送");
    EXPECT_EQ(calls_.size(), 4u);

    // The next edit re-parses, resets the rows and enables the button again.
    paste("a\nb\nc");
    EXPECT_TRUE(d->start_button()->isEnabled());
    EXPECT_EQ(d->start_button()->text(), "开始输入");
    EXPECT_EQ(status(0)->text(), "待输入");

    // The log: events in order, counts only.
    QStringList events;
    // The second space-separated field of a log line is its event.
    for (const QString& line : logged("[batch-paste]"))
        events << line.section(' ', 1, 1);
    // Input-state lines also come from edits before and after the run; without removing them the
    // first and last events could not be compared.
    events.removeAll("event=input_state");
    EXPECT_EQ(events.first(), "event=open");
    EXPECT_EQ(events[1], "event=start");
    // The step without messages is logged like the others, so there are five begins and five
    // results against four send calls.
    EXPECT_EQ(events.filter("event=step_begin").size(), 5);
    EXPECT_EQ(events.filter("event=step_result").size(), 5);
    EXPECT_EQ(events.last(), "event=finished");
    EXPECT_TRUE(logged("[batch-paste] event=finished").last().endsWith("done= 3 failed= 0"));
    EXPECT_TRUE(logged("[batch-paste] event=start").last().endsWith("rows= 3 targets= 3"));
}

TEST_F(BatchPasteDialogTest, AFailureSkipsTheRestOfItsRowAndTheRunGoesOn)
{
    BatchPasteDialog* d = open_three();
    paste("a----b\nc----d\ne");
    d->start_run();
    // Each step has to be completed before the next call is made, so the calls are taken one at a
    // time in run order.
    complete(next_call());  // a
    SendCall* call = next_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->target, "1");
    // The error carries a tag to show that the status is plain text and prints it unchanged.
    complete(call, "设备离线 <b>");  // b fails
    EXPECT_EQ(status(0)->text(), "失败 · 设备离线 <b>");
    EXPECT_EQ(status(0)->textFormat(), Qt::PlainText);
    EXPECT_EQ(text_colour(status(0)), QColor("#b2463e"));
    call = next_call();
    ASSERT_TRUE(call);
    // The failed row is not retried: the next call already belongs to the second target.
    EXPECT_EQ(call->target, "2");
    EXPECT_EQ(call->messages, std::vector<std::string>{paste_of("c")});
    complete(call);
    complete(next_call());
    complete(next_call());
    ASSERT_TRUE(wait_until([&] { return !d->running(); }));
    EXPECT_EQ(d->start_button()->text(), "已完成");
    EXPECT_EQ(d->hint_label()->text(), "已发送 2 条 · 失败 1 条（原因见各行状态）");
    EXPECT_EQ(text_colour(d->hint_label()), QColor("#b2463e"));
    // Both counters count rows, not steps: five steps ran, yet two rows are sent and one failed.
    EXPECT_EQ(d->sent(), 2u);
    EXPECT_EQ(d->failed(), 1u);
    // Only the step that was completed with an error is logged as not ok.
    EXPECT_TRUE(logged("[batch-paste] event=step_result").filter("step_completion_ok= false").size() == 1);
}

TEST_F(BatchPasteDialogTest, LateCompletionsAreDroppedByTheRunId)
{
    BatchPasteDialog* d = open({{"1", "一号", "AX1-1"}});
    paste("a----b");
    d->start_run();
    SendCall* first = next_call();
    ASSERT_TRUE(first);
    // Kept beyond its own use, to be called again once its run is over.
    const auto stale = first->done;
    complete(first);
    complete(next_call());
    ASSERT_TRUE(wait_until([&] { return !d->running(); }));

    // A completion of the finished run does nothing after a re-parse ...
    paste("x----y");
    // An accepted completion would move the row on from its waiting status.
    stale(QString());
    EXPECT_EQ(status(0)->text(), "待输入");
    // ... nor inside a new run.
    d->start_run();
    SendCall* fresh = next_call();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->messages, std::vector<std::string>{paste_of("x")});
    // Given an error this time, so if it were taken for the new run's step the row would show a
    // failure.
    stale(QStringLiteral("late"));
    EXPECT_EQ(status(0)->text(), "输入中 1/2");
    QTest::qWait(50);
    // Two calls came from the first run and one from the second; a fourth would mean the stale
    // completion had advanced the new run.
    EXPECT_EQ(calls_.size(), 3u);

    // Closing mid-run: logged busy, the in-flight completion is dropped.
    const auto in_flight = fresh->done;
    d->close();
    // The counters belong to the new run, which has finished no row yet, so the row sent by the
    // first run is not included.
    EXPECT_TRUE(logged("[batch-paste] event=closed").last().endsWith("busy= true done= 0 failed= 0"))
        << logged("[batch-paste] event=closed").join('\n').toStdString();
    // The run ends with the closing itself, not with the later deletion.
    EXPECT_FALSE(d->running());
    // The dialog still exists here but is closed, so the completion must neither send nor log.
    in_flight(QString());
    // After this the completion no longer has a dialog to reach, and the next call checks that it
    // copes with that.
    ASSERT_TRUE(wait_until([&] { return deleted(dialog_); }));
    in_flight(QString());  // after deletion too
    EXPECT_EQ(calls_.size(), 3u);
    // Both results are from the first run; none of the stale or late completions added one.
    EXPECT_EQ(logged("[batch-paste] event=step_result").size(), 2);
}

TEST_F(BatchPasteDialogTest, NoLogLineCarriesPastedText)
{
    BatchPasteDialog* d = open({{"1", "一号", "AX1-1"}, {"2", "二号", "AX1-2"}});
    // Two segments on each of two lines, in Chinese, accented and plain letters, so the search
    // does not depend on one kind of text.
    paste(QStringLiteral("甲用户Zq7----Sëcret-Pw9\nsecond-Acct----Hunter2x"));
    d->start_run();
    // The fourth completion fails, so the lines logged for an error are searched too.
    for (int i = 0; i < 4; ++i)
        complete(next_call(), i == 3 ? QStringLiteral("x") : QString());
    ASSERT_TRUE(wait_until([&] { return !d->running(); }));
    d->close();
    const QStringList all = logged("");
    // An empty capture would let the loop below pass without checking anything.
    ASSERT_FALSE(all.isEmpty());
    for (const char* secret : {"甲用户Zq7", "Sëcret-Pw9", "second-Acct", "Hunter2x"})
        EXPECT_TRUE(all.filter(QString::fromUtf8(secret)).isEmpty()) << secret;
}

TEST_F(BatchPasteDialogTest, TheOwnerGoingClosesTheDialog)
{
    auto owner = std::make_unique<QObject>();
    // Built here and not through open(), which passes no owner. The send operation is empty
    // because nothing is sent.
    dialog_ = new BatchPasteDialog(owner.get(), {{"1", "一号", "AX1-1"}}, {});
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_));
    // Destroying the owner must close the dialog although it is a window of its own.
    owner.reset();
    // The dialog may be gone already or still wait for its deferred deletion; either way it must
    // no longer be visible.
    EXPECT_FALSE(dialog_ && dialog_->isVisible());
    // One line only, so the later deletion does not report a second closing.
    EXPECT_EQ(logged("[batch-paste] event=closed").size(), 1);
    EXPECT_TRUE(wait_until([&] { return deleted(dialog_); }));
}

}  // namespace
