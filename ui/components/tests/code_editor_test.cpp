/*
 * Checks that the code editor keeps its lines on one fixed pitch through setting text, wrapping,
 * pasting and undoing, and that its hint is painted on the same pitch. The fixture gives each test
 * a new editor inside a host window. Line positions are read from the document's layout, while the
 * hint is not part of the text and is therefore looked for as coloured pixels in a grab of the
 * viewport.
 */
#include "ui/components/code_editor.h"
#include "ui/components/tests/kit_test_util.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// This is 31 + 47/64, a whole number of 64ths that a double holds exactly, which is why heights
// can be compared with EXPECT_EQ.
constexpr double kPitch = 31.734375;

class CodeEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = make_host(QSize(400, 300));
        editor = new CodeEditor(host);
        editor->setGeometry(10, 10, 300, 200);
        editor->show();
    }
    void TearDown() override { host->close(); }

    // Height of one block as laid out, wrapped lines included: a block of two lines gives 2 *
    // 31.734375 = 63.46875.
    double block_height(int number)
    {
        const QTextBlock block = editor->document()->findBlockByNumber(number);
        return editor->document()->documentLayout()->blockBoundingRect(block).height();
    }

    // Rows of the viewport that hold pixels near `colour`.
    QList<int> rows_with(const QColor& colour, int tolerance)
    {
        const QImage image = grab_image(editor->viewport());
        QList<int> rows;
        for (int y = 0; y < image.height(); ++y)
            if (count_near(image, colour, tolerance, QRect(0, y, image.width(), 1)) > 0)
                rows.append(y);
        // Rows are scanned from the top, so the list ascends and callers can take first() and
        // last() as the topmost and lowest row.
        return rows;
    }

    // A QPointer, so it reads null should closing delete the window; the editor is the host's
    // child and goes with it.
    QPointer<QWidget> host;
    CodeEditor* editor = nullptr;
};

}  // namespace

TEST_F(CodeEditorTest, LinesSitOnTheFixedPitchCentredInTheirSlots)
{
    // The shortest text that wraps on two lines.
    for (int words = 1; words < 40; ++words) {
        editor->setPlainText(QStringLiteral("ABCD-1234\n") + QStringLiteral("wrapped ").repeated(words).trimmed());
        // Called for its effect: asking for the rectangle brings the layout up to date, so the
        // line count below belongs to the text just set.
        block_height(1);
        if (editor->document()->findBlockByNumber(1).layout()->lineCount() == 2)
            break;
    }
    QTextBlock first = editor->document()->firstBlock();
    EXPECT_EQ(block_height(0), kPitch);
    EXPECT_EQ(block_height(1), 2 * kPitch);
    ASSERT_EQ(editor->document()->findBlockByNumber(1).layout()->lineCount(), 2);
    const QTextLine line = first.layout()->lineAt(0);
    EXPECT_NEAR(line.y(), (kPitch - line.height()) / 2, 1.0 / 64);  // Qt keeps 1/64 px
    const QTextLine second = editor->document()->findBlockByNumber(1).layout()->lineAt(1);
    // Positions are relative to the block, so the second line lies one pitch below where a first
    // line would.
    EXPECT_NEAR(second.y(), (kPitch - second.height()) / 2 + kPitch, 1.0 / 64);
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        EXPECT_EQ(block.blockFormat().lineHeightType(), int(QTextBlockFormat::FixedHeight));
        EXPECT_EQ(block.blockFormat().lineHeight(), kPitch);
    }
}

TEST_F(CodeEditorTest, HintShowsOnThePitchWrappedAndGoesWithTheFirstCharacter)
{
    const QColor hint("#b8b8b8");
    // Shows that nothing else paints this colour, so the rows found later belong to the hint.
    EXPECT_TRUE(rows_with(hint, 8).isEmpty());
    editor->set_hint_text(QStringLiteral("Paste activation codes here, one per line, as many as you bought"));
    EXPECT_EQ(editor->hint_text(), QStringLiteral("Paste activation codes here, one per line, as many as you bought"));
    const QList<int> rows = rows_with(hint, 8);
    ASSERT_FALSE(rows.isEmpty());
    // Two lines of hint, one in each of the first two slots, each centred.
    QList<int> first, second;
    // Row 31 still falls in the first slot and row 32 in the second, as the pitch is 31.73.
    for (int y : rows)
        (y < kPitch ? first : second).append(y);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_LT(second.last(), 2 * kPitch);
    // Compares the centres of the inked rows, one pitch apart; the slack allows for different
    // letters reaching different heights.
    EXPECT_NEAR((first.first() + first.last()) / 2.0 + kPitch, (second.first() + second.last()) / 2.0, 2.0);
    EXPECT_NEAR((first.first() + first.last()) / 2.0, kPitch / 2, 4.0);

    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("x"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("x"));
    // The hint's second line is gone (the typed letter sits on the first).
    for (int y : rows_with(hint, 8))
        EXPECT_LT(y, kPitch);
}

TEST_F(CodeEditorTest, PasteTakesThePitchAndUndoesInOneStep)
{
    // Giving the empty document its pitch must not count as an undoable edit, or undo could later
    // strip it.
    EXPECT_EQ(editor->document()->availableUndoSteps(), 0);
    EXPECT_FALSE(editor->document()->isUndoAvailable());

    // The HTML brings its own line height and margin; if either survived the paste, the block
    // heights below would be off.
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<p style=\"line-height:300%\">AAAA</p><p style=\"margin-top:20px\">BBBB</p>"
                                 "<p>CCCC</p>"));
    mime->setText(QStringLiteral("AAAA\nBBBB\nCCCC"));
    // The clipboard takes ownership of the mime data.
    QApplication::clipboard()->setMimeData(mime);
    editor->setFocus();
    editor->paste();
    ASSERT_EQ(editor->toPlainText(), QStringLiteral("AAAA\nBBBB\nCCCC"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(block_height(i), kPitch) << i;

    // Setting the pitch on pasted blocks has to be part of the paste's own undo step; as a
    // separate step, this single undo would leave the text in place.
    editor->undo();
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    EXPECT_EQ(editor->document()->firstBlock().blockFormat().lineHeight(), kPitch);
}

// Formatting a block counts as a change to the document, so an unchanged revision shows that a
// second pass writes nothing, not merely that the text looks the same.
TEST_F(CodeEditorTest, BlocksAtThePitchAreLeftAlone)
{
    editor->setPlainText(QStringLiteral("one\ntwo"));
    const int revision = editor->document()->revision();
    const int steps = editor->document()->availableUndoSteps();
    editor->apply_line_height();
    EXPECT_EQ(editor->document()->revision(), revision);
    EXPECT_EQ(editor->document()->availableUndoSteps(), steps);
}
