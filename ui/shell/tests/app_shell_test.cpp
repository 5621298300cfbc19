/*
 * Drives an AppShell against a test API server, with recording pages supplied through
 * ShellPageFactories, and checks page switching, rail painting, share notices, renewals and the
 * update dialog. The fixture owns the account state, the client and the shell; fake pages and
 * factories write to the Record behind g_record, so a test acts on the shell and then reads
 * record_. make_shell() has to come before entry() or any other use of shell_. Server answers
 * arrive through the event loop, so tests poll with wait_until, and spin for a fixed time where
 * nothing more may arrive.
 */
#include "ui/shell/app_shell.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "ui/components/design_px.h"
#include "ui/components/form_dialog.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"
#include "ui/shares/request_panel.h"
#include "ui/shares/share_clock.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/shell_account_state.h"
#include "ui/wall/device_wall.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

using namespace orvane;
using orvane::test::standin;
using orvane::test::wait_until;
namespace components = orvane::ui::components;
using ui::AppShell;
using ui::NavigationButton;

namespace {

// The initialiser of this constant registers the environment during static initialisation, before
// any test runs.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The id and token must match the "tokens" object that SetUp gives the test server.
const core::UserSession kSession{"42", "Someone", "tok-1"};

// What the shell asked of the pages of other areas.
struct Record {
    // Reading a missing index with [] inserts a 0, so tests that check for absence use count() or
    // empty().
    std::map<int, int> built;  // page index -> constructions
    // Calls of the purchase, cloud-disk and settings pages share this list in the order they came,
    // so a test can compare it whole or look at the last entry.
    std::vector<std::string> calls;
    std::vector<std::int64_t> renewal_ids;
    QStringList renewal_names;
    std::int64_t renewal_vip = 0;
    QString renewal_version;
    // One element per call, so its size tells how often the shell handed over a list.
    std::vector<std::vector<core::DeviceSummary>> renewable;
    QString focused_share;
    int update_starts = 0;
    int update_checks = 0;
    ui::RenewPage::RenewRequest renew_request;  // the shell's handler given to page 2
    std::function<void()> share_notify;         // the shell's notification handler given to page 6
};

// The fakes and the captureless factory lambdas reach the running test's record through this
// pointer. It is set in SetUp and cleared in TearDown after the shell is gone, so pages can still
// record while they are destroyed.
Record* g_record = nullptr;

// The overrides note the call and do not run the base class, so the page neither changes its mode
// nor starts a renewal; tests see just what the shell asked for.
class RecordingPurchase : public ui::PurchasePage {
public:
    using PurchasePage::PurchasePage;
    void set_mode(int mode) override { g_record->calls.push_back("set_mode " + std::to_string(mode)); }
    void begin_renewal(std::int64_t vip, const QString& version, std::vector<std::int64_t> ids,
                       QStringList names) override
    {
        g_record->calls.push_back("begin_renewal");
        g_record->renewal_vip = vip;
        g_record->renewal_version = version;
        g_record->renewal_ids = ids;
        g_record->renewal_names = names;
    }
    void reload_renewable_devices() override { g_record->calls.push_back("reload_renewable_devices"); }
    void set_renewable_devices(std::vector<core::DeviceSummary> devices, const QString&) override
    {
        g_record->renewable.push_back(devices);
    }
    // Plays a completed purchase by running the callback the shell passed to the factory.
    void finish() { done_(); }
};

class RecordingCloudDisk : public ui::CloudDiskPage {
public:
    using CloudDiskPage::CloudDiskPage;
    void reset_on_leave() override { g_record->calls.push_back("reset_on_leave"); }
};

// Hands out the callbacks held by the base class, so a test can fire them as the page would,
// without working its controls.
class RecordingSettings : public ui::SettingsPage {
public:
    using SettingsPage::SettingsPage;
    void refresh_order_summary() override { g_record->calls.push_back("refresh_order_summary"); }
    std::function<void()> devices_changed() const { return devices_changed_; }
    std::function<std::vector<std::string>()> selected() const { return selected_devices_; }
};

class RecordingActivation : public ui::ActivationDialog {
public:
    using ActivationDialog::ActivationDialog;
    // Plays codes redeemed with success, without a request to the server.
    void activate() { activated_handler()(); }
};

// Counts the calls and leaves out the base class's work, so showing the shell or opening the
// dialog starts no update check of its own.
class RecordingUpdate : public update::UpdateService {
public:
    using UpdateService::UpdateService;
    void start() override { ++g_record->update_starts; }
    void check_now() override { ++g_record->update_checks; }
};

// Builds the set of factories given to the shell. Each page factory raises its page's count before
// constructing, so a page built twice shows up as 2. The wall, page 0, has no factory here and
// never appears in the counts.
ui::ShellPageFactories recording_factories()
{
    ui::ShellPageFactories f;
    f.purchase = [](transport::RealApiClient* api, core::UserSession s, QWidget* parent, std::function<void()> done) {
        ++g_record->built[1];
        return new RecordingPurchase(api, s, parent, done);
    };
    f.cloud_disk = [](transport::RealApiClient* api, core::UserSession s, QWidget* host, std::int64_t target) {
        ++g_record->built[3];
        return new RecordingCloudDisk(api, s, host, target);
    };
    f.settings = [](transport::RealApiClient* api, core::UserSession s, std::function<void()> out, QWidget* parent) {
        ++g_record->built[4];
        return new RecordingSettings(api, s, out, parent);
    };
    f.activation = [](transport::RealApiClient* api, core::UserSession s, QWidget* parent, bool embedded) {
        ++g_record->built[5];
        return new RecordingActivation(api, s, parent, embedded);
    };
    f.renew = [](transport::RealApiClient* api, core::UserSession s, ui::RenewPage::RenewRequest request,
                 QWidget* parent) {
        ++g_record->built[2];
        g_record->renew_request = request;
        // This is the plain RenewPage with no recording subclass, so tests follow it by its log
        // lines and the server's request counts, and use the kept handler to start a renewal.
        return new ui::RenewPage(api, s, request, parent);
    };
    f.shares = [](QWidget* parent, transport::RealApiClient* api, core::UserSession s,
                  std::function<void(core::DeviceShareSummary)> open, std::function<void()> notify) {
        ++g_record->built[6];
        // Keeping a copy lets a test ring the shell's handler at a moment of its own choosing.
        g_record->share_notify = notify;
        return ui::create_shares_page(parent, api, s, open, notify);
    };
    f.update_service = [](QObject* owner) { return new RecordingUpdate(owner); };
    return f;
}

class AppShellTest : public ::testing::Test {
protected:
    // The server state and the log are reset first so nothing carries over from the test before.
    // The message handler goes in before the client and the shell exist, which lets their start-up
    // lines be checked too.
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"announcement", ""}});
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
        g_record = &record_;
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        // The shell goes first: it holds plain pointers to the client and the account state, and
        // its pages write through g_record. The log handler is removed last, so messages from the
        // destruction are still captured.
        shell_.reset();
        api_.reset();
        g_record = nullptr;
        qInstallMessageHandler(nullptr);
    }

    // Passing show = false gives a test the time to install hooks or stop timers before the first
    // show. A second call builds the new shell before the old one is released, so tests that want
    // two in turn reset shell_ themselves.
    AppShell* make_shell(QSize size = QSize(1400, 900), bool show = true)
    {
        shell_ = std::make_unique<AppShell>(&account_, api_.get(), kSession, nullptr, nullptr, nullptr, nullptr,
                                            recording_factories());
        shell_->resize(size);
        if (show)
            show_shell();
        return shell_.get();
    }

    void show_shell()
    {
        shell_->show();
        // Visibility and pixel checks need a window that is really on screen, and show() alone
        // does not wait for that.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shell_.get()));
    }

    // Looks the button up by page index, not by its place in the rail; page 2 has no entry and
    // gives null.
    NavigationButton* entry(int page)
    {
        for (const auto& [index, button] : shell_->navigation_entries()) {
            if (index == page)
                return button;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the shell goes before the client and the account
    // state it points to, even without TearDown.
    Record record_;
    ui::ShellAccountState account_;
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<AppShell> shell_;
};

// The rent id is derived from the phone id: "5" gives "r5". Plan 3 and version "12" are the values
// the batch renewal test expects to find in the record.
core::DeviceSummary device(const std::string& phone_id, const std::string& name)
{
    core::DeviceSummary d;
    d.rent_id = "r" + phone_id;
    d.phone_id = phone_id;
    d.nick_name = name;
    d.plan_id = 3;
    d.android_version = "12";
    return d;
}

// Each field set here keeps the request pending; tests make a share that must be ignored by
// spoiling one of them. The request time is taken from share_now(), so it follows a clock set with
// set_share_clock().
core::DeviceShareSummary pending_share(const std::string& id, const std::string& name)
{
    core::DeviceShareSummary s;
    s.id = id;
    s.device_name = name;
    s.active = true;
    s.status = 1;
    s.remaining_seconds = 600;
    s.control_status = 1;
    // Asked a minute ago: open for nine more.
    s.control_requested_at = ui::share_now().addSecs(-60).toString(Qt::ISODate).toStdString();
    return s;
}

// Runs `action`, answering the app message it opens; returns the texts of
// that message (title, text), or nothing when none opened.
QStringList answer_message(const std::function<void()>& action)
{
    QStringList seen;
    // The dialog may hold up action() in an event loop of its own, so the answer has to come from
    // a timer running inside that loop. A dialog that opened without blocking would go unseen, as
    // the timer dies when this function returns.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<components::FormDialog*>(top);
            // The timer fires every 20 ms; the "answered" mark keeps a dialog that is still
            // closing from being recorded and clicked twice.
            if (dialog && dialog->isVisible() && top->objectName() == "appMessageDialog" &&
                !dialog->property("answered").toBool()) {
                dialog->setProperty("answered", true);
                seen << dialog->windowTitle();
                for (QLabel* label : dialog->panel()->findChildren<QLabel*>())
                    seen << label->text();
                if (auto* submit = dialog->panel()->findChild<QAbstractButton*>("appMessageSubmit"))
                    submit->click();
            }
        }
    });
    timer.start(20);
    action();
    return seen;
}

TEST_F(AppShellTest, StartsWithTheTreeAndOnlyTheWall)
{
    AppShell* shell = make_shell();
    EXPECT_EQ(shell->objectName(), "appShell");
    auto* scroll = shell->findChild<QScrollArea*>("navigationScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->widget()->objectName(), "sideNavigation");
    EXPECT_EQ(scroll->width(), 100);
    EXPECT_EQ(scroll->widget()->width(), 100);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QWidget* title_bar = shell->findChild<QWidget*>("titleBar");
    ASSERT_NE(title_bar, nullptr);
    EXPECT_EQ(title_bar->height(), 58);
    auto* stack = shell->findChild<QStackedWidget*>("pageStack");
    ASSERT_NE(stack, nullptr);
    // The stack has a place for each of the pages 0 to 6 from the start, although nothing but the
    // wall is built, so stack index and page index are the same.
    EXPECT_EQ(stack->count(), 7);
    EXPECT_TRUE(shell->findChild<QWidget*>("homeStatusBar")->isVisible());

    QWidget* page0 = stack->widget(0);
    EXPECT_EQ(page0->objectName(), "orvanePage");
    ASSERT_NE(shell->device_wall(), nullptr);
    EXPECT_EQ(shell->device_wall()->parentWidget(), page0);
    EXPECT_EQ(page0->layout()->contentsMargins(), QMargins());
    EXPECT_TRUE(shell->device_wall()->isVisible());
    EXPECT_TRUE(record_.built.empty());
    // The single build line belongs to the wall; built stays empty because the wall does not come
    // from a recording factory.
    EXPECT_EQ(orvane::test::logged("[shell] page built lazily").size(), 1);
    EXPECT_EQ(orvane::test::logged("[boot] appShell ready").size(), 1);
}

TEST_F(AppShellTest, PagesAreBuiltOnceOnFirstUse)
{
    AppShell* shell = make_shell();
    // Cleared after construction, so the wall's own build line does not count; returning to page 0
    // below must add none.
    orvane::test::clear_log();
    shell->switch_to_page(1);
    shell->switch_to_page(0);
    shell->switch_to_page(1);
    shell->switch_to_page(4);
    shell->switch_to_page(1);
    EXPECT_EQ(record_.built[1], 1);
    EXPECT_EQ(record_.built[4], 1);
    EXPECT_EQ(orvane::test::logged("[shell] page built lazily page= 1").size(), 1);
    EXPECT_EQ(orvane::test::logged("[shell] page built lazily page= 4").size(), 1);
    EXPECT_EQ(orvane::test::logged("[shell] page built lazily page= 0").size(), 0);
    EXPECT_EQ(shell->page_widget(4)->objectName(), "settingsPage");
    // count() is used because record_.built[3] would insert the very entry whose absence is
    // checked.
    EXPECT_EQ(record_.built.count(3), 0u);
}

TEST_F(AppShellTest, ANewShellStartsOnTheAccountStatesPage)
{
    // A new main window stores a fresh session, which resets the page to 0.
    account_.current_page = 0;
    make_shell();
    shell_->switch_to_page(4);
    EXPECT_EQ(account_.current_page, 4);
    // The account state outlives the shell and still holds page 4, so it is put back to 0 by hand
    // before the second shell reads it.
    shell_.reset();
    account_.current_page = 0;
    AppShell* shell = make_shell();
    EXPECT_EQ(shell->current_page(), 0);
    // The record spans both shells, so a settings page built by the second one would make this 2.
    EXPECT_EQ(record_.built[4], 1);  // only the first shell built it
    EXPECT_TRUE(entry(0)->property("active").toBool());
}

TEST_F(AppShellTest, TitlesBarsAndAccountStateFollowEverySwitch)
{
    AppShell* shell = make_shell();
    QWidget* title_bar = shell->findChild<QWidget*>("titleBar");
    auto* title = shell->findChild<QLabel*>("pageTitle");
    auto* stack = shell->findChild<QStackedWidget*>("pageStack");
    // Page 0 comes last, so the way back to the wall is checked as well; page 2 has no row, as
    // this table covers the pages with a rail entry.
    const std::vector<std::pair<int, QString>> table = {{1, "购买续费"}, {3, "云盘"}, {4, "我的"},
                                                        {5, "激活码"},  {6, "授权"},  {0, "云手机"}};
    for (const auto& [page, text] : table) {
        shell->switch_to_page(page);
        EXPECT_EQ(title->text(), text) << page;
        // The title bar shows on pages 5 and 6 alone, while the title text is kept up to date even
        // when the bar is hidden.
        EXPECT_EQ(title_bar->isVisible(), page == 5 || page == 6) << page;
        EXPECT_TRUE(shell->findChild<QWidget*>("homeStatusBar")->isVisible()) << page;
        EXPECT_EQ(account_.current_page, page);
        EXPECT_EQ(stack->currentIndex(), page);
        for (const auto& [index, button] : shell->navigation_entries())
            EXPECT_EQ(button->property("active").toBool(), index == page) << page << " " << index;
    }
    // A built page must take over its own index; were it appended instead, these names would turn
    // up at other places.
    EXPECT_EQ(stack->widget(3)->objectName(), "cloudDiskHost");
    EXPECT_EQ(stack->widget(5)->objectName(), "activationDialog");
    EXPECT_EQ(stack->widget(6)->objectName(), "sharesPage");
}

TEST_F(AppShellTest, OnlyChangedButtonsAreRepolished)
{
    AppShell* shell = make_shell();
    const int start = shell->repolish_count();
    EXPECT_EQ(start, 6);  // every button got its first value
    shell->switch_to_page(1);
    // Two buttons changed: entry 0 went off and entry 1 went on. Choosing page 1 again changes
    // none, so the count then stands still.
    EXPECT_EQ(shell->repolish_count(), start + 2);
    shell->switch_to_page(1);
    EXPECT_EQ(shell->repolish_count(), start + 2);
    // Page 2 has no entry: only the old one goes off.
    shell->switch_to_page(2);
    EXPECT_EQ(shell->repolish_count(), start + 3);
    // The style sheet's weight follows the property.
    shell->switch_to_page(3);
    // The heavier weight appears only if the style sheet is applied again after the property
    // changes, which is what the counted repolish does.
    EXPECT_GT(entry(3)->font().weight(), entry(0)->font().weight());
}

TEST_F(AppShellTest, RailOrderAndClicks)
{
    AppShell* shell = make_shell();
    auto* layout = qobject_cast<QVBoxLayout*>(shell->rail()->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 16, 0, 13));
    // Eight items: five entries from the top, a stretch, the update badge's container and the
    // entry of page 4. The stretch pushes the last two down.
    ASSERT_EQ(layout->count(), 8);
    const std::vector<int> order = {0, 1, 3, 5, 6};
    for (int i = 0; i < 5; ++i) {
        auto* button = dynamic_cast<NavigationButton*>(layout->itemAt(i)->widget());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->page(), order[i]);
        // Slots count places from the top, not pages: page 3 sits in slot 2. geometry_in_rail()
        // multiplies by this number, so a gap in the slots would leave a hole in the painted rail.
        EXPECT_EQ(button->slot(), i);
        EXPECT_FALSE(button->bottom());
    }
    EXPECT_NE(layout->itemAt(5)->spacerItem(), nullptr);
    EXPECT_EQ(layout->itemAt(6)->widget(), shell->update_badge_container());
    auto* last = dynamic_cast<NavigationButton*>(layout->itemAt(7)->widget());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->page(), 4);
    EXPECT_TRUE(last->bottom());
    EXPECT_EQ(last->text(), "我的");
    EXPECT_EQ(last->width(), 79);
    EXPECT_EQ(last->font().family(), "Orvane UI");
    EXPECT_EQ(last->cursor().shape(), Qt::PointingHandCursor);

    // The bottom entry is clicked among the others, and each page differs from the one before, so
    // a click that did nothing would be noticed.
    for (int page : {5, 4, 6, 0}) {
        QTest::mouseClick(entry(page), Qt::LeftButton);
        EXPECT_EQ(shell->current_page(), page);
    }
}

TEST_F(AppShellTest, IconDocuments)
{
    const std::map<int, QByteArray> bodies = {
        {0, "<rect x='3' y='4' width='18' height='12.5' rx='2'/><path d='M9 20h6'/><path d='M12 16.5V20'/>"},
        {1, "<path d='M5 7h14l1.2 13H3.8z'/><path d='M8.6 7a3.4 3.4 0 0 1 6.8 0'/>"},
        {3, "<path d='M7.2 18.5a4.6 4.6 0 0 1-.3-9.2 6 6 0 0 1 11.4 1.8 3.7 3.7 0 0 1-.7 7.4z'/>"},
        {4, "<circle cx='12' cy='8.2' r='3.7'/><path d='M4.9 19.8c.9-3.6 3.7-5.6 7.1-5.6s6.2 2 7.1 5.6'/>"},
        {5, "<circle cx='12' cy='9.4' r='4.6'/><path d='M8.8 13.4 7.5 20.4l4.5-2.3 4.5 2.3-1.3-7'/>"},
        {6, "<circle cx='7.7' cy='7.5' r='3.3'/><path d='M1 17.7a6.8 5.5 0 0 1 13.6 0'/><path d='M14.4 15.6l2.4 "
            "2.4 4.2-5.6'/>"},
    };
    // The whole document is compared byte for byte, so a change to an icon or to the order of the
    // attributes has to be made here too. Page 6 alone carries the line-join attribute.
    for (const auto& [page, body] : bodies) {
        const QByteArray expected = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
                                    "stroke='#6b6b6b' stroke-width='1.6' stroke-linecap='round'" +
                                    QByteArray(page == 6 ? " stroke-linejoin='round'" : "") + ">" + body + "</svg>";
        EXPECT_EQ(ui::navigation_icon_svg(page, QColor("#6b6b6b")), expected) << page;
    }
    EXPECT_TRUE(ui::navigation_icon_svg(4, QColor("#111111")).contains("stroke='#111111'"));
}

// The rail as drawn; rail coordinates equal image coordinates.
QImage grab_rail(AppShell* shell)
{
    return orvane::test::grab_image(shell->rail());
}

// The first and last rows with ink in column x (the rail is white).
std::pair<int, int> dark_rows(const QImage& image, int x)
{
    // A column without ink gives {-1, -1}. Gaps between the first and last inked row are not
    // noticed, so a test for a solid bar has to count the pixels between them as well.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (!orvane::test::close_to(orvane::test::pixel(image, x, y), Qt::white, 8)) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    return {first, last};
}

TEST_F(AppShellTest, RailPaintsTheBarOnWholePixelsAndTheBottomEntry)
{
    AppShell* shell = make_shell();
    shell->switch_to_page(3);
    // Lets the repaint after the switch run before the picture is taken.
    QTest::qWait(50);
    NavigationButton* button = entry(3);
    const ui::NavigationEntryGeometry g = button->geometry_in_rail(shell->rail()->height());
    // H = 9 + 21 + 4 + h + 7 design px with h of the 11-design-px label.
    const QRawFont raw = components::ui_raw_font(components::make_ui_font(button, 11, button->font().weight()), button);
    // The same three rounded font metrics as in geometry_in_rail(), worked out here on their own
    // so that the height is checked against a second sum.
    const double h = std::round(raw.ascent()) + std::round(raw.leading()) + std::round(raw.descent());
    EXPECT_NEAR(g.height, 41 * 1.32 + h, 0.05);
    // Page 3 is the third entry from the top, slot 2, so two entry heights lie above it.
    EXPECT_NEAR(g.top, components::scale_design_px(12) + 2 * g.height, 1e-9);

    const QImage image = grab_rail(shell);
    // The bar: column 0 is dark from round(T + 7) to round(T + H - 7), and
    // the column right of the bar (x = 2) is not.
    const auto [first, last] = dark_rows(image, 0);
    // With a text height of 16 the entry runs from 156.08 to 226.2, so the bar goes from 165.32 to
    // 216.96 and snaps to 165 and 217. The last inked row is then 216, hence the + 1 in the next
    // check.
    EXPECT_EQ(first, static_cast<int>(std::round(g.top + components::scale_design_px(7))));
    EXPECT_EQ(last + 1, static_cast<int>(std::round(g.top + g.height - components::scale_design_px(7))));
    // Solid inside, rounded at the right ends, nothing right of x = 2.
    EXPECT_EQ(orvane::test::count_near(image, QColor("#111111"), 8, QRect(0, first + 1, 1, last - first - 1)),
              last - first - 1);
    // Column 1 leaves out two rows at each end, since the rounded corners there are blended with
    // the white rail. Column 0 lies at the square side and leaves out just the first and last row.
    EXPECT_EQ(orvane::test::count_near(image, QColor("#111111"), 8, QRect(1, first + 2, 1, last - first - 3)),
              last - first - 3);
    EXPECT_FALSE(orvane::test::close_to(orvane::test::pixel(image, 1, first), QColor("#111111"), 8));
    EXPECT_EQ(orvane::test::count_near(image, Qt::white, 8, QRect(2, first, 1, last - first + 1)), last - first + 1);
    // Only the active entry has a bar.
    const QRect other_entries(0, 0, 2, first - 2);
    // This covers the rail above the bar, where entries 0 and 1 lie. The wider tolerance of 40
    // also catches faint remains of a blended bar.
    EXPECT_EQ(orvane::test::count_near(image, QColor("#111111"), 40, other_entries), 0);
    // The active entry's icon and label are dark, an idle one grey.
    const QRect active_box(0, static_cast<int>(g.top), 76, static_cast<int>(g.height));
    // The box starts 4 px in, so the bar itself does not count as dark ink of the icon or label.
    EXPECT_GT(orvane::test::count_near(image, QColor("#111111"), 10, active_box.adjusted(4, 0, 0, 0)), 40);
    const ui::NavigationEntryGeometry idle = entry(0)->geometry_in_rail(shell->rail()->height());
    const QRect idle_box(4, static_cast<int>(idle.top), 72, static_cast<int>(idle.height));
    EXPECT_GT(orvane::test::count_near(image, QColor("#6b6b6b"), 10, idle_box), 40);
    EXPECT_EQ(orvane::test::count_near(image, QColor("#111111"), 10, idle_box), 0);

    // No bar while page 2 shows.
    shell->switch_to_page(2);
    QTest::qWait(50);
    // Page 2 has no entry, so no button is active and column 0 holds no ink.
    EXPECT_EQ(dark_rows(grab_rail(shell), 0).first, -1);
}

TEST_F(AppShellTest, BottomEntryStaysAboveTheRailBottom)
{
    AppShell* shell = make_shell();
    shell->switch_to_page(4);
    for (int height : {700, 900, 1100}) {
        // A visible badge takes room in the layout and may move the button, but the painted place
        // is computed from the rail's height alone and must not shift with it.
        for (bool badge : {false, true}) {
            shell->update_badge_container()->setVisible(badge);
            shell->resize(1400, height);
            QTest::qWait(50);
            const int rail_height = shell->rail()->height();
            const ui::NavigationEntryGeometry g = entry(4)->geometry_in_rail(rail_height);
            EXPECT_NEAR(g.top, rail_height - components::scale_design_px(10) - g.height, 1e-9);
            const QImage image = grab_rail(shell);
            const auto [first, last] = dark_rows(image, 0);
            // Finding the ink at the computed rows also shows that the rail's height in the
            // formula is that of the picture.
            EXPECT_EQ(first, static_cast<int>(std::round(g.top + components::scale_design_px(7))))
                << height << badge;
            EXPECT_EQ(last + 1, static_cast<int>(std::round(g.top + g.height - components::scale_design_px(7))))
                << height << badge;
            // The entries above keep their slots.
            const ui::NavigationEntryGeometry first_entry = entry(0)->geometry_in_rail(rail_height);
            EXPECT_NEAR(first_entry.top, components::scale_design_px(12), 1e-9);
            // The button lies over its painted area.
            const QRect button = entry(4)->geometry();
            // A button cannot paint outside its own rectangle, so that has to reach from the
            // icon's top at T + 9 to the label's end at T + H - 7, or the picture would be cut.
            EXPECT_LE(button.top(), g.top + components::scale_design_px(9)) << height << badge;
            // QRect::bottom() is the last row inside the rectangle, one less than its lower edge.
            EXPECT_GE(button.bottom() + 1, g.top + g.height - components::scale_design_px(7)) << height << badge;
        }
    }
}

TEST_F(AppShellTest, HoverDarkensAnIdleEntryWithoutABar)
{
    AppShell* shell = make_shell();
    NavigationButton* button = entry(5);
    const ui::NavigationEntryGeometry g = button->geometry_in_rail(shell->rail()->height());
    // Starting at x = 4 leaves the columns of the bar out, so they can be checked apart from the
    // icon and label.
    const QRect box(4, static_cast<int>(g.top), 72, static_cast<int>(g.height));
    EXPECT_EQ(orvane::test::count_near(grab_rail(shell), QColor("#111111"), 10, box), 0);
    QTest::mouseMove(button, button->rect().center());
    ASSERT_TRUE(wait_until([&] { return button->underMouse(); }, 3000));
    // The repaint is asked for here, so the test depends on underMouse() and not on the style
    // repainting when the mouse enters.
    button->update();
    QTest::qWait(50);
    const QImage hovered = grab_rail(shell);
    EXPECT_GT(orvane::test::count_near(hovered, QColor("#111111"), 10, box), 40);
    // strong() turns true on hover but the rail draws its bar from the "active" property, so these
    // two columns stay free of dark ink.
    EXPECT_EQ(orvane::test::count_near(hovered, QColor("#111111"), 30, QRect(0, box.top(), 2, box.height())), 0);
    // Moves the mouse far into the page area; the entry has to turn grey again.
    QTest::mouseMove(shell, QPoint(700, 450));
    ASSERT_TRUE(wait_until([&] { return !button->underMouse(); }, 3000));
    button->update();
    QTest::qWait(50);
    EXPECT_EQ(orvane::test::count_near(grab_rail(shell), QColor("#111111"), 10, box), 0);
}

TEST_F(AppShellTest, LeavingTheCloudDiskResetsItUnlessItsWindowHasIt)
{
    AppShell* shell = make_shell();
    shell->switch_to_page(3);
    shell->switch_to_page(0);
    EXPECT_EQ(std::count(record_.calls.begin(), record_.calls.end(), "reset_on_leave"), 1);
    shell->switch_to_page(3);
    auto window = std::make_unique<QWidget>();
    // cloud_disk_window() gives access to the shell's own pointer, so the test can plant a plain
    // widget in place of the separate window.
    shell->cloud_disk_window() = window.get();
    window->show();
    // Choosing the page again closes the separate window.
    shell->switch_to_page(3);
    EXPECT_FALSE(window->isVisible());
    window.reset();
    // The window is not shown this time; that it exists is enough to keep the page from being
    // reset on leaving.
    shell->cloud_disk_window() = new QWidget;
    shell->switch_to_page(4);
    // Still 1 from the first time page 3 was left: the page must not be reset while its window has
    // it.
    EXPECT_EQ(std::count(record_.calls.begin(), record_.calls.end(), "reset_on_leave"), 1);
    delete shell->cloud_disk_window().data();
}

TEST_F(AppShellTest, BatchRenewalChecksEveryDeviceNumber)
{
    AppShell* shell = make_shell();
    struct Case {
        std::vector<std::string> ids;
        bool ok;
    };
    // The bad ids are zero, empty, not a number, negative and too big for 64 bits (the largest is
    // 9223372036854775807). The first case hides the "0" between two good ids, so a single bad
    // device has to stop the whole batch.
    const std::vector<Case> cases = {
        {{"12", "0", "7"}, false}, {{""}, false}, {{"abc"}, false}, {{"-3"}, false},
        {{"99999999999999999999"}, false}, {{"12", "7"}, true},
    };
    for (const Case& c : cases) {
        // Cleared each round, so the exact comparison below sees the calls of this case alone; the
        // purchase page stays built from an earlier round.
        record_.calls.clear();
        shell->switch_to_page(0);
        std::vector<core::DeviceSummary> devices;
        for (const std::string& id : c.ids)
            devices.push_back(device(id, "dev" + id));
        // The request may open a message that blocks, so it runs inside answer_message(), which
        // clicks it away and returns its texts.
        const QStringList texts = answer_message([&] { shell->device_wall()->request_batch_renewal(devices); });
        if (c.ok) {
            EXPECT_TRUE(texts.isEmpty());
            EXPECT_EQ(shell->current_page(), 1);
            EXPECT_EQ(record_.calls, std::vector<std::string>{"begin_renewal"});
            // The ids are the phone ids turned into numbers, in the order of the selection, and
            // the names must keep the same order.
            EXPECT_EQ(record_.renewal_ids, (std::vector<std::int64_t>{12, 7}));
            EXPECT_EQ(record_.renewal_names, (QStringList{"dev12", "dev7"}));
            EXPECT_EQ(record_.renewal_vip, 3);
            EXPECT_EQ(record_.renewal_version, "12");
        } else {
            EXPECT_TRUE(texts.contains("至少一台所选设备缺少有效云机编号，请刷新设备列表后重试。")) << c.ids[0];
            EXPECT_TRUE(texts.join('|').contains("无法批量续费")) << texts.join('|').toStdString();
            // A refused batch leaves the user on the wall, with no call made to the purchase page.
            EXPECT_EQ(shell->current_page(), 0);
            EXPECT_TRUE(record_.calls.empty());
        }
    }
    record_.calls.clear();
    shell->switch_to_page(0);
    // An empty selection does nothing at all: no page change and no renewal with an empty list. It
    // is not wrapped in answer_message(), so a blocking message here would hang the test.
    shell->device_wall()->request_batch_renewal({});
    EXPECT_EQ(shell->current_page(), 0);
    EXPECT_TRUE(record_.calls.empty());
}

TEST_F(AppShellTest, ShareNoticeShowsPendingRequestsAndOpensTheSharingPage)
{
    // The wall's own share markers, asked after its first list, reach the
    // hook too: they are in before the lists of this test. The hook is in
    // before the shell shows, since its first list may come in while it does.
    AppShell* shell = make_shell(QSize(1400, 900), false);
    // Without this a later marker reload could replace the lists that the test publishes itself.
    shell->device_wall()->share_marker_timer().stop();
    int wall_lists = 0;
    shell->set_share_list_hook([&](std::vector<core::DeviceShareSummary>, bool) { ++wall_lists; });
    show_shell();
    // The wall reports the received and the sent shares apart, so one finished load makes two
    // calls.
    ASSERT_TRUE(wait_until([&] { return wall_lists == 2; }));
    std::vector<std::pair<size_t, bool>> hooked;
    // Replaces the counting hook, so hooked holds nothing but the lists published below.
    shell->set_share_list_hook(
        [&](std::vector<core::DeviceShareSummary> list, bool owner) { hooked.emplace_back(list.size(), owner); });
    // Two of the four shares must not count: one has no time left, the other has no control
    // request. The expired one stands first to show that the notice does not simply take the head
    // of the list.
    core::DeviceShareSummary expired = pending_share("s0", "old");
    expired.remaining_seconds = 0;
    core::DeviceShareSummary asked_nothing = pending_share("s9", "calm");
    asked_nothing.control_status = 0;
    shell->device_wall()->publish_share_lists({expired, pending_share("s1", "甲机"), asked_nothing,
                                               pending_share("s2", "乙机")},
                                              {});
    QToolButton* notice = shell->share_notice();
    ASSERT_TRUE(notice->isVisible());
    // Two requests remain, and the subtitle names the first of them in list order, s1.
    EXPECT_EQ(shell->findChild<QLabel*>("shareControlNoticeTitle")->text(), "机主申请临时控制 · 2 台待处理");
    EXPECT_EQ(shell->findChild<QLabel*>("shareControlNoticeSubtitle")->text(), "甲机 · 点击查看申请");
    // QRect::right() and bottom() are the last pixels inside, so + 1 gives the edge: the notice
    // ends 28 px from the right and 52 px from the bottom of the shell.
    EXPECT_EQ(notice->geometry().right() + 1, shell->width() - 28);
    const QSize t = shell->findChild<QLabel*>("shareControlNoticeTitle")->sizeHint();
    const QSize s = shell->findChild<QLabel*>("shareControlNoticeSubtitle")->sizeHint();
    EXPECT_EQ(notice->geometry().bottom() + 1, shell->height() - 52);
    EXPECT_EQ(notice->height(), t.height() + s.height() + 29);
    // It follows a resize.
    shell->resize(1200, 800);
    QTest::qWait(20);
    EXPECT_EQ(notice->geometry().right() + 1, 1200 - 28);
    EXPECT_EQ(notice->geometry().bottom() + 1, 800 - 52);

    // The owner's list leaves it as it is; both lists reach the hook.
    ASSERT_EQ(hooked.size(), 2u);  // received, then sent
    // The hook gets the full list of four, before the shell picks out the pending ones.
    EXPECT_EQ(hooked[0], std::make_pair(size_t(4), false));
    EXPECT_EQ(hooked[1], std::make_pair(size_t(0), true));
    EXPECT_TRUE(notice->isVisible());

    orvane::test::clear_log();
    notice->click();
    EXPECT_EQ(shell->current_page(), 6);
    EXPECT_EQ(record_.built[6], 1);
    // The sharing page opens the request panel of the first request.
    ui::RequestPanel* panel = nullptr;
    // The panel is a window of its own that may open some time after the click, so the top-level
    // widgets are searched until a visible one turns up.
    ASSERT_TRUE(wait_until([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* shown = qobject_cast<ui::RequestPanel*>(top); shown && shown->isVisible())
                panel = shown;
        }
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->share().id, "s1");
    EXPECT_EQ(panel->share().device_name, "甲机");
    // Closes the panel so that it does not stay open into the next checks.
    panel->reject();

    // The one share left is in the sent list and has a pending request, yet the notice goes: it
    // follows the received shares alone.
    shell->device_wall()->publish_share_lists({}, {pending_share("s3", "x")});
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(shell->pending_control_requests().empty());
}

// A request can be answered for ten minutes: the notice shows only the open
// ones and goes away by itself when the last runs out, offering no panel.
// While it shows, the pages end above it: it never covers their own buttons.
TEST_F(AppShellTest, ShareNoticeOffersOnlyOpenRequestsAndPagesEndAboveIt)
{
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime clock = now;
    // The lambda reads the local variable by reference, so assigning to clock moves the time for
    // the shell at once, with no waiting.
    ui::set_share_clock([&clock] { return clock; });
    // Also when an assertion ends the test early: the next test must not
    // read this test's clock.
    const auto real_clock = qScopeGuard([] { ui::set_share_clock({}); });
    AppShell* shell = make_shell(QSize(1400, 900), false);
    shell->device_wall()->share_marker_timer().stop();
    int wall_lists = 0;
    shell->set_share_list_hook([&](std::vector<core::DeviceShareSummary>, bool) { ++wall_lists; });
    show_shell();
    ASSERT_TRUE(wait_until([&] { return wall_lists == 2; }));
    QToolButton* notice = shell->share_notice();
    auto* stack = shell->findChild<QStackedWidget*>(QStringLiteral("pageStack"));
    ASSERT_TRUE(stack);
    // The pages' lower edge before any notice shows, in shell coordinates; the test compares with
    // it both when the pages shrink and when they grow back.
    const int full_bottom = stack->mapTo(shell, QPoint(0, stack->height())).y();

    core::DeviceShareSummary expired = pending_share("s0", "过期");
    // The limit is 600 seconds: this request was made 601 seconds ago and is closed, while the
    // next one, 599 seconds old, is open for one more second.
    expired.control_requested_at = now.addSecs(-601).toString(Qt::ISODate).toStdString();
    core::DeviceShareSummary closing = pending_share("s1", "快到期");
    closing.control_requested_at = now.addSecs(-599).toString(Qt::ISODate).toStdString();
    // A request without a time cannot be shown to be open and is left out, so the title below
    // counts 1.
    core::DeviceShareSummary untimed = pending_share("s2", "无时间");
    untimed.control_requested_at.clear();
    shell->device_wall()->publish_share_lists({expired, closing, untimed}, {});
    ASSERT_TRUE(notice->isVisible());
    EXPECT_EQ(shell->findChild<QLabel*>("shareControlNoticeTitle")->text(), "机主申请临时控制 · 1 台待处理");
    EXPECT_EQ(shell->findChild<QLabel*>("shareControlNoticeSubtitle")->text(), "快到期 · 点击查看申请");
    ASSERT_TRUE(wait_until([&] { return stack->mapTo(shell, QPoint(0, stack->height())).y() < full_bottom; }));
    // The pages must end at least 12 px above the notice. The wait before is needed because the
    // layout changes later, in the event loop.
    EXPECT_LE(stack->mapTo(shell, QPoint(0, stack->height())).y(), notice->geometry().top() - 12);

    // The last second runs out: the notice goes, the pages reach down again,
    // and a click where it was opens nothing.
    clock = now.addSecs(2);
    // At now + 2 the request is 601 seconds old. No new list is published, so the shell has to
    // notice this by itself, and it gets up to five real seconds for its next look.
    ASSERT_TRUE(wait_until([&] { return !notice->isVisible(); }, 5000));
    EXPECT_TRUE(shell->pending_control_requests().empty());
    ASSERT_TRUE(wait_until([&] { return stack->mapTo(shell, QPoint(0, stack->height())).y() == full_bottom; }));
    // click() works on a hidden button too, so this shows that the handler itself finds no request
    // left and stays on page 0.
    notice->click();
    EXPECT_EQ(shell->current_page(), 0);
}

TEST_F(AppShellTest, TheSharingPagesNoticeReloadsTheWallWhenAReceivedShareChanged)
{
    AppShell* shell = make_shell(QSize(1400, 900));
    ui::DeviceWall* wall = shell->device_wall();
    // With both periodic timers stopped, a new request for shares or devices further down can be
    // put down to the notification.
    wall->share_marker_timer().stop();
    wall->status_timer().stop();
    const QString active = QStringLiteral("/api/app/share/active");
    // The wall's first list and its share markers are in; the sharing page
    // has loaded.
    ASSERT_TRUE(wait_until([&] { return standin().count(active, "GET") >= 1; }));
    shell->switch_to_page(6);
    ASSERT_TRUE(record_.share_notify);
    // Requests still under way from the start get time to finish, so they are not mistaken for the
    // reload that the test is after.
    orvane::test::spin_for(500);

    // A share received meanwhile, which the wall's list does not hold yet.
    standin().set_data(QJsonObject{
        {"shares_received", QJsonArray{QJsonObject{{"id", 7},
                                                   {"rent_id", 70},
                                                   {"device_name", "新机"},
                                                   {"device_identify", "dev-70"},
                                                   {"status", 1},
                                                   {"active", true},
                                                   {"remaining_seconds", 600},
                                                   {"is_owner", false}}}}});
    // Both counts are taken just before the notification, and the checks ask for growth, not for a
    // fixed number, as the start may have loaded either list more than once.
    const int markers = standin().count(active, "GET");
    const int loads = orvane::test::logged("[wall] loading device list group=").size();
    record_.share_notify();
    // The chain has two steps: the notification makes the wall ask for the active shares, and
    // finding them changed makes it load the device list again.
    ASSERT_TRUE(wait_until([&] { return standin().count(active, "GET") > markers; }));
    // The changed received shares bring the wall's device list again.
    EXPECT_TRUE(wait_until([&] { return orvane::test::logged("[wall] loading device list group=").size() > loads; }));
}

TEST_F(AppShellTest, OnlyTheLatestRefreshAfterAPurchaseReachesThePage)
{
    QJsonArray devices;
    devices.append(QJsonObject{{"rentId", "r1"}, {"nickName", "one"}, {"phoneId", "11"}});
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"announcement", ""},
                                   {"devices", devices}});
    AppShell* shell = make_shell();
    shell->switch_to_page(1);
    // The cast holds because the recording factory built page 1.
    auto* purchase = static_cast<RecordingPurchase*>(shell->purchase_page());
    const int before = standin().count("/api/app/rent/allPhone", "GET");
    // Two purchases finish with no event loop between them, so the second refresh starts before
    // the first can be answered. Only the later answer may go to the page.
    purchase->finish();
    purchase->finish();
    ASSERT_TRUE(wait_until([&] { return !record_.renewable.empty(); }));
    // Gives a late second answer time to arrive; without the wait the size of 1 would prove
    // little.
    orvane::test::spin_for(300);
    EXPECT_EQ(record_.renewable.size(), 1u);
    // A lower bound, because the test leaves open whether the overtaken refresh still reaches the
    // server.
    EXPECT_GE(standin().count("/api/app/rent/allPhone", "GET"), before + 1);
}

TEST_F(AppShellTest, ARefreshReplyAfterTheShellIsGoneIsDropped)
{
    AppShell* shell = make_shell();
    shell->switch_to_page(1);
    const int before = standin().count("/api/app/rent/allPhone", "GET");
    static_cast<RecordingPurchase*>(shell->purchase_page())->finish();
    // The refresh is still under way here. The client lives on in the fixture, so the answer can
    // arrive with no shell left to take it.
    shell_.reset();
    // Makes sure that the request was really sent; otherwise the empty record would also fit a
    // refresh that never started.
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/rent/allPhone", "GET") > before; }));
    orvane::test::spin_for(300);
    EXPECT_TRUE(record_.renewable.empty());
}

TEST_F(AppShellTest, UpdateServiceStartsOnFirstShowAndTheDialogIsKept)
{
    AppShell* shell = make_shell(QSize(1400, 900), false);
    // Building the shell must not start the service; the first show does.
    EXPECT_EQ(record_.update_starts, 0);
    shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell));
    shell->hide();
    shell->show();
    // Hiding and showing again must not start it a second time.
    EXPECT_EQ(record_.update_starts, 1);
    shell->open_update_dialog();
    // A QPointer turns null when its object is deleted, so the comparison below fails if closing
    // the dialog destroyed it.
    QPointer<ui::UpdateDialog> dialog = shell->update_dialog();
    ASSERT_FALSE(dialog.isNull());
    dialog->close();
    shell->open_update_dialog();
    EXPECT_EQ(shell->update_dialog(), dialog.data());
    // Each opening asks for a check, also when the kept dialog is shown again.
    EXPECT_EQ(record_.update_checks, 2);
    // The badge asks for the same dialog.
    shell->update_badge()->click();
    EXPECT_EQ(record_.update_checks, 3);
}

TEST_F(AppShellTest, CallbacksSkipPagesNotBuilt)
{
    AppShell* shell = make_shell();
    shell->switch_to_page(5);
    // Codes redeemed with neither purchase nor settings page built.
    static_cast<RecordingActivation*>(shell->page_widget(5))->activate();
    // With neither page built there is nobody to tell, and the shell must not build a page just to
    // pass the news on.
    EXPECT_TRUE(record_.calls.empty());
    shell->switch_to_page(4);
    static_cast<RecordingActivation*>(shell->page_widget(5))->activate();
    // The settings page now exists and is told; the purchase page does not and still gets no call.
    EXPECT_EQ(record_.calls, std::vector<std::string>{"refresh_order_summary"});
    auto* settings = static_cast<RecordingSettings*>(shell->page_widget(4));
    settings->devices_changed()();
    // A device change is meant for the purchase page, so the count stays at 1 until that page is
    // built.
    EXPECT_EQ(record_.calls.size(), 1u);
    shell->switch_to_page(1);
    settings->devices_changed()();
    EXPECT_EQ(record_.calls.back(), "reload_renewable_devices");
    // No device is ticked on the wall, so the callback returns an empty list.
    EXPECT_TRUE(settings->selected()().empty());
    // The wall's buy entry opens the purchase page for buying.
    shell->switch_to_page(0);
    shell->device_wall()->request_purchase();
    // The purchase page was built before; the wall's entry still sets mode 0 anew, so a mode left
    // from earlier use does not stay.
    EXPECT_EQ(record_.calls.back(), "set_mode 0");
    EXPECT_EQ(shell->current_page(), 1);
}

TEST_F(AppShellTest, AHookInstalledAfterConstructionHearsTheWall)
{
    AppShell* shell = make_shell();
    std::vector<std::string> reported;
    shell->set_share_activity_hook([&](const core::DeviceSummary& d) { reported.push_back(d.rent_id); });
    // The hook went in after the shell had wired up the wall, so the shell has to look it up when
    // the wall reports and not keep the one it had at construction.
    shell->device_wall()->keep_share_alive(device("5", "granted"));
    EXPECT_EQ(reported, std::vector<std::string>{"r5"});
}

// Page 2 is built after page 1 and hands its renewals to it; codes
// redeemed on page 5 and a paid order reach it.
TEST_F(AppShellTest, RenewalPageReachesThePurchasePageAndIsReloaded)
{
    AppShell* shell = make_shell();
    const QString devices = QStringLiteral("/api/app/rent/allPhone");
    const QString vips = QStringLiteral("/api/package/vip");
    shell->switch_to_page(2);
    // Opening page 2 alone builds page 1 too, since the renewals are handed on to it.
    EXPECT_EQ(record_.built[1], 1);
    EXPECT_EQ(record_.built[2], 1);
    ASSERT_NE(shell->findChild<ui::RenewPage*>("renewPage"), nullptr);
    for (const auto& [index, button] : shell->navigation_entries())
        EXPECT_NE(index, 2);  // no rail entry of its own
    ASSERT_TRUE(record_.renew_request);
    // Runs the shell's handler as the renewal page would; the four values must reach begin_renewal
    // unchanged, and the shell then moves to page 1.
    record_.renew_request(7, "13", {5011, 5012}, {"甲", "乙"});
    EXPECT_EQ(record_.calls.back(), "begin_renewal");
    EXPECT_EQ(record_.renewal_vip, 7);
    EXPECT_EQ(record_.renewal_version, "13");
    EXPECT_EQ(record_.renewal_ids, (std::vector<std::int64_t>{5011, 5012}));
    EXPECT_EQ(record_.renewal_names, (QStringList{"甲", "乙"}));
    EXPECT_EQ(shell->current_page(), 1);

    // Codes that worked reload it: both lists again.
    ASSERT_TRUE(wait_until([&] { return standin().count(devices, "GET") >= 1 && standin().count(vips, "GET") >= 1; }));
    // Counted after the first lists were asked for, so further growth comes from the redeemed
    // codes.
    const int device_loads = standin().count(devices, "GET");
    shell->switch_to_page(5);
    static_cast<RecordingActivation*>(shell->page_widget(5))->activate();
    EXPECT_TRUE(wait_until([&] { return standin().count(devices, "GET") > device_loads; }));

    // A paid order hands it the list the shell fetched: it asks for the VIP list only.
    ASSERT_TRUE(wait_until([&] {
        return !orvane::test::logged(QStringLiteral("[cloud] renew load")).isEmpty();
    }));
    // The page's own log line is watched here, because the shell fetches devices as well and the
    // server's count could not tell the two apart.
    const int loads = orvane::test::logged(QStringLiteral("[cloud] renew load")).size();
    shell->refresh_after_purchase();
    EXPECT_TRUE(wait_until([&] { return orvane::test::logged(QStringLiteral("[cloud] renew load")).size() > loads; }));

    // So does a transfer completed on the settings page.
    shell->switch_to_page(4);
    // Taken anew after the switch, so loads caused by the paid order before it are not counted for
    // the transfer.
    const int before_transfer = orvane::test::logged(QStringLiteral("[cloud] renew load")).size();
    static_cast<RecordingSettings*>(shell->page_widget(4))->devices_changed()();
    EXPECT_TRUE(wait_until(
        [&] { return orvane::test::logged(QStringLiteral("[cloud] renew load")).size() > before_transfer; }));
}

}  // namespace
