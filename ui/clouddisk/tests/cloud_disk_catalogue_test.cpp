// The cloud disk's file catalogue under Xvfb against the stand-in's real
// HTTP: listings per category and stale replies, the filter and sort, grid
// and list, empty states, counts, the selection and the card pictures.
#include "ui/clouddisk/cloud_disk_page.h"

#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "ui/clouddisk/cloud_disk_widgets.h"
#include "ui/clouddisk/cloud_file_card.h"
#include "ui/clouddisk/storage_gauges.h"
#include "ui/clouddisk/tests/cloud_rows_fixture.h"
#include "ui/components/column_widths.h"
#include "ui/components/list_select_all.h"
#include "ui/components/tests/kit_test_util.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// The initialiser runs before main, so the environment is handed over before a test starts; the
// pointer itself is not read in the code below.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The user id and token must agree with the tokens map set in SetUp, with the "42:" prefix
// expected from type_paths() and with the "Bearer tok-1" header the picture test looks for.
const core::UserSession kSession{"42", "Someone", "tok-1"};
// The operand is widened before use because 10 * kGiB is 10,737,418,240, which does not fit in 32
// bits.
constexpr qint64 kGiB = qint64(1) << 30;

// Builds one listing row. The creation time goes through unparsed, so tests can pass a full time,
// a date, a bare year or the "T" form. The default path uses the reserved .invalid domain, which
// never resolves, so a row brings a real picture only if the test names a path of its own.
QJsonObject file(int id, const QString& name, const QString& type, const QString& created, qint64 size = 100,
                 const QString& path = "http://example.invalid/f")
{
    return QJsonObject{{"id", id},           {"file_name", name},     {"type_file", type},
                       {"created_at", created}, {"file_size", size}, {"file_path", path}};
}

class CloudCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {"cloud_max_storage", 10 * kGiB},
                                       {"cloud_used_storage", 3 * kGiB}});
        api_ = std::make_unique<transport::RealApiClient>();
        // Installed after the client is built, and followed by a clear, so that test::logged()
        // sees just what the test itself causes.
        qInstallMessageHandler(test::capture_log_message);
        test::clear_log();
    }
    void TearDown() override
    {
        // The page holds the raw client pointer given to its constructor, so it has to go before
        // the client does.
        page_.reset();
        api_.reset();
        qInstallMessageHandler(nullptr);
    }
    // Sends all three lists together: a category passed as {} becomes empty rather than keeping
    // its earlier files.
    void set_files(const QJsonArray& apk, const QJsonArray& img, const QJsonArray& doc)
    {
        standin().set_data(QJsonObject{{"cloud_files", QJsonObject{{"apk", apk}, {"img", img}, {"doc", doc}}}});
    }
    // Returns once the window is exposed, without waiting for listings. Tests that look at the
    // loading state, or that must set something on the page before the first reply, start here
    // instead of with loaded_page().
    CloudDiskPage* make_page(QSize size = QSize(1400, 900))
    {
        page_ = std::make_unique<CloudDiskPage>(api_.get(), kSession, nullptr, 0);
        page_->resize(size);
        page_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        return page_.get();
    }
    // A request counts as done when its reply object is gone, not when it has finished. Pending
    // deleteLater() calls are carried out first, since otherwise finished replies would still be
    // found as children. This also destroys other objects waiting for deletion, such as replaced
    // cards.
    bool replies_done() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Replies are looked for under both the client's network manager and the page, as either
        // may be their ancestor.
        return api_->network()->findChildren<QNetworkReply*>().isEmpty() &&
               page_->findChildren<QNetworkReply*>().isEmpty();
    }
    // The count is needed beside replies_done(), which is also true before the first request has
    // gone out. Three is one request each for apk, img and doc.
    CloudDiskPage* loaded_page(QSize size = QSize(1400, 900))
    {
        CloudDiskPage* page = make_page(size);
        EXPECT_TRUE(wait_until([&] { return standin().count("/api/cloud/get") >= 3 && replies_done(); }));
        return page;
    }
    // Finds a descendant by object name and type, and gives null when there is none; callers that
    // dereference the result rely on the widget being there.
    template <typename T = QWidget>
    T* child(const char* name) const
    {
        return page_->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    // Starts from the scroll area's content widget, so layouts elsewhere on the page are not
    // picked up.
    QGridLayout* grid() const { return child<QScrollArea>("cloudDiskFileScrollArea")->widget()->findChild<QGridLayout*>(); }
    // The cards of the current view, in display order.
    QList<CloudFileCard*> cards() const
    {
        QList<CloudFileCard*> out;
        for (int i = 0; i < grid()->count(); ++i) {
            // The cast skips items that are not cards, such as the header row of the list view or
            // the empty state.
            if (auto* card = qobject_cast<CloudFileCard*>(grid()->itemAt(i)->widget()))
                out << card;
        }
        return out;
    }
    // These are the texts on the cards, not the file names sent: "game.apk" reads "game", while
    // "photo.png" keeps its ending.
    QStringList names() const
    {
        QStringList out;
        for (CloudFileCard* card : cards())
            out << card->findChild<QLabel*>("cloudDiskCardName")->text();
        return out;
    }
    // Walks the layout instead of searching the page by name, so the widget counts only if it is
    // placed in the current grid. Null means the grid has none.
    QWidget* empty_state() const
    {
        for (int i = 0; i < grid()->count(); ++i) {
            QWidget* w = grid()->itemAt(i)->widget();
            if (w && w->objectName() == "cloudDiskEmptyStatus")
                return w;
        }
        return nullptr;
    }
    // Gives an empty string when no empty state is laid out, so comparing with a title also checks
    // that one is present.
    QString empty_title() const
    {
        QWidget* empty = empty_state();
        return empty ? empty->findChild<QLabel*>("cloudDiskEmptyTitle")->text() : QString();
    }
    // The group has no name to search by, so it is recognised by the type of its button 0. The ids
    // are 0 for all files, 1 for apk, 2 for img and 3 for doc.
    QButtonGroup* categories() const
    {
        for (QButtonGroup* group : page_->findChildren<QButtonGroup*>()) {
            if (qobject_cast<CloudCategoryButton*>(group->button(0)))
                return group;
        }
        return nullptr;
    }
    // Turns each listing request received, in order and with repeats, into "user:type", for
    // example "42:img". The query is recorded as name and value pairs, and a missing parameter
    // leaves its side empty, so it shows up in the comparison.
    QStringList type_paths() const
    {
        QStringList out;
        for (const QJsonValue& request : standin().requests("/api/cloud/get", "GET")) {
            const QJsonArray query = request.toObject().value("query").toArray();
            QString user, type;
            for (const QJsonValue& pair : query) {
                if (pair.toArray()[0] == "user_id")
                    user = pair.toArray()[1].toString();
                if (pair.toArray()[0] == "type_path")
                    type = pair.toArray()[1].toString();
            }
            out << user + ":" + type;
        }
        return out;
    }

    // Declared before the page: members are destroyed in reverse order, so the page would still go
    // first without TearDown.
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<CloudDiskPage> page_;
};

}  // namespace

// Checks the three opening requests while their replies are held, then that a category click adds
// a single request for that category.
TEST_F(CloudCatalogueTest, FirstListingAsksPerCategoryAndACategoryClickAsksOnce)
{
    set_files({file(1, "game.apk", "apk", "2024-01-01 10:00:00")}, {file(2, "photo.png", "png", "2024-01-02 10:00:00")},
              {});
    // Holding all three replies keeps the page in its loading state long enough for the checks
    // that follow; prompt replies could fill the grid first.
    const QJsonArray held{1.0};
    standin().set_data(
        QJsonObject{{"cloud_list_delay", QJsonObject{{"apk", held}, {"img", held}, {"doc", held}}}});
    CloudDiskPage* page = make_page();
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/cloud/get") == 3; }));
    EXPECT_EQ(type_paths(), QStringList({"42:apk", "42:img", "42:doc"}));
    // The replies are still held: the view is loading.
    EXPECT_EQ(empty_title(), "正在加载文件…");
    // The three requests share one status label, so the text is that of the last one sent, doc.
    EXPECT_EQ(text("cloudDiskStatus"), "正在加载文档文件...");
    EXPECT_EQ(test::logged("[cloud] list request type= doc generation= 1").size(), 1);

    // Two names are expected in the combined view: one from apk, one from img and none from the
    // empty doc list.
    ASSERT_TRUE(wait_until([&] { return replies_done() && names().size() == 2; }));
    EXPECT_EQ(text("cloudDiskStatus"), "已加载 2 个文件");
    EXPECT_EQ(page->property("cloudDiskGridColumns").toInt(), page->grid_column_count());

    standin().set_data(QJsonObject{{"cloud_list_delay", QJsonObject{{"img", QJsonArray{1.0}}}}});
    categories()->button(2)->click();
    EXPECT_EQ(text("cloudDiskStatus"), "正在加载图片文件...");
    EXPECT_EQ(text("cloudDiskBreadcrumb"), "图片");
    ASSERT_TRUE(wait_until([&] { return replies_done() && text("cloudDiskStatus") == "已加载 1 个图片文件"; }));
    // The earlier three entries plus one: the click asked again for img and left apk and doc
    // alone.
    EXPECT_EQ(type_paths(), QStringList({"42:apk", "42:img", "42:doc", "42:img"}));
    EXPECT_EQ(names(), QStringList({"photo.png"}));
    EXPECT_EQ(page->category(), "img");
}

// Makes two img replies arrive in the reverse order of their requests. Opening the page is
// generation 1, the first click is 2 and is held, the second click is 3 and is answered at once;
// when 2 finally arrives it must be logged as stale and change nothing.
TEST_F(CloudCatalogueTest, AStaleReplyNeverReplacesTheNewerList)
{
    set_files({}, {file(1, "first.png", "png", "2024-01-01 10:00:00")}, {});
    loaded_page();
    // The delays are taken one per request: 2.0 for the first click, 0 for the second.
    standin().set_data(QJsonObject{{"cloud_list_delay", QJsonObject{{"img", QJsonArray{2.0, 0}}}}});
    categories()->button(2)->click();
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/cloud/get") == 4; }));
    categories()->button(2)->click();
    ASSERT_TRUE(wait_until([&] { return text("cloudDiskStatus") == "已加载 1 个图片文件"; }));
    EXPECT_EQ(names(), QStringList({"first.png"}));
    // The held reply reads the files once its wait is over.
    set_files({}, {file(9, "late.png", "png", "2024-01-01 10:00:00")}, {});
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    EXPECT_EQ(names(), QStringList({"first.png"}));
    const QStringList done = test::logged("[cloud] list done type= img");
    // The finishing order is generation 1, then 3, then 2, which is why the last line is the stale
    // one and names generation 2.
    ASSERT_EQ(done.size(), 3);
    EXPECT_TRUE(done.last().contains("stale= true")) << done.last().toStdString();
    EXPECT_TRUE(done.last().contains("generation= 2")) << done.last().toStdString();
    EXPECT_EQ(page_->files_of("img").size(), 1u);
}

// Covers what a listing may bring besides good rows: ids that are dropped, an error for a category
// out of view, an error for the one in view, and data of the wrong shape.
TEST_F(CloudCatalogueTest, RepliesAndErrors)
{
    set_files({file(1, "game.apk", "apk", "2024-01-01 10:00:00"), file(0, "zero.apk", "apk", "2024-01-01"),
               file(-3, "minus.apk", "apk", "2024-01-01")},
              {file(2, "photo.png", "png", "2024-01-02 10:00:00")}, {});
    CloudDiskPage* page = loaded_page();
    EXPECT_EQ(names(), QStringList({"photo.png", "game"})) << "ids of 0 or below are not shown";
    EXPECT_EQ(text("cloudDiskFileCount"), "2 个文件");

    // An img error while apk is shown: a toast, no rebuild.
    categories()->button(1)->click();
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    // A QPointer turns null when its card is destroyed, so the later comparison shows whether the
    // grid was rebuilt. A plain pointer could match a new card allocated at the same address.
    QPointer<CloudFileCard> shown = cards().value(0);
    ASSERT_TRUE(shown);
    standin().set_data(QJsonObject{{"cloud_list_error", QJsonObject{{"img", QJsonArray{"坏了"}}}}});
    page->request_listing("img", false);
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    // Out of view, the error goes to the toast with the category's name in front; the error label,
    // which serves the category on screen, stays hidden.
    EXPECT_EQ(text("cloudDiskToast"), "图片：坏了");
    EXPECT_TRUE(child<QLabel>("cloudDiskToast")->isVisible());
    EXPECT_EQ(cards().value(0), shown.data()) << "not rebuilt";
    EXPECT_TRUE(child<QLabel>("cloudDiskLoadError")->isHidden());

    // An error in view keeps that category's earlier files.
    categories()->button(2)->click();
    ASSERT_TRUE(wait_until([&] { return replies_done() && names() == QStringList({"photo.png"}); }));
    standin().set_data(QJsonObject{{"cloud_list_error", QJsonObject{{"img", QJsonArray{"又坏了"}}}}});
    page->request_listing("img", false);
    // In view, the same kind of error appears in the page's own label without the category prefix,
    // and the status line is emptied.
    ASSERT_TRUE(wait_until([&] { return replies_done() && text("cloudDiskLoadError") == "又坏了"; }));
    EXPECT_EQ(text("cloudDiskStatus"), "");
    EXPECT_EQ(names(), QStringList({"photo.png"}));

    // A reply whose data is not an array is an error of that category.
    standin().script("GET", "/api/cloud/get",
                     QJsonObject{{"json", QJsonObject{{"code", 200}, {"msg", "ok"}, {"data", QJsonObject{}}}}});
    page->request_listing("img", false);
    // The scripted reply has code 200, so it fails on the shape of its data alone: an object where
    // a list is expected.
    ASSERT_TRUE(wait_until([&] { return replies_done() && text("cloudDiskLoadError") == "云盘文件响应格式错误"; }));
    EXPECT_EQ(names(), QStringList({"photo.png"}));
}

TEST_F(CloudCatalogueTest, FilterAndSort)
{
    // The times are chosen to tie across categories. photo.png is the latest; bb.apk and aa.png
    // share 23:59:59, so the name decides and aa.png leads; "ab" and notes.txt share 08:00:00 and
    // are ordered the same way.
    set_files({file(1, "bb.apk", "apk", "2024-01-01 23:59:59"), file(2, "ab", "cd", "2024-01-01 08:00:00")},
              {file(3, "photo.png", "png", "2024-01-02 10:00:00"), file(4, "aa.png", "png", "2024-01-01 23:59:59")},
              {file(5, "notes.txt", "txt", "2024-01-01 08:00:00")});
    CloudDiskPage* page = loaded_page();
    // Time, latest first; equal times by name; apk before img before doc otherwise.
    EXPECT_EQ(names(), QStringList({"photo.png", "aa.png", "bb", "ab", "notes.txt"}));

    auto* sort = child<QAbstractButton>("cloudDiskSortButton");
    sort->click();
    // The button names the order now in force, not the one the next click would bring.
    EXPECT_EQ(sort->text(), "按名称排序");
    EXPECT_EQ(names(), QStringList({"aa.png", "ab", "bb", "notes.txt", "photo.png"}));
    sort->click();
    EXPECT_EQ(sort->text(), "按时间排序");

    auto* search = child<QLineEdit>("cloudDiskSearchInput");
    // " PNG " shows that the keyword is trimmed and case is ignored. Its two results come in time
    // order because the sort was switched back just before.
    const struct {
        const char* keyword;
        QStringList shown;
    } cases[] = {
        {" PNG ", {"photo.png", "aa.png"}},
        {"bc", {"ab"}},  // "ab" + "cd"
        {"apk", {"bb"}},  // by type alone
        {"zzz", {}},
    };
    // Filtering happens within setText(), so names can be read without waiting. The last keyword,
    // "zzz", stays in the field, and the checks after the loop depend on it.
    for (const auto& c : cases) {
        search->setText(QString::fromUtf8(c.keyword));
        EXPECT_EQ(names(), c.shown) << c.keyword;
    }
    // This title is for a filter that matches nothing; a category that really has no files gets a
    // different one.
    EXPECT_EQ(empty_title(), "没有匹配的文件");
    EXPECT_EQ(text("cloudDiskFileCount"), "0 个文件");
    EXPECT_EQ(page->visible_files().size(), 0u);
}

// Sets exact viewport widths and checks the column count, then checks that a real resize rebuilds
// the grid.
TEST_F(CloudCatalogueTest, GridColumnsFollowTheViewport)
{
    set_files({file(1, "a.apk", "apk", "2024")}, {}, {});
    CloudDiskPage* page = loaded_page();
    auto* scroll = child<QScrollArea>("cloudDiskFileScrollArea");
    // A vertical scroll bar would take its width out of the viewport, and the widths below have to
    // be exact.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The step from one column to two lies between 392 and 406, and a width of 0 still gives one
    // column, never zero.
    const struct {
        int viewport;
        int columns;
    } cases[] = {{406, 2}, {392, 1}, {0, 1}, {1006, 5}};
    for (const auto& c : cases) {
        scroll->setFixedWidth(c.viewport);
        ASSERT_TRUE(wait_until([&] { return scroll->viewport()->width() == c.viewport; })) << c.viewport;
        EXPECT_EQ(page->grid_column_count(), c.columns) << c.viewport;
    }
    // A resize that changes the count rebuilds on the next turn.
    scroll->setFixedWidth(606);
    // The grid was last given 606 pixels, which makes three columns; the property is awaited
    // because the rebuild comes after this call returns.
    page->resize(page->width() + 2, page->height());
    ASSERT_TRUE(wait_until([&] { return page->property("cloudDiskGridColumns").toInt() == 3; }));
}

// Checks one app and one image in both views. The rows are awkward on purpose: an upper-case
// ending, an empty path, markup in a file name and a time written with "T".
TEST_F(CloudCatalogueTest, CardsInGridAndList)
{
    set_files({file(1, "Game.APK", "apk", "2024-05-06 07:08:09", 2048, "")},
              {file(2, "<b>x</b>.png", "png", "2024-05-06T07:08:09")}, {});
    // The failing config answer leaves the page not write-ready, which the disabled install and
    // delete buttons further down depend on.
    standin().script("GET", "/api/config/5", QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "no"}}}});
    CloudDiskPage* page = loaded_page();
    ASSERT_FALSE(page->is_write_ready());
    ASSERT_EQ(cards().size(), 2);
    CloudFileCard* image = cards()[0];
    CloudFileCard* app = cards()[1];
    EXPECT_GE(image->width(), 185);
    EXPECT_EQ(image->height(), 198);
    EXPECT_EQ(image->icon()->size(), QSize(63, 63));
    EXPECT_EQ(image->icon()->property("imageSize").toInt(), 53);
    // The ending is removed whatever its case, so "Game.APK" becomes "Game", while the image keeps
    // its full name.
    EXPECT_EQ(app->toolTip(), "Game\n点击选择，双击安装 / 推送");
    EXPECT_EQ(image->toolTip(), "<b>x</b>.png\n点击选择，双击预览图片");
    auto* name = image->findChild<QLabel*>("cloudDiskCardName");
    // File names come from outside the program; as plain text, "<b>x</b>.png" shows its tags
    // instead of turning bold.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), "<b>x</b>.png");

    child<QAbstractButton>("cloudDiskListView")->click();
    ASSERT_TRUE(page->list_view());
    ASSERT_EQ(cards().size(), 2);
    CloudFileCard* row = cards()[1];
    // The six minimum widths add up to 540; with 32 for the row's fixed space that is 572, and 572
    // * 1.32 is 755.04. From about this width the minimums fit.
    ASSERT_TRUE(wait_until([&] { return row->isVisible() && row->width() >= 755; }));
    QCoreApplication::processEvents();
    // The split is worked out in unscaled units: the row's width is divided by 1.32 and the fixed
    // 32 taken off, then each result is scaled back up for the comparison.
    const QVector<double> widths = components::distribute_column_widths(
        row->width() / 1.32 - 32, {64, 100, 40, 60, 108, 168}, {0, 2, 0.55, 0.8, 1.2, 0});
    QHBoxLayout* layout = qobject_cast<QHBoxLayout*>(row->layout());
    ASSERT_TRUE(layout);
    // Scaled widths are rounded, not cut: a column of 168 becomes 221.76 and so 222 pixels.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(layout->itemAt(k)->widget()->width(), int(std::lround(widths[k] * 1.32))) << k;
    // Both spellings of the time, with a space and with "T", are shown alike and cut to the
    // minute.
    EXPECT_EQ(row->findChild<QLabel*>("cloudDiskCardVersion")->text(), "2024-05-06 07:08");
    EXPECT_EQ(cards()[0]->findChild<QLabel*>("cloudDiskCardVersion")->text(), "2024-05-06 07:08");
    // No file_path: no download; not write-ready: no install or delete.
    EXPECT_EQ(row->findChild<QPushButton*>("cloudDiskCardDownloadButton")->isEnabled(), false);
    EXPECT_EQ(row->findChild<QPushButton*>("cloudDiskCardPushButton")->text(), "安装");
    EXPECT_FALSE(row->findChild<QPushButton*>("cloudDiskCardPushButton")->isEnabled());
    EXPECT_FALSE(row->findChild<QPushButton*>("cloudDiskCardDeleteButton")->isEnabled());
    CloudFileCard* picture = cards()[0];
    EXPECT_EQ(picture->findChild<QPushButton*>("cloudDiskCardPreviewButton")->text(), "预览");
    // Previewing writes nothing, so it stays available although the page is not write-ready.
    EXPECT_TRUE(picture->findChild<QPushButton*>("cloudDiskCardPreviewButton")->isEnabled());
    EXPECT_EQ(picture->findChild<QPushButton*>("cloudDiskCardPushButton")->text(), "推送");
    EXPECT_EQ(picture->icon()->size(), QSize(21, 21));
}

// Goes through the texts of an empty grid: nothing in one category, loading, failed, and nothing
// on the whole disk.
TEST_F(CloudCatalogueTest, EmptyStates)
{
    set_files({file(1, "a.apk", "apk", "2024")}, {}, {});
    standin().set_data(QJsonObject{{"cloud_list_delay", QJsonObject{{"apk", QJsonArray{1.0}}}}});
    loaded_page();
    categories()->button(2)->click();
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    EXPECT_EQ(empty_title(), "暂无图片");
    EXPECT_EQ(empty_state()->findChild<QLabel*>("cloudDiskEmptyHint")->text(),
              "点击上方“上传文件”添加图片，或切换到“全部文件”");

    standin().set_data(QJsonObject{{"cloud_list_delay", QJsonObject{{"img", QJsonArray{1.0}}}},
                                   {"cloud_list_error", QJsonObject{{"img", QJsonArray{"x"}}}}});
    categories()->button(2)->click();
    // While a request is running, the loading title takes precedence over "no images", although
    // the last reply for img was an empty list. The hint is hidden here and after a failure, as it
    // invites an upload.
    EXPECT_EQ(empty_title(), "正在加载文件…");
    EXPECT_TRUE(empty_state()->findChild<QLabel*>("cloudDiskEmptyHint")->isHidden());
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    EXPECT_EQ(empty_title(), "文件加载失败");
    EXPECT_TRUE(empty_state()->findChild<QLabel*>("cloudDiskEmptyHint")->isHidden());

    set_files({}, {}, {});
    // The page still holds a.apk from the first load, so this title can appear only because the
    // click on "all" asks for the lists again.
    categories()->button(0)->click();
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    EXPECT_EQ(empty_title(), "云盘还没有文件");
    EXPECT_EQ(empty_state()->findChild<QLabel*>("cloudDiskEmptyHint")->text(), "点击上方“上传文件”，添加应用、图片或文档");
}

// Follows one selection through clicks, a filter that hides part of it, the list header's box and
// the keyboard.
TEST_F(CloudCatalogueTest, SelectionByClicksHeaderAndKeys)
{
    // The falling dates make the default time order alpha, beta, gamma, so cards()[0] is id 1,
    // cards()[1] is id 2 and cards()[2] is id 3.
    set_files({file(1, "alpha.apk", "apk", "2024-01-03"), file(2, "beta.apk", "apk", "2024-01-02"),
               file(3, "gamma.apk", "apk", "2024-01-01")},
              {}, {});
    CloudDiskPage* page = loaded_page();
    // A widget reports focus only in the active window, which the hasFocus() check below needs.
    QApplication::setActiveWindow(page);
    categories()->button(1)->click();
    ASSERT_TRUE(wait_until([&] { return replies_done() && cards().size() == 3; }));
    auto* dock = child<QFrame>("cloudDiskDock");
    EXPECT_TRUE(dock->isHidden());

    QTest::mouseClick(cards()[0], Qt::LeftButton);
    // A plain click adds to the selection instead of replacing it; a second click on the same
    // card, further down, takes it out again.
    QTest::mouseClick(cards()[1], Qt::LeftButton);
    EXPECT_EQ(page->selection(), (std::set<std::int64_t>{1, 2}));
    EXPECT_TRUE(cards()[0]->property("selected").toBool());
    EXPECT_FALSE(cards()[2]->property("selected").toBool());
    EXPECT_TRUE(page->hasFocus());
    EXPECT_EQ(text("cloudDiskPicked"), "已选择 2 个文件");
    EXPECT_EQ(child<QLabel>("cloudDiskPicked")->palette().color(QPalette::WindowText), QColor("#111111"));
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(dock->x(), (page->width() - dock->width()) / 2);
    EXPECT_EQ(dock->y(), page->height() - dock->height() - 26);
    // With the dock shown, the grid's bottom margin grows from 8 to 87, so the last row can be
    // scrolled clear of it.
    EXPECT_EQ(grid()->contentsMargins().bottom(), 87);
    QTest::mouseClick(cards()[1], Qt::LeftButton);
    EXPECT_EQ(page->selection(), (std::set<std::int64_t>{1}));

    // A keyword hiding a selected file keeps it counted.
    auto* search = child<QLineEdit>("cloudDiskSearchInput");
    search->setText("gam");
    EXPECT_EQ(text("cloudDiskPicked"), "已选择 1 个文件");
    // The list header's box changes only the visible ids.
    child<QAbstractButton>("cloudDiskListView")->click();
    // In list view the first item of the grid is the header row, which holds the box.
    auto* box = grid()->itemAt(0)->widget()->findChild<components::ListSelectAll*>("cloudDiskListSelectAll");
    ASSERT_TRUE(box);
    // Only gamma matches "gam" and it is not selected, so the box is clear even though the hidden
    // alpha is selected.
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_EQ(page->selection(), (std::set<std::int64_t>{1, 3}));
    // Looked up again instead of reused, so the check holds even if the selection change replaced
    // the header.
    box = grid()->itemAt(0)->widget()->findChild<components::ListSelectAll*>("cloudDiskListSelectAll");
    EXPECT_TRUE(box->isChecked());
    box->click();
    // Clearing the box removes the visible id 3 and leaves the hidden id 1 selected.
    EXPECT_EQ(page->selection(), (std::set<std::int64_t>{1}));

    // Ctrl+A selects only the matches; Escape empties.
    search->setText("mma");
    page->setFocus();
    QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier);
    // Unlike the header's box, Ctrl+A replaces the selection: id 1, hidden by the filter, is
    // dropped.
    EXPECT_EQ(page->selection(), (std::set<std::int64_t>{3}));
    EXPECT_EQ(text("cloudDiskPicked"), "已选择 1 个文件");
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_TRUE(page->selection().empty());
    EXPECT_TRUE(dock->isHidden());
    EXPECT_EQ(text("cloudDiskPicked"), "未选择文件");
    EXPECT_EQ(grid()->contentsMargins().bottom(), 8);
}

TEST_F(CloudCatalogueTest, CountsAndLegends)
{
    // The two apps add up to 2048 bytes, shown as "2.00 KB", so the units step by 1024; the image
    // is exactly 1.00 MB, and zero is written without decimals.
    set_files({file(1, "a.apk", "apk", "2024", 1024), file(2, "b.apk", "apk", "2024", 1024)},
              {file(3, "c.png", "png", "2024", 1048576)}, {});
    CloudDiskPage* page = loaded_page();
    QStringList counts;
    for (int i = 0; i < 4; ++i)
        counts << qobject_cast<CloudCategoryButton*>(categories()->button(i))->count_text();
    EXPECT_EQ(counts, QStringList({"3", "2", "1", "0"}));
    QStringList legends;
    for (QLabel* label : page->findChildren<QLabel*>("cloudDiskLegendBytes"))
        legends << label->text();
    EXPECT_EQ(legends, QStringList({"2.00 KB", "1.00 MB", "0 B"}));
    auto* split = page->findChild<StorageSplit*>();
    EXPECT_EQ(split->apk_bytes(), 2048);
    EXPECT_EQ(split->img_bytes(), 1048576);
    EXPECT_EQ(split->doc_bytes(), 0);
    EXPECT_EQ(text("cloudDiskFileCount"), "3 个文件");
}

// Runs six image rows and one app through the picture loader: a shared URL, another host, bytes
// that do not decode, a missing file, a local path and an icon with a non-http scheme. It then
// moves the clock to check when failures are tried again.
TEST_F(CloudCatalogueTest, PicturesAreFetchedOnceAndTheTokenGoesOnlyToTheService)
{
    const QString service = standin().http_origin();
    // The same server under another host name. The token must follow the origin, so this name gets
    // requests without it even though the port is equal.
    const QString other = QStringLiteral("http://localhost:%1").arg(standin().http_port());
    QTemporaryDir dir;
    const QString local = dir.filePath("local.png");
    {
        // The inner block closes the file, which flushes it to disk before the page reads it.
        QFile out(local);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(test::png_bytes(QColor("#00ff00")));
    }
    standin().set_data(QJsonObject{
        {"files", QJsonObject{{"red.png", QJsonObject{{"b64", QString::fromLatin1(test::png_bytes(Qt::red).toBase64())}}},
                              {"blue.png", QJsonObject{{"b64", QString::fromLatin1(test::png_bytes(Qt::blue).toBase64())}}},
                              {"junk.png", QJsonObject{{"text", "not an image"}}}}}});
    QJsonObject icon_app = file(1, "app.apk", "apk", "2024-01-09");
    icon_app["app_icon_url"] = "file:///tmp/icon.png";
    set_files({icon_app},
              {file(2, "one.png", "png", "2024-01-08", 1, service + "/files/red.png"),
               file(3, "two.png", "png", "2024-01-07", 1, service + "/files/red.png"),
               file(4, "three.png", "png", "2024-01-06", 1, other + "/files/blue.png"),
               file(5, "four.png", "png", "2024-01-05", 1, service + "/files/junk.png"),
               file(6, "five.png", "png", "2024-01-04", 1, service + "/files/none.png"),
               file(7, "six.png", "png", "2024-01-03", 1, local)},
              {});
    // The page's clock for picture retries, moved by hand.
    qint64 now = 5000;
    // Not loaded_page(): the clock has to be in place before the first listing brings cards and
    // their picture requests.
    CloudDiskPage* page = make_page();
    // The variable is captured by reference, so assigning to it later moves the page's clock.
    page->set_picture_clock([&now] { return now; });
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/cloud/get") >= 3 && replies_done(); }));
    ASSERT_TRUE(wait_until([&] { return replies_done() && standin().count("/files/blue.png") == 1; }));
    // Two cards use this URL, but it is fetched once and shared.
    EXPECT_EQ(standin().count("/files/red.png"), 1);
    const QJsonArray red = standin().requests("/files/red.png");
    EXPECT_EQ(test::StandIn::header(red[0].toObject(), "Authorization"), "Bearer tok-1");
    const QJsonArray blue = standin().requests("/files/blue.png");
    EXPECT_FALSE(test::StandIn::header_names(blue[0].toObject()).contains("Authorization", Qt::CaseInsensitive));

    // Finds the picture by the name shown on the card, hence "app" for app.apk. The image is null
    // when there is no such card or its icon has no pixmap.
    const auto picture = [&](const QString& name) {
        for (CloudFileCard* card : cards()) {
            if (card->findChild<QLabel*>("cloudDiskCardName")->text() == name)
                return card->icon()->pixmap(Qt::ReturnByValue).toImage();
        }
        return QImage();
    };
    ASSERT_TRUE(wait_until([&] { return !picture("two.png").isNull() && !picture("three.png").isNull(); }));
    for (const char* name : {"one.png", "two.png"}) {
        const QImage image = picture(name);
        ASSERT_EQ(image.width(), 53) << name;
        EXPECT_EQ(QColor(image.pixel(26, 26)), QColor(Qt::red)) << name;
        // The centre carries the picture's colour while the corner pixel is transparent, so the
        // picture is drawn with its corners cut away.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << name;
    }
    EXPECT_EQ(QColor(picture("three.png").pixel(26, 26)), QColor(Qt::blue));
    ASSERT_TRUE(wait_until([&] { return !picture("six.png").isNull(); }));
    EXPECT_EQ(QColor(picture("six.png").pixel(26, 26)), QColor("#00ff00")) << "a local path is read from disk";
    // What failed keeps the card's own icon.
    const QImage type_icon = file_type_icon("img", "#3f3f3f", 25).toImage();
    ASSERT_TRUE(wait_until([&] { return picture("four.png") == type_icon && picture("five.png") == type_icon; }));
    EXPECT_TRUE(picture("app").isNull()) << "no picture for a non-http icon";
    QStringList refusals = test::logged("[cloud] picture refused");
    // The two failures may finish in either order, so the log lines are sorted before they are
    // compared.
    refusals.sort();
    EXPECT_EQ(refusals, (QStringList{"[cloud] picture refused host= 127.0.0.1 reason= network",
                                     "[cloud] picture refused host= 127.0.0.1 reason= undecodable"}));

    // A rebuild uses the cache; what failed is asked again at most once in
    // 30 s, so rebuilds within that ask for nothing.
    for (const qint64 later : {0, 29999}) {
        // Failures were noted at 5000, so these rebuilds happen at 5000 and 34999, the second one
        // just short of the 30000 needed.
        now = 5000 + later;
        child<QAbstractButton>("cloudDiskSortButton")->click();
        test::spin_for(200);
        ASSERT_TRUE(wait_until([&] { return replies_done(); }));
        EXPECT_EQ(standin().count("/files/junk.png"), 1) << later;
        EXPECT_EQ(standin().count("/files/none.png"), 1) << later;
        EXPECT_EQ(picture("four.png"), type_icon) << later;
    }
    EXPECT_EQ(standin().count("/files/red.png"), 1);
    EXPECT_EQ(QColor(picture("one.png").pixel(26, 26)), QColor(Qt::red));

    // The service answers again; the first rebuild 30 s after the failure
    // asks again and shows the picture.
    standin().set_data(QJsonObject{
        {"files", QJsonObject{{"red.png", QJsonObject{{"b64", QString::fromLatin1(test::png_bytes(Qt::red).toBase64())}}},
                              {"blue.png", QJsonObject{{"b64", QString::fromLatin1(test::png_bytes(Qt::blue).toBase64())}}},
                              {"junk.png", QJsonObject{{"b64", QString::fromLatin1(test::png_bytes(Qt::yellow).toBase64())}}}}}});
    // 35000 is exactly 30000 after the failure, so the limit itself already allows a new attempt.
    now = 5000 + 30000;
    child<QAbstractButton>("cloudDiskSortButton")->click();
    // none.png is still missing from the new data, so it is asked for again and fails again, while
    // junk.png now decodes to yellow.
    ASSERT_TRUE(wait_until([&] { return replies_done() && standin().count("/files/none.png") == 2; }));
    EXPECT_EQ(standin().count("/files/junk.png"), 2);
    ASSERT_TRUE(wait_until([&] { return picture("four.png") != type_icon; }));
    EXPECT_EQ(QColor(picture("four.png").pixel(26, 26)), QColor(Qt::yellow));
    EXPECT_EQ(picture("five.png"), type_icon);
    EXPECT_EQ(standin().count("/files/red.png"), 1);
    (void)page;
}

// Rebuilds the grid repeatedly while one picture reply is held, to check that neither requests nor
// waiting labels pile up.
TEST_F(CloudCatalogueTest, AHungPictureHasOneRequestAndOneWaiter)
{
    standin().script("GET", "/pic/hung.png",
                     QJsonObject{{"hold", "hung"}, {"body_b64", QString::fromLatin1(test::png_bytes(Qt::red).toBase64())}});
    const QString url = standin().http_origin() + "/pic/hung.png";
    set_files({}, {file(2, "one.png", "png", "2024", 1, url)}, {});
    CloudDiskPage* page = make_page();
    ASSERT_TRUE(wait_until([&] { return standin().count("/pic/hung.png") == 1 && cards().size() == 1; }));
    for (int i = 0; i < 6; ++i) {
        child<QAbstractButton>("cloudDiskSortButton")->click();
        // Destroys the replaced card now, so that its label stops waiting. If old labels stayed
        // registered, six rebuilds would leave seven waiters instead of one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(page->thumbnail_waiter_count(url), 1) << i;
    }
    test::spin_for(200);
    EXPECT_EQ(standin().count("/pic/hung.png"), 1);
    standin().release("hung");
    ASSERT_TRUE(wait_until([&] { return page->thumbnail_waiter_count(url) == 0; }));
    // The label that receives the picture belongs to the card of the last rebuild, not to the one
    // that caused the request.
    ASSERT_TRUE(wait_until([&] { return !cards()[0]->icon()->pixmap(Qt::ReturnByValue).isNull(); }));
    EXPECT_EQ(QColor(cards()[0]->icon()->pixmap(Qt::ReturnByValue).toImage().pixel(26, 26)), QColor(Qt::red));
}

// The dock stays at the page's bottom edge whatever the resize: here one
// that changes the height only, which changes no column count.
TEST_F(CloudCatalogueTest, TheDockFollowsAHeightOnlyResize)
{
    set_files({file(1, "alpha.apk", "apk", "2024-01-03"), file(2, "beta.apk", "apk", "2024-01-02")}, {}, {});
    CloudDiskPage* page = loaded_page(QSize(1400, 900));
    ASSERT_TRUE(wait_until([&] { return cards().size() == 2; }));
    QTest::mouseClick(cards()[0], Qt::LeftButton);
    auto* dock = child<QFrame>("cloudDiskDock");
    ASSERT_TRUE(dock->isVisible());
    const int columns = page->property("cloudDiskGridColumns").toInt();
    for (const int height : {700, 1000}) {
        SCOPED_TRACE(height);
        // The width stays at 1400, so the column count cannot change and the dock must be moved
        // without help from a rebuild.
        page->resize(1400, height);
        ASSERT_TRUE(wait_until([&] { return page->height() == height; }));
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
        EXPECT_EQ(page->property("cloudDiskGridColumns").toInt(), columns);
        EXPECT_TRUE(dock->isVisible());
        // QRect::bottom() is one less than top plus height, hence the + 1. At a height of 700 the
        // dock must end at 674.
        EXPECT_EQ(dock->geometry().bottom() + 1, height - 26);
        EXPECT_EQ(dock->x(), (page->width() - dock->width()) / 2);
        // On the page as drawn: the dock's white face where it is placed.
        const QImage drawn = page->grab().toImage();
        const QPoint inside = dock->geometry().center();
        // The sample is taken 3 pixels inside the left edge at mid-height. It is multiplied by the
        // pixel ratio because the grabbed image is measured in device pixels.
        EXPECT_EQ(QColor(drawn.pixel(QPoint(dock->geometry().left() + 3, inside.y()) * drawn.devicePixelRatio())),
                  QColor("#ffffff"));
    }
}

// Lets a picture arrive after its card is gone: the reply must not touch the dead label, yet the
// picture must be kept for the next card.
TEST_F(CloudCatalogueTest, APictureForADeletedCardIsDropped)
{
    standin().script("GET", "/pic/slow.png",
                     QJsonObject{{"hold", "pic"}, {"body_b64", QString::fromLatin1(test::png_bytes(Qt::red).toBase64())}});
    set_files({}, {file(2, "one.png", "png", "2024", 1, standin().http_origin() + "/pic/slow.png")}, {});
    CloudDiskPage* page = make_page();
    ASSERT_TRUE(wait_until([&] { return standin().count("/pic/slow.png") == 1 && cards().size() == 1; }));
    QPointer<QLabel> old_icon = cards()[0]->icon();
    categories()->button(1)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Confirms that the label is already destroyed before the reply is released; otherwise the
    // test would not reach the case it is about.
    ASSERT_FALSE(old_icon);
    standin().release("pic");
    ASSERT_TRUE(wait_until([&] {
        return page->thumbnail_waiter_count(standin().http_origin() + "/pic/slow.png") == 0 && replies_done();
    }));
    categories()->button(2)->click();
    // Returning to the images lists them again and builds a new card, which gets its picture from
    // the cache; the request count stays at one.
    ASSERT_TRUE(wait_until([&] { return replies_done() && cards().size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return !cards()[0]->icon()->pixmap(Qt::ReturnByValue).isNull(); }));
    EXPECT_EQ(standin().count("/pic/slow.png"), 1) << "cached";
}
