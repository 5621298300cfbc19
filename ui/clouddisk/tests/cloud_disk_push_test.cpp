// Installs and pushes of cloud files under Xvfb against the stand-in's real
// HTTP: the device picker (rows, groups, ticks, load failures), the
// confirmations, and the run of install-task requests with its summary and
// its hand-off to the transfer list.
#include "ui/clouddisk/cloud_disk_page.h"

#include "tests/support/standin.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "ui/clouddisk/cloud_device_dialog.h"
#include "ui/clouddisk/cloud_file_card.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/list_select_all.h"
#include "ui/components/selection_button.h"
#include "ui/components/tests/kit_test_util.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// Pushes cloud files to devices through the real page, picker and HTTP client, then checks the
// request bodies that arrived and what the page says afterwards. A push starts from a card or the
// dock, goes through the device picker or straight to a question on a page lent for one device,
// and after the confirmation sends one request per file. Server state is shared by the whole
// process, so SetUp resets its data, scripted replies and counts. Scripts are set before the step
// that triggers the request, and a MessageAnswerer must exist before a confirmation comes up.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The token is the one SetUp registers for user "42".
const core::UserSession kSession{"42", "Someone", "tok-1"};
// This path is used for scripting replies as well as for counting requests, so both refer to the
// same endpoint.
const char* const kTasks = "/api/app/install/tasks";
const char* const kAllPhone = "/api/app/rent/allPhone";

// The day is 9 - id % 9, between 1 and 9, so the single digit after the 0 gives a valid date. Ids
// 1, 2 and 3 fall on the 8th, 7th and 6th, which makes a.apk, b.apk, c.apk the newest-first order.
QJsonObject file(int id, const QString& name, const QString& type)
{
    return QJsonObject{{"id", id},
                       {"file_name", name},
                       {"type_file", type},
                       {"created_at", QStringLiteral("2024-05-0%1 09:00:00").arg(9 - id % 9)},
                       {"file_size", 1000},
                       {"file_path", "http://example.invalid/f"}};
}

// The phone id is a QJsonValue so that a test device can carry a number or a text such as "abc".
// The rent id also goes into the designation and identifier, which keeps those distinct per
// device.
QJsonObject device(int rent_id, const QString& name, const QJsonValue& phone_id, bool online, const QString& expiry)
{
    return QJsonObject{{"rent_id", rent_id},      {"id", rent_id},         {"nick_name", name},
                       {"phone_id", phone_id},    {"online_status", online}, {"is_shared", false},
                       {"over_time", expiry},     {"device_designation", QStringLiteral("AX-%1").arg(rent_id)},
                       {"vip_id", 1},             {"vip_level", "V1"},     {"android_version", "12"},
                       {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)}};
}

// Four devices: two sharing phone id 5, one without a usable phone id, and
// one whose phone id is 0; group 7 holds 11 and 12, group 8 holds 5.
QJsonObject inventory()
{
    // Groups refer to phone ids and not to rent ids. Keys 5 and 9 of group 7 therefore bring in
    // rent ids 11, 12 and 14, since 11 and 14 share phone id 5. Key "abc" of group 8 brings in
    // device 13, although that device cannot be a push target.
    return QJsonObject{
        {"devices", QJsonArray{device(11, "甲", 5, true, "2026-01-01 00:00:00"),
                               device(12, "乙", 9, false, "2027-01-01 00:00:00"),
                               device(13, "丙", "abc", true, "2026-06-01 00:00:00"),
                               device(14, "丁", 5, true, "2025-01-01 00:00:00"),
                               device(15, "戊", "0", true, "2025-01-01 00:00:00")}},
        {"groups", QJsonArray{QJsonObject{{"id", 7}, {"group_name", "常用"}, {"group_phone", QJsonObject{{"5", 1}, {"9", 1}}}},
                              QJsonObject{{"id", 8}, {"group_name", "备用"}, {"group_phone", QJsonObject{{"abc", 1}}}}}},
        {"vips", QJsonArray{QJsonObject{{"id", 1}, {"vip_name", "V1"},
                                        {"device_json", QStringLiteral("{\"memory\":8,\"storage\":128}")}}}},
    };
}

// The id is n in hexadecimal, padded with zeros to 32 digits, so 1 becomes 31 zeros and a 1. Any
// state but "queued" reports 500 of the 1000 bytes as downloaded.
QJsonObject task_json(int n, qint64 file_id, qint64 phone_id, const QString& state = "queued")
{
    return QJsonObject{{"id", QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'))},
                       {"phone_id", phone_id},
                       {"file_id", file_id},
                       {"file_name", "a.apk"},
                       {"state", state},
                       {"bytes", 1000},
                       {"downloaded", state == "queued" ? 0 : 500},
                       {"install_progress", 0},
                       {"session_id", 1},
                       {"package_name", "com.example.a"},
                       {"created_at", "2026-12-14T09:00:00.000Z"}};
}

// A delay is added when it is above zero. It holds the answer back long enough for a test to see
// the page busy.
QJsonObject tasks_reply(const QJsonArray& tasks, double delay = 0)
{
    QJsonObject reply{{"json", QJsonObject{{"code", 200}, {"data", tasks}}}};
    if (delay > 0)
        reply.insert("delay", delay);
    return reply;
}

// The failure is the code inside the JSON body. With an empty msg the field is left out, which
// makes the page use its own wording.
QJsonObject refusal(const QString& msg)
{
    QJsonObject body{{"code", 500}};
    if (!msg.isEmpty())
        body.insert("msg", msg);
    return QJsonObject{{"json", body}};
}

// Hidden windows are skipped, so a dialog that has closed but is not yet deleted is not returned.
QWidget* top_level(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            return w;
    }
    return nullptr;
}

CloudDeviceDialog* picker() { return qobject_cast<CloudDeviceDialog*>(top_level("cloudDiskDeviceDialog")); }

// The widget was deleted (deletions posted outside an event loop run now).
bool gone(const QPointer<QWidget>& widget)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // QPointer turns null when its object is destroyed, so a dialog that is merely hidden does not
    // count as gone.
    return widget.isNull();
}

// A request body: compact JSON equal to `expected`.
void expect_body(const QJsonObject& request, const QJsonObject& expected)
{
    // Two comparisons: the parsed objects show which field differs, and the raw bytes prove that
    // no whitespace was sent. The byte check works because QJsonObject writes its keys in sorted
    // order.
    const QByteArray body = test::StandIn::body(request);
    EXPECT_EQ(QJsonDocument::fromJson(body).object(), expected) << body.toStdString();
    EXPECT_EQ(body, QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

QJsonObject push_body(qint64 file_id, const QJsonArray& targets)
{
    return QJsonObject{{"file_id", file_id}, {"device_id", targets}};
}

// What an application message showed, and the button clicked on it.
struct Answered {
    // Plain copies, since the dialog may already be deleted when the test reads them.
    QString title, text;
    bool cancel_shown = false;
    bool confirm_shown = false;
};

// Answers the application messages that come up by clicking `button` of
// each, from a timer (the messages run their own loops).
class MessageAnswerer {
public:
    // Takes the object name of the button to click: the default confirms, while "appMessageClose"
    // declines. The object must live until the message has been answered.
    explicit MessageAnswerer(QString button = QStringLiteral("appMessageSubmit")) : button_(std::move(button))
    {
        // Capturing `this` works because the timer is a member and stops firing when the answerer
        // is destroyed.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<components::FormDialog*>(top_level("appMessageDialog"));
            // The timer can fire again while an answered dialog is still visible, so each dialog
            // is handled once.
            if (!dialog || seen_.contains(dialog))
                return;
            seen_ << dialog;
            Answered a;
            a.title = dialog->title_label()->text();
            a.text = dialog->panel()->findChild<QLabel*>("appMessageText")->text();
            auto* cancel = dialog->panel()->findChild<QAbstractButton*>("appMessageCancel");
            // isHidden() tells whether the button itself was hidden, whatever the state of its
            // window. A missing button counts as not shown.
            a.cancel_shown = cancel && !cancel->isHidden();
            auto* submit = dialog->panel()->findChild<QAbstractButton*>("appMessageSubmit");
            a.confirm_shown = submit && !submit->isHidden() && submit->text() == "确定";
            // Stored before the click, so the answer is there by the time the confirmed action
            // starts.
            answers.push_back(a);
            if (auto* button = dialog->panel()->findChild<QAbstractButton*>(button_))
                button->click();
        });
        // A timer also fires inside the event loop that a modal message runs, where the test body
        // itself is blocked.
        timer_.start(10);
    }
    std::vector<Answered> answers;

private:
    QString button_;
    QTimer timer_;
    // The pointers turn null on deletion, so a new dialog at the address of an old one is still
    // answered.
    QList<QPointer<QWidget>> seen_;
};

class CloudPushTest : public ::testing::Test {
protected:
    // Tests that loop over cases also call this by hand. It replaces api_, so a page from the
    // previous case has to be destroyed beforehand.
    void SetUp() override
    {
        standin().reset();
        QJsonObject data = inventory();
        data.insert("tokens", QJsonObject{{"tok-1", "42"}});
        data.insert("cloud_max_storage", qint64(10) << 30);
        data.insert("cloud_used_storage", 0);
        // The install stream stays open after connecting, so the page has a live reply throughout
        // the test. replies_settled() leaves it out for that reason.
        data.insert("install_stream", QJsonObject{{"end", "stall"}, {"heartbeat", 5}});
        // held.doc has type "doc" but is listed under "apk", which lets a test tell whether the
        // list or the file's type decides what a double click does.
        data.insert("cloud_files",
                    QJsonObject{{"apk", QJsonArray{file(1, "a.apk", "apk"), file(2, "b.apk", "apk"),
                                                   file(3, "c.apk", "apk"), file(4, "held.doc", "doc")}},
                                {"img", QJsonArray{file(11, "p.png", "png")}},
                                {"doc", QJsonArray{file(21, "d.pdf", "pdf")}}});
        standin().set_data(data);
        api_ = std::make_unique<transport::RealApiClient>(QUrl(standin().https_origin()), nullptr);
    }
    void TearDown() override
    {
        // A picker left open would still be a visible top-level window and could be found by the
        // next test's picker().
        if (QWidget* open = picker())
            open->close();
        // The page uses the client through a raw pointer and so is destroyed first.
        page_.reset();
        api_.reset();
    }
    // A shown, write-ready page in list view, on `category` (0 all, 1 apk).
    CloudDiskPage* ready_page(int category = 1, std::int64_t target = 0)
    {
        // A target other than 0 makes the page one lent for that phone id, which asks for
        // confirmation without showing a picker.
        page_ = std::make_unique<CloudDiskPage>(api_.get(), kSession, nullptr, target);
        page_->resize(1400, 900);
        page_->show();
        // EXPECT is used because gtest's ASSERT macros can be used only in functions returning
        // void. A failed wait is reported and the helper goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        EXPECT_TRUE(wait_until([&] { return page_->is_write_ready() && standin().count("/api/cloud/get") >= 3; }));
        page_->findChild<QAbstractButton*>("cloudDiskListView")->click();
        // Category 0 needs no call, as the page is left on the one it opens with.
        if (category != 0)
            page_->select_category(category);
        // Also waits for outstanding replies, since a late list could rebuild the cards while a
        // test is clicking them.
        EXPECT_TRUE(wait_until([&] { return !cards().isEmpty() && replies_settled(); }));
        return page_.get();
    }
    bool replies_settled() const
    {
        // Finished replies remain children until their deferred deletion has run, so that is done
        // before looking.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QNetworkReply* reply : api_->network()->findChildren<QNetworkReply*>()) {
            if (!reply->url().path().endsWith(QLatin1String("/stream")))
                return false;
        }
        return true;
    }
    QList<CloudFileCard*> cards() const
    {
        QList<CloudFileCard*> out;
        // Cards hidden by a filter or a category are still children of the page, so visibility
        // relative to the page decides.
        for (CloudFileCard* card : page_->findChildren<CloudFileCard*>())
            if (card->isVisibleTo(page_.get()))
                out << card;
        return out;
    }
    // The card of a file of the fixture, by name.
    CloudFileCard* card(const QString& name) const
    {
        static const QHash<QString, int> ids{{"a.apk", 1}, {"b.apk", 2},  {"c.apk", 3},
                                             {"held.doc", 4}, {"p.png", 11}, {"d.pdf", 21}};
        // Matches on the card's fileId property. A name missing from the table gives 0, an id no
        // fixture file has, and so a null result.
        for (CloudFileCard* c : cards()) {
            if (c->property("fileId").toLongLong() == ids.value(name))
                return c;
        }
        return nullptr;
    }
    // The card once shown (a rebuild shows the new cards a turn later).
    CloudFileCard* shown_card(const QString& name) const
    {
        EXPECT_TRUE(wait_until([&] { return card(name) != nullptr; })) << name.toStdString();
        return card(name);
    }
    void push_from_card(const QString& name)
    {
        // Looks the card up again for each push, because a rebuild replaces the card objects.
        CloudFileCard* c = shown_card(name);
        ASSERT_TRUE(c);
        c->findChild<QAbstractButton*>("cloudDiskCardPushButton")->click();
    }
    void select(const QStringList& names)
    {
        for (const QString& name : names) {
            CloudFileCard* c = shown_card(name);
            ASSERT_TRUE(c);
            // Plain clicks add to the selection, so three names leave three files selected. The
            // point near the left edge, at half height, is on the card itself.
            QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, QPoint(30, c->height() / 2));
        }
    }
    QAbstractButton* dock_button(const char* name) const { return page_->findChild<QAbstractButton*>(name); }
    // The open picker once its devices and groups are shown.
    CloudDeviceDialog* loaded_picker()
    {
        // The status begins this way once the devices are in, while the groups may still be on
        // their way.
        EXPECT_TRUE(wait_until([] {
            return picker() && picker()->panel()->findChild<QLabel*>("cloudDiskDeviceStatus")->text().startsWith("已加载");
        }));
        CloudDeviceDialog* dialog = picker();
        // Waits for the chip of the last group in inventory(). A test whose groups fail to load
        // cannot use this helper.
        EXPECT_TRUE(wait_until([&] { return dialog->panel()->findChild<QWidget*>("cloudDiskDeviceGroup_8") != nullptr; }));
        return dialog;
    }
    static QString label(components::FormDialog* in, const char* name)
    {
        return in->panel()->findChild<QLabel*>(name)->text();
    }
    static void tick(CloudDeviceDialog* dialog, int row)
    {
        CloudTargetTable* table = dialog->table();
        // Clicks the name cell in column 1 with a real mouse event. It goes to the viewport, which
        // is what receives the mouse in a Qt item view and whose coordinates visualRect() uses.
        const QRect cell = table->visualRect(table->model()->index(row, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    static QStringList names_shown(CloudDeviceDialog* dialog)
    {
        QStringList out;
        for (int row = 0; row < dialog->table()->rowCount(); ++row)
            out << dialog->table()->item(row, 1)->text();
        return out;
    }
    static QList<QJsonObject> task_bodies()
    {
        // Returns the recorded requests whole, and expect_body() takes the body out of each.
        QList<QJsonObject> out;
        for (const QJsonValue& r : standin().requests(kTasks, "POST"))
            out << r.toObject();
        return out;
    }
    QString toast() const { return page_->findChild<QLabel*>("cloudDiskToast")->text(); }
    QString toast_kind() const { return page_->findChild<QLabel*>("cloudDiskToast")->property("kind").toString(); }

    // Declared before page_, so the page also goes first in plain member destruction.
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<CloudDiskPage> page_;
};

}  // namespace

// --- the picker -------------------------------------------------------------------------------------

TEST_F(CloudPushTest, TheWordFollowsTheCategoryNotTheFiles)
{
    // Both cases push the same two apk files. Category 1 gives the wording for installing, and
    // category 0, which shows all files, gives the wording for pushing.
    const struct {
        int category;
        const char* title;
        const char* question;
    } cases[] = {
        {1, "安装到设备", "确定将 2 个文件安装到 1 台设备吗？"},
        {0, "推送到设备", "确定将 2 个文件推送到 1 台设备吗？"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        standin().reset();
        // gtest has already run this once. Running it again after the reset gives each case its
        // own data, client and request counts.
        SetUp();
        ready_page(c.category);
        select({"a.apk", "b.apk"});
        ASSERT_TRUE(dock_button("cloudDiskBatchPushButton")->isEnabled());
        dock_button("cloudDiskBatchPushButton")->click();
        CloudDeviceDialog* dialog = loaded_picker();
        EXPECT_EQ(dialog->title_label()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(label(dialog, "cloudDiskDeviceFiles"), "2 个文件 · a.apk、b.apk");
        tick(dialog, 0);
        // Made before the submit click so that its timer is running when the question comes up.
        MessageAnswerer answerer(QStringLiteral("appMessageClose"));
        dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit")->click();
        ASSERT_TRUE(wait_until([&] { return !answerer.answers.empty(); }));
        EXPECT_EQ(answerer.answers[0].title, "确认操作");
        EXPECT_EQ(answerer.answers[0].text, QString::fromUtf8(c.question));
        EXPECT_FALSE(answerer.answers[0].cancel_shown);
        // Declined by its close button: nothing goes out.
        spin_for(300);
        EXPECT_EQ(standin().count(kTasks, "POST"), 0);
        EXPECT_FALSE(page_->write_busy());
        // The next round's SetUp replaces the client, so the page that points to it goes now.
        page_.reset();
    }
}

TEST_F(CloudPushTest, ThePickerListsTheDevicesWithTheirStateAndUsableTargets)
{
    ready_page();
    push_from_card("a.apk");
    ASSERT_TRUE(wait_until([] { return picker() != nullptr; }));
    CloudDeviceDialog* dialog = picker();
    // The picker opens before its devices have arrived, so the submit button is checked in that
    // state first.
    EXPECT_EQ(dialog->design_width(), 720);
    auto* submit = dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit");
    EXPECT_FALSE(submit->isEnabled());
    dialog = loaded_picker();
    EXPECT_EQ(label(dialog, "cloudDiskDeviceStatus"), "已加载 5 台设备，包含 2 个分组");
    EXPECT_EQ(label(dialog, "cloudDiskDeviceFiles"), "1 个文件 · a.apk");

    CloudTargetTable* table = dialog->table();
    EXPECT_EQ(table->objectName(), "cloudDiskDeviceTable_all");
    QStringList headers;
    // Starts at column 1, since column 0 holds the ticks.
    for (int c = 1; c < table->columnCount(); ++c)
        headers << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"设备名称", "编号", "套餐名称", "配置", "状态"}));
    EXPECT_EQ(names_shown(dialog), (QStringList{"甲", "乙", "丙", "丁", "戊"})) << "service order";
    // Put together from the device's android_version "12" and the memory 8 and storage 128 in the
    // device_json of its package.
    EXPECT_EQ(table->item(0, 4)->text(), "安卓12 8+128G");
    EXPECT_EQ(table->item(0, 5)->text(), "在线");
    EXPECT_EQ(table->item(0, 5)->foreground().color(), QColor("#111111"));
    EXPECT_EQ(table->item(1, 5)->text(), "离线");
    EXPECT_EQ(table->item(1, 5)->foreground().color(), QColor("#b8860b"));

    // No usable phone id ("abc", "0"): greyed and never ticked.
    for (int row : {2, 4}) {
        EXPECT_EQ(table->item(row, 0)->flags(), Qt::NoItemFlags);
        EXPECT_EQ(table->item(row, 0)->toolTip(), "接口未返回有效 phone_id，无法确定推送目标");
        // A click on an unusable row has to leave it unticked, so the flags and tooltip are not
        // the only checks.
        tick(dialog, row);
        EXPECT_FALSE(table->row_checked(row));
    }
    EXPECT_FALSE(submit->isEnabled());

    // Two devices sharing phone id 5 make one target.
    tick(dialog, 0);
    tick(dialog, 3);
    EXPECT_TRUE(table->row_checked(0) && table->row_checked(3));
    EXPECT_EQ(label(dialog, "cloudDiskDeviceSelected"), "已选 1 台");
    // Rows 0 and 3 are two ticked devices with the same phone id. The count shows targets and not
    // rows, hence one.
    EXPECT_EQ(dialog->target_phone_ids(), (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(submit->isEnabled());

    // Select-all ticks the usable rows only; unticking empties all.
    auto* all = table->findChild<components::ListSelectAll*>("listTableSelectAll");
    all->click();
    // Ticks are kept as rent ids in text form. 13 and 15 are missing because their phone ids are
    // "abc" and "0".
    EXPECT_EQ(dialog->ticked(), (std::set<std::string>{"11", "12", "14"}));
    EXPECT_EQ(label(dialog, "cloudDiskDeviceSelected"), "已选 2 台");
    // Three ticked devices with phone ids 5, 9 and 5 give two targets, without the duplicate and
    // in ascending order.
    EXPECT_EQ(dialog->target_phone_ids(), (std::vector<std::int64_t>{5, 9}));
    all->click();
    EXPECT_TRUE(dialog->ticked().empty());
    EXPECT_FALSE(submit->isEnabled());

    // The greyed row shows greyed on screen: its number is lighter than a
    // usable row's.
    const QImage image = test::grab_image(table);
    // The darkest pixel of a cell stands for its text. visualRect() is relative to the viewport,
    // so it is moved by the viewport's position inside the grabbed table image.
    const auto darkest = [&](int row) {
        const QRect cell = table->visualRect(table->model()->index(row, 1)).translated(table->viewport()->pos());
        int best = 255;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                best = std::min(best, qGray(image.pixel(x, y)));
        return best;
    };
    EXPECT_LT(darkest(0), 120);
    // On the grey scale 0 is black, so the greyed row's darkest pixel has to be more than 40
    // levels lighter.
    EXPECT_GT(darkest(2), darkest(0) + 40);

    // An accept with no target warns and keeps the picker open.
    MessageAnswerer answerer;
    // Run from the event loop, because the warning runs a loop of its own and a direct call would
    // hold the test inside it.
    QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
    ASSERT_TRUE(wait_until([&] { return !answerer.answers.empty(); }));
    EXPECT_EQ(answerer.answers[0].title, "选择设备");
    EXPECT_EQ(answerer.answers[0].text, "请至少选择一台设备。");
    spin_for(100);
    // The same dialog object must still be open, not a new one.
    EXPECT_EQ(picker(), dialog);
}

TEST_F(CloudPushTest, GroupsListTheirMembersLatestExpiryFirstAndTicksSurviveSwitches)
{
    ready_page();
    push_from_card("a.apk");
    CloudDeviceDialog* dialog = loaded_picker();
    auto* all_chip = dialog->panel()->findChild<components::SelectionButton*>("cloudDiskDeviceGroup_all");
    auto* common = dialog->panel()->findChild<components::SelectionButton*>("cloudDiskDeviceGroup_7");
    auto* spare = dialog->panel()->findChild<components::SelectionButton*>("cloudDiskDeviceGroup_8");
    ASSERT_TRUE(all_chip && common && spare);
    EXPECT_EQ(all_chip->text(), "全部分组");
    EXPECT_EQ(common->text(), "常用");
    EXPECT_TRUE(all_chip->isChecked());
    // Chips in reply order, left to right (a loaded machine may show an
    // earlier layout pass first).
    EXPECT_TRUE(wait_until([&] { return all_chip->x() < common->x() && common->x() < spare->x(); }));
    EXPECT_LT(all_chip->x(), common->x());
    EXPECT_LT(common->x(), spare->x());

    tick(dialog, 0);  // 甲, in "全部分组"
    QTest::mouseClick(common, Qt::LeftButton);
    EXPECT_EQ(dialog->table()->objectName(), "cloudDiskDeviceTable_7");
    // The group is sorted by expiry, 2027, 2026, 2025, unlike the full list, which keeps the order
    // of the reply.
    EXPECT_EQ(names_shown(dialog), (QStringList{"乙", "甲", "丁"})) << "latest expiry first";
    EXPECT_TRUE(common->isChecked());
    EXPECT_FALSE(all_chip->isChecked());
    EXPECT_FALSE(spare->isChecked());
    // 甲 was row 0 in the full list and is row 1 here, so the tick follows the device and not the
    // row number.
    EXPECT_TRUE(dialog->table()->row_checked(1)) << "甲 stays ticked";
    EXPECT_EQ(label(dialog, "cloudDiskDeviceSelected"), "已选 1 台");

    // Select-all here ticks the group's rows only; they count everywhere.
    dialog->table()->findChild<QAbstractButton*>("listTableSelectAll")->click();
    // 甲 was ticked already, so select-all completes the group and does not flip single rows.
    EXPECT_EQ(dialog->ticked(), (std::set<std::string>{"11", "12", "14"}));
    QTest::mouseClick(spare, Qt::LeftButton);
    EXPECT_EQ(names_shown(dialog), (QStringList{"丙"}));
    // The group on screen holds no ticked row, yet the count still covers the ticks made
    // elsewhere.
    EXPECT_EQ(label(dialog, "cloudDiskDeviceSelected"), "已选 2 台");
    QTest::mouseClick(all_chip, Qt::LeftButton);
    EXPECT_EQ(names_shown(dialog), (QStringList{"甲", "乙", "丙", "丁", "戊"}));
    std::vector<bool> ticks;
    for (int row = 0; row < 5; ++row)
        ticks.push_back(dialog->table()->row_checked(row));
    // Back in the full list, 丙 and 戊 are the two rows without a usable phone id.
    EXPECT_EQ(ticks, (std::vector<bool>{true, true, false, true, false}));

    // Confirmed: one request per file naming both targets, ascending.
    MessageAnswerer answerer;
    dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit")->click();
    ASSERT_TRUE(wait_until([&] { return standin().count(kTasks, "POST") == 1; }));
    // The answer is stored before the confirming click and the request leaves after it, so the
    // entry exists once the request has been counted.
    EXPECT_EQ(answerer.answers[0].text, "确定将 1 个文件安装到 2 台设备吗？");
    expect_body(task_bodies()[0], push_body(1, {5, 9}));
}

TEST_F(CloudPushTest, AGroupRowWrapsWhenItRunsOutOfWidth)
{
    // Needs neither page nor server: the layout is measured directly on a plain widget that owns
    // it and the chips.
    QWidget host;
    auto* layout = new GroupFilterLayout(&host);
    for (int i = 0; i < 6; ++i) {
        auto* chip = new components::SelectionButton(QStringLiteral("分组名称%1").arg(i), 0, &host);
        layout->addWidget(chip);
    }
    const int one_row = layout->itemAt(0)->sizeHint().height();
    EXPECT_EQ(layout->heightForWidth(10000), one_row);
    // Room for two chips, the 8-pixel gap between them and 4 pixels to spare, which is too little
    // for a third.
    const int narrow = layout->itemAt(0)->sizeHint().width() * 2 + 8 + 4;
    // Six chips at two a row make three rows with two gaps of 8 pixels between them.
    EXPECT_EQ(layout->heightForWidth(narrow), one_row * 3 + 8 * 2) << "two chips a row";
    host.resize(narrow, 400);
    layout->setGeometry(QRect(0, 0, narrow, 400));
    // Item 2 is the third chip, so it opens the second row at the left edge, one row height and
    // one gap down.
    EXPECT_EQ(layout->itemAt(2)->geometry().topLeft(), QPoint(0, one_row + 8));
    // The minimum width is 0, so a row of many chips does not force its parent to be wide.
    EXPECT_EQ(layout->minimumSize(), QSize(0, one_row));
}

TEST_F(CloudPushTest, LoadFailuresShowInRedWithRetryAndAFreshRequest)
{
    ready_page();
    standin().script("GET", kAllPhone, QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "设备服务不可用"}}}});
    // Inventory that the client still holds could fill the picker without a request, so it is
    // dropped once the failing reply is in place.
    api_->invalidate_inventory(kSession);
    push_from_card("a.apk");
    ASSERT_TRUE(wait_until([] {
        return picker() && picker()->panel()->findChild<QLabel*>("cloudDiskDeviceStatus")->text() == "设备服务不可用";
    }));
    CloudDeviceDialog* dialog = picker();
    auto* status = dialog->panel()->findChild<QLabel*>("cloudDiskDeviceStatus");
    auto* retry = dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceRetry");
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), "重试");
    const QImage image = test::grab_image(status);
    // Smoothed text has few pixels of the exact colour, so those within a tolerance of 40 are
    // counted.
    EXPECT_GT(test::count_near(image, QColor("#b2463e"), 40), 10) << "the error shows red";

    standin().unscript("GET", kAllPhone);
    // The count is taken just before the click, so the check below sees the requests of the retry
    // alone.
    const int asked = standin().count(kAllPhone);
    retry->click();
    dialog = loaded_picker();
    EXPECT_EQ(standin().count(kAllPhone), asked + 1);
    EXPECT_FALSE(retry->isVisible());
    tick(dialog, 0);
    EXPECT_EQ(dialog->ticked().size(), 1u);
    // A successful load has hidden the button. It is shown by hand to ask for another reload while
    // a row is ticked.
    retry->setVisible(true);
    retry->click();
    // Checked right after the click, without waiting: the ticks go when the reload starts and not
    // when its reply comes.
    EXPECT_TRUE(dialog->ticked().empty()) << "a reload forgets the ticks";
    // Lets the second reload finish before the fixture is torn down.
    loaded_picker();
}

TEST_F(CloudPushTest, AGroupFailureKeepsTheDevicesUsable)
{
    ready_page();
    // The devices come; the inventory goes stale before the groups are
    // read, and the fresh read fails.
    QJsonObject data = inventory();
    // Holding the package reply stops the first read midway, which leaves time to change what the
    // next read will get.
    standin().script("GET", "/api/package/vip",
                     QJsonObject{{"hold", "vips"}, {"json", QJsonObject{{"code", 200}, {"data", data["vips"]}}}});
    api_->invalidate_inventory(kSession);
    push_from_card("a.apk");
    ASSERT_TRUE(wait_until([] { return standin().count("/api/package/vip") >= 1; }));
    // Set while the first read is held at the package list, so the failure meets the later read
    // for the groups and the five devices still arrive.
    standin().script("GET", kAllPhone, QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "x"}}}});
    api_->invalidate_inventory(kSession);
    standin().release("vips");
    ASSERT_TRUE(wait_until([] {
        return picker() && picker()->panel()->findChild<QLabel*>("cloudDiskDeviceStatus")->text().contains("分组读取失败");
    }));
    CloudDeviceDialog* dialog = picker();
    // The first line leaves out the number of groups, and the second gives the service's message
    // after the prefix.
    EXPECT_EQ(label(dialog, "cloudDiskDeviceStatus"), "已加载 5 台设备\n分组读取失败：x");
    EXPECT_TRUE(dialog->panel()->findChild<QWidget*>("cloudDiskDeviceRetry")->isVisible());
    tick(dialog, 0);
    EXPECT_TRUE(dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit")->isEnabled());
}

TEST_F(CloudPushTest, ThePickerGoesWhenThePageIsHandedBackAndALateReplyIsDropped)
{
    ready_page();
    // The device reply is held so that the picker is still loading when the page is handed back.
    standin().script("GET", kAllPhone, QJsonObject{{"hold", "devices"}, {"json", QJsonObject{{"code", 500}}}});
    api_->invalidate_inventory(kSession);
    push_from_card("a.apk");
    ASSERT_TRUE(wait_until([] { return picker() != nullptr && standin().count(kAllPhone) >= 1; }));
    QPointer<QWidget> dialog = picker();
    page_->set_host(0, false);
    // Waits for the deletion itself, so the released reply comes in when the dialog no longer
    // exists.
    EXPECT_TRUE(wait_until([&] { return gone(dialog); })) << "rejected and gone";
    standin().release("devices");
    // Time for the late reply to be handled, as the checks below expect no effect.
    spin_for(300);
    EXPECT_EQ(standin().count(kTasks, "POST"), 0);
    EXPECT_FALSE(page_->write_busy());
}

// --- entry points -------------------------------------------------------------------------------------

TEST_F(CloudPushTest, DoubleClicksPushOnlyFilesThatAreNeitherPicturesNorDocuments)
{
    // Category 0 shows the files of all three lists, so each kind can be double-clicked on one
    // page.
    CloudDiskPage* page = ready_page(0);
    // A document's double click downloads it: its save dialog gets no path.
    int save_asked = 0;
    page->set_save_file_chooser([&save_asked](QWidget*, const QString&, const QString&) {
        ++save_asked;
        return QString();
    });
    const struct {
        const char* name;
        bool picker;
    } cases[] = {{"held.doc", true}, {"a.apk", true}, {"p.png", false}, {"d.pdf", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudFileCard* target = shown_card(QString::fromUtf8(c.name));
        ASSERT_TRUE(target);
        QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(30, target->height() / 2));
        if (c.picker) {
            ASSERT_TRUE(wait_until([] { return picker() != nullptr; }));
            EXPECT_EQ(label(picker(), "cloudDiskDeviceFiles"), QStringLiteral("1 个文件 · %1").arg(c.name));
            QPointer<QWidget> open = picker();
            picker()->panel()->findChild<QAbstractButton*>("cloudDiskDeviceCancel")->click();
            // The old picker must be deleted before the next case, or it could be taken for the
            // one that case expects.
            ASSERT_TRUE(wait_until([&] { return gone(open); }));
        } else {
            // There is no event to wait for when nothing should open, so a fixed time has to pass.
            spin_for(200);
            EXPECT_EQ(picker(), nullptr);
        }
    }
    // The count of one belongs to d.pdf: the picture's double click does not ask where to save.
    EXPECT_EQ(save_asked, 1);
}

TEST_F(CloudPushTest, TheDockPushesTheSelectedFilesShownInDisplayOrder)
{
    ready_page();
    // Picked in an order other than the display order, so the list in the picker shows which of
    // the two is used.
    select({"c.apk", "a.apk", "b.apk"});
    ASSERT_EQ(page_->selection().size(), 3u);
    // The keyword hides a.apk and c.apk: they stay selected but are not sent.
    auto* search = page_->findChild<QLineEdit*>();
    search->setText("b.apk");
    // Filtering hides cards without deselecting them, so three stay selected while one is shown.
    ASSERT_EQ(page_->selection().size(), 3u);
    dock_button("cloudDiskBatchPushButton")->click();
    ASSERT_TRUE(wait_until([] { return picker() != nullptr; }));
    EXPECT_EQ(label(picker(), "cloudDiskDeviceFiles"), "1 个文件 · b.apk");
    QPointer<QWidget> open = picker();
    picker()->reject();
    ASSERT_TRUE(wait_until([&] { return gone(open); }));
    // Clearing the keyword brings the hidden files back, still selected, and the same button now
    // takes all three.
    search->clear();
    dock_button("cloudDiskBatchPushButton")->click();
    ASSERT_TRUE(wait_until([] { return picker() != nullptr; }));
    // Newest first, whatever order they were picked in.
    EXPECT_EQ(label(picker(), "cloudDiskDeviceFiles"), "3 个文件 · a.apk、b.apk、c.apk");
}

TEST_F(CloudPushTest, APageLentForOneDeviceAsksOnceAndSendsToItAlone)
{
    // Phone id 77 is not in inventory(), so a request naming it can come only from the page's own
    // target.
    ready_page(0, 77);
    {
        // Kept in its own block so that its timer is gone before the confirming answerer starts.
        // Two at once would compete for the same message.
        MessageAnswerer answerer(QStringLiteral("appMessageClose"));
        push_from_card("a.apk");
        ASSERT_TRUE(wait_until([&] { return !answerer.answers.empty(); }));
        EXPECT_EQ(picker(), nullptr);
        EXPECT_EQ(answerer.answers[0].title, "确认操作");
        EXPECT_EQ(answerer.answers[0].text, "确定将 1 个文件推送到当前云手机吗？");
        EXPECT_TRUE(answerer.answers[0].confirm_shown);
        EXPECT_FALSE(answerer.answers[0].cancel_shown);
        spin_for(300);
        EXPECT_EQ(standin().count(kTasks, "POST"), 0) << "closed: nothing sent";
    }
    standin().script("POST", kTasks, tasks_reply(QJsonArray{task_json(1, 1, 77)}));
    MessageAnswerer answerer;
    push_from_card("a.apk");
    // The page is also not busy before the run has begun, so the toast is what shows that it has
    // ended.
    ASSERT_TRUE(wait_until([&] { return !toast().isEmpty() && !page_->write_busy(); }));
    ASSERT_EQ(task_bodies().size(), 1);
    expect_body(task_bodies()[0], push_body(1, {77}));
    EXPECT_EQ(toast(), "已提交 1/1 个文件，进度和结果请查看传输任务");
    ASSERT_EQ(page_->install_tasks().size(), 1u);
    EXPECT_EQ(page_->install_tasks()[0].phone_id, 77);
}

// --- the run ------------------------------------------------------------------------------------------

TEST_F(CloudPushTest, FilesGoOneAtATimeAndTheSummaryCountsThem)
{
    // The scripted replies are used in turn, one per file. The summary counts accepted files out
    // of three and adds a line for each refusal, and with none accepted it leaves out the pointer
    // to the transfer list. A refusal without msg gets the general text, and a task lacking a
    // valid state counts as a refusal.
    const struct {
        const char* name;
        QJsonArray replies;
        const char* summary;
        bool error;
    } cases[] = {
        {"all accepted",
         {tasks_reply({task_json(1, 1, 5)}, 0.3), tasks_reply({task_json(2, 2, 5)}, 0.3),
          tasks_reply({task_json(3, 3, 5)}, 0.3)},
         "已提交 3/3 个文件，进度和结果请查看传输任务",
         false},
        {"second refused",
         {tasks_reply({task_json(1, 1, 5)}, 0.3), refusal("设备离线"), tasks_reply({task_json(3, 3, 5)}, 0.3)},
         "已提交 2/3 个文件，进度和结果请查看传输任务\nb.apk：设备离线",
         true},
        {"all refused, without and with bad tasks",
         {refusal(""), tasks_reply({QJsonObject{{"id", "nope"}}}), refusal("设备离线")},
         "已提交 0/3 个文件\na.apk：创建安装任务失败\nb.apk：安装任务包含无效状态或进度\nc.apk：设备离线",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ready_page();
        standin().script("POST", kTasks, c.replies);
        select({"a.apk", "b.apk", "c.apk"});
        dock_button("cloudDiskBatchPushButton")->click();
        CloudDeviceDialog* dialog = loaded_picker();
        // Rows 0 and 1 stand for phone ids 5 and 9. The accepted replies list a task for 5 alone,
        // and the file still counts as submitted.
        tick(dialog, 0);
        tick(dialog, 1);
        MessageAnswerer answerer;
        dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit")->click();
        // The run starts after the confirmation has been answered from the timer, so the busy
        // state has to be waited for.
        ASSERT_TRUE(wait_until([&] { return page_->write_busy(); }));
        // Busy: the dock's actions wait.
        EXPECT_FALSE(dock_button("cloudDiskBatchPushButton")->isEnabled());
        EXPECT_FALSE(dock_button("cloudDiskBatchDeleteButton")->isEnabled());
        ASSERT_TRUE(wait_until([&] { return !page_->write_busy(); }, 30000));
        EXPECT_EQ(page_->findChild<QLabel*>("cloudDiskStatus")->text(), QString::fromUtf8(c.summary));
        EXPECT_EQ(toast(), QString::fromUtf8(c.summary));
        // A single refusal is enough to make the whole summary an error.
        EXPECT_EQ(toast_kind(), c.error ? "error" : "success");

        const QList<QJsonObject> bodies = task_bodies();
        ASSERT_EQ(bodies.size(), 3);
        // The requests follow the display order, so file ids 1, 2 and 3 go out in turn, a refusal
        // in the middle not stopping the rest.
        for (int i = 0; i < 3; ++i)
            expect_body(bodies[i], push_body(i + 1, {5, 9}));
        // The server keeps the highest number of requests it had open at once for each path. A
        // value of 1 means each file waited for the answer to the one before.
        const QJsonObject open_max = QJsonDocument::fromJson(standin().control("GET", "/__control/open_max")).object();
        EXPECT_EQ(open_max.value(kTasks).toInt(), 1) << "never two requests at once";

        // Accepted files left the selection; refused ones stay.
        if (!c.error) {
            EXPECT_TRUE(page_->selection().empty());
        }
        if (std::string(c.name) == "second refused") {
            // Id 2 is b.apk, the one refused, so the same button can send it again.
            EXPECT_EQ(page_->selection(), (std::set<std::int64_t>{2}));
        }
        if (!page_->selection().empty()) {
            EXPECT_TRUE(dock_button("cloudDiskBatchPushButton")->isEnabled());
        }
        // Destroyed before the next SetUp replaces its client. The reset after it clears the
        // requests, so the next case again finds exactly three.
        page_.reset();
        standin().reset();
    }
}

TEST_F(CloudPushTest, AConfirmedPushDuringARunSaysWhyItIsNotSent)
{
    ready_page();
    // The first reply is held to keep the run going. The second is there so that a push sent by
    // mistake would be answered and counted.
    standin().script("POST", kTasks,
                     QJsonArray{QJsonObject{{"hold", "first"}, {"json", QJsonObject{{"code", 200}, {"data", QJsonArray{}}}}},
                                tasks_reply({})});
    MessageAnswerer answerer;
    push_from_card("a.apk");
    CloudDeviceDialog* dialog = loaded_picker();
    tick(dialog, 0);
    dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit")->click();
    ASSERT_TRUE(wait_until([] { return standin().count(kTasks, "POST") == 1; }));
    ASSERT_TRUE(page_->write_busy());

    push_from_card("b.apk");
    dialog = loaded_picker();
    tick(dialog, 0);
    dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit")->click();
    // Two answers mean that the second push was asked about and confirmed, and was turned down
    // after that.
    ASSERT_TRUE(wait_until([&] { return answerer.answers.size() == 2 && toast().startsWith("正在处理"); }));
    EXPECT_EQ(toast(), "正在处理其他操作，请稍后再试");
    EXPECT_EQ(toast_kind(), "error");
    standin().release("first");
    ASSERT_TRUE(wait_until([&] { return !page_->write_busy(); }));
    spin_for(200);
    // Counted after the first run has ended, which also rules out that the second push was queued
    // for later.
    EXPECT_EQ(standin().count(kTasks, "POST"), 1) << "the second push was not sent";
}

TEST_F(CloudPushTest, APushWhileNotWriteReadyIsRefusedWithANote)
{
    // With a maximum storage of 0 the page does not become write-ready. The file lists from SetUp
    // stay in place.
    standin().set_data(QJsonObject{{"cloud_max_storage", 0}});
    // Built by hand because ready_page() waits for the write-ready state, which is not reached
    // here.
    page_ = std::make_unique<CloudDiskPage>(api_.get(), kSession, nullptr, 77);
    page_->resize(1400, 900);
    page_->show();
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/cloud/get") >= 3 && replies_settled(); }));
    page_->select_category(1);
    ASSERT_TRUE(wait_until([&] { return card("a.apk") != nullptr && replies_settled(); }));
    // Confirms the precondition, so the note checked below is not the result of some other
    // refusal.
    ASSERT_FALSE(page_->is_write_ready());
    MessageAnswerer answerer;
    CloudFileCard* target = shown_card("a.apk");
    ASSERT_TRUE(target);
    // A double click on an apk takes the push route without going through the card's button.
    QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(30, target->height() / 2));
    ASSERT_TRUE(wait_until([&] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), "云盘写入操作尚未就绪");
    EXPECT_EQ(toast_kind(), "error");
    EXPECT_EQ(standin().count(kTasks, "POST"), 0);
}

// --- hand-off to the transfer list -----------------------------------------------------------------------

TEST_F(CloudPushTest, StreamNewsThatBeatTheReplyIsListedInsteadOfTheReturnedTask)
{
    // One stream message: a JSON object on a single line, here reporting task 1 as already
    // downloading.
    const QString news = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", "task"}, {"task", task_json(1, 1, 5, "downloading")}}).toJson(QJsonDocument::Compact));
    // Set before the page is built, since the page opens the stream. An empty snapshot goes out
    // first, and the news line waits at its own gate.
    standin().set_data(QJsonObject{
        {"install_stream",
         QJsonObject{{"end", "stall"},
                     {"heartbeat", 5},
                     {"writes", QJsonArray{QJsonObject{{"text", "{\"type\":\"snapshot\",\"tasks\":[]}\n"}},
                                           QJsonObject{{"text", news + "\n"}, {"hold", "news"}}}}}}});
    ready_page();
    // The stream has to be connected before the push, so that the news is read while the reply is
    // still held.
    ASSERT_TRUE(wait_until([&] { return page_->install_watch_open(); }));
    // The reply is held too and lists both tasks as queued, which is older than the news about
    // task 1.
    standin().script("POST", kTasks,
                     QJsonObject{{"hold", "reply"},
                                 {"json", QJsonObject{{"code", 200},
                                                      {"data", QJsonArray{task_json(1, 1, 5), task_json(2, 1, 9)}}}}});
    MessageAnswerer answerer;
    push_from_card("a.apk");
    CloudDeviceDialog* dialog = loaded_picker();
    tick(dialog, 0);
    tick(dialog, 1);
    dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit")->click();
    ASSERT_TRUE(wait_until([] { return standin().count(kTasks, "POST") == 1; }));
    standin().release("news");
    // The news concerns a task the page does not know yet, so it is set aside in the buffer until
    // the reply names it.
    ASSERT_TRUE(wait_until([&] { return page_->install_buffer().size() == 1; }));
    EXPECT_TRUE(page_->install_tasks().empty()) << "the stream never adds a task";
    standin().release("reply");
    ASSERT_TRUE(wait_until([&] { return !page_->write_busy(); }));
    ASSERT_EQ(page_->install_tasks().size(), 2u);
    // Task 1 takes the state from the buffer instead of the older "queued" in the reply. Task 2
    // had no news and keeps what the reply said.
    EXPECT_EQ(page_->install_tasks()[0].state, "downloading");
    EXPECT_EQ(page_->install_tasks()[1].state, "queued");
    // The kept news is used up and the id of the file being pushed is back to 0, so nothing
    // carries over to a later push.
    EXPECT_TRUE(page_->install_buffer().empty());
    EXPECT_EQ(page_->push_file_id(), 0);
    QStringList keys;
    for (const TransferRow& row : page_->transfer_rows())
        keys << row.key;
    // One transfer row for each of the two tasks, so the buffered one was not listed twice.
    EXPECT_EQ(keys.size(), 2);
}

TEST_F(CloudPushTest, LeavingThePageMidRunFinishesTheRunWithoutListingItsTasks)
{
    ready_page();
    // The first reply is held so that the page is left between the two files of the run.
    standin().script("POST", kTasks,
                     QJsonArray{QJsonObject{{"hold", "reply"},
                                            {"json", QJsonObject{{"code", 200}, {"data", QJsonArray{task_json(1, 1, 5)}}}}},
                                tasks_reply({task_json(2, 2, 5)})});
    select({"a.apk", "b.apk"});
    dock_button("cloudDiskBatchPushButton")->click();
    CloudDeviceDialog* dialog = loaded_picker();
    tick(dialog, 0);
    MessageAnswerer answerer;
    dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit")->click();
    ASSERT_TRUE(wait_until([] { return standin().count(kTasks, "POST") == 1; }));
    // Called while the first request is open. The page object lives on, so the run can continue.
    page_->reset_on_leave();
    standin().release("reply");
    ASSERT_TRUE(wait_until([&] { return !page_->write_busy(); }));
    // The second file is still sent after leaving, and the summary counts both.
    EXPECT_EQ(standin().count(kTasks, "POST"), 2);
    EXPECT_EQ(toast(), "已提交 2/2 个文件，进度和结果请查看传输任务");
    // Both replies named a task, but tasks from a run that was under way when the page was left
    // are not added to its list.
    EXPECT_TRUE(page_->install_tasks().empty());
}

TEST_F(CloudPushTest, APageDestroyedMidRunStopsTheRun)
{
    ready_page();
    // A second reply is ready, so a run that went on after the page's destruction would show up as
    // a second request.
    standin().script("POST", kTasks,
                     QJsonArray{QJsonObject{{"hold", "reply"}, {"json", QJsonObject{{"code", 200}, {"data", QJsonArray{}}}}},
                                tasks_reply({})});
    select({"a.apk", "b.apk"});
    dock_button("cloudDiskBatchPushButton")->click();
    CloudDeviceDialog* dialog = loaded_picker();
    tick(dialog, 0);
    MessageAnswerer answerer;
    dialog->panel()->findChild<QAbstractButton*>("cloudDiskDeviceSubmit")->click();
    ASSERT_TRUE(wait_until([] { return standin().count(kTasks, "POST") == 1; }));
    // Destroys the page while its request is open. The client stays alive until TearDown.
    page_.reset();
    standin().release("reply");
    // Leaves time for the released reply to arrive and for a second request to go out, if there
    // were one.
    spin_for(500);
    EXPECT_EQ(standin().count(kTasks, "POST"), 1);
}
