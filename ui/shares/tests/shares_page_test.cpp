/*
 * Drives the shares page through its widgets against the test server behind standin() and checks
 * rows, texts, toasts, request bodies and reload counts. A test seeds the server with set_lists,
 * lets make_page build the page and wait for its first load, then acts by clicks, menus or direct
 * calls and polls with wait_until, because replies and ticks arrive through the event loop. Clock,
 * entry recorder and message handler are process-wide hooks, so SetUp installs them before a page
 * exists and TearDown removes them after it is gone. Later helpers find request panels and
 * confirmations among the top-level widgets, since those are separate windows.
 */
#include "ui/shares/shares_page.h"

#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "ui/components/button.h"
#include "ui/components/context_menu.h"
#include "ui/components/input.h"
#include "ui/components/selection_button.h"
#include "ui/components/share_cell.h"
#include "ui/components/share_table.h"
#include "ui/components/share_table_item.h"
#include "ui/shares/grant_dialog.h"
#include "ui/shares/request_panel.h"
#include "ui/shares/share_clock.h"
#include "ui/shares/share_text.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QVBoxLayout>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace orvane;
namespace components = orvane::ui::components;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// The initialiser makes the registration run during static initialisation, before the tests start.
// The constant itself is not read again.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The id and token have to agree with the "tokens" entry that SetUp gives the server, which maps
// "tok-1" to "42".
const core::UserSession kSession{"42", "Someone", "tok-1"};
// The instant the page takes for the present, through the share clock. Times in the test data are
// offsets from it, so expected texts do not depend on the day the tests run.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0, 0));
// The owner view loads from the share list and the device list together; the received view loads
// from the active shares alone. Request counts per path therefore tell which view was loaded.
const QString kList = QStringLiteral("/api/app/share/list");
const QString kActive = QStringLiteral("/api/app/share/active");
const QString kDevices = QStringLiteral("/api/app/rent/allPhone");

// Gives a local time without a zone, as offset from kNow: stamp(86400) is "2026-06-02 12:00:00"
// and stamp(-60) is "2026-06-01 11:59:00".
QString stamp(qint64 seconds_from_now)
{
    return kNow.addSecs(seconds_from_now).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Derives the identifying fields from the rent id: 11 gives phone id 5011, "dev-11" and "AX1-11".
// Memory and storage are left out on purpose for the reader to notice: they appear only in
// vip_json, whose id 1 matches the vip_id here. The lease ends three days after kNow.
QJsonObject device_json(int rent_id, const QString& name)
{
    return QJsonObject{{"rent_id", rent_id},
                       {"id", rent_id},
                       {"nick_name", name},
                       {"phone_id", 5000 + rent_id},
                       {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"online_status", true},
                       {"is_shared", false},
                       {"android_version", "12"},
                       {"over_time", stamp(3 * 86400)},
                       {"device_designation", QStringLiteral("AX1-%1").arg(rent_id)},
                       {"vip_id", 1},
                       {"vip_level", "V1"}};
}

// The `live` flag changes status, active and remaining_seconds, but not the dates: an ended share
// made here still has an end time one day ahead. Tests that expect an ended row thus depend on the
// flags and not on end_at.
QJsonObject share_json(int id, int rent_id, const QString& name, const QString& phone, bool live)
{
    return QJsonObject{{"id", id},
                       {"rent_id", rent_id},
                       {"device_name", name},
                       {"device_designation", QStringLiteral("AX1-%1").arg(rent_id)},
                       {"counterparty_phone", phone},
                       {"start_at", stamp(-86400)},
                       {"end_at", stamp(86400)},
                       {"rent_over_time", stamp(10 * 86400)},
                       {"android_version", "12"},
                       {"vip_name", "V2"},
                       {"memory_mb", 8},
                       {"storage_size_gb", 128},
                       {"status", live ? 1 : 2},
                       {"active", live},
                       {"control_status", 0},
                       {"remaining_seconds", live ? 86400 : 0}};
}

// The value of device_json is itself JSON text inside a string, so it is parsed a second time to
// get at memory and storage.
QJsonObject vip_json()
{
    return QJsonObject{{"id", 1}, {"vip_name", "V1"}, {"device_json", R"({"memory":8,"storage":128})"}};
}

// Standard error of the test process, captured into a file while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, so output written through C stdio is caught as well as output
    // from Qt.
    StderrCapture()
    {
        // The file has to be open first, as handle() has no descriptor to offer before that.
        file_.open();
        // Pushes out text buffered before the capture, which would otherwise land in the file.
        std::fflush(stderr);
        // Keeps a second descriptor to the real standard error, the one way back to it once dup2
        // has replaced descriptor 2.
        saved_ = ::dup(2);
        ::dup2(file_.handle(), 2);
    }
    // Flushes while descriptor 2 still leads to the file, so captured text does not spill onto the
    // restored stream. The saved descriptor is closed last, after it has been copied back.
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    // Returns the matching lines since the capture began, not since the last call, so counts grow:
    // a test that saw 2 lines waits for 4 after one more pair.
    QStringList lines(const QString& prefix)
    {
        std::fflush(stderr);
        // Descriptor 2 shares its offset with this file. Reading on to the end leaves the offset
        // there again, so later output is appended and does not overwrite earlier lines.
        file_.seek(0);
        // filter() keeps lines that contain the text anywhere, despite the parameter's name.
        return QString::fromUtf8(file_.readAll()).split('\n', Qt::SkipEmptyParts).filter(prefix);
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

// Clicks the entry `text` of the context menu named `name` once it is up.
void choose_on_menu(QWidget* host, const QString& name, const QString& text)
{
    // The function holds a shared pointer to itself so it can queue itself again after
    // choose_on_menu has returned. Callers arm it before they open the menu, because opening runs
    // a nested event loop and control comes back only when the menu has closed.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [host, name, text, poll] {
        for (auto* menu : QApplication::topLevelWidgets()) {
            auto* context = qobject_cast<QDialog*>(menu);
            // Other top-level widgets, and a menu of the same name that is not on screen yet, are
            // passed over until a later poll.
            if (!context || context->objectName() != name || !context->isVisible())
                continue;
            for (auto* entry : context->findChildren<components::ContextEntry*>()) {
                if (entry->label() == text) {
                    entry->click();
                    return;
                }
            }
            // The menu is up but has no such entry. Closing it ends its event loop, so the test
            // goes on to its own expectations and does not hang.
            context->reject();
            return;
        }
        // With `host` as context the timer is dropped if the host is destroyed, so no poll runs
        // for a window that has gone.
        QTimer::singleShot(5, host, *poll);
    };
    QTimer::singleShot(0, host, *poll);
}

// Holds one client, one window and the records of what the page called back. The page belongs to
// the window; page_ is just a view of it and dangles once window_ is reset.
class SharesPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        // Later calls to set_data from set_lists name only the three lists, so the tests rely on
        // the token and the vip entry given here staying in place.
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {"vips", QJsonArray{vip_json()}},
                                       {"devices", QJsonArray{}},
                                       {"shares_sent", QJsonArray{}},
                                       {"shares_received", QJsonArray{}}});
        ui::set_share_clock([] { return kNow; });
        // Writes down which form an action leads to and for which ids, as in
        // "grant_devices:11,13". Tests can then check the choice of targets without working
        // through the form.
        ui::set_share_entry_recorder([this](const QString& entry, const QStringList& ids) {
            entries_ << entry + ":" + ids.join(',');
        });
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
        // Created anew for each test and kept apart from the window, so a test can destroy the
        // page and still have the client receive replies.
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        // The window goes before the client because the page was given a raw pointer to it.
        window_.reset();
        api_.reset();
        ui::set_share_clock({});
        // The recorder captures this fixture, so it must be taken out before the fixture is
        // destroyed.
        ui::set_share_entry_recorder({});
        qInstallMessageHandler(nullptr);
    }

    // Changes the server's data only. The page shows it after its next load, so a test that calls
    // this late must also trigger one.
    void set_lists(const QJsonArray& devices, const QJsonArray& sent, const QJsonArray& received)
    {
        standin().set_data(QJsonObject{{"devices", devices}, {"shares_sent", sent}, {"shares_received", received}});
    }

    // The page in a 1600 x 1000 window; `show` shows it (and so loads).
    ui::SharesPage* make_page(bool show = true, bool with_open = true)
    {
        // Assigning destroys the window and page of an earlier call in the same test, while
        // opened_, entries_ and changed_ keep their contents.
        window_ = std::make_unique<QWidget>();
        window_->resize(1600, 1000);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Stays an empty function when with_open is false, which is how a test gets a page without
        // a way to open devices.
        ui::SharesPage::OpenDevice open;
        if (with_open)
            open = [this](core::DeviceShareSummary share) { opened_ << QString::fromStdString(share.id); };
        QWidget* page = ui::create_shares_page(window_.get(), api_.get(), kSession, open, [this] { ++changed_; });
        layout->addWidget(page);
        // Gives null if the factory returned another type. The helpers below use page_ without a
        // check, so they need make_page to have run.
        page_ = dynamic_cast<ui::SharesPage*>(page);
        if (show) {
            // Showing is what starts the first load, and it does so at once, so loaded() cannot be
            // true here from a load that has not begun. A timeout is recorded as a failure but the
            // page is still returned.
            window_->show();
            EXPECT_TRUE(wait_until([&] { return loaded(); }));
        }
        return page_;
    }

    // The argument of list() picks the view: true for the owner's list, false for the received
    // one.
    bool loaded() const { return !page_->list(true).loading && !page_->list(false).loading; }
    // The row data can be ahead of the row widgets. Helpers that click a widget wait for the two
    // counts to agree; an empty table counts as built.
    bool rows_built() const { return table()->items().size() == table()->rows().size(); }

    components::ShareTable* table() const { return page_->table(); }
    // Ids in the order shown. In the owner view they are rent ids such as "11", in the received
    // view share ids such as "901".
    QStringList row_ids() const
    {
        QStringList ids;
        for (const components::ShareRow& row : table()->rows())
            ids << row.id;
        return ids;
    }
    // Points into the table's own rows, so look the row up again after a load, search or view
    // change. Returns null for an id that is filtered out or absent.
    const components::ShareRow* row(const QString& id) const
    {
        for (const components::ShareRow& r : table()->rows()) {
            if (r.id == id)
                return &r;
        }
        return nullptr;
    }
    // Searches by object name below the window and gives null if there is none of that type.
    // Panels and confirmations that are windows of their own are looked up by the helpers further
    // down.
    template <typename T = QLabel>
    T* child(const char* name) const
    {
        return window_->findChild<T*>(QLatin1String(name));
    }
    // Reads the label whether or not it is on screen. The text is kept up to date even while rows
    // are shown, so it does not prove that the table is empty.
    QString empty_text() const { return child("shareEmptyText")->text(); }
    QString meta() const { return child("shareMeta")->text(); }
    // May be null before anything has been announced, which is why tests check the pointer before
    // asking whether it is visible.
    QLabel* toast() const { return child("shareToast"); }
    components::Button* refresh() const { return child<components::Button>("shareRefresh"); }
    components::Button* primary() const { return child<components::Button>("sharePrimary"); }
    // Finds the button by its "key" property and not by its caption. Returns null if the row has
    // no such action.
    components::Button* action(const QString& id, const QString& key)
    {
        EXPECT_TRUE(wait_until([&] { return rows_built(); }));
        for (components::ShareTableItem* item : table()->items()) {
            if (item->row().id != id)
                continue;
            for (components::Button* b : item->action_buttons()) {
                if (b->property("key").toString() == key)
                    return b;
            }
        }
        return nullptr;
    }
    // Sends a real mouse click to the row, and each click toggles: picking the same id twice
    // leaves it unpicked. The ASSERT and FAIL macros leave just this helper, so a calling test
    // carries on after a failure here.
    void pick(const QString& id)
    {
        ASSERT_TRUE(wait_until([&] { return rows_built(); }));
        for (components::ShareTableItem* item : table()->items()) {
            if (item->row().id == id) {
                components::ShareCell* cell = item->cells()[3];
                QTest::mouseClick(cell, Qt::LeftButton, {}, cell->rect().center());
                return;
            }
        }
        FAIL() << "no row " << id.toStdString();
    }
    // Arms the menu choice first, because open_row_menu does not return until the menu is closed.
    // When this helper returns, the chosen entry has been clicked.
    void menu_entry(const QString& id, const QString& text)
    {
        ASSERT_TRUE(wait_until([&] { return rows_built(); }));
        choose_on_menu(window_.get(), QStringLiteral("shareContextMenu"), text);
        table()->open_row_menu(id, table()->mapToGlobal(QPoint(60, 80)));
    }
    // Clicks the tab as a user would, found by its "mode" property. The switch takes effect at
    // once, so callers read the rows straight afterwards.
    void switch_view(bool owner)
    {
        for (auto* tab : window_->findChildren<components::SelectionButton*>(QStringLiteral("shareSegTab"))) {
            if (tab->property("mode").toString() == (owner ? "owner" : "received"))
                tab->click();
        }
    }

    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<QWidget> window_;
    ui::SharesPage* page_ = nullptr;
    // One "form:ids" text per form the page set out to open. The ids are device ids for grants and
    // share ids for extending and revoking.
    QStringList entries_;
    QStringList opened_;
    // Counts calls of the page's change callback. Tests that act more than once set it back to 0
    // before each action.
    int changed_ = 0;
};

// Building the page must not load anything; the first show loads both lists, and showing it again
// later adds no request.
TEST_F(SharesPageTest, FirstShowLoadsBothListsOnceOwnerFirst)
{
    set_lists(QJsonArray{device_json(11, "甲")}, {}, QJsonArray{share_json(901, 31, "乙", "13900000000", true)});
    make_page(false);
    EXPECT_EQ(page_->objectName(), "sharesPage");
    EXPECT_TRUE(page_->owner_view());
    auto tabs = window_->findChildren<components::SelectionButton*>(QStringLiteral("shareSegTab"));
    ASSERT_EQ(tabs.size(), 2);
    EXPECT_TRUE(tabs[0]->isChecked());
    EXPECT_FALSE(tabs[1]->isChecked());
    EXPECT_EQ(empty_text(), "正在加载设备…");
    // Gives a load started by mistake the time to reach the server before the requests are
    // counted.
    spin_for(100);
    EXPECT_EQ(standin().requests().size(), 0);

    window_->show();
    // The order the page asks in: its replies, children of the manager in
    // the order they were made. The stand-in's log would not tell, since
    // parallel connections may deliver the requests in any order.
    QStringList asked;
    // Read directly after show(), with no event loop in between, so the replies are still there
    // and none has been handled.
    for (QNetworkReply* reply : api_->network()->findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly))
        asked << reply->url().path();
    EXPECT_LT(asked.indexOf(kList), asked.indexOf(kActive)) << asked.join(' ').toStdString();
    // indexOf gives -1 for a path that was not asked for, and -1 would also pass the comparison
    // above.
    EXPECT_GE(asked.indexOf(kList), 0) << asked.join(' ').toStdString();
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    QStringList paths;
    for (const QJsonValue& r : standin().requests())
        paths << r.toObject().value("path").toString();
    EXPECT_EQ(paths.filter(kDevices).size(), 1);
    EXPECT_EQ(paths.filter(kList).size(), 1);
    EXPECT_EQ(paths.filter(kActive).size(), 1);
    EXPECT_EQ(row_ids(), QStringList{"11"});

    const int before = standin().requests().size();
    window_->hide();
    window_->show();
    // Kept short so that the page's periodic loads do not add requests of their own.
    spin_for(300);
    EXPECT_EQ(standin().requests().size(), before);
}

// Two refreshes overlap and the older one answers last. The page must show and announce the newer
// result and drop the late one without a trace.
TEST_F(SharesPageTest, OnlyTheNewestRefreshIsShownAndAnnounced)
{
    set_lists(QJsonArray{device_json(11, "甲"), device_json(12, "乙")}, {}, {});
    make_page();
    StderrCapture err;
    const QJsonObject old_list{{"code", 200}, {"data", QJsonArray{share_json(801, 11, "甲", "13900000001", true)}}};
    const QJsonObject new_list{{"code", 200}, {"data", QJsonArray{share_json(802, 12, "乙", "13900000002", true)}}};
    // An array is used up one reply per request: the first is held under the tag "old" until
    // released, the second is sent straight away.
    standin().script("GET", kList,
                     QJsonArray{QJsonObject{{"status", 200}, {"json", old_list}, {"hold", "old"}},
                                QJsonObject{{"status", 200}, {"json", new_list}}});
    refresh()->click();
    EXPECT_FALSE(refresh()->isEnabled());
    // Two requests: the load of the first show and the one from the click.
    ASSERT_TRUE(wait_until([&] { return standin().count(kList) == 2; }));
    // The button waits for the load; a second announced load while it runs
    // is what the button would start.
    refresh()->click();
    // Generation 1 was the first show and 2 the first click, so a 2 here shows that the click on
    // the disabled button started nothing.
    EXPECT_EQ(page_->list(true).generation, 2);
    page_->load(true, true);
    ASSERT_TRUE(wait_until([&] { return refresh()->text() == "已刷新"; }))
        << QJsonDocument(standin().requests()).toJson().toStdString() << page_->list(true).generation;
    // The newer list has a share for device 12 alone; a live row 11 would mean that the held list
    // was used.
    EXPECT_EQ(row(QStringLiteral("12"))->status, "live");
    EXPECT_EQ(row(QStringLiteral("11"))->status, "none");
    ASSERT_TRUE(toast() && toast()->isVisible());
    EXPECT_EQ(toast()->text(), "已刷新授权列表");
    ASSERT_TRUE(wait_until([&] { return refresh()->text() == "刷新"; }));

    // The held reply of the first click arrives now and changes nothing.
    toast()->hide();
    // The toast was hidden by hand just before, so that a second announcement caused by the late
    // reply would be seen below.
    standin().release("old");
    // Two lines from the client show that it has received both replies, the late one included.
    // Without this wait the checks below could pass merely because the reply had not arrived.
    ASSERT_TRUE(wait_until([&] { return err.lines("[api-share-list-timing]").size() == 2; }));
    spin_for(300);
    EXPECT_EQ(row(QStringLiteral("12"))->status, "live");
    EXPECT_EQ(row(QStringLiteral("11"))->status, "none");
    EXPECT_EQ(refresh()->text(), "刷新");
    EXPECT_FALSE(toast()->isVisible());

    // One pair of timing lines, from the load that was shown.
    const QStringList timing = err.lines("share_refresh ");
    // Two loads ran since the capture began, yet there is one pair of lines, so the dropped load
    // did not build rows.
    ASSERT_EQ(timing.size(), 2) << timing.join('\n').toStdString();
    EXPECT_TRUE(QRegularExpression("^share_refresh stage=row-build path=load_my_device_shares rows=2 elapsed_ms=\\d+$")
                    .match(timing[0]).hasMatch()) << timing[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^share_refresh stage=set_rows path=load_my_device_shares rows=2 elapsed_ms=\\d+$")
                    .match(timing[1]).hasMatch()) << timing[1].toStdString();

    // Search, view, filter and picks rebuild without timing.
    child<components::Input>("shareSearch")->setText("乙");
    pick(QStringLiteral("12"));
    switch_view(false);
    switch_view(true);
    EXPECT_EQ(err.lines("share_refresh ").size(), 2);

    // A completed load of the received view names its own path.
    switch_view(false);
    refresh()->click();
    // The count covers the whole capture: the earlier pair plus one new pair, which makes the new
    // pair's first line index 2.
    ASSERT_TRUE(wait_until([&] { return err.lines("share_refresh ").size() == 4; }));
    EXPECT_TRUE(err.lines("share_refresh ")[2].startsWith(
        "share_refresh stage=row-build path=load_received_device_shares rows=0 elapsed_ms="));
}

// A failure replaces the rows by an error text and gives no success toast; a later good load
// brings the rows back.
TEST_F(SharesPageTest, AFailedLoadShowsItsErrorsUntilTheNextGoodOne)
{
    set_lists(QJsonArray{device_json(11, "甲")}, {}, {});
    make_page();
    // Picked so that the primary button has something to lose: after the failed load it must be
    // disabled again.
    pick(QStringLiteral("11"));
    // The HTTP status is 200; the failure is in the body's code. A single object, unlike an array,
    // stays in force until unscript, so the list still fails in the second refresh below.
    standin().script("GET", kList, QJsonObject{{"status", 200}, {"json", QJsonObject{{"code", 500}, {"msg", "列表坏了"}}}});
    refresh()->click();
    ASSERT_TRUE(wait_until([&] { return !page_->list(true).loading; }));
    // The rows of the last good load are not kept next to an error.
    EXPECT_TRUE(table()->rows().isEmpty());
    EXPECT_TRUE(empty_text().startsWith("加载授权列表失败：")) << empty_text().toStdString();
    EXPECT_TRUE(empty_text().contains("列表坏了")) << empty_text().toStdString();
    EXPECT_FALSE(primary()->isEnabled());
    EXPECT_FALSE(toast() && toast()->isVisible());
    EXPECT_EQ(refresh()->text(), "刷新");
    EXPECT_TRUE(refresh()->isEnabled());

    // Both calls failing: their texts joined.
    standin().script("GET", kDevices, QJsonObject{{"status", 200}, {"json", QJsonObject{{"code", 500}, {"msg", "设备坏了"}}}});
    refresh()->click();
    ASSERT_TRUE(wait_until([&] { return !page_->list(true).loading; }));
    // The list's script is still active, so both calls fail now and their messages are joined by
    // "；".
    EXPECT_TRUE(empty_text().contains("；")) << empty_text().toStdString();
    EXPECT_TRUE(empty_text().contains("设备坏了")) << empty_text().toStdString();

    standin().unscript("GET", kList);
    standin().unscript("GET", kDevices);
    refresh()->click();
    ASSERT_TRUE(wait_until([&] { return row_ids() == QStringList{"11"}; }));
    // The error is gone from the label as well, although a row is shown and the label is not what
    // the user sees.
    EXPECT_EQ(empty_text(), "名下还没有设备");
    EXPECT_EQ(toast()->text(), "已刷新授权列表");
}

// A tick must not start a second load of a list that is still loading, and a hidden page must not
// load at all.
TEST_F(SharesPageTest, PeriodicLoadsSkipABusyListAndStopWhileHidden)
{
    set_lists(QJsonArray{device_json(11, "甲")}, {}, {});
    make_page();
    standin().script("GET", kActive, QJsonObject{{"status", 200},
                                                 {"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"sent", QJsonArray{}}, {"received", QJsonArray{}}}}}},
                                                 {"hold", "received"}});
    // The first tick loads both; the held received list is still loading
    // at the second, which loads only the owner's list.
    ASSERT_TRUE(wait_until([&] { return standin().count(kList) == 3; }, 30000));
    EXPECT_EQ(standin().count(kActive), 2);
    EXPECT_EQ(standin().count(kDevices), 3);

    window_->hide();
    // Released after hiding, so the received list is free again and a missing request can only be
    // due to the page being hidden.
    standin().release("received");
    ASSERT_TRUE(wait_until([&] { return !page_->list(false).loading; }));
    const int before = standin().requests().size();
    // This wait has to outlast the page's load interval, or an unchanged count would prove
    // nothing.
    spin_for(11000);
    EXPECT_EQ(standin().requests().size(), before);
}

// The window is destroyed with a reply outstanding, while the client lives on to receive it.
TEST_F(SharesPageTest, RepliesForADestroyedPageAreDropped)
{
    set_lists(QJsonArray{device_json(11, "甲")}, {}, {});
    standin().script("GET", kList, QJsonObject{{"status", 200},
                                               {"json", QJsonObject{{"code", 200}, {"data", QJsonArray{}}}},
                                               {"hold", "late"}});
    StderrCapture err;
    // Built hidden and then shown by hand: make_page would otherwise wait for a load that cannot
    // finish while the reply is held.
    make_page(false);
    window_->show();
    // Waits until the held request has reached the server and the received list is done, which
    // leaves one reply outstanding.
    ASSERT_TRUE(wait_until([&] { return standin().count(kList) == 1 && !page_->list(false).loading; }));
    window_.reset();
    standin().release("late");
    // The client got the reply; the page it was for is gone and nothing ran.
    ASSERT_TRUE(wait_until([&] { return err.lines("[api-share-list-timing]").size() == 1; }));
    spin_for(200);
    // A handled owner reply would have printed this line, as building rows after a load does.
    EXPECT_TRUE(err.lines("share_refresh stage=row-build path=load_my").isEmpty());
}

TEST_F(SharesPageTest, TimeTexts)
{
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // Remaining time is rounded up in the largest unit that fits: 61 s is 2 minutes, 3601 s is 2
    // hours and 86401 s is 2 days. Zero and negative values give a dash.
    for (const Case& c : {Case{61, "2 分钟"}, Case{3600, "1 小时"}, Case{86401, "2 天"}, Case{0, "—"},
                          Case{-5, "—"}, Case{59, "1 分钟"}, Case{3601, "2 小时"}})
        EXPECT_EQ(ui::grant_remaining_text(c.seconds), QString::fromUtf8(c.text)) << c.seconds;

    core::DeviceShareSummary share;
    share.start_at = stamp(0).toStdString();
    // A grant's length uses the largest unit that divides it evenly: 90 minutes stays in minutes
    // and 3 hours becomes hours. Below that minutes are rounded down, so 100 s is 1 minute, unlike
    // the remaining time above.
    for (const auto& [end, text] : {std::pair<qint64, const char*>{2 * 86400, "2 天"}, {90 * 60, "90 分钟"},
                                    {3 * 3600, "3 小时"}, {100, "1 分钟"}}) {
        share.end_at = stamp(end).toStdString();
        EXPECT_EQ(ui::grant_duration_text(share), QString::fromUtf8(text)) << end;
    }
    share.end_at = "2026-06-03T12:00:00";  // ISO 8601 with "T"
    EXPECT_EQ(ui::grant_duration_text(share), "2 天");
    share.end_at.clear();
    EXPECT_EQ(ui::grant_duration_text(share), "—");

    EXPECT_EQ(ui::device_remaining_text(kNow.addSecs(-1)), "已到期");
    EXPECT_EQ(ui::device_remaining_text(kNow.addSecs(2 * 86400)), "2 天");
    // A lease time that could not be read gives a dash and must not look like an expired lease.
    EXPECT_EQ(ui::device_remaining_text(QDateTime()), "—");
}

// Five devices cover the cases of an owner row: no share, ended share, live share, expired lease,
// and a live share without a phone number.
TEST_F(SharesPageTest, OwnerRowsFollowTheirShares)
{
    QJsonObject expired = device_json(14, "丁");
    expired["over_time"] = stamp(-60);
    QJsonObject live = share_json(802, 13, "丙", "13900000003", true);
    live["start_at"] = stamp(-3600);
    live["end_at"] = stamp(86400 - 3600);
    // Contradicts the dates on purpose. By end_at 23 hours are left, so the "2 分钟" expected below
    // shows that the remaining time is taken from this field, while the length of 1 day comes from
    // start and end.
    live["remaining_seconds"] = 61;
    QJsonObject no_phone = share_json(804, 15, "戊", "", true);
    no_phone["start_at"] = stamp(0);
    // The reverse case: 90 minutes between start and end, but remaining_seconds still 86400 from
    // share_json, which gives "90 分钟" next to "1 天".
    no_phone["end_at"] = stamp(90 * 60);
    set_lists(QJsonArray{device_json(11, "甲"), device_json(12, "乙"), device_json(13, "丙"), expired,
                         device_json(15, "戊")},
              QJsonArray{share_json(801, 12, "乙", "13900000002", false), live, no_phone}, {});
    make_page();
    ASSERT_EQ(row_ids(), QStringList({"11", "12", "13", "14", "15"}));

    const components::ShareRow* none = row("11");
    EXPECT_EQ(none->status, "none");
    // "8+128G" comes from the vip entry and "3 天" from the lease. The last three cells belong to a
    // share and stay empty without one.
    EXPECT_EQ(none->cells, QStringList({"甲", "AX1-11", "V1", "安卓12 8+128G", "3 天", "未授权", "—", "—"}));
    ASSERT_EQ(none->actions.size(), 1);
    EXPECT_EQ(none->actions[0], (components::ShareRowAction{"grant", "授权", false}));
    EXPECT_TRUE(none->menu_actions.isEmpty());

    // An ended share keeps its own status but otherwise reads like no share: the phone is not
    // shown and the row offers a new grant.
    const components::ShareRow* ended = row("12");
    EXPECT_EQ(ended->status, "ended");
    EXPECT_EQ(ended->cells[5], "未授权");
    EXPECT_EQ(ended->actions, none->actions);

    const components::ShareRow* granted = row("13");
    EXPECT_EQ(granted->status, "live");
    EXPECT_EQ(granted->cells.mid(5), QStringList({"13900000003", "1 天", "2 分钟"}));
    EXPECT_EQ(granted->actions, (QVector<components::ShareRowAction>{{"extend", "延长", false}, {"revoke", "回收", true}}));
    EXPECT_EQ(row("14")->cells[4], "已到期");
    EXPECT_EQ(row("15")->cells.mid(5), QStringList({"—", "90 分钟", "1 天"}));

    // Devices 13 and 15 count as granted; the ended share of 12 does not.
    EXPECT_EQ(meta(), "共 5 台设备 · 已授权 2 台");
}

// The row's menu depends on control_status and, for status 3, on how long ago the request was
// made.
TEST_F(SharesPageTest, MenusFollowTheControlState)
{
    struct Case {
        int status;
        qint64 requested_ago;  // -1: no request time
        QStringList owner_menu;
    };
    // With status 3 a new request is offered again after 11 minutes but not after 5, and an
    // unknown request time is treated like a recent one. Status 0 needs no time at all.
    const Case cases[] = {{1, 60, {"撤回申请"}},
                          {2, 60, {"进入设备", "结束临时控制"}},
                          {3, 5 * 60, {}},
                          {3, -1, {}},
                          {3, 11 * 60, {"申请临时控制"}},
                          {0, -1, {"申请临时控制"}}};
    QJsonArray devices;
    QJsonArray sent;
    int n = 0;
    for (const Case& c : cases) {
        // Case i becomes device 20 + i with share 700 + i, so a failing index leads straight to
        // its case.
        devices.append(device_json(20 + n, QStringLiteral("d%1").arg(n)));
        QJsonObject share = share_json(700 + n, 20 + n, QStringLiteral("d%1").arg(n), "13900000000", true);
        share["control_status"] = c.status;
        if (c.requested_ago >= 0)
            share["control_requested_at"] = stamp(-c.requested_ago);
        sent.append(share);
        ++n;
    }
    QJsonArray received;
    for (int status : {1, 2, 0}) {
        // The id carries the status: 911 is asked for, 912 is granted and 910 is idle.
        QJsonObject share = share_json(910 + status, 40 + status, "r", "13900000000", true);
        share["control_status"] = status;
        received.append(share);
    }
    QJsonObject ended = share_json(919, 49, "r", "13900000000", false);
    // An ended share with a request still marked as waiting: neither buttons nor menu entries may
    // come from that status.
    ended["control_status"] = 1;
    received.append(ended);
    set_lists(devices, sent, received);
    make_page();
    for (int i = 0; i < n; ++i) {
        QStringList texts;
        for (const components::ShareRowAction& a : row(QString::number(20 + i))->menu_actions)
            texts << a.text;
        EXPECT_EQ(texts, cases[i].owner_menu) << i;
    }

    switch_view(false);
    using Actions = QVector<components::ShareRowAction>;
    const components::ShareRowAction open{"open", "打开设备", false};
    const components::ShareRowAction approve{"approve", "同意控制", true};
    const components::ShareRowAction reject{"reject", "拒绝控制", true};
    const components::ShareRowAction close{"closeOwner", "结束控制", true};
    EXPECT_EQ(row("911")->actions, (Actions{approve, reject}));
    EXPECT_EQ(row("911")->menu_actions, (Actions{open, approve, reject}));
    EXPECT_EQ(row("912")->actions, (Actions{close}));
    EXPECT_EQ(row("912")->menu_actions, (Actions{open, close}));
    EXPECT_TRUE(row("910")->actions.isEmpty());
    // A live share can be opened in each of the three control states; the answers are added to
    // that entry in the menu.
    EXPECT_EQ(row("910")->menu_actions, (Actions{open}));
    EXPECT_TRUE(row("919")->actions.isEmpty());
    EXPECT_TRUE(row("919")->menu_actions.isEmpty());
    EXPECT_EQ(row("911")->cells, QStringList({"r", "AX1-41", "V2", "安卓12 8+128G", "13900000000", "10 天"}));

    // The entries that open forms reach them with their share.
    switch_view(true);
    action("20", "extend")->click();
    action("20", "revoke")->click();
    // The buttons were found by device id 20, but the forms get share id 700.
    EXPECT_EQ(entries_, QStringList({"extend:700", "revoke:700"}));
}

// An unreadable lease time and an absent one give the same text, and neither is shown as expired.
TEST_F(SharesPageTest, ReceivedRowsWithoutALeaseTimeSaySo)
{
    QJsonObject share = share_json(901, 31, "乙", "13900000000", true);
    share["rent_over_time"] = "soon";
    QJsonObject missing = share_json(902, 32, "丙", "", false);
    missing.remove("rent_over_time");
    set_lists({}, {}, QJsonArray{share, missing, share_json(903, 33, "丁", "13900000001", false)});
    make_page();
    switch_view(false);
    EXPECT_EQ(row("901")->cells[5], "接口未返回设备租期");
    EXPECT_EQ(row("902")->cells[5], "接口未返回设备租期");
    EXPECT_EQ(row("902")->cells[4], "—");
    // Ended shares stay in the received list and count towards the total, but not towards the live
    // ones.
    EXPECT_EQ(meta(), "共 3 条授权 · 生效 1 条");
}

TEST_F(SharesPageTest, SearchFilterSummaryAndPicks)
{
    set_lists(QJsonArray{device_json(11, "ABC 手机"), device_json(12, "乙"), device_json(13, "丙")},
              QJsonArray{share_json(801, 12, "乙", "13912345678", false), share_json(802, 13, "丙", "13800000000", true)},
              {});
    make_page();
    auto* search = child<components::Input>("shareSearch");
    // The text is trimmed and matched without regard to case, so "  abc " finds "ABC 手机".
    search->setText("  abc ");
    EXPECT_EQ(row_ids(), QStringList{"11"});
    // The first two numbers describe the whole inventory; the match count is added only while a
    // search is set.
    EXPECT_EQ(meta(), "共 3 台设备 · 已授权 1 台 · 匹配 1 台");
    search->setText("ax1-13");
    EXPECT_EQ(row_ids(), QStringList{"13"});
    search->setText("1380000");  // the grantee's phone
    EXPECT_EQ(row_ids(), QStringList{"13"});
    search->setText("12");  // the id (and the ended share's phone is not shown)
    EXPECT_EQ(row_ids(), QStringList{"12"});
    search->setText("nothing");
    EXPECT_TRUE(row_ids().isEmpty());
    // Differs from the text for an owner without devices, since clearing the search would bring
    // rows back.
    EXPECT_EQ(empty_text(), "没有匹配的设备，请换个关键词");
    EXPECT_TRUE(meta().endsWith(" · 匹配 0 台"));
    search->clear();

    pick(QStringLiteral("11"));
    pick(QStringLiteral("13"));
    // Device 13 already has a live share and still counts here; the button shows the number of
    // picks, not of possible grants.
    EXPECT_EQ(primary()->text(), "授权（已选 2 台）");
    EXPECT_TRUE(primary()->isEnabled());

    // The filter: "未授权" keeps no ended share; choosing clears the picks.
    auto* status = child<components::Button>("shareStatusFilter");
    // Armed before the click: click() returns only after the status menu has closed, and the
    // filter is in force by then.
    choose_on_menu(window_.get(), QStringLiteral("shareStatusMenu"), QStringLiteral("未授权"));
    status->click();
    // Row 12 also prints "未授权" in its cell, but its status is "ended", and the filter goes by the
    // status.
    EXPECT_EQ(row_ids(), QStringList{"11"});
    EXPECT_EQ(status->text(), "未授权");
    EXPECT_TRUE(page_->picked_ids().isEmpty());
    EXPECT_EQ(primary()->text(), "授权");
    EXPECT_FALSE(primary()->isEnabled());
    choose_on_menu(window_.get(), QStringLiteral("shareStatusMenu"), QStringLiteral("生效中"));
    status->click();
    EXPECT_EQ(row_ids(), QStringList{"13"});
    choose_on_menu(window_.get(), QStringLiteral("shareStatusMenu"), QStringLiteral("全部状态"));
    status->click();
    EXPECT_EQ(row_ids(), QStringList({"11", "12", "13"}));
    EXPECT_EQ(status->text(), "全部状态");

    // The received view hides the button and drops the picks.
    pick(QStringLiteral("11"));
    switch_view(false);
    EXPECT_TRUE(page_->picked_ids().isEmpty());
    EXPECT_FALSE(primary()->isVisible());
    EXPECT_EQ(empty_text(), "暂无有效授权设备");
    EXPECT_EQ(meta(), "共 0 条授权 · 生效 0 条");
}

// The page is destroyed from inside its own button's click, which still has to return afterwards.
// The code after the menu must not touch the page, the button or the menu again.
TEST_F(SharesPageTest, PageDestroyedWhileItsStatusMenuIsOpen)
{
    set_lists(QJsonArray{device_json(11, "甲")}, {}, {});
    make_page();
    components::Button* button = child<components::Button>("shareStatusFilter");
    ASSERT_NE(button, nullptr);
    // `button` dangles once the window is gone, so the checks after the click use QPointers, which
    // turn null by themselves.
    QPointer<QWidget> status = button;
    // The window, the page and the open menu go while the menu's loop runs.
    bool closed = false;
    QPointer<QWidget> window = window_.get();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, poll, &closed] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("shareStatusMenu") && top->isVisible()) {
                window_.reset();
                closed = true;
                return;
            }
        }
        // No context object here, as the window that could serve as one is about to be destroyed.
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
    button->click();
    // Guards against a menu that closed or never opened, where the checks below would say nothing
    // about the case.
    EXPECT_TRUE(closed);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(status.isNull());
    // Runs the event loop once more so that events left over from the destroyed page would show up
    // in this test.
    spin_for(100);
}

// Fixes which text wins when several apply: loading, then an error, then no match for the search,
// then an empty list.
TEST_F(SharesPageTest, EmptyTextOrder)
{
    make_page();
    EXPECT_EQ(empty_text(), "名下还没有设备");
    // The received list reloads behind the owner view (its reply held, then
    // malformed): switching to it shows it loading, the refresh waits.
    standin().script("GET", kActive,
                     QJsonObject{{"status", 200}, {"json", QJsonObject{{"code", 200}, {"data", QJsonObject{}}}}, {"hold", "r"}});
    // The first argument picks the received list, the second says not to announce the result. The
    // owner view stays on screen meanwhile.
    page_->load(false, false);
    // The button follows the list on screen, so loading the other list does not disable it.
    EXPECT_TRUE(refresh()->isEnabled());
    switch_view(false);
    EXPECT_FALSE(refresh()->isEnabled());
    EXPECT_EQ(empty_text(), "正在加载设备…");
    child<components::Input>("shareSearch")->setText("x");
    EXPECT_EQ(empty_text(), "正在加载设备…");
    standin().release("r");
    ASSERT_TRUE(wait_until([&] { return !page_->list(false).loading; }));
    EXPECT_TRUE(refresh()->isEnabled());
    // The reply's data lacks the expected lists, which counts as a failure and not as empty lists.
    // The search "x" is still set, so the error also wins over the no-match text.
    EXPECT_TRUE(empty_text().startsWith("加载授权列表失败：")) << empty_text().toStdString();
    standin().unscript("GET", kActive);
    refresh()->click();
    ASSERT_TRUE(wait_until([&] { return empty_text() == "没有匹配的设备，请换个关键词"; }));
    child<components::Input>("shareSearch")->clear();
    EXPECT_EQ(empty_text(), "暂无有效授权设备");
    switch_view(true);
    EXPECT_EQ(empty_text(), "名下还没有设备");
}

// Each action that needs no form must send one request with exactly the expected body, reload the
// view it came from, call the change callback once and give a toast.
TEST_F(SharesPageTest, DirectActionsReachTheServiceAndReload)
{
    QJsonObject asking = share_json(911, 41, "r1", "13900000000", true);
    asking["control_status"] = 1;
    QJsonObject granted = share_json(912, 42, "r2", "13900000000", true);
    granted["control_status"] = 2;
    QJsonObject pending = share_json(801, 11, "甲", "13900000001", true);
    pending["control_status"] = 1;
    set_lists(QJsonArray{device_json(11, "甲")}, QJsonArray{pending}, QJsonArray{asking, granted});
    make_page();

    struct Case {
        bool owner;
        QString id;
        QString key;  // a button key, or a menu text
        QString path;
        QJsonObject body;
    };
    // Approving and closing carry an empty password, while rejecting and withdrawing carry none.
    // In the last case the row is device 11 but the request names share 801.
    const Case cases[] = {
        {false, "911", "approve", "/api/app/share/respond", {{"share_id", 911}, {"approve", true}, {"password", ""}}},
        {false, "911", "reject", "/api/app/share/respond", {{"share_id", 911}, {"approve", false}}},
        {false, "912", "closeOwner", "/api/app/share/closeOwnerControl", {{"share_id", 912}, {"password", ""}}},
        {true, "11", "撤回申请", "/api/app/share/cancelRequest", {{"share_id", 801}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        switch_view(c.owner);
        const QString list_path = c.owner ? kList : kActive;
        // Counts are taken before each action because the server's log runs on through the whole
        // loop.
        const int loads = standin().count(list_path);
        const int sent = standin().count(c.path);
        changed_ = 0;
        if (c.owner) {
            menu_entry(c.id, c.key);
        } else {
            components::Button* b = action(c.id, c.key);
            ASSERT_TRUE(b);
            b->click();
        }
        ASSERT_TRUE(wait_until([&] { return standin().count(c.path) == sent + 1; }));
        const QJsonObject request = standin().requests(c.path).last().toObject();
        EXPECT_EQ(QJsonDocument::fromJson(orvane::test::StandIn::body(request)).object(), c.body);
        // One more request on the view's own path, and the load finished, so the next case does
        // not start on rows about to be replaced.
        ASSERT_TRUE(wait_until([&] { return standin().count(list_path) == loads + 1 && !page_->current_list().loading; }));
        EXPECT_EQ(changed_, 1);
        EXPECT_EQ(toast()->text(), "操作成功");
    }

    // The service's message wins; a refusal only toasts.
    switch_view(false);
    // The message in the reply takes the place of the standard "操作成功".
    standin().script("POST", "/api/app/share/respond",
                     QJsonObject{{"status", 200}, {"json", QJsonObject{{"code", 200}, {"msg", "已同意"}}}});
    action("911", "approve")->click();
    ASSERT_TRUE(wait_until([&] { return toast()->text() == "已同意"; }));
    changed_ = 0;
    standin().script("POST", "/api/app/share/respond",
                     QJsonObject{{"status", 200}, {"json", QJsonObject{{"code", 400}, {"msg", "<b>申请已过期</b>"}}}});
    const int loads = standin().count(kActive);
    action("911", "reject")->click();
    ASSERT_TRUE(wait_until([&] { return toast()->text() == "<b>申请已过期</b>"; }));
    // The service's text is shown as it is; with rich text the tags would vanish and the words
    // turn bold.
    EXPECT_EQ(toast()->textFormat(), Qt::PlainText);
    spin_for(200);
    // A refused action changed nothing, so there is neither a callback nor a reload. The wait
    // before gives either one time to appear.
    EXPECT_EQ(changed_, 0);
    EXPECT_EQ(standin().count(kActive), loads);
}

TEST_F(SharesPageTest, OpeningASharedDevice)
{
    set_lists({}, {}, QJsonArray{share_json(901, 31, "乙", "13900000000", true), share_json(902, 32, "丙", "1", false)});
    make_page();
    switch_view(false);
    menu_entry("901", "打开设备");
    EXPECT_EQ(opened_, QStringList{"901"});
    // An ended share offers nothing and does nothing.
    page_->handle_row_action("902", "open");
    EXPECT_EQ(opened_, QStringList{"901"});

    // Replaces the page by one without an open callback. The same menu entry then explains itself
    // in a toast.
    make_page(true, false);
    switch_view(false);
    menu_entry("901", "打开设备");
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->text(), "设备打开入口未连接");
}

// A menu entry acts on all the picks if its row is picked, and on its own row otherwise. Devices
// that do not fit the action are skipped and named in a toast.
TEST_F(SharesPageTest, BatchActionsPickTheirTargets)
{
    QJsonArray devices{device_json(11, "甲"), device_json(12, "<b>x</b>"), device_json(13, "丙"), device_json(14, "丁")};
    set_lists(devices, QJsonArray{share_json(802, 12, "<b>x</b>", "13900000002", true)}, {});
    make_page();
    // Picked in another order than the inventory's.
    pick("13");
    pick("12");
    pick("11");
    menu_entry("12", "授权");
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->text(), "已跳过已授权设备：<b>x</b> → 13900000002");
    EXPECT_EQ(toast()->textFormat(), Qt::PlainText);
    // Device 12 is skipped for its live share, and the rest follow the inventory's order, not the
    // order of picking 13, 12, 11.
    EXPECT_EQ(entries_, QStringList{"grant_devices:11,13"});

    // The primary button grants the picked devices, in inventory order.
    entries_.clear();
    primary()->click();
    // Unlike the menu entry, the button passes on device 12 as well and gives no say to the live
    // share at this point.
    EXPECT_EQ(entries_, QStringList{"grant_devices:11,12,13"});

    // An unpicked row acts alone.
    entries_.clear();
    menu_entry("14", "授权");
    EXPECT_EQ(entries_, QStringList{"grant_devices:14"});

    // Revoke over picks without a live share: only the toast.
    entries_.clear();
    pick("12");  // unpicked again
    EXPECT_EQ(page_->picked_ids(), QSet<QString>({"11", "13"}));
    // The menu offers revoking on a device without a live share; the check comes after the choice
    // and ends in a toast with no form opened.
    menu_entry("11", "回收");
    EXPECT_EQ(toast()->text(), "当前所选设备没有生效中的授权，无需回收");
    EXPECT_TRUE(entries_.isEmpty());
    menu_entry("14", "延长");
    EXPECT_EQ(toast()->text(), "当前所选设备没有生效中的授权，无需延长");
    EXPECT_TRUE(entries_.isEmpty());

    // Partly live: the skipped ids are named, the one share goes alone.
    pick("12");
    menu_entry("12", "回收");
    EXPECT_EQ(toast()->text(), "已跳过无生效授权的设备：11、13");
    // With one share left the single form is used and not the batch one, and it gets share id 802
    // and not device id 12.
    EXPECT_EQ(entries_, QStringList{"revoke:802"});
    ASSERT_TRUE(page_->overlay());
    EXPECT_EQ(page_->overlay()->objectName(), "shareRevokeOverlay");
}

TEST_F(SharesPageTest, BatchRevokeOfSeveralLiveSharesNamesTheSkippedFirst)
{
    QJsonArray devices{device_json(11, "甲"), device_json(12, "乙"), device_json(13, "丙")};
    set_lists(devices,
              QJsonArray{share_json(801, 11, "甲", "139", true), share_json(803, 13, "丙", "139", true)}, {});
    make_page();
    pick("11");
    pick("12");
    pick("13");
    menu_entry("13", "回收");
    EXPECT_EQ(toast()->text(), "已跳过无生效授权的设备：12");
    // Two shares remain after 12 was skipped, so the batch form gets both share ids in one entry.
    EXPECT_EQ(entries_, QStringList{"batch_revoke:801,803"});
    entries_.clear();
    // The picks survive the revoke form being opened, so the same two shares are extended.
    menu_entry("11", "延长");
    EXPECT_EQ(entries_, QStringList{"batch_extend:801,803"});
}

// A second toast reuses the label of the first and keeps the text plain, centred and at a fixed
// distance from the bottom.
TEST_F(SharesPageTest, ToastPlacementAndLifetime)
{
    make_page();
    page_->show_toast("第一条");
    QLabel* label = toast();
    ASSERT_TRUE(label);
    spin_for(200);
    page_->show_toast("<i>第二条</i>");
    EXPECT_EQ(window_->findChildren<QLabel*>("shareToast").size(), 1);
    EXPECT_EQ(label->text(), "<i>第二条</i>");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->isVisible());
    // One pixel of tolerance covers odd widths, where the centre falls between two pixels.
    EXPECT_NEAR(label->x() + label->width() / 2.0, window_->width() / 2.0, 1);
    // QRect::bottom() is top + height - 1, so one more is taken off to get the real gap of 63
    // pixels below the label.
    EXPECT_EQ(window_->height() - label->geometry().bottom() - 1, 63);
    auto* timer = page_->findChild<QTimer*>("shareToastTimer");
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_GT(timer->remainingTime(), 2500);
    EXPECT_EQ(timer->interval(), 3000);
    ASSERT_TRUE(wait_until([&] { return !label->isVisible(); }, 10000));
}

TEST_F(SharesPageTest, StatusButtonAndEmptyIconAsDrawn)
{
    make_page();
    auto* status = child<components::Button>("shareStatusFilter");
    const QImage button = status->grab().toImage();
    // Compares channel by channel with a tolerance of 12, so smoothing at edges and small style
    // differences do not fail the test.
    const auto near = [](QRgb a, const char* b) {
        const QColor x(a), y(b);
        return qAbs(x.red() - y.red()) <= 12 && qAbs(x.green() - y.green()) <= 12 && qAbs(x.blue() - y.blue()) <= 12;
    };
    // A light ring on white, a grey chevron near the right end, dark text.
    EXPECT_TRUE(near(button.pixel(button.width() / 2, 0), "#e8e8e8")) << QColor(button.pixel(button.width() / 2, 0)).name().toStdString();
    EXPECT_TRUE(near(button.pixel(button.width() / 2, 2), "#ffffff"));
    int chevron = 0;
    int text = 0;
    for (int y = 0; y < button.height(); ++y) {
        for (int x = 0; x < button.width(); ++x) {
            const QColor c(button.pixel(x, y));
            // Within the last 30 columns a pixel counts as chevron if its red is below 200. The
            // ring, #e8e8e8, has 232 and is left out.
            if (x > button.width() - 30 && c.red() < 200)
                ++chevron;
            // The stricter limit of 80 on the left half admits dark text and excludes grey
            // smoothing and the ring.
            if (x < button.width() / 2 && c.red() < 80)
                ++text;
        }
    }
    EXPECT_GT(chevron, 5);
    EXPECT_GT(text, 20);

    // The empty state's icon: light strokes only.
    QWidget* empty = child<QWidget>("shareEmpty");
    ASSERT_TRUE(empty && empty->isVisible());
    QWidget* icon = nullptr;
    // The icon is recognised by its size of 40 x 40 among the direct children, so changing that
    // size means changing this test.
    for (QWidget* w : empty->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->size() == QSize(40, 40))
            icon = w;
    ASSERT_TRUE(icon);
    const QImage drawn = icon->grab().toImage();
    int strokes = 0;
    // Counts pixels close to #dcdcdc, that is channels from 208 to 232, which leaves out a white
    // background.
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            strokes += near(drawn.pixel(x, y), "#dcdcdc") ? 1 : 0;
    EXPECT_GT(strokes, 30);
}

// The grant command also works from a widget that is not the shares page. It reads the inventory
// anew and goes on only if each chosen device is still in it.
TEST_F(SharesPageTest, TheWallsGrantCommandChecksTheInventory)
{
    set_lists(QJsonArray{device_json(11, "甲"), device_json(12, "乙"), device_json(13, "丙")}, {}, {});
    QWidget wall;
    wall.resize(1200, 800);
    wall.show();
    core::DeviceSummary clicked;
    clicked.rent_id = "12";
    // With no selection given, the clicked device is the target.
    ui::open_grant_dialog(&wall, api_.get(), kSession, clicked, {});
    ASSERT_TRUE(wait_until([&] { return !entries_.isEmpty(); }));
    EXPECT_EQ(entries_, QStringList{"wall_grant:12"});
    entries_.clear();
    // A given selection replaces the clicked device: 12 is not granted, and 13 and 11 come out in
    // inventory order.
    ui::open_grant_dialog(&wall, api_.get(), kSession, clicked, {"13", "11"});
    ASSERT_TRUE(wait_until([&] { return !entries_.isEmpty(); }));
    EXPECT_EQ(entries_, QStringList{"wall_grant:11,13"});

    entries_.clear();
    const int lists = standin().count(kList);
    // Device 99 is not in the inventory, and that refuses the whole command, device 11 included.
    ui::open_grant_dialog(&wall, api_.get(), kSession, clicked, {"11", "99"});
    QLabel* label = nullptr;
    ASSERT_TRUE(wait_until([&] {
        // The wall has no page toast, so the message is a label of its own, looked up among the
        // wall's direct children. Null until it is made.
        label = wall.findChild<QLabel*>("shareStandaloneToast", Qt::FindDirectChildrenOnly);
        return label && label->isVisible();
    }));
    EXPECT_EQ(label->text(), "所选设备已不在当前设备列表，请刷新后重新选择");
    EXPECT_EQ(wall.height() - label->geometry().bottom() - 1, 63);
    spin_for(200);
    EXPECT_TRUE(entries_.isEmpty());
    // The refusal comes from the inventory alone; the share list is not asked for.
    EXPECT_EQ(standin().count(kList), lists);

    // A wall gone before the reply gets nothing.
    auto gone = std::make_unique<QWidget>();
    ui::open_grant_dialog(gone.get(), api_.get(), kSession, clicked, {});
    // Destroyed right after the call and before the event loop runs, so the reply cannot have been
    // handled yet.
    gone.reset();
    spin_for(500);
    EXPECT_TRUE(entries_.isEmpty());
}

// --- temporary control on the page -------------------------------------------------------

ui::RequestPanel* shown_request_panel()
{
    // A replaced panel can outlive its closing for a while, so hidden ones are passed over. If
    // several are visible the last one found is returned; use shown_request_panels to make sure
    // that there is one.
    ui::RequestPanel* found = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<ui::RequestPanel*>(top); panel && panel->isVisible())
            found = panel;
    }
    return found;
}

int shown_request_panels()
{
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        n += qobject_cast<ui::RequestPanel*>(top) && top->isVisible() ? 1 : 0;
    return n;
}

QString panel_deadline(ui::RequestPanel* panel)
{
    return panel->panel()->findChild<QLabel*>(QStringLiteral("shareRequestDeadline"))->text();
}

// Also checks that both buttons agree, as a panel that can be rejected but not approved would be
// wrong in each test that uses this.
bool panel_answerable(ui::RequestPanel* panel)
{
    auto* approve = panel->panel()->findChild<QPushButton*>(QStringLiteral("shareRequestSubmit"));
    auto* reject = panel->panel()->findChild<QPushButton*>(QStringLiteral("shareRequestReject"));
    EXPECT_EQ(approve->isEnabled(), reject->isEnabled());
    return approve->isEnabled();
}

// The share as a caller of focus_shares_on_device passes it in. Its fields match asking_json, so
// the panel sees the same request after a load as before it.
core::DeviceShareSummary received_share(const QString& id, int control_status, qint64 requested_ago)
{
    core::DeviceShareSummary share;
    share.id = id.toStdString();
    share.rent_id = "31";
    share.device_name = "乙";
    share.device_designation = "AX1-31";
    share.counterparty_phone = "13900000000";
    share.active = true;
    share.status = 1;
    share.control_status = control_status;
    share.control_requested_at = stamp(-requested_ago).toStdString();
    return share;
}

// The server's side of the same share: a requested_ago of 30 puts the request at 11:59:30.
QJsonObject asking_json(int id, int control_status, qint64 requested_ago)
{
    QJsonObject share = share_json(id, 31, "乙", "13900000000", true);
    share["control_status"] = control_status;
    share["control_requested_at"] = stamp(-requested_ago);
    return share;
}

TEST_F(SharesPageTest, ControlNotesFollowTheClockEverySecond)
{
    QDateTime now = kNow;
    // Reads the test's own variable, so the test moves time on by assigning to it.
    ui::set_share_clock([&now] { return now; });
    // A request made 65 s ago on a live share; an ended share.
    QJsonObject asked = share_json(801, 11, "甲", "13900000001", true);
    asked["control_status"] = 1;
    asked["control_requested_at"] = stamp(-65);
    set_lists(QJsonArray{device_json(11, "甲"), device_json(12, "丙")},
              QJsonArray{asked, share_json(802, 12, "丙", "", false)}, {});
    make_page();
    ASSERT_TRUE(wait_until([&] { return rows_built(); }));
    // A request stays open for 10 minutes: 600 - 65 = 535 s, which is 8:55.
    EXPECT_EQ(row("11")->note, "等待同意 · 剩余 8:55");
    EXPECT_EQ(row("12")->note, "");
    EXPECT_EQ(row("12")->revoke_block, "");

    // Two seconds on by the clock: the page's next tick shows it.
    now = kNow.addSecs(2);
    // No load takes place here; the note changes because the page works it out again from the
    // clock: 600 - 67 = 533 s, or 8:53.
    ASSERT_TRUE(wait_until([&] { return row("11")->note == "等待同意 · 剩余 8:53"; }, 5000)) << row("11")->note.toStdString();

    // The grantee's view of the same request.
    set_lists({}, {}, QJsonArray{asking_json(904, 1, 65)});
    page_->load(false, false);
    switch_view(false);
    // The load has to be finished and the row present before the note is read, since row() gives
    // null for an unknown id.
    ASSERT_TRUE(wait_until([&] { return !page_->current_list().loading && rows_built() && row("904"); }));
    ASSERT_TRUE(wait_until([&] { return row("904")->note == "机主申请 · 剩余 8:53"; }, 5000)) << row("904")->note.toStdString();
}

TEST_F(SharesPageTest, FocusShowsTheReceivedShareAndOpensItsRequestPanel)
{
    set_lists(QJsonArray{device_json(11, "甲")}, QJsonArray{share_json(801, 11, "甲", "13900000001", true)},
              QJsonArray{asking_json(904, 1, 30), share_json(905, 32, "丁", "13900000002", true)});
    make_page();
    choose_on_menu(window_.get(), QStringLiteral("shareStatusMenu"), QStringLiteral("生效中"));
    page_->show_status_menu();
    ASSERT_EQ(page_->status_filter(), "live");
    child<components::Input>("shareSearch")->setText(QStringLiteral("甲"));
    // Search, filter and pick are all set beforehand, as each could hide the wanted share or mix
    // with it. Focusing has to clear the three.
    pick("11");
    ASSERT_EQ(page_->picked_ids(), QSet<QString>{"11"});

    ui::focus_shares_on_device(page_, received_share("904", 1, 30));
    EXPECT_FALSE(page_->owner_view());
    EXPECT_EQ(child<components::Input>("shareSearch")->text(), "");
    EXPECT_EQ(page_->status_filter(), "");
    EXPECT_EQ(child<components::Button>("shareStatusFilter")->text(), "全部状态");
    EXPECT_EQ(page_->picked_ids(), QSet<QString>{"904"});
    ASSERT_TRUE(wait_until([] { return shown_request_panel() != nullptr; }));
    ui::RequestPanel* first = shown_request_panel();
    // Asked 30 s ago, so 570 s of the 10 minutes are left.
    EXPECT_EQ(panel_deadline(first), "机主申请 · 剩余 9:30");
    EXPECT_TRUE(panel_answerable(first));
    EXPECT_EQ(page_->request_panel().data(), first);

    // A second call replaces the panel; a widget that is not the page does nothing.
    QPointer<ui::RequestPanel> old(first);
    ui::focus_shares_on_device(page_, received_share("904", 1, 30));
    // The old panel may be hidden but not yet deleted, or already deleted, in which case the
    // QPointer is null.
    ASSERT_TRUE(wait_until([&] { return (!old || !old->isVisible()) && shown_request_panels() == 1; }));
    // Carries out pending deleteLater calls now, so the next check sees whether the old panel was
    // really given up for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old);
    ui::focus_shares_on_device(window_.get(), received_share("905", 1, 30));
    spin_for(100);
    EXPECT_EQ(shown_request_panels(), 1);
    EXPECT_EQ(page_->request_panel_share().id, "904");

    // Hiding the page closes it.
    window_->hide();
    ASSERT_TRUE(wait_until([] { return shown_request_panels() == 0; }));
}

// One panel stays open through the steps and changes its text and buttons after each load; it is
// not replaced, as the same pointer is used throughout.
TEST_F(SharesPageTest, TheRequestPanelFollowsEachLoadWithinASecond)
{
    set_lists({}, {}, QJsonArray{asking_json(904, 1, 30)});
    make_page();
    ui::focus_shares_on_device(page_, received_share("904", 1, 30));
    ASSERT_TRUE(wait_until([] { return shown_request_panel() != nullptr; }));
    ui::RequestPanel* panel = shown_request_panel();

    // A deadline text ending in "*" is compared as a prefix, for the error whose tail comes from
    // the service.
    struct Step {
        QJsonArray received;
        bool fails;
        QString deadline;
        bool answerable;
    };
    // A request may end because its share left the list or its status changed, and a failed load
    // locks the answers too. The last step opens the request again with a new time, so the full
    // 10:00 is back and the panel can be answered once more.
    const Step steps[] = {
        {QJsonArray{share_json(905, 32, "丁", "13900000002", true)}, false, "申请记录已不在当前列表", false},
        {{}, true, "读取申请状态失败：*", false},
        {QJsonArray{asking_json(904, 0, 30)}, false, "本次申请已结束", false},
        {QJsonArray{asking_json(904, 4, 30)}, false, "本次申请已结束", false},
        // Asked again: the panel takes the new request time.
        {QJsonArray{asking_json(904, 1, 0)}, false, "机主申请 · 剩余 10:00", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.deadline.toStdString());
        if (s.fails)
            standin().script_json("GET", kActive, QJsonObject{{"code", 500}, {"msg", "服务繁忙"}});
        else
            standin().unscript("GET", kActive);
        set_lists({}, {}, s.received);
        page_->load(false, false);
        ASSERT_TRUE(wait_until([&] { return !page_->current_list().loading; }));
        const QString wanted = s.deadline;
        // The panel catches up on its own tick after the load, so it may lag a moment behind the
        // list.
        ASSERT_TRUE(wait_until([&] {
            const QString shown = panel_deadline(panel);
            return wanted.endsWith('*') ? shown.startsWith(wanted.chopped(1)) : shown == wanted;
        }, 5000)) << panel_deadline(panel).toStdString();
        EXPECT_EQ(panel_answerable(panel), s.answerable);
        EXPECT_EQ(panel->property("requestActionable").toBool(), s.answerable);
    }
    // The panel was opened with a request made 30 s ago; after the last step it must hold the
    // newer time, or the deadline would run from the old one.
    EXPECT_EQ(page_->request_panel_share().control_requested_at, stamp(0).toStdString());
}

TEST_F(SharesPageTest, AnAnswerFromThePanelReloadsAndTellsTheShell)
{
    set_lists({}, {}, QJsonArray{asking_json(904, 1, 30)});
    make_page();
    ui::focus_shares_on_device(page_, received_share("904", 1, 30));
    ASSERT_TRUE(wait_until([] { return shown_request_panel() != nullptr; }));
    const int loads = standin().count(kActive);
    shown_request_panel()->panel()->findChild<QPushButton*>(QStringLiteral("shareRequestReject"))->click();
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/share/respond") == 1; }));
    const QJsonObject body =
        QJsonDocument::fromJson(orvane::test::StandIn::body(standin().requests("/api/app/share/respond")[0].toObject()))
            .object();
    // Rejecting sends no password field, the same body as from the row's button.
    EXPECT_EQ(body, (QJsonObject{{"share_id", 904}, {"approve", false}}));
    // The panel closes and the received list is loaded once more, so the row no longer rests on
    // the answered request.
    ASSERT_TRUE(wait_until([&] { return shown_request_panels() == 0 && standin().count(kActive) == loads + 1; }));
    EXPECT_EQ(changed_, 1);
}

TEST_F(SharesPageTest, ControlNotesAndRevokeWaitsFollowTheClockEverySecond)
{
    QDateTime now = kNow;
    ui::set_share_clock([&now] { return now; });
    // Granted 59 min 59 s ago with a request made 65 s ago; an ended share.
    QJsonObject young = share_json(801, 11, "甲", "13900000001", true);
    // One second short of a full hour, so revoking is still blocked and the time left is rounded
    // up to 1 minute.
    young["start_at"] = stamp(-3599);
    young["control_status"] = 1;
    young["control_requested_at"] = stamp(-65);
    set_lists(QJsonArray{device_json(11, "甲"), device_json(12, "丙")}, QJsonArray{young, share_json(802, 12, "丙", "", false)},
              {});
    make_page();
    // The pointer is kept across the tick below, so the row has to be updated in place and not
    // built anew.
    components::Button* revoke = action("11", "revoke");
    ASSERT_TRUE(revoke);
    // Both waits share one note, joined by " · ", with the control request first.
    EXPECT_EQ(row("11")->note, "等待同意 · 剩余 8:55 · 授权满 1 小时才允许回收，还需 1 分钟");
    EXPECT_FALSE(revoke->isEnabled());
    EXPECT_EQ(revoke->toolTip(), "授权满 1 小时才允许回收，还需 1 分钟");
    EXPECT_EQ(row("12")->note, "");
    EXPECT_EQ(row("12")->revoke_block, "");

    // Two seconds on, the next tick of the page's timer lets revoking go.
    now = kNow.addSecs(2);
    // The grant is now 3601 s old, past the hour, and the button is released by the timer without
    // a load.
    ASSERT_TRUE(wait_until([&] { return revoke->isEnabled(); }, 5000));
    EXPECT_EQ(revoke->toolTip(), "");
    EXPECT_EQ(row("11")->note, "等待同意 · 剩余 8:53");
}

int shown_confirmations()
{
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        n += top->objectName() == QLatin1String("shareControlDialog") && top->isVisible() ? 1 : 0;
    return n;
}

// The cast relies on the object name alone, so no other top-level widget may use
// "shareControlDialog". Returns null if none is visible.
components::FormDialog* shown_confirmation()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("shareControlDialog") && top->isVisible())
            return static_cast<components::FormDialog*>(top);
    }
    return nullptr;
}

// At most one confirmation is open at a time: asking for another replaces it, and hiding the page
// closes it.
TEST_F(SharesPageTest, RequestAndReturnKeepOnePasswordConfirmation)
{
    QJsonObject calm = share_json(801, 11, "甲", "13900000001", true);
    QJsonObject controlled = share_json(802, 12, "丙", "13900000002", true);
    controlled["control_status"] = 2;
    set_lists(QJsonArray{device_json(11, "甲"), device_json(12, "丙")}, QJsonArray{calm, controlled}, {});
    make_page();

    menu_entry("11", "申请临时控制");
    ASSERT_TRUE(wait_until([] { return shown_confirmation() != nullptr; }));
    QPointer<components::FormDialog> first(shown_confirmation());
    EXPECT_EQ(first->panel()->findChild<QLabel*>("shareControlOperation")->text(), "申请临时控制");
    EXPECT_EQ(first->panel()->findChild<QLabel*>("shareControlCounterparty")->text(), "13900000001");
    EXPECT_EQ(page_->confirmation().data(), first.data());

    // The other row's "结束临时控制" replaces it.
    menu_entry("12", "结束临时控制");
    // The first dialog may still exist hidden, so either state is accepted as long as one
    // confirmation is visible.
    ASSERT_TRUE(wait_until([&] { return (!first || !first->isVisible()) && shown_confirmations() == 1; }));
    components::FormDialog* second = shown_confirmation();
    EXPECT_EQ(second->panel()->findChild<QLabel*>("shareControlOperation")->text(), "结束临时控制");
    EXPECT_EQ(page_->confirmation().data(), second);

    const int loads = standin().count(kList);
    second->panel()->findChild<QLineEdit*>("shareControlPassword")->setText("pass-802");
    second->panel()->findChild<QPushButton*>("shareControlConfirm")->click();
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/share/returnControl") == 1; }));
    const QJsonObject body = QJsonDocument::fromJson(orvane::test::StandIn::body(
                                                         standin().requests("/api/app/share/returnControl")[0].toObject()))
                                 .object();
    // The body names share 802 of the second row, together with the password typed in, so nothing
    // was carried over from the dialog it replaced.
    EXPECT_EQ(body, (QJsonObject{{"share_id", 802}, {"password", "pass-802"}}));
    ASSERT_TRUE(wait_until([&] { return shown_confirmations() == 0 && standin().count(kList) == loads + 1; }));
    EXPECT_EQ(changed_, 1);
    ASSERT_TRUE(wait_until([&] { return toast() && toast()->text() == "操作成功"; }));
    // The replaced confirmation was closed without sending its request.
    EXPECT_EQ(standin().count("/api/app/share/requestControl"), 0);

    // Hiding the page closes an open confirmation.
    menu_entry("11", "申请临时控制");
    ASSERT_TRUE(wait_until([] { return shown_confirmations() == 1; }));
    window_->hide();
    ASSERT_TRUE(wait_until([] { return shown_confirmations() == 0; }));
}

}  // namespace
