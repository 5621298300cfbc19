// The cloud disk page under Xvfb against the stand-in's real HTTP: its
// start-up requests and write readiness, the storage gauge, the widget tree,
// the three width classes, the toast, keys and the page style.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/wait.h"
#include "ui/clouddisk/cloud_disk_widgets.h"
#include "ui/clouddisk/storage_gauges.h"
#include "ui/components/button.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/style_sheet.h"
#include "ui/components/tests/kit_test_util.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollArea>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::close_to;
using orvane::test::grab_image;
using orvane::test::pixel;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};
// 64-bit from the start, because its multiples leave the int range: 10 * kGiB is 10737418240.
constexpr qint64 kGiB = qint64(1) << 30;

// The success shape of the service's JSON replies, with the payload under `data`. failure() builds
// the refused counterpart.
QJsonObject envelope(const QJsonValue& data)
{
    return QJsonObject{{"code", 200}, {"msg", "ok"}, {"data", data}};
}

// A configuration reply whose config_info is `info`.
QJsonObject config_reply(const QString& info)
{
    // config_info is a string that itself holds JSON text, not a nested array. That is why a case
    // can pass something unparsable such as "not json" while the outer reply stays valid.
    return QJsonObject{{"json", envelope(QJsonObject{{"config_info", info}})}};
}

// A refusal expressed in the body (code 500) with no `data`. The page is expected to show
// `message` unchanged in its load-error line.
QJsonObject failure(const QString& message)
{
    return QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", message}}}};
}

class CloudDiskPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        // These defaults make a page write-ready: 3 of 10 GiB used, which shows as "3.00 GB", "/
        // 10.00 GB" and a ring value of 300.
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {"cloud_max_storage", 10 * kGiB},
                                       {"cloud_used_storage", 3 * kGiB}});
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        // The page was given a raw pointer to the client, so it has to go first.
        page_.reset();
        api_.reset();
    }

    // Shows a page and returns without waiting for its replies, so the caller chooses what to wait
    // for. The fixture keeps ownership. The exposure check is an EXPECT because gtest's ASSERT
    // macros need a function returning void.
    CloudDiskPage* make_page(QSize size = QSize(1400, 900))
    {
        page_ = std::make_unique<CloudDiskPage>(api_.get(), kSession, nullptr, 0);
        page_->resize(size);
        page_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        return page_.get();
    }
    // Until every reply the client got has been handled.
    bool replies_done() const
    {
        // A reply released with deleteLater() stays a child of the network manager until its
        // deferred delete runs. Flushing those events here keeps finished replies from counting as
        // pending. With no request sent at all the answer is true at once, so call this only after
        // the page has been built.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return api_->network()->findChildren<QNetworkReply*>().isEmpty();
    }
    // For tests that need a settled, writable page. Readiness alone would be too early, since the
    // category listings may still be under way when it turns true. If readiness never comes, the
    // failure is recorded and the page is returned all the same.
    CloudDiskPage* ready_page(QSize size = QSize(1400, 900))
    {
        CloudDiskPage* page = make_page(size);
        EXPECT_TRUE(wait_until([&] { return replies_done() && page->is_write_ready(); }));
        return page;
    }
    // Looks below page_, so page_ must be set. The result is null when no descendant has both this
    // name and this type.
    template <typename T = QWidget>
    T* child(const char* name) const
    {
        return page_->findChild<T*>(QString::fromLatin1(name));
    }
    // The label must exist, as the pointer is used unchecked. This works for classes derived from
    // QLabel too.
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    QPushButton* upload() const { return child<QPushButton>("cloudDiskUploadButton"); }
    QLabel* load_error() const { return child<QLabel>("cloudDiskLoadError"); }

    // Declared ahead of page_, so that implicit destruction, which runs in reverse order, also
    // removes the page before its client.
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<CloudDiskPage> page_;
};

}  // namespace

// Holding the configuration reply separates the two halves of the start-up: the storage figures
// arrive and show, yet no listing goes out and writes stay off until the configuration is
// released.
TEST_F(CloudDiskPageTest, ConstructionAsksForBothWithTheBearerAndListsNothingWhileTheConfigurationIsHeld)
{
    const QString server = standin().http_origin() + "/";
    // Scripted before the page exists, because the constructor sends the request. The reply waits
    // under the name "config" until release("config") below.
    standin().script("GET", "/api/config/5",
                     QJsonObject{{"hold", "config"},
                                 {"json", envelope(QJsonObject{{"config_info",
                                                                QStringLiteral("[{\"cloud_storage_server\":\"%1\"}]")
                                                                    .arg(server)}})}});
    // Built by hand instead of through make_page(), which runs the event loop while waiting for
    // exposure. A storage reply could be handled there and replace the initial texts checked next.
    page_ = std::make_unique<CloudDiskPage>(api_.get(), kSession, nullptr, 0);
    CloudDiskPage* page = page_.get();
    EXPECT_EQ(text("cloudDiskStatus"), "正在读取云盘配置…");
    EXPECT_EQ(text("cloudDiskStorageText"), "读取中…");
    EXPECT_EQ(text("cloudDiskPicked"), "未选择文件");
    EXPECT_EQ(child<QAbstractButton>("cloudDiskSortButton")->text(), "按时间排序");
    page->resize(1400, 900);
    page->show();

    // The storage reply is not held, so its 3 GiB from SetUp() appear while the configuration is
    // still outstanding.
    ASSERT_TRUE(wait_until([&] { return text("cloudDiskStorageText") == "3.00 GB"; }));
    const QJsonArray configs = standin().requests("/api/config/5", "GET");
    ASSERT_EQ(configs.size(), 1);
    EXPECT_EQ(test::StandIn::header(configs[0].toObject(), "Authorization"), "Bearer tok-1");
    const QJsonArray infos = standin().requests("/api/app/clientUser/userInfo", "GET");
    ASSERT_EQ(infos.size(), 1);
    EXPECT_EQ(test::StandIn::header(infos[0].toObject(), "Authorization"), "Bearer tok-1");
    EXPECT_EQ(infos[0].toObject().value("query").toArray(), QJsonArray({QJsonArray{"id", "42"}}));
    // Listing depends on the configuration reply, so a request here would mean the page did not
    // wait for it.
    EXPECT_EQ(standin().count("/api/cloud/get"), 0);
    EXPECT_TRUE(page->storage_ready());
    EXPECT_FALSE(page->is_write_ready()) << "the storage half alone is not enough";

    standin().release("config");
    ASSERT_TRUE(wait_until([&] { return page->is_write_ready(); }));
    EXPECT_TRUE(upload()->isEnabled());
    EXPECT_TRUE(load_error()->isHidden());
}

// Readiness needs both replies; the load-error line names what failed,
// the configuration first.
TEST_F(CloudDiskPageTest, ReadinessFromBothStartUpReplies)
{
    const struct Case {
        const char* name;
        QJsonValue config;   // a scripted reply, or null for the stand-in's own
        QJsonValue storage;  // likewise
        qint64 quota;
        bool enabled;
        QString error_line;
    } cases[] = {
        {"server and quota", {}, {}, 10 * kGiB, true, QString()},
        {"configuration refused", failure("x"), {}, 10 * kGiB, false, "x"},
        {"no storage server", config_reply("[{\"other\":\"a\"}]"), {}, 10 * kGiB, false, "云盘配置缺少可用的存储地址"},
        {"config_info not JSON", config_reply("not json"), {}, 10 * kGiB, false, "云盘配置缺少可用的存储地址"},
        {"config_info of numbers", config_reply("[1,2]"), {}, 10 * kGiB, false, "云盘配置缺少可用的存储地址"},
        {"no quota", {}, {}, 0, false, "云盘存储空间不可用，写入操作已禁用"},
        {"storage refused", {}, failure("s"), 10 * kGiB, false, "s"},
        {"both refused", failure("c"), failure("s"), 10 * kGiB, false, "c\ns"},
        {"markup stays text", failure("<b>x</b>"), {}, 10 * kGiB, false, "<b>x</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's scripts and request counts. Without it the count of three
        // listings at the end of the loop would add up over the rows. The data has to be set again
        // afterwards, this time with the row's quota.
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {"cloud_max_storage", c.quota},
                                       {"cloud_used_storage", 0}});
        if (c.config.isObject())
            standin().script("GET", "/api/config/5", c.config.toObject());
        if (c.storage.isObject())
            standin().script("GET", "/api/app/clientUser/userInfo", c.storage.toObject());
        CloudDiskPage* page = make_page();
        // The requests went out with the page; once both replies are handled
        // the page has settled.
        ASSERT_TRUE(wait_until([&] { return replies_done(); }));
        // The button and the page's own answer are checked separately, as the button may also be
        // off for another reason, such as a write in progress.
        EXPECT_EQ(upload()->isEnabled(), c.enabled);
        EXPECT_EQ(page->is_write_ready(), c.enabled);
        EXPECT_EQ(load_error()->text(), c.error_line);
        // isVisible() is true only if the parents are shown as well, which make_page() has seen
        // to.
        EXPECT_EQ(load_error()->isVisible(), !c.error_line.isEmpty());
        // Under Qt's default AutoText the server's "<b>x</b>" would be taken for rich text and
        // shown as a bold x.
        EXPECT_EQ(load_error()->textFormat(), Qt::PlainText);
        if (c.enabled) {
            // Busy is a layer over readiness: setting it turns the button off, and clearing it
            // brings back the ready state without new requests.
            page->set_write_busy(true);
            EXPECT_FALSE(upload()->isEnabled()) << "busy disables even when ready";
            page->set_write_busy(false);
            EXPECT_TRUE(upload()->isEnabled());
        }
        // The configuration reply, usable or not, lists the three categories.
        EXPECT_EQ(standin().count("/api/cloud/get"), 3);
        // Without this, the next make_page() would build its page while this one is still alive,
        // since the assignment destroys the old page only after the new one is constructed. The
        // old page's requests could then mix with the new row's counts.
        page_.reset();
    }
}

// Readiness is decided by the start-up replies. Figures that arrive later update the display but
// cannot make up for a failed start.
TEST_F(CloudDiskPageTest, AFailedStartKeepsWritesOffForTheLifeOfThePage)
{
    standin().script("GET", "/api/app/clientUser/userInfo", failure("s"));
    CloudDiskPage* page = make_page();
    ASSERT_TRUE(wait_until([&] { return load_error()->text() == "s"; }));
    // A refused storage reply leaves the placeholder, an empty total and a ring at 0, so that no
    // invented figure is shown.
    EXPECT_EQ(text("cloudDiskStorageText"), "读取中…");
    EXPECT_EQ(text("cloudDiskStorageTotal"), "");
    EXPECT_EQ(page->findChild<StorageRing*>()->value(), 0);

    // A later good storage figure (as an upload's refresh would bring) shows
    // the figures but does not make the page ready.
    page->apply_storage_info({10 * kGiB, 3 * kGiB});
    EXPECT_EQ(text("cloudDiskStorageText"), "3.00 GB");
    EXPECT_FALSE(page->is_write_ready());
    EXPECT_FALSE(upload()->isEnabled());
}

// Begins with a ready page, so the upload button's changes at the end come from the quota alone.
TEST_F(CloudDiskPageTest, StorageFiguresClampToTheQuota)
{
    CloudDiskPage* page = ready_page();
    auto* ring = page->findChild<StorageRing*>();
    auto* split = child<StorageSplit>("cloudDiskStorageProgress");
    EXPECT_EQ(text("cloudDiskStorageText"), "3.00 GB");
    EXPECT_EQ(text("cloudDiskStorageTotal"), "/ 10.00 GB");
    // The ring counts in thousandths of the quota: 3 of 10 GiB gives 300, and a full quota gives
    // 1000.
    EXPECT_EQ(ring->value(), 300);
    EXPECT_EQ(text("cloudDiskStorageFree"), "剩余 7.00 GB\n单文件上限 2 GB");

    // Usage above the quota is cut to the quota: 12 of 10 GiB shows as 10.00 GB with 0.00 GB left.
    // storage_used() returns the cut value too, not the reported 12 GiB.
    page->apply_storage_info({10 * kGiB, 12 * kGiB});
    EXPECT_EQ(text("cloudDiskStorageText"), "10.00 GB");
    EXPECT_EQ(text("cloudDiskStorageTotal"), "/ 10.00 GB");
    EXPECT_EQ(ring->value(), 1000);
    EXPECT_EQ(split->value(), 1000);
    EXPECT_EQ(text("cloudDiskStorageFree"), "剩余 0.00 GB\n单文件上限 2 GB");
    EXPECT_EQ(page->storage_used(), 10 * kGiB);

    // The lower end of the same clamp: negative usage counts as 0.
    page->apply_storage_info({10 * kGiB, -5});
    EXPECT_EQ(text("cloudDiskStorageText"), "0.00 GB");
    EXPECT_EQ(ring->value(), 0);

    // A quota far beyond any disk still divides without overflow.
    page->apply_storage_info({qint64(8'000'000'000'000'000'000), qint64(4'000'000'000'000'000'000)});
    // 4e18 of 8e18 is one half. Multiplying the usage by 1000 in qint64 first would need 4e21, far
    // above the type's limit of about 9.2e18.
    EXPECT_EQ(ring->value(), 500);

    // A later quota of 0 turns writes off and keeps the texts.
    page->apply_storage_info({10 * kGiB, kGiB});
    EXPECT_TRUE(upload()->isEnabled());
    // A quota of 0 leaves nothing to divide by. The labels keep the last good figures, here 1 of
    // 10 GiB, while readiness is withdrawn.
    page->apply_storage_info({0, 0});
    EXPECT_FALSE(upload()->isEnabled());
    EXPECT_FALSE(page->is_write_ready());
    EXPECT_EQ(text("cloudDiskStorageText"), "1.00 GB");
    EXPECT_EQ(text("cloudDiskStorageTotal"), "/ 10.00 GB");
}

// Pins the object names, sizes and initial states that the other tests look widgets up by. It
// needs no replies, so it does not wait for them.
TEST_F(CloudDiskPageTest, WidgetTree)
{
    CloudDiskPage* page = make_page();
    EXPECT_EQ(page->objectName(), "cloudDiskPage");
    EXPECT_EQ(page->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(page->acceptDrops());
    // With Ignored, a surrounding layout disregards the page's size hint and may make it narrower
    // than its contents ask for, which is how the narrow width class can be reached.
    EXPECT_EQ(page->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);

    auto* grid = child<QPushButton>("cloudDiskGridView");
    auto* list = child<QPushButton>("cloudDiskListView");
    for (QPushButton* view : {grid, list}) {
        ASSERT_TRUE(view);
        EXPECT_EQ(view->size(), QSize(40, 37));
        EXPECT_EQ(view->iconSize(), QSize(21, 21));
        EXPECT_TRUE(view->isCheckable());
        ASSERT_TRUE(view->group());
        EXPECT_TRUE(view->group()->exclusive());
    }
    // One shared exclusive group is what unchecks the grid button when the list button is clicked
    // below.
    EXPECT_EQ(grid->group(), list->group());
    EXPECT_TRUE(grid->isChecked());
    EXPECT_FALSE(list->isChecked());
    QTest::mouseClick(list, Qt::LeftButton);
    EXPECT_TRUE(page->list_view());
    EXPECT_FALSE(grid->isChecked());

    EXPECT_EQ(page->findChild<StorageRing*>()->size(), QSize(111, 111));
    EXPECT_EQ(child("cloudDiskStorageProgress")->height(), 8);
    auto* search = child<CloudSearchInput>("cloudDiskSearchInput");
    EXPECT_EQ(search->height(), 50);
    EXPECT_EQ(search->minimumWidth(), 264);
    EXPECT_EQ(search->placeholderText(), "搜索文件名、类型");

    const auto categories = page->findChildren<CloudCategoryButton*>("cloudDiskCategory");
    ASSERT_EQ(categories.size(), 4);
    const char* keys[] = {"all", "apk", "img", "doc"};
    const char* titles[] = {"全部文件", "应用", "图片", "文档"};
    // The order matters as well as the content: entry i must carry key i, and only entry 0, "all",
    // starts out checked.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(categories[i]->key(), keys[i]);
        EXPECT_EQ(categories[i]->text(), QString::fromUtf8(titles[i]));
        EXPECT_EQ(categories[i]->minimumHeight(), 48);
        EXPECT_GE(categories[i]->height(), 48);
        EXPECT_EQ(categories[i]->isChecked(), i == 0);
    }
    // Index 2 is "img". One click has to move the category, the breadcrumb and the checked button
    // together.
    QTest::mouseClick(categories[2], Qt::LeftButton);
    EXPECT_EQ(page->category(), "img");
    EXPECT_EQ(text("cloudDiskBreadcrumb"), "图片");
    EXPECT_TRUE(categories[2]->isChecked());
    EXPECT_FALSE(categories[0]->isChecked());

    for (const char* hidden : {"cloudDiskDock", "cloudDiskToast", "cloudDiskDropOverlay"}) {
        ASSERT_TRUE(child(hidden)) << hidden;
        EXPECT_TRUE(child(hidden)->isHidden()) << hidden;
    }
    // The overlay covers the whole page even while hidden.
    EXPECT_EQ(child("cloudDiskDropOverlay")->geometry(), page->rect());
    EXPECT_EQ(page->findChildren<QFrame*>("cloudDiskDockSeparator").size(), 2);
}

// Page width → class and where the three columns sit in the body grid.
TEST_F(CloudDiskPageTest, WidthClassesPlaceTheColumns)
{
    CloudDiskPage* page = make_page();
    // The static_cast relies on the body content using a QGridLayout; nothing checks it at run
    // time.
    auto* body = static_cast<QGridLayout*>(child("cloudDiskBodyContent")->layout());
    QWidget* left = child("cloudDiskLeft");
    QWidget* main = child("cloudDiskMain");
    QWidget* right = child("cloudDiskRight");
    // Packs a grid position into a QRect as (column, row, column span, row span). So {0, 1, 2, 1}
    // in the table means column 0, row 1, two columns wide and one row high.
    const auto cell = [&](QWidget* w) {
        int row = -1, column = -1, rows = 0, columns = 0;
        body->getItemPosition(body->indexOf(w), &row, &column, &rows, &columns);
        return QRect(column, row, columns, rows);
    };
    // The widths sit on both sides of each boundary: 1002 and 1003 for Narrow to Middle, 1372 and
    // 1373 for Middle to Wide.
    const struct {
        int width;
        CloudDiskPage::WidthClass size_class;
        QRect left, main, right;
        int stretched_row;
    } cases[] = {
        {1002, CloudDiskPage::WidthClass::Narrow, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, 1},
        {1003, CloudDiskPage::WidthClass::Middle, {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}, 0},
        {1372, CloudDiskPage::WidthClass::Middle, {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}, 0},
        {1373, CloudDiskPage::WidthClass::Wide, {0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        page->resize(c.width, 900);
        // Lets posted layout requests run, so that the geometry read next belongs to the new
        // width.
        QCoreApplication::processEvents();
        EXPECT_EQ(page->width_class(), c.size_class);
        EXPECT_EQ(cell(left), c.left);
        EXPECT_EQ(cell(main), c.main);
        EXPECT_EQ(cell(right), c.right);
        // Checks all three rows, because a stretch left over from the previous class would
        // otherwise go unnoticed.
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(body->rowStretch(row), row == c.stretched_row ? 1 : 0) << row;
        switch (c.size_class) {
        case CloudDiskPage::WidthClass::Wide:
            EXPECT_EQ(left->width(), 246);
            // Equal minimum and maximum make the column's width fixed at 285.
            EXPECT_EQ(right->minimumWidth(), 285);
            EXPECT_EQ(right->maximumWidth(), 285);
            break;
        case CloudDiskPage::WidthClass::Middle:
            EXPECT_EQ(left->width(), 224);
            // In this class the right column spans both grid columns below the others, so the
            // fixed width of the wide class must have been lifted.
            EXPECT_EQ(right->maximumWidth(), QWIDGETSIZE_MAX);
            break;
        case CloudDiskPage::WidthClass::Narrow:
            EXPECT_EQ(left->minimumWidth(), 0);
            EXPECT_EQ(left->maximumWidth(), QWIDGETSIZE_MAX);
            break;
        }
    }
}

// Changing class must move the existing widgets, not replace them. Their pointers are taken first
// and compared after every change.
TEST_F(CloudDiskPageTest, NarrowHeaderAndBackKeepEveryWidgetInItsPlace)
{
    CloudDiskPage* page = make_page(QSize(1400, 900));
    const char* names[] = {"cloudDiskTitleBlock", "cloudDiskSearchInput", "cloudDiskViews", "cloudDiskUploadButton",
                           "cloudDiskLeft", "cloudDiskMain", "cloudDiskRight", "cloudDiskCategories",
                           "cloudDiskStorageFrame", "cloudDiskStorageText", "cloudDiskStatus"};
    std::vector<QWidget*> before;
    for (const char* name : names)
        before.push_back(child(name));
    // The header is the first item of the page's layout. The ASSERT catches an item that holds no
    // layout, not one of another layout type.
    auto* header = static_cast<QGridLayout*>(page->layout()->itemAt(0)->layout());
    ASSERT_TRUE(header);
    const auto cell = [&](const char* name) {
        int row = -1, column = -1, rows = 0, columns = 0;
        header->getItemPosition(header->indexOf(child(name)), &row, &column, &rows, &columns);
        return QRect(column, row, columns, rows);
    };
    QWidget* categories = child("cloudDiskCategories");
    QWidget* storage = child("cloudDiskStorageFrame");
    // Goes to narrow, back and to narrow again. The last step shows whether anything from the wide
    // arrangement survives the return.
    for (int width : {900, 1400, 900}) {
        SCOPED_TRACE(width);
        page->resize(width, 900);
        QCoreApplication::processEvents();
        const bool narrow = width == 900;
        if (narrow) {
            EXPECT_EQ(cell("cloudDiskTitleBlock"), QRect(0, 0, 3, 1));
            EXPECT_EQ(cell("cloudDiskSearchInput"), QRect(0, 1, 1, 1));
            EXPECT_EQ(cell("cloudDiskViews"), QRect(1, 1, 1, 1));
            EXPECT_EQ(cell("cloudDiskUploadButton"), QRect(2, 1, 1, 1));
            // The stretch follows the search input: column 0 when narrow, column 1 otherwise. The
            // old column must drop back to 0 or the two would share the spare width.
            EXPECT_EQ(header->columnStretch(0), 1);
            EXPECT_EQ(header->columnStretch(1), 0);
            // Categories and storage side by side.
            EXPECT_EQ(categories->y(), storage->y());
            // The + 1 turns the strict comparison into "at most", so the two frames may touch but
            // not overlap.
            EXPECT_LT(categories->x() + categories->width(), storage->x() + 1);
        } else {
            EXPECT_EQ(cell("cloudDiskTitleBlock"), QRect(0, 0, 1, 1));
            EXPECT_EQ(cell("cloudDiskSearchInput"), QRect(1, 0, 1, 1));
            EXPECT_EQ(cell("cloudDiskViews"), QRect(2, 0, 1, 1));
            EXPECT_EQ(cell("cloudDiskUploadButton"), QRect(3, 0, 1, 1));
            EXPECT_EQ(header->columnStretch(1), 1);
            EXPECT_GT(storage->y(), categories->y());
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(child(names[i]), before[i]) << names[i];
            EXPECT_TRUE(before[i]->isVisible()) << names[i];
            EXPECT_GT(before[i]->width(), 0) << names[i];
        }
    }
}

// The side columns' heights follow the body viewport's height.
TEST_F(CloudDiskPageTest, SideHeightsFollowTheViewport)
{
    CloudDiskPage* page = make_page();
    QWidget* viewport = child<QScrollArea>("cloudDiskBodyScroll")->viewport();
    QWidget* left = child("cloudDiskLeft");
    QWidget* right = child("cloudDiskRight");
    // At 1200 wide, 300 is 30 % of 1000, but 30 % of 500 would be only 150 and the table expects
    // 185. At 900 wide, 250 and 125 are a quarter of the viewport, and the right column again
    // stays at 185.
    const struct {
        int width;
        int viewport_height;
        int right_height;
        int left_height;  // 0: not fixed
    } cases[] = {{1200, 500, 185, 0}, {1200, 1000, 300, 0}, {900, 1000, 250, 250}, {900, 500, 185, 125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewport_height);
        page->resize(c.width, 900);
        QCoreApplication::processEvents();
        // Grow or shrink the page until the viewport is as tall as wanted.
        for (int i = 0; i < 4 && viewport->height() != c.viewport_height; ++i) {
            // Adds the missing height to the page: with a viewport of 700 and 500 wanted, the page
            // shrinks by 200. Several passes are allowed because the rest of the page may change
            // its own height in response.
            page->resize(c.width, page->height() + c.viewport_height - viewport->height());
            QCoreApplication::processEvents();
        }
        // The expected heights hold only for exactly this viewport, so the test stops here if the
        // loop did not reach it.
        ASSERT_EQ(viewport->height(), c.viewport_height);
        EXPECT_EQ(right->minimumHeight(), c.right_height);
        EXPECT_EQ(right->maximumHeight(), c.right_height);
        if (c.left_height) {
            EXPECT_EQ(left->minimumHeight(), c.left_height);
            EXPECT_EQ(left->maximumHeight(), c.left_height);
        } else {
            EXPECT_EQ(left->minimumHeight(), 0);
            EXPECT_EQ(left->maximumHeight(), QWIDGETSIZE_MAX);
        }
    }
    // Back in the wide class both fixed heights must be lifted again.
    page->resize(1500, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(right->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(left->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST_F(CloudDiskPageTest, ToastSizeAndPlace)
{
    CloudDiskPage* page = make_page(QSize(1200, 800));
    auto* toast = child<QLabel>("cloudDiskToast");
    // The text's width rounded up plus 42, limited to the page's width less 42 and to 634. On the
    // 1200 px page the first limit is 1158, so 634 decides for long texts.
    const auto expected_width = [&](const QString& text) {
        const double advance = QFontMetricsF(toast->font()).horizontalAdvance(text);
        return std::min(int(std::ceil(advance)) + 42, std::min(page->width() - 42, 634));
    };
    // A short text that sets its own width, then 200 wide characters that hit the limit and wrap.
    // The long one stays up for the checks after the loop.
    for (const QString& text : {QStringLiteral("已复制"), QString(200, QChar(0x6587))}) {
        page->show_toast(text, false);
        EXPECT_TRUE(toast->isVisible());
        EXPECT_EQ(toast->text(), text);
        EXPECT_EQ(toast->width(), expected_width(text));
        EXPECT_EQ(toast->height(), toast->heightForWidth(toast->width()));
        EXPECT_EQ(toast->x(), (page->width() - toast->width()) / 2);
        EXPECT_EQ(toast->y(), page->height() - toast->height() - 66);
    }
    EXPECT_EQ(toast->width(), 634);
    page->resize(500, 800);
    QCoreApplication::processEvents();
    // At a page width of 500 the limit of 458 falls below 634, so a toast already on screen must
    // shrink with the page.
    ASSERT_TRUE(wait_until([&] { return toast->width() == 500 - 42; }));
    EXPECT_EQ(toast->property("kind").toString(), "success");
    page->show_toast("bad", true);
    EXPECT_EQ(toast->property("kind").toString(), "error");

    // White on #111111.
    const QImage image = grab_image(toast);
    EXPECT_TRUE(close_to(pixel(image, 14, toast->height() / 2), QColor(0x11, 0x11, 0x11), 4));

    // Hidden by hand first, so that the check below can fail only if show_toast() brings it back
    // for a text of nothing but white space.
    toast->hide();
    page->show_toast("  \n ", false);
    EXPECT_TRUE(toast->isHidden()) << "an empty text shows nothing";
}

TEST_F(CloudDiskPageTest, ASecondToastReplacesTheFirstForItsOwnFullTime)
{
    CloudDiskPage* page = make_page();
    auto* toast = child<QLabel>("cloudDiskToast");
    page->show_toast("first", false);
    QElapsedTimer first;
    first.start();
    // Waiting inside the event loop keeps the first toast's timer running, so it is partly used up
    // when the second toast arrives.
    ASSERT_TRUE(wait_until([&] { return first.elapsed() >= 900; }));
    QElapsedTimer second;
    // Started before show_toast(), so the measured time covers the second toast's whole display
    // and can only come out slightly long.
    second.start();
    page->show_toast("second", false);
    EXPECT_EQ(toast->text(), "second");
    EXPECT_TRUE(toast->isVisible());
    ASSERT_TRUE(wait_until([&] { return toast->isHidden(); }, 30000));
    // The first toast's time ran out 900 ms earlier than this; a coarse
    // timer may fire up to 5 % early.
    EXPECT_GE(second.elapsed(), 1700);
}

TEST_F(CloudDiskPageTest, KeysOfThePage)
{
    // The page in a parent that records the keys passed on to it.
    class Parent : public QWidget {
    public:
        int escapes = 0;

    protected:
        void keyPressEvent(QKeyEvent* event) override
        {
            if (event->key() == Qt::Key_Escape)
                ++escapes;
        }
    };
    standin().script("GET", "/api/app/clientUser/userInfo", failure("s"));
    Parent parent;
    parent.resize(1300, 850);
    // The parent owns this page and page_ stays empty, so the fixture's child() and text() cannot
    // be used here. The parent lives on the stack and is gone before TearDown() deletes the
    // client.
    auto* page = new CloudDiskPage(api_.get(), kSession, &parent, 0);
    page->setGeometry(parent.rect());
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // A widget has keyboard focus only while its window is the active one, so the hasFocus()
    // checks depend on this.
    QApplication::setActiveWindow(&parent);
    ASSERT_EQ(QApplication::activeWindow(), &parent);

    auto* list = page->findChild<QWidget*>("cloudDiskListView");
    list->setFocus();
    ASSERT_TRUE(list->hasFocus());
    // Sent to a child on purpose: Ctrl+K has to reach the search input wherever the focus is
    // within the page.
    QTest::keyClick(list, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(page->findChild<QWidget*>("cloudDiskSearchInput")->hasFocus());

    page->setFocus();
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_EQ(parent.escapes, 1);

    // Delete does nothing: no selection, and the delete button is disabled.
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    QTest::keyClick(page, Qt::Key_Delete);
    EXPECT_FALSE(page->findChild<QPushButton*>("cloudDiskBatchDeleteButton")->isEnabled());
    // No confirmation dialog may open when there is nothing to delete.
    EXPECT_TRUE(QApplication::activeModalWidget() == nullptr);
    EXPECT_TRUE(page->findChild<QLabel*>("cloudDiskToast")->isHidden());
}

TEST_F(CloudDiskPageTest, UploadWhileNotReadyOnlySaysSo)
{
    standin().script("GET", "/api/config/5", failure("c"));
    CloudDiskPage* page = make_page();
    // Waits for the error text as well as the replies, so that the refusal has surely reached the
    // page before the button is tampered with.
    ASSERT_TRUE(wait_until([&] { return replies_done() && !load_error()->text().isEmpty(); }));
    // The button is off; the flow refuses by itself as well.
    upload()->setEnabled(true);
    // click() does nothing on a disabled button, hence the forced enabling. The toast therefore
    // comes from the upload flow's own readiness check.
    upload()->click();
    EXPECT_EQ(text("cloudDiskToast"), "云盘写入操作尚未就绪");
    EXPECT_TRUE(child("cloudDiskToast")->isVisible());
    EXPECT_FALSE(page->is_write_ready());
}

TEST_F(CloudDiskPageTest, StyleAtThePagesOwnResolution)
{
    CloudDiskPage* page = ready_page();
    // The sheet must be the page's own, scaled once by the page's logical DPI. A second scaling or
    // another widget's DPI would give a different string.
    EXPECT_EQ(page->styleSheet(),
              components::scale_style_sheet(cloud_disk_style_sheet(page), page->logicalDpiY()));
    // The main frame: a 1 px #e8e8e8 border on white.
    QWidget* main = child("cloudDiskMain");
    const QImage frame = grab_image(main);
    // Sampling at half height keeps clear of the corners, where a rounded border would blend with
    // what lies behind it.
    const int mid = main->height() / 2;
    EXPECT_TRUE(close_to(pixel(frame, 0, mid), QColor(0xe8, 0xe8, 0xe8), 3)) << pixel(frame, 0, mid).name().toStdString();
    EXPECT_TRUE(close_to(pixel(frame, 1, mid), Qt::white, 3));
    EXPECT_TRUE(close_to(pixel(frame, main->width() - 1, mid), QColor(0xe8, 0xe8, 0xe8), 3));
    // The view toggle's frame in #fafafa, between its buttons.
    QWidget* views = child("cloudDiskViews");
    const QImage toggle = grab_image(views);
    EXPECT_TRUE(close_to(pixel(toggle, 44, views->height() / 2), QColor(0xfa, 0xfa, 0xfa), 2))
        << pixel(toggle, 44, views->height() / 2).name().toStdString();
}

// Destroyed while both start-up replies are held: when they come, nothing
// of the page runs (the AddressSanitizer build of this test proves it).
TEST_F(CloudDiskPageTest, DestroyedWhileTheStartUpRepliesAreHeld)
{
    // Both replies share the hold name "late", so one release() lets them go together.
    standin().script("GET", "/api/config/5", QJsonObject{{"hold", "late"}, {"json", envelope(QJsonObject{})}});
    standin().script("GET", "/api/app/clientUser/userInfo",
                     QJsonObject{{"hold", "late"}, {"json", envelope(QJsonObject{{"max_storage", 5}})}});
    make_page();
    ASSERT_TRUE(wait_until([&] {
        return standin().count("/api/config/5") == 1 && standin().count("/api/app/clientUser/userInfo") == 1;
    }));
    page_.reset();
    standin().release("late");
    // Still works without a page, because replies_done() asks the client, which outlives it.
    EXPECT_TRUE(wait_until([&] { return replies_done(); }));
}

// Destroyed with the install-task stream open: the stand-in sees it closed
// and nothing of the page runs when the next line comes.
TEST_F(CloudDiskPageTest, DestroyedWithTheInstallStreamOpen)
{
    // The stream is one JSON object per line. Compact output contains no line breaks of its own,
    // so the appended newline is the only separator.
    const auto line = [](const QJsonObject& o) {
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + "\n";
    };
    // The snapshot goes out at once, the heartbeat waits for release("late"), and "stall" keeps
    // the stream from ending by itself. A close can then only come from the client.
    standin().set_data(QJsonObject{
        {"install_stream",
         QJsonObject{{"writes", QJsonArray{QJsonObject{{"text", line({{"type", "snapshot"}, {"tasks", QJsonArray{}}})}},
                                           QJsonObject{{"text", line({{"type", "heartbeat"}})}, {"hold", "late"}}}},
                     {"end", "stall"}}}});
    // The client is replaced by one that uses the HTTPS origin. This must happen before
    // make_page(), since the page keeps the pointer it is given.
    api_ = std::make_unique<transport::RealApiClient>(QUrl(standin().https_origin()), nullptr);
    make_page();
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/install/tasks/stream") == 1; }));
    page_.reset();
    standin().release("late");
    const auto closed = [] {
        return QJsonDocument::fromJson(standin().control("GET", "/__control/data"))
            .object()
            .value("install_stream_closed_by_client")
            .toBool();
    };
    EXPECT_TRUE(wait_until(closed));
    EXPECT_TRUE(wait_until([&] { return replies_done(); }));
}

// Destroyed while an upload's chunks are held: the stand-in sees both
// aborted and nothing of the page runs afterwards.
TEST_F(CloudDiskPageTest, DestroyedWhileAnUploadsChunksAreHeld)
{
    standin().set_data(QJsonObject{{"cloud_chunk_delay", QJsonObject{{"0", 60}, {"1", 60}}}});
    const auto chunks = [](const char* event) {
        int n = 0;
        const QJsonObject data = QJsonDocument::fromJson(standin().control("GET", "/__control/data")).object();
        for (const QJsonValue& e : data.value("cloud_chunk_log").toObject().value("events").toArray())
            n += e.toObject().value("event").toString() == QLatin1String(event);
        return n;
    };
    // Lives until the end of the test body, so the file still exists while the page is uploading
    // it.
    QTemporaryDir dir;
    const QString path = dir.filePath("a.apk");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 12 << 20 is 12582912 bytes, or 12 MiB, which the test expects to go out as two chunks.
    // Closing the file writes it out fully before the upload reads it.
    file.write(QByteArray(12 << 20, 'a'));
    file.close();
    // Needs the ready page, as the upload flow refuses to start while writes are off.
    ready_page()->enqueue_uploads({path});
    // Both chunks must have arrived before the page goes, or fewer than two could be reported as
    // aborted.
    ASSERT_TRUE(wait_until([&] { return chunks("arrived") == 2; }, 30000));
    page_.reset();
    EXPECT_TRUE(wait_until([&] { return chunks("aborted") == 2; }));
    EXPECT_TRUE(wait_until([&] { return replies_done(); }));
    // A merge request would mean that the upload carried on after its page was destroyed.
    EXPECT_EQ(standin().count("/api/app/cloud/merge"), 0);
}
