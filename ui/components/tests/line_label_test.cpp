/*
 * Checks a one-line label whose text can be selected and copied, from the arithmetic of text
 * boundaries up to the pixels in a window. The fixture shows a new host for every test, and
 * label() places selectable labels on it. Mouse input goes through the native window, so grabbing
 * and propagation to a RecordingParent happen as they do for a user, while key and menu events are
 * sent straight to the label. A label's menu runs its own event loop inside that send, so
 * request_menu() acts on it from a timer. Selection is exclusive across labels, even in different
 * windows, so the order of presses matters.
 */
#include "ui/components/line_label.h"
#include "ui/components/raw_text.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/text_selection.h"
#include "ui/components/typography.h"

#include "tests/support/wait.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace orvane::ui::components;
using namespace orvane::test;

namespace {

// Four UTF-16 units, so the valid boundaries are 0, 1, 3 and 4, and 2 would split the pair. The
// literal is in two pieces because a "b" right after \x80 would be read as another hex digit.
const QString kEmoji = QString::fromUtf8("a\xF0\x9F\x98\x80" "b");  // "a😀b": 'a', a surrogate pair, 'b'

// Records the mouse events that reach it after its children ignored them.
class RecordingParent : public QWidget {
public:
    using QWidget::QWidget;
    int releases = 0;
    int double_clicks = 0;
    int context_menus = 0;

protected:
    // The handlers leave the event accepted, so it stops here and does not travel on to the host.
    void contextMenuEvent(QContextMenuEvent*) override { ++context_menus; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    void mouseDoubleClickEvent(QMouseEvent*) override { ++double_clicks; }
};

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Adds one for a paint and nothing for other events. Returning false lets the event go on
        // to the widget, so counting does not change what is painted.
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

class SizedLabel : public LineLabel {
public:
    using LineLabel::LineLabel;
    // Overrides this hint alone, which shows whether minimumSizeHint() follows an overridden
    // sizeHint().
    QSize sizeHint() const override { return QSize(77, 33); }
};

// Mouse input through the window system, so that grabbing, propagation and
// double-click synthesis are Qt's own.
QPoint in_window(QWidget* widget, QPoint pos)
{
    // The window handle expects positions relative to the window, while the tests think in
    // positions relative to the label.
    return widget->mapTo(widget->window(), pos);
}
void press(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    // The native window exists once the widget's window has been shown, so the host must be
    // visible before any mouse helper is used.
    QTest::mousePress(w->window()->windowHandle(), button, {}, in_window(w, pos));
}
void move(QWidget* w, QPoint pos)
{
    QTest::mouseMove(w->window()->windowHandle(), in_window(w, pos));
}
void release(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseRelease(w->window()->windowHandle(), button, {}, in_window(w, pos));
}
// The stop halfway gives the label a move before the final position is reached. `to` may lie
// outside the widget: the press grabs the mouse, so the moves and the release still go to it.
void drag(QWidget* w, QPoint from, QPoint to)
{
    press(w, from);
    move(w, QPoint((from.x() + to.x()) / 2, from.y()));
    move(w, to);
    release(w, to);
}

// The menu is looked up among the label's descendants; null means that none exists at the moment.
QDialog* open_menu(QWidget* label)
{
    return label->findChild<QDialog*>(QStringLiteral("contextMenu"));
}

// Sends a context-menu request to `label`; once its menu shows, `act` runs
// with it (inside the menu's own loop). Returns whether the event was
// accepted by the label or a parent.
bool request_menu(QWidget* label, const std::function<void(QDialog*)>& act)
{
    // sendEvent() below does not return while a menu is open, so the timer's callback is what
    // reaches the menu. If no menu opens, the call returns at once and `act` does not run.
    QTimer poll;
    // `act` may destroy the label, and the pointer then becomes null and is not followed.
    QPointer<QWidget> target(label);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QDialog* menu = target ? open_menu(target) : nullptr;
        if (menu && menu->isVisible()) {
            // Stopped first, because `act` may let further events run and must not be entered
            // twice.
            poll.stop();
            act(menu);
        }
    });
    poll.start(5);
    const QPoint pos(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, label->mapToGlobal(pos));
    // Starts unaccepted, so the label has to accept the request explicitly to claim it.
    event.setAccepted(false);
    QApplication::sendEvent(label, &event);
    return event.isAccepted();
}

// Sends the platform's first key binding for a standard action and reports whether it was
// accepted.
bool send_key(QWidget* w, QKeySequence::StandardKey key)
{
    const QKeySequence sequence(key);
    // Key and modifiers share one integer. For Ctrl+C the high part holds the Ctrl flag and the
    // low part the key C; the two masks take them apart for the event.
    const int combined = sequence[0];
    QKeyEvent event(QEvent::KeyPress, combined & ~Qt::KeyboardModifierMask,
                    Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
    event.setAccepted(false);
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

class LineLabelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the host is made, so the labels inherit the font that the expected widths are
        // computed with.
        QApplication::setFont(orvane::ui::application_font());
        host = make_host(QSize(500, 300));
    }
    void TearDown() override
    {
        // A test may already have lost the host; the guarded pointer is null then.
        if (host)
            host->close();
    }

    // The label belongs to `parent`, or to the host when none is given. show() is needed because a
    // child added to a visible widget stays hidden until asked.
    LineLabel* label(const QString& text, QRect geometry, QWidget* parent = nullptr)
    {
        auto* l = new LineLabel(text, parent ? parent : host.data());
        l->selectable = true;
        l->setGeometry(geometry);
        l->show();
        return l;
    }

    QPointer<QWidget> host;
};

}  // namespace

// An x belongs to the nearest character boundary, and a midpoint goes to the one on its right. If
// boundaries lay at 8 and 16, 11.99 would give the first and 12 the second. Positions outside the
// text are held to its ends.
TEST_F(LineLabelTest, BoundaryRule)
{
    const QRawFont font = ui_raw_font(orvane::ui::application_font(), host);
    auto adv = [&](const QString& text, int n) { return text_advance(font, text.left(n)); };
    const QString abc = QStringLiteral("abc");
    struct Row {
        const char* name;
        QString text;
        std::function<double()> x;
        int expected;
    };
    const Row rows[] = {
        {"left of the text", abc, [] { return -4.0; }, 0},
        {"just before the first midpoint", abc, [&] { return adv(abc, 1) / 2 - 0.01; }, 0},
        {"exactly on the first midpoint", abc, [&] { return adv(abc, 1) / 2; }, 1},
        {"exactly on the second midpoint", abc, [&] { return (adv(abc, 1) + adv(abc, 2)) / 2; }, 2},
        {"on the last midpoint", abc, [&] { return (adv(abc, 2) + adv(abc, 3)) / 2; }, 3},
        {"right of the text", abc, [&] { return adv(abc, 3) + 10; }, 3},
        {"before the pair", kEmoji, [&] { return (adv(kEmoji, 1) + adv(kEmoji, 3)) / 2 - 0.01; }, 1},
        {"on the pair's midpoint", kEmoji, [&] { return (adv(kEmoji, 1) + adv(kEmoji, 3)) / 2; }, 3},
        {"after the last character", kEmoji, [&] { return adv(kEmoji, 4); }, 4},
        {"empty text", QString(), [] { return 5.0; }, 0},
        {"empty text, left", QString(), [] { return -5.0; }, 0},
    };
    for (const Row& row : rows) {
        TextSelection selection;
        EXPECT_EQ(selection.locate(row.text, font, row.x()), row.expected) << row.name;
    }

    // No x ever lands inside the surrogate pair.
    TextSelection selection;
    // locate() has to run first: boundary_at() takes no text and answers for the one located last.
    selection.locate(kEmoji, font, 0);
    for (double x = -3; x < adv(kEmoji, 4) + 3; x += 0.25)
        EXPECT_NE(selection.boundary_at(x), 2) << x;
}

TEST_F(LineLabelTest, DragThresholdIsTheManhattanLength)
{
    const int distance = QApplication::startDragDistance();
    // The moves below use `distance - 2` as a horizontal leg, which must not be negative.
    ASSERT_GE(distance, 2);
    const QRawFont font = ui_raw_font(orvane::ui::application_font(), host);
    const QPoint start(20, 10);

    TextSelection selection;
    // The x in the text and the mouse position are separate arguments. With a distance of 10,
    // moves of 8 + 1 = 9 stay a click and 8 + 2 = 10 start a drag. Until then the cursor does not
    // move, even though x 1000 lies far beyond the text; afterwards it jumps to the end, 5.
    EXPECT_EQ(selection.begin(QStringLiteral("hello"), font, 0, start), 0);
    // Diagonal moves: neither leg reaches the distance alone.
    selection.drag_to(1000, start + QPoint(distance - 2, 1));
    EXPECT_FALSE(selection.dragging);
    EXPECT_EQ(selection.cursor, 0);
    selection.drag_to(1000, start + QPoint(distance - 2, 2));
    EXPECT_TRUE(selection.dragging);
    EXPECT_EQ(selection.cursor, 5);

    // The same through the widget.
    LineLabel* l = label(QStringLiteral("hello world"), QRect(10, 10, 300, 30));
    press(l, QPoint(1, 15));
    // One pixel short of the distance, measured from the press at x 1.
    move(l, QPoint(1 + distance - 1, 15));
    EXPECT_FALSE(l->selection().has_selection());
    move(l, QPoint(1 + distance + 40, 15));
    EXPECT_TRUE(l->selection().dragging);
    EXPECT_TRUE(l->selection().has_selection());
    release(l, QPoint(1 + distance + 40, 15));
}

TEST_F(LineLabelTest, OnlyTheLabelPressedLastKeepsItsSelection)
{
    // A second window, so the test shows that one selection is shared between windows and not just
    // between neighbours.
    QPointer<QWidget> other_host = make_host(QSize(300, 100));
    other_host->move(600, 0);
    LineLabel* a = label(QStringLiteral("first label text"), QRect(10, 10, 300, 30));
    LineLabel* b = label(QStringLiteral("second label text"), QRect(10, 10, 280, 30), other_host);
    PaintCounter a_paints(a);
    PaintCounter b_paints(b);

    drag(a, QPoint(2, 15), QPoint(120, 15));
    ASSERT_TRUE(a->selection().has_selection());
    const QColor highlight = a->palette().color(QPalette::Highlight);
    EXPECT_GT(count_colour(grab_image(a), highlight), 0);

    const int before = a_paints.paints;
    drag(b, QPoint(2, 15), QPoint(100, 15));
    EXPECT_FALSE(a->selection().has_selection());
    EXPECT_TRUE(a->selection().text.isEmpty());
    // The repaint comes from the event loop, so it has to be waited for; without one, the old
    // highlight would stay on screen.
    EXPECT_TRUE(wait_until([&] { return a_paints.paints > before; }));
    EXPECT_EQ(count_colour(grab_image(a), highlight), 0);
    EXPECT_TRUE(b->selection().has_selection());

    // A press alone in A clears B.
    const int b_before = b_paints.paints;
    press(a, QPoint(5, 15));
    release(a, QPoint(5, 15));
    EXPECT_FALSE(b->selection().has_selection());
    EXPECT_TRUE(wait_until([&] { return b_paints.paints > b_before; }));

    // The active label destroyed: the next press elsewhere works.
    drag(a, QPoint(2, 15), QPoint(120, 15));
    delete a;
    drag(b, QPoint(2, 15), QPoint(100, 15));
    EXPECT_TRUE(b->selection().has_selection());
    other_host->close();
}

TEST_F(LineLabelTest, PlainClicksAndDoubleClicksReachTheParent)
{
    auto* parent = new RecordingParent(host);
    parent->setGeometry(0, 0, 400, 100);
    parent->show();
    LineLabel* l = label(QStringLiteral("click me please"), QRect(10, 10, 300, 30), parent);

    press(l, QPoint(30, 15));
    release(l, QPoint(30, 15));
    EXPECT_FALSE(l->selection().has_selection());
    EXPECT_EQ(parent->releases, 1);

    // Sent through the window, so the release after it ends the second press and the drag below
    // starts with no button held.
    QTest::mouseDClick(l->window()->windowHandle(), Qt::LeftButton, {}, in_window(l, QPoint(30, 15)));
    release(l, QPoint(30, 15));
    EXPECT_EQ(parent->double_clicks, 1);

    // A drag keeps its release and its double click.
    const int releases = parent->releases;
    drag(l, QPoint(2, 15), QPoint(150, 15));
    EXPECT_TRUE(l->selection().has_selection());
    EXPECT_EQ(parent->releases, releases);

    // Without `selectable` the label stays out of the way.
    LineLabel* plain = label(QStringLiteral("plain"), QRect(10, 50, 300, 30), parent);
    // All the mouse events of the drag pass through, so the parent sees exactly one more release.
    plain->selectable = false;
    drag(plain, QPoint(2, 15), QPoint(150, 15));
    EXPECT_FALSE(plain->selection().has_selection());
    EXPECT_EQ(parent->releases, releases + 1);
}

TEST_F(LineLabelTest, ElidedLabelSelectsAndCopiesTheFullText)
{
    const QString full = QStringLiteral("one two three four five six seven");
    LineLabel* l = label(full, QRect(10, 10, 90, 30));
    l->set_elide(true);
    EXPECT_EQ(l->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    // Elided to the same 90 pixels as the label's width, to know what is visible.
    const QString shown = elide_text(l->raw_font(), full, 90);
    ASSERT_TRUE(shown.endsWith(QChar(0x2026)));

    // From the first character to well past the ellipsis.
    const QPoint end(160, 15);
    drag(l, QPoint(0, 15), end);
    const int expected = l->boundary_at(end);
    // `shown` without its ellipsis is the number of visible characters. The selection has to go
    // beyond it, or the test would not tell the full text from the shown one.
    ASSERT_GT(expected, shown.size() - 1);
    EXPECT_EQ(l->selection().selected_text(), full.left(expected));

    QApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_TRUE(send_key(l, QKeySequence::Copy));
    EXPECT_EQ(QApplication::clipboard()->text(), full.left(expected));
}

TEST_F(LineLabelTest, CopySelectAllAndSetSelection)
{
    LineLabel* l = label(QStringLiteral("hello"), QRect(10, 10, 300, 30));
    QApplication::clipboard()->setText(QStringLiteral("keep"));
    // With nothing selected the shortcut is still taken, but the clipboard keeps its content.
    EXPECT_TRUE(send_key(l, QKeySequence::Copy));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("keep"));

    // Select All works on the text captured at the last press, even after
    // the text changed.
    press(l, QPoint(3, 15));
    release(l, QPoint(3, 15));
    l->setText(QStringLiteral("changed text"));
    EXPECT_TRUE(send_key(l, QKeySequence::SelectAll));
    EXPECT_EQ(l->selection().selected_text(), QStringLiteral("hello"));
    EXPECT_TRUE(send_key(l, QKeySequence::Copy));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("hello"));

    l->selectable = false;
    EXPECT_FALSE(send_key(l, QKeySequence::SelectAll));

    l->setText(QStringLiteral("abcde"));
    // Both ends are held to the text, here to 0 and 5.
    l->set_selection(-5, 1000);
    EXPECT_EQ(l->selection().selected_text(), QStringLiteral("abcde"));
    // The anchor may lie behind the cursor: 4 and 1 select the characters 1 to 3.
    l->set_selection(4, 1);
    EXPECT_EQ(l->selection().selected_text(), QStringLiteral("bcd"));

    // Ends inside a surrogate pair take the whole character.
    l->setText(kEmoji);
    const struct {
        int anchor, cursor;
        QString text;
    } ranges[] = {{0, 2, kEmoji.left(3)}, {2, 4, kEmoji.mid(1)}, {2, 0, kEmoji.left(3)}, {2, 2, QString()}};
    // A start inside the pair moves back to 1 and an end moves on to 3, whichever of the two is
    // the anchor. An empty range at 2 stays empty and does not grow into the character.
    for (const auto& range : ranges) {
        l->set_selection(range.anchor, range.cursor);
        EXPECT_EQ(l->selection().selected_text(), range.text) << range.anchor << " " << range.cursor;
    }
}

TEST_F(LineLabelTest, BaselineOnAWholeWindowRowAndSelectionColours)
{
    QPalette palette = host->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Highlight, QColor("#0000ff"));
    palette.setColor(QPalette::HighlightedText, QColor("#00ff00"));
    host->setPalette(palette);
    const QString text = QStringLiteral("HHHHHH");

    // The label sits 7 px down its window; the line's top lands on a half
    // pixel for every other height.
    int fractional = 0;
    for (double size : {12.5, 18.0})
    for (int height = 29; height <= 34; ++height) {
        LineLabel* l = label(text, QRect(10, 7, 200, height));
        l->setFont(make_ui_font(l, size, kWeightNormal));
        const QRawFont& raw = l->raw_font();
        const int line = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
        // With a height of 30 and a line of 21 the top is 4.5. In the window that is 11.5, rounded
        // to 12, and an ascent of 17 then puts the baseline on row 29.
        const double top = (height - line) * 0.5;
        fractional += top != std::floor(top);
        const QImage image = grab_image(l);
        const QRect ink = ink_box(image, Qt::white);
        ASSERT_FALSE(ink.isNull());
        // The flat bottom of "H" sits on the baseline: the window row of
        // the rounded line top plus the rounded ascent.
        const int baseline_in_window = qRound(7 + top) + qRound(raw.ascent());
        // bottom() is the last row with ink, so the baseline is one further, and 7 turns label
        // rows into window rows.
        EXPECT_EQ(ink.bottom() + 1 + 7, baseline_in_window) << size << " " << height << " " << raw.ascent();
        // A baseline between two rows would spread the feet of the letters over both in grey;
        // nearly black pixels in the last row show that it falls on a whole one.
        int dark = 0;
        for (int x = ink.left(); x <= ink.right(); ++x)
            dark += qGray(image.pixel(x, ink.bottom())) < 60;
        EXPECT_GT(dark, 6) << size << " " << height;
        // Removed so that the next label is not drawn over this one at the same place.
        delete l;
    }
    EXPECT_GT(fractional, 0);

    LineLabel* l = label(text, QRect(10, 7, 200, 31));
    l->set_selection(1, 3);
    const QImage image = grab_image(l);
    const double left = text_advance(l->raw_font(), text.left(1));
    const double right = text_advance(l->raw_font(), text.left(3));
    // A null rectangle united with a pixel gives that pixel, so each of the three grows into the
    // bounding box of its colour.
    QRect blue;
    QRect green;
    QRect black;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = pixel(image, x, y);
            if (c == QColor("#0000ff"))
                blue |= QRect(x, y, 1, 1);
            if (c.green() > 200 && c.red() < 60 && c.blue() < 60)
                green |= QRect(x, y, 1, 1);
            // The blue test is needed as well: qGray() of pure blue is 39, so the highlight itself
            // would pass as black on the grey value alone.
            if (qGray(c.rgb()) < 40 && c.blue() < 40)
                black |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(blue.isNull());
    EXPECT_NEAR(blue.left(), left, 1.0);
    EXPECT_NEAR(blue.right() + 1, right, 1.0);
    EXPECT_FALSE(green.isNull());
    EXPECT_GE(green.left(), blue.left());
    EXPECT_LE(green.right(), blue.right());
    // Glyphs outside the highlight keep the text colour on both sides.
    EXPECT_LT(black.left(), blue.left());
    EXPECT_GT(black.right(), blue.right());
    int black_inside = 0;
    // The outermost highlight columns are left out, since the neighbouring letters can touch them.
    for (int y = blue.top(); y <= blue.bottom(); ++y)
        for (int x = blue.left() + 1; x < blue.right(); ++x)
            black_inside += qGray(image.pixel(x, y)) < 40 && QColor(image.pixel(x, y)).blue() < 40;
    EXPECT_EQ(black_inside, 0);
}

TEST_F(LineLabelTest, PlainTextAndSizeHints)
{
    LineLabel* l = label(QStringLiteral("<b>x</b>"), QRect(10, 10, 300, 30));
    const QRawFont& raw = l->raw_font();
    const double markup = text_advance(raw, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(l->sizeHint().width(), int(std::ceil(markup)));
    // All eight characters are drawn.
    const QRect ink = ink_box(grab_image(l), Qt::white);
    // The ink is a little narrower than the advance because of the space at both sides of the
    // glyphs; the 4 pixels allow for that.
    EXPECT_GT(ink.width(), markup - 4);

    l->setContentsMargins(3, 4, 5, 6);
    l->setMargin(2);
    const QString long_text = QStringLiteral("a rather long line of label text");
    l->setText(long_text);
    const int line = qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
    // The margin of 2 counts on both sides, which gives the 4 in each sum, beside the contents
    // margins 3 + 5 and 4 + 6. The text width is rounded up so that the last glyph fits.
    const QSize hint(3 + 5 + 4 + int(std::ceil(text_advance(l->raw_font(), long_text))), 4 + 6 + 4 + line);
    EXPECT_EQ(l->sizeHint(), hint);
    EXPECT_EQ(l->minimumSizeHint(), hint);
    l->set_elide(true);
    EXPECT_EQ(l->sizeHint(), hint);
    l->setText(QString());
    // An empty label keeps the height of a line, so a layout does not jump when text arrives.
    EXPECT_EQ(l->sizeHint().height(), hint.height());
    EXPECT_EQ(l->line_height_hint(), hint.height());

    SizedLabel sized(QStringLiteral("x"));
    EXPECT_EQ(sized.minimumSizeHint(), QSize(77, 33));

    // A font change rebuilds the raw font.
    l->setText(long_text);
    const int narrow = l->sizeHint().width();
    l->setFont(make_ui_font(l, 20, kWeightNormal));
    EXPECT_NEAR(l->raw_font().pixelSize(), 26.4, 1e-6);
    EXPECT_GT(l->sizeHint().width(), narrow);
    EXPECT_GT(l->line_height_hint(), hint.height());
}

TEST_F(LineLabelTest, ContextMenuCopiesTheFullTextOnlyWhenChosen)
{
    auto* parent = new RecordingParent(host);
    parent->setGeometry(0, 0, 400, 100);
    parent->show();
    const QString full = QStringLiteral("one two three four five six seven");
    QPointer<LineLabel> l = label(full, QRect(10, 10, 90, 30), parent);
    l->set_elide(true);

    // No selection: no menu, the parent gets the request.
    bool opened = false;
    request_menu(l, [&](QDialog* menu) {
        opened = true;
        // Should a menu open against expectation, it is closed, so the test fails instead of
        // hanging in the menu's loop.
        menu->reject();
    });
    EXPECT_FALSE(opened);
    EXPECT_EQ(parent->context_menus, 1);

    const QPoint end(160, 15);
    drag(l, QPoint(0, 15), end);
    const QString selected = full.left(l->boundary_at(end));
    ASSERT_GT(selected.size(), elide_text(l->raw_font(), full, 90).size() - 1);

    // Closed without a choice: nothing copied, the menu gone.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QStringList entries;
    EXPECT_TRUE(request_menu(l, [&](QDialog* menu) {
        for (QPushButton* entry : menu->findChildren<QPushButton*>(QStringLiteral("contextMenuEntry")))
            entries << entry->text();
        menu->reject();
    }));
    // The menu has a single entry, the one for copying.
    EXPECT_EQ(entries, QStringList {QStringLiteral("复制")});
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(open_menu(l), nullptr);
    // Still 1 from the request without a selection: the label accepted this one itself.
    EXPECT_EQ(parent->context_menus, 1);

    // "复制" copies the selection of the full text.
    EXPECT_TRUE(request_menu(l, [&](QDialog* menu) {
        menu->findChild<QPushButton*>(QStringLiteral("contextMenuEntry"))->click();
    }));
    EXPECT_EQ(QApplication::clipboard()->text(), selected);
    EXPECT_EQ(open_menu(l), nullptr);

    // The label destroyed while its menu runs: no crash, nothing copied.
    QApplication::clipboard()->setText(QStringLiteral("after"));
    // Deleting the label takes its menu along while the menu's loop is running, so the code after
    // that loop must not touch the label any more.
    request_menu(l, [&](QDialog*) { delete l.data(); });
    EXPECT_TRUE(l.isNull());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("after"));
    // The destroyed label was the active one; a press elsewhere still works.
    LineLabel* other = label(QStringLiteral("another label"), QRect(10, 50, 300, 30), parent);
    drag(other, QPoint(2, 15), QPoint(120, 15));
    EXPECT_TRUE(other->selection().has_selection());
}
