// The cloud-disk window as the shell and the main window open it: one window
// re-targeted by every later request, closed by the shell's page 3 and by the
// main window's end, the page always coming home.
#include "ui/shell/app_shell.h"

#include "app/application/host_window.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/wait.h"
#include "ui/components/form_dialog.h"
#include "ui/shell/application_window.h"
#include "ui/shell/cloud_disk_window.h"
#include "ui/shell/shell_account_state.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// The call is made while the file's static variables are initialised, so the environment is handed
// over before a test body runs. The variable is there to make that call and is not read
// afterwards.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};

struct PageCalls {
    std::vector<std::pair<std::int64_t, bool>> hosts;
    int resets = 0;
};

// set_host records the call and then forwards it, so real re-targeting still happens.
// reset_on_leave is counted without calling the base, so tests using this page see how often a
// reset is asked for, not its effect. The constructor passes target 0 straight to the base, which
// leaves no entry in hosts.
class RecordingPage : public CloudDiskPage {
public:
    RecordingPage(transport::RealApiClient* api, QWidget* host, PageCalls* calls)
        : CloudDiskPage(api, kSession, host, 0), calls_(calls)
    {
    }
    void set_host(std::int64_t target, bool in_window) override
    {
        calls_->hosts.emplace_back(target, in_window);
        CloudDiskPage::set_host(target, in_window);
    }
    void reset_on_leave() override { ++calls_->resets; }

private:
    // Not owned. The fixture's record has to outlive the page, which writes to it on every
    // recorded call.
    PageCalls* calls_;
};

// Hidden windows count too, because topLevelWidgets() lists widgets whether or not they are shown.
QList<CloudDiskWindow*> cloud_disk_windows()
{
    QList<CloudDiskWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* c = dynamic_cast<CloudDiskWindow*>(w))
            found << c;
    }
    return found;
}

// An object given to deleteLater() lives until its DeferredDelete event is delivered, so that
// delivery is forced here before looking. The null receiver means every object waiting for
// deletion goes, not just this one; raw pointers to such objects dangle afterwards.
template <typename T>
bool gone(const QPointer<T>& object)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return object.isNull();
}

class CloudDiskShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clear first, then load: data left by an earlier test must not mix with this one's.
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"announcement", ""}});
        api_ = std::make_unique<transport::RealApiClient>();
        ShellPageFactories factories = ShellPageFactories::real();
        // Replaces one factory and keeps the real ones for the rest. The session and device id
        // arguments are dropped, since the recording page uses kSession and starts at 0. The
        // lambda captures the fixture, so the shell must not outlive it.
        factories.cloud_disk = [this](transport::RealApiClient* api, core::UserSession, QWidget* host, std::int64_t) {
            ++built_;
            return new RecordingPage(api, host, &calls_);
        };
        shell_ = std::make_unique<AppShell>(&account_, api_.get(), kSession, nullptr, nullptr, nullptr, nullptr,
                                            factories);
        shell_->resize(1400, 900);
        shell_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_.get()));
    }
    void TearDown() override
    {
        // The shell goes first because it holds a plain pointer to the API client.
        shell_.reset();
        api_.reset();
    }

    // Members are destroyed in reverse order, so calls_ and account_, which the shell and its page
    // reach by pointer, are declared before shell_.
    PageCalls calls_;
    int built_ = 0;
    ShellAccountState account_;
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<AppShell> shell_;
};

}  // namespace

TEST_F(CloudDiskShellTest, ASecondRequestRetargetsTheOneWindow)
{
    QPointer<QWidget> window = shell_->open_cloud_disk_window(5101);
    ASSERT_TRUE(window);
    EXPECT_EQ(built_, 1);
    CloudDiskPage* page = shell_->cloud_disk_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(host_window(page), window.data());
    // The window is a child of the shell although host_window() treats it as a window of its own;
    // the parent link ties its lifetime to the shell's.
    EXPECT_EQ(window->parentWidget(), shell_.get());
    EXPECT_EQ(shell_->cloud_disk_window(), window);
    window->show();

    EXPECT_EQ(shell_->open_cloud_disk_window(7), window.data());
    EXPECT_EQ(cloud_disk_windows().size(), 1);
    EXPECT_EQ(built_, 1);
    // The whole list is compared, so an extra set_host call, or a trip home between the two
    // requests, would fail here.
    EXPECT_EQ(calls_.hosts, (std::vector<std::pair<std::int64_t, bool>>{{5101, true}, {7, true}}));
    EXPECT_EQ(page->target_device_id(), 7);
}

TEST_F(CloudDiskShellTest, PageThreeCallsThePageHomeAndLeavingResetsOnlyWithoutAWindow)
{
    shell_->switch_to_page(3);
    // Kept to check later that the page returns to this same host, not to a new one.
    QWidget* host = shell_->cloud_disk_page()->parentWidget();
    ASSERT_EQ(host->objectName(), "cloudDiskHost");

    QPointer<QWidget> window = shell_->open_cloud_disk_window(42);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    // Leaving page 3 while the page is lent leaves it alone.
    shell_->switch_to_page(0);
    EXPECT_EQ(calls_.resets, 0);

    // Page 3 again: the window closes and the page is back, reset once.
    shell_->switch_to_page(3);
    EXPECT_TRUE(wait_until([&] { return gone(window); }));
    // Target 0 with in_window false is the homecoming call.
    EXPECT_EQ(calls_.hosts.back(), std::make_pair(std::int64_t(0), false));
    EXPECT_EQ(calls_.resets, 1);
    CloudDiskPage* page = shell_->cloud_disk_page();
    EXPECT_EQ(page->parentWidget(), host);
    EXPECT_GE(host->layout()->indexOf(page), 0);
    EXPECT_TRUE(page->isVisible());

    // Now nothing is lent: leaving resets.
    shell_->switch_to_page(0);
    EXPECT_EQ(calls_.resets, 2);
}

TEST_F(CloudDiskShellTest, AShellGoneFirstTakesTheWindowWithoutACrash)
{
    QPointer<QWidget> window = shell_->open_cloud_disk_window(42);
    window->show();
    // The window is still open here. TearDown resets the same pointer again, which does nothing
    // once it is null.
    shell_.reset();
    EXPECT_TRUE(gone(window));
}

// The main window hands control windows its cloud disk: the target comes
// from the device, the window shows in front, and the main window's end
// closes it and brings the page home first.
TEST(CloudDiskMainWindow, OpensForADeviceAndClosesWithTheSession)
{
    standin().reset();
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}});
    int ended = 0;
    // QPointer watches without owning. The test never deletes the main window; the last check
    // expects it to go by itself after the session ends.
    QPointer<ApplicationWindow> main =
        new ApplicationWindow(kSession, [&](const core::ApiError&) { ++ended; }, nullptr, nullptr);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.data()));

    core::DeviceSummary device;
    device.rent_id = "101";
    // A phone_id of "0" counts as none, so the target comes from rent_id: 101. Once phone_id is
    // "5102" below, it wins over the unchanged rent_id.
    device.phone_id = "0";
    main->open_cloud_disk_for_device(device);
    QPointer<QWidget> window = main->cloud_disk_window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    // Activation comes from the window system some time after showing, so it is polled.
    EXPECT_TRUE(wait_until([&] { return QApplication::activeWindow() == window; }));
    CloudDiskPage* page = main->shell()->cloud_disk_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->target_device_id(), 101);
    EXPECT_EQ(host_window(page), window.data());

    device.phone_id = "5102";
    main->open_cloud_disk_for_device(device);
    EXPECT_EQ(main->cloud_disk_window(), window);
    EXPECT_EQ(page->target_device_id(), 5102);

    core::ApiError error;
    error.kind = core::ApiError::LoginExpired;
    main->handle_session_error(error);
    // Closed before the main window goes, the page back in the shell.
    EXPECT_FALSE(window && window->isVisible());
    // The main window must still exist at this point, because page is a raw pointer into its
    // shell. Nothing may flush deferred deletes before the page checks are done.
    ASSERT_TRUE(main);
    EXPECT_EQ(page->parentWidget()->objectName(), "cloudDiskHost");
    EXPECT_EQ(page->target_device_id(), 0);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(wait_until([&] { return gone(main) && gone(window); }));
}

// The real page: built in "cloudDiskHost" with the demo figures, lent to the
// window for device 5 (top margin 18) and handed back when the window closes
// (top margin 24, transfers so far cleared, its dialogs rejected), the same
// object shown in the shell again.
TEST(CloudDiskRealPage, LentToTheWindowAndHandedBack)
{
    standin().reset();
    // The cast to qint64 comes before the shift, as 10 << 30 would overflow a 32-bit int. Used
    // storage is 3 * 2^30 = 3221225472 bytes, which the label shows as "3.00 GB".
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                   {"cloud_max_storage", qint64(10) << 30},
                                   {"cloud_used_storage", qint64(3) << 30}});
    transport::RealApiClient api;
    ShellAccountState account;
    auto shell = std::make_unique<AppShell>(&account, &api, kSession, nullptr, nullptr, nullptr, nullptr);
    shell->resize(1400, 900);
    shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    shell->switch_to_page(3);
    QPointer<CloudDiskPage> page = shell->cloud_disk_page();
    ASSERT_TRUE(page);
    QWidget* host = page->parentWidget();
    ASSERT_EQ(host->objectName(), "cloudDiskHost");
    EXPECT_EQ(page->target_device_id(), 0);
    EXPECT_EQ(page->layout()->contentsMargins().top(), 24);
    ASSERT_TRUE(wait_until([&] { return page->is_write_ready(); }));
    EXPECT_EQ(page->findChild<QLabel*>("cloudDiskStorageText")->text(), "3.00 GB");
    // Taken before the page is lent. The watermark stays 0 while the window has the page and
    // equals this id once it is handed back.
    const std::uint64_t transfer = page->next_transfer_id();

    QPointer<QWidget> window = shell->open_cloud_disk_window(5);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    EXPECT_EQ(host_window(page), window.data());
    EXPECT_EQ(page->target_device_id(), 5);
    EXPECT_EQ(page->layout()->contentsMargins().top(), 18);
    EXPECT_EQ(page->transfer_watermark(), 0u);
    int rejected = 0;
    // Parented to the page, so without a rejection at handover it would travel home with the page,
    // still open.
    QPointer<components::FormDialog> dialog = new components::FormDialog("probe", "探针", page);
    QObject::connect(dialog, &QDialog::rejected, [&] { ++rejected; });
    dialog->show();
    ASSERT_TRUE(wait_until([&] { return dialog && dialog->isVisible(); }));

    window->close();
    ASSERT_TRUE(wait_until([&] { return gone(window); }));
    EXPECT_EQ(rejected, 1);
    // Had the page still been a child of the window, it would have been deleted with it; a live
    // pointer shows it was moved out first.
    ASSERT_TRUE(page);
    EXPECT_EQ(shell->cloud_disk_page(), page.data());
    EXPECT_EQ(page->parentWidget(), host);
    EXPECT_GE(host->layout()->indexOf(page), 0);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->target_device_id(), 0);
    EXPECT_EQ(page->layout()->contentsMargins().top(), 24);
    EXPECT_EQ(page->transfer_watermark(), transfer);
    // Ends the shell while the API client and account it points to are still alive.
    shell.reset();
}
