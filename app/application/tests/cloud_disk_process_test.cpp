// The running client's road to the cloud-disk window: a saved session opens
// the main window, the test build opens demo device 101 in its control
// window, and that window's "云盘" opens the main window's cloud disk for
// the device in a window of its own.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/wait.h"

#include <QElapsedTimer>
#include <QThread>
#include <QColor>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ask_until;
using orvane::test::ChildProcess;

// Sends `command` until its reply (the line starting with `reply`) starts
// with `wanted`, or 30 s pass; the last reply.
QString until_starts(ChildProcess& client, const QString& command, const QString& reply, const QString& wanted)
{
    return ask_until(client, command, reply, [&](const QString& line) { return line.startsWith(wanted); });
}

// The same, until the reply holds `wanted`.
QString until_contains(ChildProcess& client, const QString& command, const QString& reply, const QString& wanted)
{
    return ask_until(client, command, reply, [&](const QString& line) { return line.contains(wanted); });
}

QString cloud_disk_until(ChildProcess& client, const QString& wanted)
{
    return until_starts(client, "cloud-disk", "[test-trace] cloud-disk ", wanted);
}

// The main window painted, the rail's "云盘" entry clicked.
::testing::AssertionResult shell_cloud_disk_opened(ChildProcess& client)
{
    if (client.wait_for_line("[boot] application window first paint done", 60000).isEmpty())
        return ::testing::AssertionFailure() << "no first paint";
    if (!orvane::test::open_rail_entry(client, "云盘"))
        return ::testing::AssertionFailure() << "no rail entry 云盘";
    return ::testing::AssertionSuccess();
}

// The upload button's state once the page may write (or after 30 s). The
// button is enabled before the start-up replies too: the storage figures
// shown and the listing (asked after the configuration) come first.
QString upload_button_ready(ChildProcess& client)
{
    until_contains(client, "read cloudDiskStorageText 0", "[test-trace] read cloudDiskStorageText ", " GB");
    until_starts(client, "cloud-files", "[test-trace] cloud-files ", "[test-trace] cloud-files category= all cards= 8 ");
    return until_starts(client, "read cloudDiskUploadButton 0", "[test-trace] ",
                        "[test-trace] read cloudDiskUploadButton 0 visible= true enabled= true ");
}

TEST(CloudDiskProcess, TheControlWindowOpensOneCloudDiskWindowForItsDevice)
{
    QProcessEnvironment extra = orvane::test::loopback_media();
    extra.insert("ORVANE_TEST_ACCOUNT", "13800000000:demo1234");
    orvane::test::SignedInDemo demo("trace,control", extra, {"--open-device", "101"});
    ASSERT_TRUE(demo.standin.started());
    auto& client = demo.client;
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());
    ASSERT_FALSE(client->wait_for_line("[test-control] control window opened rent= 101", 60000).isEmpty());
    EXPECT_EQ(ask(*client, "cloud-disk", "[test-trace] cloud-disk "),
              "[test-trace] cloud-disk windows= 0 visible= false compact= false height= 0 page= none target= 0");

    // "云盘" in the control window: the window shows the shell's page, told
    // to push to the device's phone id (5101 for demo device 101).
    EXPECT_EQ(ask(*client, "click controlCloudDiskButton 0", "[test-trace] clicked "),
              "[test-trace] clicked controlCloudDiskButton 0");
    const QString open =
        cloud_disk_until(*client, "[test-trace] cloud-disk windows= 1 visible= true compact= false height= ");
    EXPECT_TRUE(open.startsWith("[test-trace] cloud-disk windows= 1 visible= true compact= false height= "))
        << open.toStdString();
    EXPECT_TRUE(open.endsWith(" page= window target= 5101")) << open.toStdString();
    const QString state = ask(*client, "state", "[test-trace] sign-in ");
    // One window (no compositor runs here, so it has no shadow window).
    EXPECT_EQ(state.count(QStringLiteral("cloudDiskWindow,")), 1) << state.toStdString();
    EXPECT_FALSE(state.contains(QStringLiteral("cloudDiskWindowShadow"))) << state.toStdString();
    EXPECT_TRUE(state.contains(" active= cloudDiskWindow ")) << state.toStdString();

    // Again: the same window, no second one.
    ask(*client, "click controlCloudDiskButton 0", "[test-trace] clicked ");
    EXPECT_EQ(ask(*client, "cloud-disk", "[test-trace] cloud-disk "), open);

    // Down to its title bar and back.
    ask(*client, "click cloudDiskWindowMinimize 0", "[test-trace] clicked ");
    const QString compact = ask(*client, "cloud-disk", "[test-trace] cloud-disk ");
    EXPECT_TRUE(compact.startsWith("[test-trace] cloud-disk windows= 1 visible= true compact= true height= "))
        << compact.toStdString();
    EXPECT_LT(compact.section("height= ", 1).section(' ', 0, 0).toInt(), 80) << compact.toStdString();
    ask(*client, "click cloudDiskWindowMinimize 0", "[test-trace] clicked ");
    EXPECT_EQ(ask(*client, "cloud-disk", "[test-trace] cloud-disk "), open);

    // Closed: the page is back in the shell and pushes nowhere in particular.
    ask(*client, "click cloudDiskWindowClose 0", "[test-trace] clicked ");
    EXPECT_EQ(cloud_disk_until(*client, "[test-trace] cloud-disk windows= 0 visible= false compact= false height= 0 "
                                        "page= shell target= 0"),
              "[test-trace] cloud-disk windows= 0 visible= false compact= false height= 0 page= shell target= 0");

    // Opened again, the tray's quit closes it with the main window.
    ask(*client, "click controlCloudDiskButton 0", "[test-trace] clicked ");
    EXPECT_EQ(cloud_disk_until(*client, open), open);
    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The demo account's files in the shell's cloud disk: every category lists
// them, with the pictures and app icons the stand-in serves.
TEST(CloudDiskProcess, TheDemoFilesShowInEveryCategoryWithTheirPictures)
{
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& standin = demo.standin;
    auto& client = demo.client;
    ASSERT_TRUE(shell_cloud_disk_opened(*client));

    const auto files_until = [&](const QString& wanted) {
        return until_starts(*client, "cloud-files", "[test-trace] cloud-files ", wanted);
    };
    EXPECT_EQ(files_until("[test-trace] cloud-files category= all cards= 8 pictures= 5 "),
              "[test-trace] cloud-files category= all cards= 8 pictures= 5 names= sunrise.png,演示游戏.apk,说明.pdf,"
              "lake.png,笔记.apk,资料.zip,forest.png,readme.txt");
    const struct {
        int button;
        const char* answer;
    } categories[] = {
        {1, "[test-trace] cloud-files category= apk cards= 2 pictures= 2 names= 演示游戏.apk,笔记.apk"},
        {2, "[test-trace] cloud-files category= img cards= 3 pictures= 3 names= sunrise.png,lake.png,forest.png"},
        {3, "[test-trace] cloud-files category= doc cards= 3 pictures= 0 names= 说明.pdf,资料.zip,readme.txt"},
    };
    for (const auto& c : categories) {
        ask(*client, QStringLiteral("click cloudDiskCategory %1").arg(c.button), "[test-trace] clicked ");
        EXPECT_EQ(files_until(QString::fromUtf8(c.answer)), QString::fromUtf8(c.answer));
    }
    // The storage figure is what the listed files add up to (about 61 MiB).
    const QJsonObject data = QJsonDocument::fromJson(standin.control("GET", "/__control/data")).object();
    qint64 total = 0;
    for (const QJsonValue listing : data["cloud_files"].toObject())
        for (const QJsonValue f : listing.toArray())
            total += qint64(f["file_size"].toDouble());
    EXPECT_GT(total, 60LL << 20);
    EXPECT_LT(total, 70LL << 20);
    const QString used = QString::number(double(total) / double(1LL << 30), 'f', 2) + " GB";
    EXPECT_EQ(orvane::test::text_until(*client, "cloudDiskStorageText 0", used), used);

    // The pictures came once each, whatever the category switches asked.
    EXPECT_EQ(standin.count("/files/demo-sunrise.png"), 1);
    EXPECT_EQ(standin.count("/files/demo-game-icon.png"), 1);
    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// A picture dropped on the shell's cloud disk travels to the stand-in's
// storage server and comes back as a marked card of the listing.
TEST(CloudDiskProcess, ADroppedPictureIsUploadedAndShowsAsACard)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("holiday.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300000, 'p'));
    file.close();
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& standin = demo.standin;
    auto& client = demo.client;
    ASSERT_TRUE(shell_cloud_disk_opened(*client));
    QElapsedTimer opened;
    opened.start();
    // The upload button is enabled once the page may write.
    const QString button = upload_button_ready(*client);
    ASSERT_TRUE(button.contains(" enabled= true ")) << button.toStdString();

    EXPECT_EQ(ask(*client, "cloud-drop " + path, "[test-trace] cloud-drop "),
              "[test-trace] cloud-drop entered= true queued= 1");
    const QString uploads = ask_until(*client, "cloud-uploads", "[test-trace] cloud-uploads ",
                                      [](const QString& line) { return line.endsWith(" marked= holiday.png"); });
    EXPECT_EQ(uploads, "[test-trace] cloud-uploads queued= 0 running= false finished= 1 marked= holiday.png");
    const QString files = ask(*client, "cloud-files", "[test-trace] cloud-files ");
    EXPECT_TRUE(files.startsWith("[test-trace] cloud-files category= all cards= 9 ")) << files.toStdString();
    EXPECT_EQ(standin.count("/api/app/cloud/pushSmallFile", "PUT"), 1);
    EXPECT_EQ(ask(*client, "cloud-transfers", "[test-trace] cloud-transfers "),
              "[test-trace] cloud-transfers stream= open widgets= 1 rows= done:0:done:已完成");

    // The stand-in's live stream holds with heartbeats: no sync notice
    // after 20 s on the page, and no second connection.
    ASSERT_TRUE(opened.isValid());
    while (opened.elapsed() < 20000)
        QThread::msleep(200);
    EXPECT_EQ(ask(*client, "cloud-transfers", "[test-trace] cloud-transfers "),
              "[test-trace] cloud-transfers stream= open widgets= 1 rows= done:0:done:已完成");
    EXPECT_EQ(standin.count("/api/app/install/tasks/stream", "GET"), 1);
    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The demo's first APK installed on the demo group "常用" from the running
// client: the picker lists the account's devices and groups, the request
// names both devices, and the tasks reach "安装成功" in the transfer list.
TEST(CloudDiskProcess, AnApkIsInstalledOnAGroupsDevicesAndTheTasksFinish)
{
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& standin = demo.standin;
    auto& client = demo.client;
    ASSERT_TRUE(shell_cloud_disk_opened(*client));
    const auto until = [&](const QString& command, const QString& reply, const QString& wanted) {
        return until_contains(*client, command, reply, wanted);
    };
    ASSERT_TRUE(upload_button_ready(*client).contains(" enabled= true "));
    ask(*client, "click cloudDiskListView 0", "[test-trace] clicked ");
    ask(*client, "click cloudDiskCategory 1", "[test-trace] clicked ");
    const QString files = until("cloud-files", "[test-trace] cloud-files ", " names= 演示游戏.apk,笔记.apk");
    ASSERT_TRUE(files.contains("category= apk cards= 2 ")) << files.toStdString();

    EXPECT_EQ(ask(*client, "click cloudDiskCardPushButton 0", "[test-trace] "),
              "[test-trace] clicked cloudDiskCardPushButton 0");
    const QString status = until("read cloudDiskDeviceStatus 0", "[test-trace] ", "分组");
    EXPECT_TRUE(status.endsWith(" text= 已加载 4 台设备，包含 1 个分组")) << status.toStdString();
    EXPECT_TRUE(ask(*client, "read cloudDiskDeviceTitle 0", "[test-trace] ").endsWith(" text= 安装到设备"));
    EXPECT_TRUE(ask(*client, "read cloudDiskDeviceSubmit 0", "[test-trace] ").contains(" enabled= false "));
    ask(*client, "click cloudDiskDeviceGroup_1 0", "[test-trace] clicked ");
    const QString rows = ask(*client, "read cloudDiskDeviceTable_1 0", "[test-trace] ");
    EXPECT_TRUE(rows.contains(" text= 2 rows: [ ]1|演示二号|AX1-102|")) << rows.toStdString();
    EXPECT_TRUE(rows.contains(" / [ ]2|演示一号|AX1-101|")) << rows.toStdString();
    ask(*client, "click-cell cloudDiskDeviceTable_1 0 0 1", "[test-trace] clicked cell ");
    ask(*client, "click-cell cloudDiskDeviceTable_1 0 1 1", "[test-trace] clicked cell ");
    EXPECT_TRUE(ask(*client, "read cloudDiskDeviceSelected 0", "[test-trace] ").endsWith(" text= 已选 2 台"));
    ask(*client, "click cloudDiskDeviceSubmit 0", "[test-trace] clicked ");
    const QString question = until("read appMessageText 0", "[test-trace] ", "确定将");
    EXPECT_TRUE(question.endsWith(" text= 确定将 1 个文件安装到 2 台设备吗？")) << question.toStdString();
    ask(*client, "click appMessageSubmit 0", "[test-trace] clicked ");

    // Both tasks listed, moved on by the stream to their end.
    const auto all_installed = [](const QString& answer) {
        const QStringList rows = answer.section(" rows= ", 1).split(',');
        return rows.size() == 2 && std::all_of(rows.begin(), rows.end(), [](const QString& row) {
                   return row.endsWith(":done:安装成功");
               });
    };
    const QString transfers = ask_until(*client, "cloud-transfers", "[test-trace] cloud-transfers ", all_installed);
    EXPECT_TRUE(all_installed(transfers)) << transfers.toStdString();
    const QJsonArray pushes = standin.requests("/api/app/install/tasks", "POST");
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(orvane::test::StandIn::body(pushes[0].toObject()), R"({"device_id":[5101,5102],"file_id":1})");
    EXPECT_TRUE(ask(*client, "read cloudDiskStatus 0", "[test-trace] ")
                    .endsWith(" text= 已提交 1/1 个文件，进度和结果请查看传输任务"));
    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The demo's files in the running client: "下载" saves a document's bytes,
// "删除" removes it for good after the confirmation, and a picture opens in
// the preview, fetched with the token from the service's own host.
TEST(CloudDiskProcess, ADemoFileDownloadsDeletesAndAPictureOpensInThePreview)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("saved-readme.txt");
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& standin = demo.standin;
    auto& client = demo.client;
    ASSERT_TRUE(shell_cloud_disk_opened(*client));
    const auto until = [&](const QString& command, const QString& reply, const QString& wanted) {
        return until_starts(*client, command, reply, wanted);
    };
    // Writes are allowed once the page read its configuration and storage.
    const QString upload = upload_button_ready(*client);
    ASSERT_TRUE(upload.contains(" enabled= true ")) << upload.toStdString();
    // Rows carry the action buttons; the documents' category.
    ask(*client, "click cloudDiskListView 0", "[test-trace] clicked ");
    ask(*client, "click cloudDiskCategory 3", "[test-trace] clicked ");
    const QString docs = "[test-trace] cloud-files category= doc cards= 3 pictures= 0 names= 说明.pdf,资料.zip,readme.txt";
    ASSERT_EQ(until("cloud-files", "[test-trace] cloud-files ", docs), docs);

    EXPECT_EQ(ask(*client, "cloud-save-to " + target, "[test-trace] cloud-save-to "),
              "[test-trace] cloud-save-to " + target);
    client->write_line("click cloudDiskCardDownloadButton 2");
    EXPECT_EQ(client->wait_for_line("[test-trace] cloud-save ", 30000),
              "[test-trace] cloud-save caption= 保存文件 proposed= readme.txt");
    const QString done = until("cloud-transfers", "[test-trace] cloud-transfers ",
                               "[test-trace] cloud-transfers stream= open widgets= 1 rows= done:0:done:");
    EXPECT_TRUE(done.startsWith("[test-trace] cloud-transfers stream= open widgets= 1 rows= done:0:done:"))
        << done.toStdString();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // As many bytes as the listing says: the demo's text repeated to 2048.
    EXPECT_EQ(saved.readAll(), QByteArray("demo readme\n").repeated(171).left(2048));

    // "删除" asks first; confirmed, the file leaves the listing at the stand-in.
    client->write_line("click cloudDiskCardDeleteButton 2");
    EXPECT_EQ(until("read appMessageText 0", "[test-trace] read ",
                    "[test-trace] read appMessageText 0 visible= true "),
              "[test-trace] read appMessageText 0 visible= true enabled= true checked= false text= "
              "确定永久删除“readme.txt”吗？");
    ask(*client, "click appMessageSubmit 0", "[test-trace] clicked appMessageSubmit");
    const QString left = "[test-trace] cloud-files category= doc cards= 2 pictures= 0 names= 说明.pdf,资料.zip";
    EXPECT_EQ(until("cloud-files", "[test-trace] cloud-files ", left), left);
    EXPECT_EQ(standin.count("/api/app/cloud/del", "POST"), 1);

    // A picture in the preview: three images, the first shown at 100 %.
    ask(*client, "click cloudDiskCategory 2", "[test-trace] clicked ");
    const QString pictures = "[test-trace] cloud-files category= img cards= 3 pictures= 3 ";
    ASSERT_TRUE(until("cloud-files", "[test-trace] cloud-files ", pictures).startsWith(pictures));
    ask(*client, "click cloudDiskCardPreviewButton 0", "[test-trace] clicked ");
    const QString zoom = "[test-trace] read cloudDiskPreviewZoomIn 0 visible= true enabled= true ";
    EXPECT_TRUE(until("read cloudDiskPreviewZoomIn 0", "[test-trace] ", zoom).startsWith(zoom));
    EXPECT_EQ(ask(*client, "read cloudDiskPreviewCounter 0", "[test-trace] "),
              "[test-trace] read cloudDiskPreviewCounter 0 visible= true enabled= true checked= false text= 1 / 3");
    EXPECT_EQ(ask(*client, "read cloudDiskPreviewHint 0", "[test-trace] "),
              "[test-trace] read cloudDiskPreviewHint 0 visible= true enabled= true checked= false text= 当前缩放 100%");
    // The demo's sunrise is a picture to look at, fitted into the stage, not
    // a dot: wider than tall, its lower half the orange that names it.
    const QString shot = dir.filePath("preview.png");
    EXPECT_TRUE(ask(*client, "grab cloudDiskImagePreview 0 " + shot, "[test-trace] ")
                    .startsWith("[test-trace] grabbed cloudDiskImagePreview 0 saved= true"));
    const QImage picture(shot);
    EXPECT_GE(picture.height(), 300) << picture.width() << "x" << picture.height();
    EXPECT_GT(picture.width(), picture.height());
    const QColor lower = picture.pixelColor(picture.width() / 2, picture.height() * 3 / 4);
    EXPECT_LE(std::abs(lower.red() - 0xF0) + std::abs(lower.green() - 0x90) + std::abs(lower.blue() - 0x30), 12)
        << lower.name().toStdString();
    const QJsonArray fetched = standin.requests("/files/demo-sunrise.png", "GET");
    ASSERT_EQ(fetched.size(), 2);  // the thumbnail, then the preview
    EXPECT_EQ(orvane::test::StandIn::header(fetched.last().toObject(), "Authorization"), "Bearer demo-token");
    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// Text files chosen with the upload button (pressed by the X pointer) and
// changed during their upload, each sent whole in one PUT (10 MiB, the most
// sent whole). The upload is judged by the bytes that went out: a file
// rewritten once its whole body was sent is the file announced, stored
// intact and reported uploaded; one rewritten, or cut short, while its body
// is sent went out partly old and partly new (or not at all), and fails
// with "文件已更改，请重新上传" instead of counting as uploaded.
TEST(CloudDiskProcess, AFileChangedDuringItsUploadIsJudgedByTheBytesSent)
{
    constexpr qint64 kSize = 10485760;
    const QString push = "/api/app/cloud/pushSmallFile";
    struct Case {
        QString file;
        bool while_sent;  // else once its body was sent
        qint64 new_size;
        bool uploaded;
    };
    const QList<Case> cases = {
        {"rewritten-while-sent.txt", true, kSize, false},
        {"cut-while-sent.txt", true, kSize / 10, false},
        {"rewritten-after-sent.txt", false, kSize, true},
    };
    QTemporaryDir dir;
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& standin = demo.standin;
    auto& client = demo.client;
    ASSERT_TRUE(shell_cloud_disk_opened(*client));
    ASSERT_TRUE(upload_button_ready(*client).contains(" enabled= true "));
    const auto body_held = [&] {
        return QJsonDocument::fromJson(standin.control("GET", "/__control/body_held")).object().value(push).toInt();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString path = dir.filePath(c.file);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(kSize, 'o')), kSize);
        file.close();
        // The stand-in holds the body unread, or, with the body read, its
        // reply. Held unread, the body stops part way: a fresh connection
        // (the stand-in ends the one of a held body) buffers about 4 to 5 MB
        // of it, not 10 MiB, so the rest is read after the rewrite.
        const QString gate = c.file;
        const QJsonValue none(QJsonValue::Null);
        standin.set_data(QJsonObject{{"body_hold", c.while_sent ? QJsonObject{{push, gate}} : none},
                                     {"cloud_push_hold", c.while_sent ? none : QJsonValue(gate)}});
        const int puts = standin.count(push, "PUT");
        EXPECT_EQ(ask(*client, "cloud-open-from " + path, "[test-trace] cloud-open-from "),
                  "[test-trace] cloud-open-from " + path);
        ASSERT_TRUE(orvane::test::x_click_widget(*client, "cloudDiskUploadButton 0"));
        EXPECT_TRUE(client->wait_for_line("[test-trace] cloud-open ", 30000).startsWith("[test-trace] cloud-open title= "));
        if (c.while_sent)
            ASSERT_TRUE(orvane::test::wait_until([&] { return body_held() == 1; }, 30000));
        else
            ASSERT_TRUE(orvane::test::wait_until([&] { return standin.count(push, "PUT") == puts + 1; }, 30000));
        // Rewritten in place, or cut short.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (c.new_size == kSize)
            ASSERT_EQ(file.write(QByteArray(kSize, 'n')), kSize);
        else
            ASSERT_TRUE(file.resize(c.new_size));
        file.close();
        standin.release(gate);

        const QString done = client->wait_for_line("[cloud] upload done name= " + c.file + " ", 60000);
        const QString outcome = c.uploaded ? " ok= true message= 上传成功 " : " ok= false message= 文件已更改，请重新上传 ";
        EXPECT_TRUE(done.contains(outcome)) << done.toStdString();
        // What reached the stand-in: the file as announced, or bytes of
        // both contents that it refused to keep (a body cut short never
        // arrives whole).
        QJsonArray kept;
        for (const QJsonValue& entry : QJsonDocument::fromJson(standin.control("GET", "/__control/data"))
                                           .object()
                                           .value("cloud_stored")
                                           .toArray()) {
            if (entry.toObject().value("name").toString() == c.file)
                kept.append(entry);
        }
        if (c.new_size == kSize) {
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(kept[0].toObject().value("hash_ok").toBool(), c.uploaded);
        } else {
            EXPECT_TRUE(kept.isEmpty());
        }
    }
    // The two that failed stay queued for another try, with their reason.
    const QString failed = ask(*client, "cloud-transfers", "[test-trace] cloud-transfers ");
    EXPECT_EQ(failed.count(QStringLiteral(":failed:上传失败")), 2) << failed.toStdString();
    for (const int row : {0, 1}) {
        const QString detail = QStringLiteral("cloudDiskQueueRowDetail %1").arg(row);
        EXPECT_EQ(orvane::test::text_of(*client, detail), "文件已更改，请重新上传");
        EXPECT_TRUE(orvane::test::is_visible(orvane::test::read_widget(*client, detail)));
    }
    EXPECT_EQ(ask(*client, "cloud-uploads", "[test-trace] cloud-uploads "),
              "[test-trace] cloud-uploads queued= 2 running= false finished= 1 marked= rewritten-after-sent.txt");
    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// A document's "下载" pressed by the X pointer, answered by the server with
// 404: the transfer row shows the failure and its reason, and its bar is
// empty on the screen, not full.
TEST(CloudDiskProcess, ADownloadAnswered404ShowsItsFailureAndNoFullBar)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("saved-readme.txt");
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& standin = demo.standin;
    auto& client = demo.client;
    ASSERT_TRUE(shell_cloud_disk_opened(*client));
    ASSERT_TRUE(upload_button_ready(*client).contains(" enabled= true "));
    ASSERT_TRUE(orvane::test::x_click_widget(*client, "cloudDiskListView 0"));
    ASSERT_TRUE(orvane::test::x_click_widget(*client, "cloudDiskCategory 3"));
    const QString docs = "[test-trace] cloud-files category= doc cards= 3 pictures= 0 names= 说明.pdf,资料.zip,readme.txt";
    ASSERT_EQ(until_starts(*client, "cloud-files", "[test-trace] cloud-files ", docs), docs);

    // The file server answers the document with 404 from now on.
    QJsonObject files =
        QJsonDocument::fromJson(standin.control("GET", "/__control/data")).object()["files"].toObject();
    QJsonObject readme = files["readme.txt"].toObject();
    ASSERT_FALSE(readme.isEmpty());
    readme["status"] = 404;
    files["readme.txt"] = readme;
    standin.set_data(QJsonObject{{"files", files}});
    ask(*client, "cloud-save-to " + target, "[test-trace] cloud-save-to ");
    ASSERT_TRUE(orvane::test::x_click_widget(*client, "cloudDiskCardDownloadButton 2"));
    EXPECT_EQ(client->wait_for_line("[test-trace] cloud-save ", 30000),
              "[test-trace] cloud-save caption= 保存文件 proposed= readme.txt");
    const QString row = "[test-trace] cloud-transfers stream= open widgets= 1 rows= done:0:failed:失败";
    EXPECT_EQ(until_starts(*client, "cloud-transfers", "[test-trace] cloud-transfers ", row), row);

    EXPECT_EQ(orvane::test::text_of(*client, "cloudDiskQueueRowPercent 0"), "失败");
    const QString detail = orvane::test::read_widget(*client, "cloudDiskQueueRowDetail 0");
    EXPECT_TRUE(orvane::test::is_visible(detail)) << detail.toStdString();
    EXPECT_TRUE(detail.contains("Not Found")) << detail.toStdString();
    EXPECT_EQ(orvane::test::text_of(*client, "cloudDiskQueueRowBar 0"), "value 0 of 0..100");
    // The bar as drawn: the pale pill only, none of its dark fill.
    const QString shot = dir.filePath("bar.png");
    ASSERT_TRUE(ask(*client, "grab cloudDiskQueueRowBar 0 " + shot, "[test-trace] ")
                    .startsWith("[test-trace] grabbed cloudDiskQueueRowBar 0 saved= true"));
    const QImage bar(shot);
    ASSERT_GT(bar.width(), 50);
    int dark = 0;
    int pale = 0;
    for (int y = 0; y < bar.height(); ++y)
        for (int x = 0; x < bar.width(); ++x) {
            const int gray = qGray(bar.pixel(x, y));
            dark += gray < 0x90 ? 1 : 0;
            pale += gray >= 0xe0 && gray <= 0xf0 ? 1 : 0;
        }
    EXPECT_EQ(dark, 0);
    EXPECT_GT(pale, bar.width() * bar.height() / 3);
    EXPECT_FALSE(QFile::exists(target));
    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
