// The cloud-disk window on real windows under Xvfb: how it is built around
// the borrowed page, its compact and maximised states, its title buttons and
// frame, and how the page goes home when it closes.
#include "ui/shell/cloud_disk_window.h"

#include "app/application/host_window.h"
#include "tests/support/wait.h"
#include "ui/components/design_px.h"
#include "ui/components/ease_curve.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_corner_clip.h"
#include "ui/control/system_move.h"
#include "ui/shell/cloud_window_shadow.h"
#include "ui/clouddisk/cloud_disk_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::wait_until;
using components::scale_design_px;

namespace {

// Every move of the page, and every reset.
struct PageCalls {
    // Target id and in_window flag of each set_host call, in call order, so a test can check how
    // often the page moved as well as where it went.
    std::vector<std::pair<std::int64_t, bool>> hosts;
    int resets = 0;
};

// A real page whose moves are recorded and then carried out, so the reparenting under test still
// happens. Only the reset is replaced: it counts the call and does not run the base page's own
// reset.
class RecordingPage : public CloudDiskPage {
public:
    // calls is borrowed and written to on each move, so it must outlive the page. The fixture's
    // calls_ does.
    RecordingPage(QWidget* host, PageCalls* calls)
        : CloudDiskPage(nullptr, core::UserSession{}, host, 0), calls_(calls)
    {
    }
    void set_host(std::int64_t target, bool in_window) override
    {
        calls_->hosts.emplace_back(target, in_window);
        CloudDiskPage::set_host(target, in_window);
    }
    void reset_on_leave() override { ++calls_->resets; }

private:
    PageCalls* calls_;
};

// icon() puts this before an element and closes the tag. The tests compare the result with a
// button's icon document byte for byte, so quotes, spacing and attribute order all count.
const QByteArray kSvgHead = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                            "stroke='currentColor' stroke-width='1.7' stroke-linecap='round'>";

QByteArray icon(const char* element)
{
    return kSvgHead + element + "</svg>";
}

// main_ owns home_, and home_ owns the page until open() lends it to a window. The page and the
// window are held by QPointer because tests destroy them midway and then check that they are gone.
class CloudDiskWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        main_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        main_->setGeometry(300, 200, 1400, 950);
        main_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
        // Added to a main window that is already visible and not shown here, so the page cannot
        // count on being visible at home. The test of its return asks isHidden for that reason.
        home_ = new QWidget(main_.get());
        home_->setObjectName("cloudDiskHost");
        new QVBoxLayout(home_);
        page_ = new RecordingPage(home_, &calls_);
        home_->layout()->addWidget(page_);
    }

    void TearDown() override
    {
        // Null when the test has already closed the window. Otherwise the window goes first, while
        // the main window it is parented to still stands.
        if (window_)
            delete window_.data();
        main_.reset();
    }

    // Builds the window around the page; shown when asked.
    void open(std::int64_t target, bool show = true)
    {
        window_ = new CloudDiskWindow(page_, target, main_.get());
        if (show) {
            window_->show();
            // A failure here only leaves open(); the test body carries on after it.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
        }
    }

    // A widget of the window or of its content (which lives in the canvas's
    // scene, not under the window).
    template <typename T = QWidget>
    T* child(const char* name) const
    {
        const QString wanted = QString::fromLatin1(name);
        // The window's own children are tried before the content. A name found in neither, or on
        // an object of another type, gives null.
        if (T* found = window_->findChild<T*>(wanted))
            return found;
        return window_->content()->findChild<T*>(wanted);
    }

    CloudWindowButton* button(const char* name) const { return child<CloudWindowButton>(name); }
    // Closed and deleted (delete-on-close defers the deletion to the loop).
    bool closed() const
    {
        // Deferred deletions are asked for by type, because ordinary event processing at the same
        // loop level can leave them pending. Tests poll this through wait_until, so each poll
        // flushes once more before looking at window_.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !window_;
    }
    // A missing property reads as 0 here, so a test that relies on the scale should first check
    // that it is positive.
    double scale() const { return window_->property("windowContentScale").toDouble(); }

    // Declared before main_, so it is destroyed after the widgets that write to it.
    PageCalls calls_;
    std::unique_ptr<QWidget> main_;
    QWidget* home_ = nullptr;
    QPointer<RecordingPage> page_;
    QPointer<CloudDiskWindow> window_;
};

}  // namespace

TEST(CloudDiskTarget, PhoneIdThenRentIdThenNothing)
{
    struct Case {
        const char* phone_id;
        const char* rent_id;
        std::int64_t target;
    };
    // A phone id counts only when the whole text is a positive 64-bit number. "0", "-5", "x" and
    // "12a" all fall through to the rent id, and so does the twenty-digit number, which overflows,
    // while INT64_MAX itself is still accepted. The rent id meets the same rule: "0" with "-3"
    // leaves 0, meaning no target.
    const Case cases[] = {
        {"42", "7", 42}, {"0", "7", 7},  {"x", "abc", 0},       {"-5", "9", 9},
        {"", "", 0},     {"12a", "8", 8}, {"0", "-3", 0},        {"9223372036854775807", "1", INT64_MAX},
        {"99999999999999999999", "11", 11},
    };
    for (const Case& c : cases) {
        core::DeviceSummary device;
        device.phone_id = c.phone_id;
        device.rent_id = c.rent_id;
        EXPECT_EQ(cloud_disk_target_id(device), c.target) << c.phone_id << " / " << c.rent_id;
    }
}

TEST_F(CloudDiskWindowTest, BuiltAroundTheBorrowedPageAndNotShown)
{
    open(42, false);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->objectName(), "cloudDiskWindow");
    EXPECT_EQ(window_->windowTitle(), "Tarvossa - 云盘");
    EXPECT_TRUE(window_->isWindow());
    EXPECT_EQ(window_->parentWidget(), main_.get());
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window_->testAttribute(Qt::WA_DeleteOnClose));
    // 920 x 640 at the least, widened to the content's aspect by the sizing.
    EXPECT_EQ(window_->minimumSize().height(), 640);
    // 640 high at the content's 1642 by 1084 aspect comes to about 969 wide, so the width is held
    // only to its lower bound.
    EXPECT_GE(window_->minimumSize().width(), 920);
    EXPECT_EQ(window_->contentsMargins(), QMargins(1, 1, 1, 1));
    EXPECT_EQ(window_->property("windowDesignSize").toSize(), QSize(1320, 871));
    auto* canvas = child<WindowCanvas>("cloudDiskScaledView");
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->content_design_size(), QSize(1642, 1084));
    EXPECT_EQ(window_->centralWidget(), canvas);

    // The page is the same object, now in the window's content under the
    // title bar, told of its device.
    EXPECT_EQ(page_->parentWidget(), window_->content());
    EXPECT_EQ(host_window(page_), window_.data());
    // Constructing the window is enough to move the page, and it moves it exactly once; showing
    // the window is not needed.
    ASSERT_EQ(calls_.hosts.size(), 1u);
    EXPECT_EQ(calls_.hosts[0], std::make_pair(std::int64_t(42), true));
    auto* column = qobject_cast<QVBoxLayout*>(window_->content()->layout());
    ASSERT_TRUE(column);
    ASSERT_EQ(column->count(), 2);
    EXPECT_EQ(column->itemAt(0)->widget(), window_->title_bar());
    EXPECT_EQ(column->itemAt(1)->widget(), page_.data());
    // The page takes all spare height, so the title bar keeps its own.
    EXPECT_EQ(column->stretch(1), 1);

    // The title bar: logo, title, stretch, the three buttons.
    QWidget* bar = window_->title_bar();
    EXPECT_EQ(bar->objectName(), "cloudDiskWindowTitleBar");
    // In the content's design units. The canvas scales the bar with the rest, so this number does
    // not depend on the window's size.
    EXPECT_EQ(bar->height(), 45);
    auto* row = qobject_cast<QHBoxLayout*>(bar->layout());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->contentsMargins(), QMargins(16, 0, 5, 0));
    EXPECT_EQ(row->spacing(), 11);
    ASSERT_EQ(row->count(), 6);
    auto* logo = qobject_cast<QLabel*>(row->itemAt(0)->widget());
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->size(), QSize(22, 22));
    // The picture is 20 units inside a 22 unit label and is rendered in device pixels: at a ratio
    // of 1.5 the pixmap is 30 by 30.
    EXPECT_EQ(logo->pixmap(Qt::ReturnByValue).size(), QSize(qRound(20 * logo->devicePixelRatioF()),
                                                          qRound(20 * logo->devicePixelRatioF())));
    auto* title = qobject_cast<components::LineLabel*>(row->itemAt(1)->widget());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->objectName(), "cloudDiskWindowTitle");
    EXPECT_EQ(title->text(), "Tarvossa - 云盘");
    EXPECT_TRUE(row->itemAt(2)->spacerItem());
    QStringList names;
    for (int i = 3; i < 6; ++i)
        names << row->itemAt(i)->widget()->objectName();
    EXPECT_EQ(names, QStringList({"cloudDiskWindowMinimize", "cloudDiskWindowMaximize", "cloudDiskWindowClose"}));

    // Centred on the main window's frame.
    EXPECT_EQ(window_->pos() + QPoint(window_->width() / 2, window_->height() / 2), main_->frameGeometry().center());
    EXPECT_FALSE(window_->shadow()->isVisible());
}

TEST_F(CloudDiskWindowTest, ButtonsCarryTheirIconsTipsAndNames)
{
    open(7);
    struct Expect {
        const char* name;
        QByteArray svg;
        const char* tip;
    };
    const Expect normal[] = {
        {"cloudDiskWindowMinimize", icon("<path d='M6 12h12'/>"), "最小化"},
        {"cloudDiskWindowMaximize",
         icon("<rect x='6.5' y='6.5' width='11' height='11' rx='1.6' stroke-width='1.5'/>"), "最大化"},
        {"cloudDiskWindowClose", icon("<path d='M7.5 7.5l9 9M16.5 7.5l-9 9'/>"), "关闭"},
    };
    for (const Expect& e : normal) {
        CloudWindowButton* b = button(e.name);
        ASSERT_TRUE(b) << e.name;
        EXPECT_EQ(b->icon_document(), e.svg) << e.name;
        EXPECT_EQ(b->toolTip(), e.tip);
        EXPECT_EQ(b->accessibleName(), e.tip);
        // Clicking a title button must not take the keyboard focus away from the page.
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(b->size(), components::design_size_px(QSizeF(30, 24)));
    }

    // This button toggles the compact state rather than minimising, so after one click it offers
    // the way back.
    button("cloudDiskWindowMinimize")->click();
    EXPECT_EQ(button("cloudDiskWindowMinimize")->icon_document(),
              icon("<rect x='6' y='7.5' width='12' height='9' rx='1.6'/>"));
    EXPECT_EQ(button("cloudDiskWindowMinimize")->accessibleName(), "还原");
    // Back to full size, so that maximising below starts from the normal state and not from
    // compact.
    button("cloudDiskWindowMinimize")->click();

    button("cloudDiskWindowMaximize")->click();
    // The window manager grants the maximised state later than the click, and the icon is checked
    // only once it has.
    ASSERT_TRUE(wait_until([&] { return window_->isMaximized(); }));
    EXPECT_EQ(button("cloudDiskWindowMaximize")->icon_document(),
              icon("<g stroke-width='1.5' stroke-linejoin='round'><path d='M9 9v-.9a1.6 1.6 0 0 1 1.6-1.6h5.3a1.6 "
                   "1.6 0 0 1 1.6 1.6v5.3a1.6 1.6 0 0 1-1.6 1.6H15'/><rect x='6.5' y='9' width='8.5' height='8.5' "
                   "rx='1.6'/></g>"));
    EXPECT_EQ(button("cloudDiskWindowMaximize")->toolTip(), "还原");
    EXPECT_EQ(button("cloudDiskWindowMaximize")->accessibleName(), "还原");
}

TEST_F(CloudDiskWindowTest, CompactShrinksToTheTitleBarAndComesBack)
{
    open(7);
    const QSize before = window_->size();
    const QSize minimum = window_->minimumSize();
    const double s = scale();
    // Also catches a missing scale property, which would make the expected height below
    // meaningless.
    ASSERT_GT(s, 0);
    CloudWindowButton* compact = button("cloudDiskWindowMinimize");

    compact->click();
    // The scaled title bar, plus one pixel of margin above and below in the check that follows. At
    // a scale of 0.8 that is 36 + 2 = 38.
    const int h = qRound(45 * s);
    ASSERT_TRUE(wait_until([&] { return window_->height() == h + 2; }));
    EXPECT_TRUE(window_->compact());
    EXPECT_FALSE(page_->isVisible());
    // The minimum has to be lifted while compact: a minimum height of 640 would not let the window
    // shrink to the bar.
    EXPECT_EQ(window_->minimumSize(), QSize(0, 0));
    EXPECT_EQ(window_->width(), before.width());
    EXPECT_EQ(window_->property("windowDesignSize").toSize(), QSize(before.width(), h + 2));
    // The content keeps its full design width and loses only height. That is why the same window
    // width still gives the same scale.
    EXPECT_EQ(window_->canvas()->content_design_size(), QSize(1642, 45));
    EXPECT_EQ(compact->toolTip(), "还原");
    // The size to come back to is kept apart from the current one, since the window itself now has
    // only the bar's height.
    EXPECT_EQ(window_->saved_size(), before);
    // The title bar still fills the window.
    EXPECT_NEAR(scale(), s, 0.01);

    compact->click();
    ASSERT_TRUE(wait_until([&] { return window_->size() == before; }));
    EXPECT_FALSE(window_->compact());
    EXPECT_TRUE(page_->isVisible());
    EXPECT_EQ(window_->minimumSize(), minimum);
    EXPECT_EQ(window_->property("windowDesignSize").toSize(), QSize(1320, 871));
    EXPECT_EQ(window_->canvas()->content_design_size(), QSize(1642, 1084));
    EXPECT_EQ(compact->toolTip(), "最小化");
    EXPECT_DOUBLE_EQ(scale(), s);
}

TEST_F(CloudDiskWindowTest, MaximiseDropsTheFrameAndExpandsACompactWindowFirst)
{
    open(7);
    const QSize before = window_->size();
    EXPECT_TRUE(window_->border()->isVisible());
    ASSERT_TRUE(find_corner_clip(window_));
    // The radius is 10 design pixels times the content scale, so the clipped corners shrink
    // together with the content.
    EXPECT_DOUBLE_EQ(find_corner_clip(window_)->radius(), scale_design_px(10) * scale());

    button("cloudDiskWindowMaximize")->click();
    ASSERT_TRUE(wait_until([&] { return window_->isMaximized(); }));
    // Maximised, the window reaches the screen edges, so the one-pixel margin, the rounded corners
    // and the frame line all go together.
    EXPECT_EQ(window_->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_DOUBLE_EQ(find_corner_clip(window_)->radius(), 0);
    EXPECT_FALSE(window_->border()->isVisible());
    button("cloudDiskWindowMaximize")->click();
    ASSERT_TRUE(wait_until([&] { return !window_->isMaximized(); }));
    EXPECT_EQ(window_->contentsMargins(), QMargins(1, 1, 1, 1));
    EXPECT_TRUE(window_->border()->isVisible());
    EXPECT_EQ(button("cloudDiskWindowMaximize")->toolTip(), "最大化");

    // Compact, then maximise: it expands to the saved size first.
    button("cloudDiskWindowMinimize")->click();
    // Checked without waiting: the click itself sets the compact state, whatever the window
    // manager does later with the size.
    ASSERT_TRUE(window_->compact());
    button("cloudDiskWindowMaximize")->click();
    ASSERT_TRUE(wait_until([&] { return window_->isMaximized(); }));
    EXPECT_FALSE(window_->compact());
    EXPECT_TRUE(page_->isVisible());
    EXPECT_EQ(window_->canvas()->content_design_size(), QSize(1642, 1084));
    EXPECT_EQ(button("cloudDiskWindowMinimize")->toolTip(), "最小化");
    // normalGeometry is what leaving the maximised state returns to. Had the window been maximised
    // straight from compact, this would be the height of the title bar strip.
    EXPECT_EQ(window_->normalGeometry().size(), before);

    // Maximised, compact, expanded: maximised again.
    button("cloudDiskWindowMinimize")->click();
    // Compacting a maximised window takes two changes, leaving the maximised state and then
    // shrinking, so both are waited for together.
    ASSERT_TRUE(wait_until([&] { return !window_->isMaximized() && window_->compact(); }));
    // The saved size is the normal one from before maximising, not the size of the screen.
    EXPECT_EQ(window_->saved_size(), before);
    EXPECT_TRUE(window_->border()->isVisible());
    button("cloudDiskWindowMinimize")->click();
    // Expanding restores the state that compacting interrupted, and here that was maximised.
    ASSERT_TRUE(wait_until([&] { return window_->isMaximized(); }));
    EXPECT_FALSE(window_->compact());
    EXPECT_EQ(button("cloudDiskWindowMaximize")->toolTip(), "还原");
}

TEST_F(CloudDiskWindowTest, TheTitleBarMovesTheWindowUnlessMaximised)
{
    open(7);
    QWindow* native = window_->windowHandle();
    ASSERT_TRUE(native);
    // Requests are counted from this baseline, so only those made by the presses below matter.
    const int before = system_move_requests(native);
    QTest::mousePress(window_->title_bar(), Qt::LeftButton, {}, QPoint(300, 20));
    QTest::mouseRelease(window_->title_bar(), Qt::LeftButton, {}, QPoint(300, 20));
    // One request for the press and none for the release. The right button adds none either.
    EXPECT_EQ(system_move_requests(native), before + 1);
    QTest::mousePress(window_->title_bar(), Qt::RightButton, {}, QPoint(300, 20));
    EXPECT_EQ(system_move_requests(native), before + 1);

    window_->showMaximized();
    ASSERT_TRUE(wait_until([&] { return window_->isMaximized(); }));
    QTest::mousePress(window_->title_bar(), Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_EQ(system_move_requests(native), before + 1);
}

TEST_F(CloudDiskWindowTest, ClosingGivesThePageBackAndItsDialogsGo)
{
    open(42);
    // The page is given as the dialog's parent, so the dialog belongs to something that outlives
    // the window.
    QPointer<components::FormDialog> dialog = new components::FormDialog("probe", "探针", page_);
    dialog->show();
    ASSERT_TRUE(wait_until([&] { return dialog && dialog->isVisible(); }));

    button("cloudDiskWindowClose")->click();
    ASSERT_TRUE(wait_until([&] { return closed(); }));
    // The window is destroyed by now, so a live page proves it was taken out of the window's
    // content in time.
    ASSERT_TRUE(page_);
    ASSERT_EQ(calls_.hosts.size(), 2u);
    // Target 0 with in_window false marks the way home, and the page then reports 0 as its device.
    EXPECT_EQ(calls_.hosts[1], std::make_pair(std::int64_t(0), false));
    EXPECT_EQ(page_->parentWidget(), home_);
    // indexOf gives -1 for a widget the layout does not hold. The parent alone would not show that
    // the page is laid out again.
    EXPECT_GE(home_->layout()->indexOf(page_), 0);
    EXPECT_FALSE(page_->isHidden());
    EXPECT_EQ(host_window(page_), main_.get());
    EXPECT_EQ(page_->target_device_id(), 0);
    // The page lives on, so this shows that the dialog is ended with the window instead of staying
    // open over the main window.
    EXPECT_TRUE(wait_until([&] { return !dialog; }));
}

TEST_F(CloudDiskWindowTest, AGonePageOrHomeMovesNothing)
{
    // The page deleted while lent: the window closes without it.
    open(42);
    // The window still refers to the page here. Closing it must notice that the page is gone and
    // call nothing on it.
    delete page_.data();
    button("cloudDiskWindowClose")->click();
    ASSERT_TRUE(wait_until([&] { return closed(); }));
    // Only the move made by open(). A second entry would mean a return home was attempted.
    EXPECT_EQ(calls_.hosts.size(), 1u);

    // The home deleted while the page is lent: the page stays and goes with
    // the window.
    page_ = new RecordingPage(home_, &calls_);
    home_->layout()->addWidget(page_);
    open(9);
    // The lent page is no longer a child of home_, so it survives this. home_ dangles afterwards
    // and must not be used again in this test.
    delete home_;
    button("cloudDiskWindowClose")->click();
    ASSERT_TRUE(wait_until([&] { return closed(); }));
    EXPECT_FALSE(page_);
    // The last move is still the one into the window, since there was no home to return to.
    EXPECT_EQ(calls_.hosts.back(), std::make_pair(std::int64_t(9), true));
}

TEST_F(CloudDiskWindowTest, HoverDarkensAndUnderlinesWithoutJumps)
{
    open(7);
    CloudWindowButton* b = button("cloudDiskWindowClose");
    QVariantAnimation* animation = b->hover_animation();
    EXPECT_EQ(animation->duration(), 160);
    EXPECT_EQ(animation->easingCurve(), components::ease_curve());
    // Every progress the button took, as it painted them.
    std::vector<double> values;
    QObject::connect(animation, &QVariantAnimation::valueChanged, b, [&](const QVariant&) {
        // Reads the button's own progress rather than the value in the signal, so a jump in what
        // the button uses would show.
        values.push_back(b->hover_progress());
    });

    // Enter and leave are sent straight to the button, so the real pointer's position plays no
    // part.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(b, &enter);
    ASSERT_TRUE(wait_until([&] { return b->hover_progress() > 0.2; }, 2000));
    const double reached = b->hover_progress();
    // The turn must come partway. At 1.0 the way back would start from the end and could not show
    // a jump.
    ASSERT_LT(reached, 1.0);
    // Index of the first value recorded after the turn. With five values on the way up, at 0 to 4,
    // the way back starts at index 5.
    const size_t turn = values.size();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b, &leave);
    ASSERT_TRUE(wait_until([&] { return b->hover_progress() == 0.0; }, 2000));
    // Up to where it got, then down from exactly there: never a jump.
    for (size_t i = 1; i < turn; ++i)
        EXPECT_GE(values[i], values[i - 1]) << i;
    ASSERT_GT(values.size(), turn);
    // The way back begins at the progress reached, not at 1.
    EXPECT_DOUBLE_EQ(values[turn], reached);
    for (size_t i = turn + 1; i < values.size(); ++i)
        EXPECT_LE(values[i], values[i - 1]) << i;

    // Fully hovered: #111111 and the whole underline.
    QCoreApplication::sendEvent(b, &enter);
    ASSERT_TRUE(wait_until([&] { return b->hover_progress() == 1.0; }, 2000));
    EXPECT_EQ(b->look().text_color, QColor(17, 17, 17));
    const QImage image = b->grab().toImage();
    const double d = b->devicePixelRatioF();
    const double bar = scale_design_px(16);
    const double top = b->height() - scale_design_px(3);
    // Samples one design pixel below the underline's top, which lies three above the button's
    // bottom. If a design pixel were one pixel at ratio 1, a 30 by 24 button would have its top at
    // 21 and this row at 22.
    const int y = int((top + scale_design_px(1)) * d);
    const int mid = int(b->width() / 2.0 * d);
    EXPECT_EQ(image.pixelColor(mid, y), QColor(17, 17, 17));
    // By the same numbers the 16 wide underline runs from 7 to 23: x = 8 is inside it, x = 5 on
    // the next line is outside, and row 20 in the middle is above it.
    EXPECT_EQ(image.pixelColor(int(((b->width() - bar) / 2 + 1) * d), y), QColor(17, 17, 17));
    EXPECT_NE(image.pixelColor(int(((b->width() - bar) / 2 - 1.5) * d), y), QColor(17, 17, 17));
    EXPECT_NE(image.pixelColor(mid, int((top - 1) * d)), QColor(17, 17, 17));
    QCoreApplication::sendEvent(b, &leave);
    ASSERT_TRUE(wait_until([&] { return b->hover_progress() == 0.0; }, 2000));
    EXPECT_EQ(b->look().text_color, QColor(0x9a, 0x9a, 0x9a));
}

TEST_F(CloudDiskWindowTest, TheHairlineFrameFollowsTheContentScale)
{
    open(7);
    ASSERT_TRUE(wait_until([&] { return window_->border()->geometry() == window_->rect(); }));
    // Painted over white: the left edge halfway down is #e8e8e8 blended by
    // the line's width of about a pixel times the scale; inside it is white,
    // and the rounded corner leaves the very corner white.
    const double d = window_->devicePixelRatioF();
    // Sized in device pixels, so the samples below read single pixels of the real rendering.
    QImage image(window_->border()->size() * d, QImage::Format_RGB32);
    image.setDevicePixelRatio(d);
    image.fill(Qt::white);
    // Without the background flag only what the border itself paints lands on the white image.
    window_->border()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor edge = image.pixelColor(0, image.height() / 2);
    // At a scale of 0.8 this gives 255 - 23 * 0.8 = 236.6, so 237. From a scale of 1 up the line
    // covers the whole first pixel and the grey stays at 232.
    const int expected_grey = qRound(255 - (255 - 0xe8) * std::min(1.0, scale()));
    EXPECT_NEAR(edge.red(), expected_grey, 3);
    EXPECT_EQ(edge.red(), edge.blue());
    // One pixel beyond the line's scaled width: at 0.8 and ratio 1 that is x = 2.
    EXPECT_EQ(image.pixel(int(std::ceil(scale() * d)) + 1, image.height() / 2), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    // One corner radius along the top edge the curve has ended and the line is there again.
    EXPECT_NE(image.pixel(int(scale_design_px(10) * scale() * d), 0), qRgb(255, 255, 255));
}
