#include "transport/api/real_api_client.h"
#include "transport/api/service_origins.h"
#include "transport/api/tests/api_test_env.h"

#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <mutex>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::spin_for;
using orvane::test::StandIn;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The id appears in queries and forms as the text "42", but in the validation body as a number, so
// it has to stay numeric here.
const core::UserSession kSession {"42", "Someone", "tok-1"};
// 10 × 1048576 bytes: the largest file that is sent in one request, and also the size of a full
// chunk for anything larger.
const qint64 kChunk = 10485760;
// Task ids are 32 lower-case hex digits. One of the stream cases uses the same digits with
// capitals and expects a refusal.
const char* const kTaskId = "0123456789abcdef0123456789abcdef";

struct Done {
    int calls = 0;
    bool ok = false;
    std::string text;
};

// The returned callback writes into the caller's object by reference, so that object must live
// until the transfer has answered or its client is gone.
RealApiClient::ResultCallback recorder(Done& done)
{
    return [&done](bool ok, std::string text) {
        ++done.calls;
        done.ok = ok;
        done.text = std::move(text);
    };
}

// A flag stays true once set, so each transfer needs its own. It is shared and atomic, because the
// test sets it while the client's work is under way.
RealApiClient::CancelFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// A null message or null data leaves the key out altogether, which is how a reply without a
// message is made. An empty but non-null string would still be written as "msg": "".
QJsonObject ok_reply(const QJsonValue& data = QJsonValue(), const QString& msg = QString())
{
    QJsonObject body {{"code", 200}};
    if (!msg.isNull())
        body["msg"] = msg;
    if (!data.isNull() && !data.isUndefined())
        body["data"] = data;
    return body;
}

QJsonObject data_of_standin() { return QJsonDocument::fromJson(standin().control("GET", "/__control/data")).object(); }

// Lines logged by this process while alive.
class LogCapture {
public:
    // Qt has one message handler for the whole process. The former one is kept here and put back
    // by the destructor; until then messages are collected and not passed on. The list is static,
    // so it is emptied for each new capture.
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::handle); lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    // Returns a copy and leaves the collected lines in place, so a second call gives the earlier
    // lines again.
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }

private:
    // The lock and the list are static because Qt calls the handler as a plain function, with no
    // object to reach them through.
    static std::mutex& mutex() { static std::mutex m; return m; }
    static QStringList& lines() { static QStringList l; return l; }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        // Messages can be logged from any thread, so the list is changed under the lock.
        std::lock_guard<std::mutex> lock(mutex());
        lines() << text;
    }
    QtMessageHandler previous_ = nullptr;
};

class CloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject {{"cloud_server", QJsonValue::Null},
                                         {"cloud_chunk_log", QJsonValue::Null},
                                         {"cloud_chunk_delay", QJsonValue::Null},
                                         {"cloud_chunk_fail", QJsonValue::Null},
                                         {"cloud_stored", QJsonValue::Null},
                                         {"cloud_validated", QJsonValue::Null},
                                         {"files", QJsonValue::Null},
                                         {"install_stream", QJsonValue::Null},
                                         {"install_stream_closed_by_client", QJsonValue::Null}});
        // A new client per test has no storage server yet; a test that uploads or deletes has to
        // learn it first.
        client = std::make_unique<RealApiClient>(QUrl(standin().https_origin()), nullptr);
    }

    // Learns the storage server from the stand-in's own config route.
    void learn_server()
    {
        // An empty address is a valid answer, so the start value has to be a text that the client
        // cannot return.
        std::string address = "unset";
        client->fetch_cloud_config(kSession, [&](std::string a, std::string) { address = a; });
        ASSERT_TRUE(wait_until([&] { return address != "unset"; }));
        ASSERT_EQ(address, standin().http_origin().toStdString());
        ASSERT_TRUE(client->has_cloud_server());
    }

    QString make_file(const QString& name, qint64 size, bool sparse = false)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Resizing gives a file of zeros without writing its bytes, which makes a 100 MiB file
        // cheap to create.
        if (sparse) {
            f.resize(size);
        } else {
            QByteArray block(1 << 20, 0);
            // Gives a fixed pattern instead of zeros: the first bytes are 3, 10 and 17, and it
            // repeats after 256 bytes. The content is the same in every run, so a hash mismatch
            // can be reproduced.
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((i * 7 + 3) & 0xff);
            qint64 left = size;
            while (left > 0) {
                // The last write is cut to what is left: 10485761 bytes are written as ten blocks
                // of 1 MiB and then a single byte.
                const qint64 n = std::min<qint64>(left, block.size());
                EXPECT_EQ(f.write(block.constData(), n), n);
                left -= n;
            }
        }
        EXPECT_TRUE(f.flush());
        f.close();
        EXPECT_EQ(QFileInfo(path).size(), size) << path.toStdString();
        return path;
    }

    // Hashes the file with the system's own tool, so the client's hash is compared with an
    // independent one. The output is the hash, blanks and the path, of which the first field is
    // kept; if the tool is absent, the result is empty and the comparison fails.
    static QString sha256sum(const QString& path)
    {
        QProcess p;
        p.start("sha256sum", {path});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput()).section(' ', 0, 0);
    }

    // Collects everything one upload reports. Both callbacks refer to this object, so it must
    // outlive the upload or the client that runs it.
    struct Upload {
        Done done;
        std::vector<core::CloudUploadProgress> progress;
        int progress_after_done = 0;
    };

    // Starts an upload and returns at once, unless it is refused. A test that passes no flag gets
    // a private one, which nobody can set.
    void upload(const QString& path, Upload& u, RealApiClient::CancelFlag cancel = {})
    {
        client->upload_cloud_file(
            kSession, path.toStdString(),
            [&u](core::CloudUploadProgress p) {
                // Once the result is out, no further progress may come. Late reports are counted
                // separately, so they can be told from the ordinary ones.
                if (u.done.calls)
                    ++u.progress_after_done;
                u.progress.push_back(p);
            },
            recorder(u.done), cancel ? cancel : new_flag());
    }

    // Checks the frame that a successful upload has to keep: the first report is nothing sent in
    // stage 0, the last is everything sent in stage 2. No report may exceed the file's size,
    // although the form around the file adds bytes to what really crosses the network.
    static void expect_sane_progress(const Upload& u, qint64 size)
    {
        ASSERT_FALSE(u.progress.empty());
        EXPECT_EQ(u.progress.front(), (core::CloudUploadProgress {0, size, 0}));
        EXPECT_EQ(u.progress.back(), (core::CloudUploadProgress {size, size, 2}));
        for (const auto& p : u.progress) {
            EXPECT_GE(p.sent_bytes, 0);
            EXPECT_LE(p.sent_bytes, size);
            EXPECT_EQ(p.total_bytes, size);
        }
        EXPECT_EQ(u.progress_after_done, 0);
    }

    QJsonArray stored() { return data_of_standin().value("cloud_stored").toArray(); }

    // Declared before the client, so it is destroyed after it: the client has let go of its files
    // before the folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<RealApiClient> client;
};

// A task that passes all checks. Tests change or remove one field of a copy, so a refusal can be
// traced to that field.
QJsonObject task_json(const QString& id = kTaskId)
{
    return QJsonObject {{"id", id},          {"phone_id", 77},         {"file_id", 15},
                        {"file_name", "a.apk"}, {"state", "downloading"}, {"bytes", 1000},
                        {"downloaded", 10},  {"install_progress", 0},  {"created_at", "2026-12-14T09:00:00Z"}};
}

// Compact JSON contains no line breaks, as the stream carries one event per line.
QString line_of(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

}  // namespace

// --- storage server, figures, files, delete ---------------------------------

TEST_F(CloudTest, ConfigSetsAndUnsetsTheServer)
{
    learn_server();
    // The path is joined to the learned origin, which is the plain HTTP address and not the HTTPS
    // one that the client was built with.
    EXPECT_EQ(client->cloud_server_url("/api/app/cloud/del").toString(), standin().http_origin() + "/api/app/cloud/del");
    auto req = standin().requests("/api/config/5").at(0).toObject();
    EXPECT_EQ(StandIn::header(req, "Authorization"), "Bearer tok-1");

    // Blank or non-string addresses name no server.
    for (const QJsonValue& server : {QJsonValue("   "), QJsonValue(5)}) {
        standin().script_json("GET", "/api/config/5",
                              ok_reply(QJsonObject {{"config_info", QJsonObject {{"cloud_storage_server", server}}}}));
        std::string address = "unset", error;
        client->fetch_cloud_config(kSession, [&](std::string a, std::string e) {
            address = a;
            error = e;
        });
        ASSERT_TRUE(wait_until([&] { return address != "unset"; }));
        EXPECT_EQ(address, "");
        EXPECT_EQ(error, "云盘配置缺少可用的存储地址");
        EXPECT_FALSE(client->has_cloud_server());
    }

    // A failure after a success unsets it; writes are then refused at once.
    standin().unscript("GET", "/api/config/5");
    // The server is learned again first, so the failure that follows has something to unset.
    // Keeping an old address after a failed refresh would send writes to a server that is no
    // longer confirmed.
    learn_server();
    standin().script_json("GET", "/api/config/5", QJsonObject {{"code", 500}, {"msg", "维护中"}});
    std::string error = "unset";
    client->fetch_cloud_config(kSession, [&](std::string, std::string e) { error = e; });
    ASSERT_TRUE(wait_until([&] { return error != "unset"; }));
    EXPECT_EQ(error, "维护中");
    EXPECT_FALSE(client->has_cloud_server());

    // The log shows whether the file was read: a refused upload must not have hashed it. Together
    // with the two request counts this proves that the refusal came before any work.
    LogCapture log;
    Upload u;
    upload(make_file("a.bin", 100), u);
    EXPECT_EQ(u.done.calls, 1);  // before returning
    EXPECT_EQ(u.done.text, "云盘配置未就绪，无法执行写入操作");
    Done deleted;
    client->delete_cloud_file(kSession, 15, recorder(deleted));
    EXPECT_EQ(deleted.calls, 1);
    EXPECT_EQ(deleted.text, "云盘配置未就绪，无法执行写入操作");
    // Both refusals were already given inside the calls; the spin would reveal work that had been
    // started in spite of them.
    spin_for(300);
    EXPECT_TRUE(u.progress.empty());
    EXPECT_TRUE(log.take().filter("file-hash-complete").isEmpty());
    EXPECT_EQ(standin().count("/api/app/clientUser/validate_file_upload"), 0);
    EXPECT_EQ(standin().count("/api/app/cloud/del"), 0);
}

TEST_F(CloudTest, ConfigTextWithBareHostAndPort)
{
    const QString server = QStringLiteral("127.0.0.1:%1/").arg(standin().http_port());
    standin().script_json("GET", "/api/config/5",
                          ok_reply(QJsonObject {{"config_info", QStringLiteral("[{\"cloud_storage_server\":\"%1\"}]").arg(server)}}));
    std::string address;
    client->fetch_cloud_config(kSession, [&](std::string a, std::string) { address = a; });
    ASSERT_TRUE(wait_until([&] { return !address.empty(); }));
    EXPECT_EQ(address, QStringLiteral("http://127.0.0.1:%1").arg(standin().http_port()).toStdString());
}

TEST_F(CloudTest, StorageFigures)
{
    // The three replies are used in order, one per request. The first mixes a number written as
    // text with a plain number, and both must be read; the other two are refusals with and without
    // a message.
    standin().script("GET", "/api/app/clientUser/userInfo",
                     QJsonArray {QJsonObject {{"json", ok_reply(QJsonObject {{"max_storage", "1000"}, {"used_storage", 250}})}},
                                 QJsonObject {{"json", QJsonObject {{"code", 400}, {"msg", "无权限"}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 400}}}}});
    struct Got {
        core::CloudStorageInfo info;
        std::string error;
    };
    std::vector<Got> got;
    // Each request is sent after the previous one has answered, otherwise the scripted replies
    // could not be assigned to the turns of the loop.
    for (int i = 0; i < 3; ++i) {
        const std::size_t before = got.size();
        client->fetch_cloud_storage(kSession, [&](core::CloudStorageInfo info, std::string e) { got.push_back({info, e}); });
        ASSERT_TRUE(wait_until([&] { return got.size() > before; }));
    }
    EXPECT_EQ(got[0].info.max_storage, 1000);
    EXPECT_EQ(got[0].info.used_storage, 250);
    EXPECT_EQ(got[0].error, "");
    // On a failure the figures are zeros and not those of the previous success.
    EXPECT_EQ(got[1].info.max_storage, 0);
    EXPECT_EQ(got[1].error, "无权限");
    EXPECT_EQ(got[2].error, "读取云盘空间失败");
    const auto req = standin().requests("/api/app/clientUser/userInfo").at(0).toObject();
    EXPECT_EQ(req.value("query").toArray(), QJsonArray({QJsonArray {"id", "42"}}));
}

TEST_F(CloudTest, FileList)
{
    // Of the five entries, only the one with id "15" is kept. Ids of 0, -3 and "x" and a missing
    // id are dropped without failing the list. The second reply has an object where the list
    // should be, and that is an error.
    standin().script("GET", "/api/cloud/get",
                     QJsonArray {QJsonObject {{"json", ok_reply(QJsonArray {QJsonObject {{"id", "15"}, {"file_size", "2048"}},
                                                                            QJsonObject {{"id", 0}},
                                                                            QJsonObject {{"id", -3}},
                                                                            QJsonObject {{"id", "x"}},
                                                                            QJsonObject {{"file_name", "b"}}})}},
                                 QJsonObject {{"json", ok_reply(QJsonObject {{"id", 1}})}}});
    std::vector<std::pair<std::vector<core::CloudFile>, std::string>> got;
    for (int i = 0; i < 2; ++i) {
        const std::size_t before = got.size();
        client->fetch_cloud_files(kSession, "apk", [&](std::vector<core::CloudFile> f, std::string e) {
            got.emplace_back(std::move(f), e);
        });
        ASSERT_TRUE(wait_until([&] { return got.size() > before; }));
    }
    ASSERT_EQ(got[0].first.size(), 1u);
    EXPECT_EQ(got[0].first[0].id, 15);
    EXPECT_EQ(got[0].first[0].file_size, 2048);
    EXPECT_TRUE(got[1].first.empty());
    EXPECT_EQ(got[1].second, "云盘文件响应格式错误");
    const auto req = standin().requests("/api/cloud/get").at(0).toObject();
    EXPECT_EQ(req.value("query").toArray(), QJsonArray({QJsonArray {"user_id", "42"}, QJsonArray {"type_path", "apk"}}));
}

TEST_F(CloudTest, DeletePostsTheFormToTheStorageServer)
{
    learn_server();
    Done first, second, third;
    client->delete_cloud_file(kSession, 15, recorder(first));
    ASSERT_TRUE(wait_until([&] { return first.calls; }));
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.text, "删除成功");
    const auto req = standin().requests("/api/app/cloud/del").at(0).toObject();
    EXPECT_EQ(req.value("method").toString(), "POST");
    // The port proves that the form went to the storage server, as the API itself is served over
    // HTTPS on another port.
    EXPECT_EQ(req.value("port").toInt(), standin().http_port());
    const QJsonArray parts = req.value("multipart").toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toObject().value("name").toString(), "user_id");
    EXPECT_EQ(parts[0].toObject().value("value").toString(), "42");
    EXPECT_EQ(parts[1].toObject().value("name").toString(), "file_id");
    EXPECT_EQ(parts[1].toObject().value("value").toString(), "15");

    // Two replies without a message: each outcome then gets a fixed text of the client's own, so
    // the user does not see an empty result.
    standin().script("POST", "/api/app/cloud/del",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 200}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 400}}}}});
    client->delete_cloud_file(kSession, 15, recorder(second));
    ASSERT_TRUE(wait_until([&] { return second.calls; }));
    EXPECT_EQ(second.text, "操作成功");
    client->delete_cloud_file(kSession, 15, recorder(third));
    ASSERT_TRUE(wait_until([&] { return third.calls; }));
    EXPECT_FALSE(third.ok);
    EXPECT_EQ(third.text, "云盘操作失败，响应未确认成功");
}

// --- downloads ---------------------------------------------------------------

TEST_F(CloudTest, DownloadWithLengthReaches95ThenCommitsThen100)
{
    learn_server();
    const QByteArray content(1000, 'z');
    standin().set_data(QJsonObject {{"files", QJsonObject {{"a.apk", QJsonObject {{"b64", QString(content.toBase64())}}}}}});
    const QString target = dir.filePath("a.apk");
    std::vector<int> percents;
    // The file's size is read inside the progress callback. Finding all 1000 bytes there proves
    // that the file was in place under its final name before 100 was reported.
    qint64 size_at_100 = -1;
    Done done;
    client->download_cloud_file(kSession, (standin().http_origin() + "/files/a.apk").toStdString(), target.toStdString(),
                                [&](int percent, std::string text) {
                                    percents.push_back(percent);
                                    if (percent == 100)
                                        size_at_100 = QFileInfo(target).size();
                                    else
                                        EXPECT_EQ(text, "正在下载文件...");
                                },
                                recorder(done), new_flag());
    ASSERT_TRUE(wait_until([&] { return done.calls; }));
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.text, "下载完成");
    ASSERT_GE(percents.size(), 2u);
    EXPECT_EQ(percents.back(), 100);
    // Receiving data takes the percentage up to 95 at most; the rest is kept for putting the file
    // in place. A full transfer that could not be saved would therefore not have shown 100.
    EXPECT_EQ(percents[percents.size() - 2], 95);
    EXPECT_EQ(size_at_100, 1000);
    for (int p : percents)
        EXPECT_LE(p, 100);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content);
    // The storage server's own host sees the token.
    EXPECT_EQ(StandIn::header(standin().requests("/files/a.apk").at(0).toObject(), "Authorization"), "Bearer tok-1");
}

TEST_F(CloudTest, DownloadWithoutLengthAndTokenOnlyToServiceHosts)
{
    learn_server();
    // The server does not declare a length, so there is nothing to work out a percentage from, and
    // the single report is the 100 at the end.
    standin().set_data(QJsonObject {{"files", QJsonObject {{"b.bin", QJsonObject {{"text", QString(5000, 'q')}, {"length", false}}}}}});
    std::vector<int> percents;
    Done done;
    const QString url = QStringLiteral("http://localhost:%1/files/b.bin").arg(standin().http_port());
    client->download_cloud_file(kSession, url.toStdString(), dir.filePath("b.bin").toStdString(),
                                [&](int percent, std::string) { percents.push_back(percent); }, recorder(done),
                                new_flag());
    ASSERT_TRUE(wait_until([&] { return done.calls; }));
    EXPECT_TRUE(done.ok) << done.text;
    EXPECT_EQ(percents, std::vector<int> {100});
    EXPECT_EQ(QFileInfo(dir.filePath("b.bin")).size(), 5000);
    const auto req = standin().requests("/files/b.bin").at(0).toObject();
    EXPECT_FALSE(StandIn::header_names(req).contains("Authorization", Qt::CaseInsensitive));
}

TEST_F(CloudTest, DownloadCancelKeepsTheOldFile)
{
    learn_server();
    // The server sends the text and then keeps the connection open, so the download can neither
    // finish nor fail by itself.
    standin().set_data(QJsonObject {{"files", QJsonObject {{"c.bin", QJsonObject {{"text", QString(100000, 'n')}, {"stall", true}}}}}});
    const QString target = dir.filePath("c.bin");
    {
        QFile old(target);
        old.open(QIODevice::WriteOnly);
        old.write("old bytes");
    }
    auto cancel = new_flag();
    Done done;
    client->download_cloud_file(kSession, (standin().http_origin() + "/files/c.bin").toStdString(), target.toStdString(),
                                {}, recorder(done), cancel);
    ASSERT_TRUE(wait_until([&] { return standin().count("/files/c.bin") > 0; }));
    // Lets part of the body arrive, so that the cancellation happens with received data already
    // written somewhere.
    spin_for(200);
    QElapsedTimer clock;
    clock.start();
    cancel->store(true);
    ASSERT_TRUE(wait_until([&] { return done.calls; }, 10000));
    // No more data comes after the flag is set, so the client has to check it on its own and
    // cannot wait for the next packet.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.text, "已取消");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old bytes");
    // Hidden files are listed as well: the partly received data must not remain under a temporary
    // name beside the old file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"c.bin"});
}

TEST_F(CloudTest, DownloadRefusalsAndHttpErrors)
{
    Done relative, empty_path, missing;
    client->download_cloud_file(kSession, "files/a.apk", dir.filePath("x").toStdString(), {}, recorder(relative), new_flag());
    client->download_cloud_file(kSession, (standin().http_origin() + "/files/a.apk").toStdString(), "", {},
                                recorder(empty_path), new_flag());
    // Both refusals arrive before the call returns, one for an address without a scheme and host,
    // the other for an empty target path. The last check of this test shows that no request was
    // made for them.
    EXPECT_EQ(relative.calls, 1);
    EXPECT_EQ(relative.text, "下载地址或保存路径无效");
    EXPECT_EQ(empty_path.text, "下载地址或保存路径无效");

    // The 404's own body is no progress of the file.
    std::vector<int> percents;
    client->download_cloud_file(kSession, (standin().http_origin() + "/files/none").toStdString(),
                                dir.filePath("none").toStdString(),
                                [&](int percent, std::string) { percents.push_back(percent); }, recorder(missing),
                                new_flag());
    ASSERT_TRUE(wait_until([&] { return missing.calls; }));
    EXPECT_FALSE(missing.ok);
    // The text comes from the HTTP status of the reply, and nothing is created under the target
    // name.
    EXPECT_NE(missing.text.find("Not Found"), std::string::npos) << missing.text;
    EXPECT_EQ(percents, std::vector<int>{});
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none")));
    EXPECT_EQ(standin().count("/files/a.apk"), 0);
}

namespace {

void chaos(const QString& path, const QString& kind)
{
    ASSERT_TRUE(standin().chaos(path, kind)) << kind.toStdString();
}

}  // namespace

// A body that ends early without an error is committed only when nothing
// says it is short: neither a declared length nor the listing's size.
TEST_F(CloudTest, ADownloadIsCommittedOnlyWhenItsBytesMatch)
{
    learn_server();
    chaos("/files/cut.bin", "download-cut-short");
    // Ten characters repeated 100 times make 1000 bytes. One file is sent with its length and one
    // without, so the two sources of an expected size can be tested apart.
    standin().set_data(QJsonObject {{"files", QJsonObject {
        {"whole.bin", QJsonObject {{"text", "0123456789"}, {"repeat", 100}}},
        {"chunked.bin", QJsonObject {{"text", "0123456789"}, {"repeat", 100}, {"length", false}}}}}});
    // The cut file delivers 32768 bytes. With a listed size of 65536 it is refused; with 0,
    // meaning unknown, nothing contradicts it and it is saved. The listed size also counts when
    // the body matches its own declared length (1000 against 2000), and a body one byte longer
    // than listed (1000 against 999) is refused too.
    const struct Case {
        const char* name;
        const char* file;
        qint64 expected;  // the listing's size, 0 unknown
        bool ok;
        qint64 saved;
    } cases[] = {
        {"cut short, listed size", "cut.bin", 65536, false, 0},
        {"cut short, nothing to compare with", "cut.bin", 0, true, 32768},
        {"whole with its length, listed larger", "whole.bin", 2000, false, 0},
        {"whole with its length, listed the same", "whole.bin", 1000, true, 1000},
        {"chunked, listed smaller", "chunked.bin", 999, false, 0},
        {"chunked, listed the same", "chunked.bin", 1000, true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder with an old file in it, so what remains afterwards comes
        // from this case alone.
        QTemporaryDir folder;
        const QString target = folder.filePath("saved.bin");
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old bytes");
        }
        Done done;
        client->download_cloud_file(kSession, (standin().http_origin() + "/files/" + c.file).toStdString(),
                                    target.toStdString(), {}, recorder(done), new_flag(), c.expected);
        ASSERT_TRUE(wait_until([&] { return done.calls; }));
        EXPECT_EQ(done.ok, c.ok) << done.text;
        EXPECT_EQ(done.text, c.ok ? "下载完成" : "文件下载不完整");
        // "old bytes" is 9 bytes long, so a size of 9 after a refusal means that the earlier file
        // was not replaced.
        EXPECT_EQ(QFileInfo(target).size(), c.ok ? c.saved : 9) << "a refused body leaves the old file";
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"saved.bin"});
    }
}

// Pictures come with a 16 MiB (here: any) cap, checked before the body is
// read, and a cancelled one never answers.
TEST_F(CloudTest, PicturesAreBoundedAndCancellable)
{
    chaos("/files/huge.png", "picture-huge-body");
    const QByteArray small(1000, 'p');
    // The long picture is 10 × 300000 = 3000000 bytes without a declared length, over its cap of
    // 2097152, so it can be refused only while it is being read. The small one is exactly as large
    // as its cap of 1000, which still has to be accepted.
    standin().set_data(QJsonObject {{"files", QJsonObject {
        {"small.png", QJsonObject {{"b64", QString(small.toBase64())}}},
        {"long.png", QJsonObject {{"text", "0123456789"}, {"repeat", 300000}, {"length", false}}},
        {"held.png", QJsonObject {{"text", "x"}, {"hold", "held"}}}}}});
    using Failure = RealApiClient::PictureFailure;
    struct Got {
        int calls = 0;
        QByteArray body;
        Failure failure = Failure::None;
    };
    // Starts one fetch and returns its cancel flag. The results are written by reference, so the
    // objects passed in must outlive the requests.
    const auto fetch = [&](const QString& name, qint64 cap, Got& got) {
        return client->fetch_picture(kSession, QUrl(standin().http_origin() + "/files/" + name), cap,
                                     [&got](QByteArray body, Failure failure, std::string) {
                                         ++got.calls;
                                         got.body = body;
                                         got.failure = failure;
                                     });
    };
    Got huge, long_body, fine, held;
    QElapsedTimer clock;
    clock.start();
    fetch("huge.png", 16 << 20, huge);
    fetch("long.png", 2 << 20, long_body);
    fetch("small.png", 1000, fine);
    auto cancel = fetch("held.png", 1000, held);
    ASSERT_TRUE(wait_until([&] { return huge.calls && long_body.calls && fine.calls; }));
    EXPECT_LT(clock.elapsed(), 10000) << "refused from the declared length, not after 100 MB";
    EXPECT_EQ(huge.failure, Failure::TooLarge);
    EXPECT_EQ(long_body.failure, Failure::TooLarge) << "3 MB without a length, over a 2 MiB cap";
    EXPECT_TRUE(long_body.body.isEmpty());
    EXPECT_EQ(fine.failure, Failure::None);
    EXPECT_EQ(fine.body, small);
    // The request has to be at the server before it is cancelled, otherwise the test would cover a
    // fetch that was never sent.
    ASSERT_TRUE(wait_until([&] { return standin().count("/files/held.png") == 1; }));
    cancel->store(true);
    // The client gets time to notice the flag before the server releases the reply; the second
    // spin would then deliver an answer if the fetch were still alive. Unlike a cancelled
    // download, a cancelled picture does not report "已取消".
    spin_for(400);
    standin().release("held");
    spin_for(300);
    EXPECT_EQ(held.calls, 0);
    // The service host sees the token.
    EXPECT_EQ(StandIn::header(standin().requests("/files/small.png").at(0).toObject(), "Authorization"),
              "Bearer tok-1");
}

// --- uploads -----------------------------------------------------------------

TEST_F(CloudTest, EmptyFileIsRefusedBeforeTheStorageServer)
{
    learn_server();
    Upload u;
    upload(make_file("empty", 0), u);
    // Unlike a missing storage server, an empty file is not refused inside the call, so the test
    // waits. Neither validation nor the upload route may have been asked.
    ASSERT_TRUE(wait_until([&] { return u.done.calls; }));
    EXPECT_EQ(u.done.text, "文件校验参数无效");
    EXPECT_EQ(standin().count("/api/app/clientUser/validate_file_upload"), 0);
    EXPECT_EQ(standin().count("/api/app/cloud/pushSmallFile"), 0);
}

TEST_F(CloudTest, ValidationRefusal)
{
    learn_server();
    standin().script("POST", "/api/app/clientUser/validate_file_upload",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 403}, {"msg", "空间不足"}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 403}}}}});
    const QString path = make_file("v.bin", 10);
    Upload a, b;
    // The second upload starts after the first has ended, so each one meets its own scripted
    // reply: first with a message, then without, where the client supplies the text.
    upload(path, a);
    ASSERT_TRUE(wait_until([&] { return a.done.calls; }));
    upload(path, b);
    ASSERT_TRUE(wait_until([&] { return b.done.calls; }));
    EXPECT_EQ(a.done.text, "空间不足");
    EXPECT_EQ(b.done.text, "文件校验失败");
    EXPECT_EQ(standin().count("/api/app/cloud/pushSmallFile"), 0);
}

TEST_F(CloudTest, WholeFileAtTheLimitGoesInOnePut)
{
    learn_server();
    LogCapture log;
    // Exactly at the limit. The comparison has to include equality, or this file would be sent as
    // a single chunk with a merge.
    const QString path = make_file("exact.apk", kChunk);
    Upload u;
    upload(path, u);
    ASSERT_TRUE(wait_until([&] { return u.done.calls; }, 60000));
    EXPECT_TRUE(u.done.ok) << u.done.text;
    EXPECT_EQ(u.done.text, "上传成功");
    expect_sane_progress(u, kChunk);
    // Stage 2 once the last byte went out, and once more when the service confirmed.
    const auto stored_reports = std::count(u.progress.begin(), u.progress.end(), core::CloudUploadProgress {kChunk, kChunk, 2});
    EXPECT_GE(stored_reports, 2);

    // The validation body has exactly these three fields. The user id is a JSON number although
    // the session holds it as text.
    const QJsonObject validated = standin().requests("/api/app/clientUser/validate_file_upload").at(0).toObject();
    const QJsonObject body = validated.value("json").toObject();
    EXPECT_EQ(body.keys(), QStringList({"file_size", "hash_file", "user_id"}));
    EXPECT_EQ(body.value("user_id").toVariant().toLongLong(), 42);
    EXPECT_TRUE(body.value("user_id").isDouble());
    EXPECT_EQ(body.value("file_size").toDouble(), double(kChunk));
    EXPECT_EQ(body.value("hash_file").toString(), sha256sum(path));

    // One request carries the whole file, with the file part before the user id and no chunk
    // request beside it.
    const QJsonArray puts = standin().requests("/api/app/cloud/pushSmallFile");
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].toObject().value("method").toString(), "PUT");
    const QJsonArray parts = puts[0].toObject().value("multipart").toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toObject().value("filename").toString(), "exact.apk");
    EXPECT_EQ(parts[0].toObject().value("content_type").toString(), "application/octet-stream");
    EXPECT_EQ(parts[1].toObject().value("name").toString(), "user_id");
    EXPECT_EQ(standin().count("/api/app/cloud/chunk"), 0);
    const QJsonArray kept = stored();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].toObject().value("hash_ok").toBool());
    EXPECT_EQ(kept[0].toObject().value("size").toInt(), kChunk);

    // One matching line means that the file was hashed once; the same hash serves the whole
    // upload.
    const QStringList hashed = log.take().filter("[cloud] file-hash-complete bytes= 10485760 elapsed_ms= ");
    EXPECT_EQ(hashed.size(), 1);
}

TEST_F(CloudTest, OneByteOverTheLimitGoesAsTwoChunksAndAMerge)
{
    learn_server();
    // One byte more than the limit gives two chunks, of 10485760 bytes and of 1 byte, and a merge
    // at the end.
    const QString path = make_file("over.apk", kChunk + 1);
    Upload u;
    upload(path, u);
    ASSERT_TRUE(wait_until([&] { return u.done.calls; }, 60000));
    EXPECT_TRUE(u.done.ok) << u.done.text;
    EXPECT_EQ(u.done.text, "合并完成");
    expect_sane_progress(u, kChunk + 1);

    const QJsonArray chunks = standin().requests("/api/app/cloud/chunk");
    ASSERT_EQ(chunks.size(), 2);
    // Keyed by chunk index, because both chunks may be under way together and can arrive in either
    // order.
    std::map<int, qint64> sizes;
    for (const QJsonValue& c : chunks) {
        const QJsonArray parts = c.toObject().value("multipart").toArray();
        // Each chunk carries its index, the total and the hash of the whole file, not of the
        // chunk. The hash is what ties the parts together for the merge.
        ASSERT_EQ(parts.size(), 5);
        QStringList names;
        for (const QJsonValue& p : parts)
            names << p.toObject().value("name").toString();
        EXPECT_EQ(names, QStringList({"file", "chunkIndex", "chunkTotal", "fileHash", "user_id"}));
        EXPECT_EQ(parts[2].toObject().value("value").toString(), "2");
        EXPECT_EQ(parts[3].toObject().value("value").toString(), sha256sum(path));
        sizes[parts[1].toObject().value("value").toString().toInt()] = parts[0].toObject().value("size").toVariant().toLongLong();
    }
    EXPECT_EQ(sizes[0], kChunk);
    EXPECT_EQ(sizes[1], 1);
    const QJsonArray merges = standin().requests("/api/app/cloud/merge");
    ASSERT_EQ(merges.size(), 1);
    QStringList merge_fields;
    for (const QJsonValue& p : merges[0].toObject().value("multipart").toArray())
        merge_fields << p.toObject().value("name").toString() + "=" + p.toObject().value("value").toString();
    // The merge repeats the hash and the total and is the one request that names the file, since
    // the chunks themselves have no field for it.
    EXPECT_EQ(merge_fields, QStringList({"fileHash=" + sha256sum(path), "fileName=over.apk", "chunkTotal=2", "user_id=42"}));
    ASSERT_EQ(stored().size(), 1);
    EXPECT_TRUE(stored()[0].toObject().value("hash_ok").toBool());
}

TEST_F(CloudTest, ThreeChunksNeverMoreThanTwoInFlight)
{
    learn_server();
    // Chunk 1 is answered after 0.3 s and chunk 0 after 1 s. The free place for chunk 2 thus comes
    // from the later of the two, so the client must not wait for the chunks to finish in order.
    standin().set_data(QJsonObject {{"cloud_chunk_delay", QJsonObject {{"0", 1.0}, {"1", 0.3}}}});
    // 25 MiB is split into 10, 10 and 5 MiB, the smallest number of chunks with which a limit of
    // two at a time can be seen.
    const qint64 size = 25 * 1048576;
    const QString path = make_file("big.apk", size);
    Upload u;
    upload(path, u);
    ASSERT_TRUE(wait_until([&] { return u.done.calls; }, 90000));
    EXPECT_TRUE(u.done.ok) << u.done.text;
    expect_sane_progress(u, size);

    const QJsonObject log = data_of_standin().value("cloud_chunk_log").toObject();
    EXPECT_LE(log.value("max_in_flight").toInt(), 2);
    // Turns the server's log into short texts such as "0:arrived" and "1:answered". Three
    // arrivals, three answers and the merge make the seven expected entries.
    QStringList events;
    for (const QJsonValue& e : log.value("events").toArray()) {
        const QJsonObject o = e.toObject();
        events << (o.contains("chunk") ? QString::number(o.value("chunk").toInt()) + ":" : QString()) +
                      o.value("event").toString();
    }
    // 0 and 1 start together; 2 only once one of them has been answered;
    // the merge only after all three.
    ASSERT_EQ(events.size(), 7) << events.join(' ').toStdString();
    const int first_answer = std::min(events.indexOf("0:answered"), events.indexOf("1:answered"));
    EXPECT_GT(events.indexOf("2:arrived"), first_answer) << events.join(' ').toStdString();
    EXPECT_EQ(events.last(), "merge");
    ASSERT_EQ(stored().size(), 1);
    EXPECT_TRUE(stored()[0].toObject().value("hash_ok").toBool());
    EXPECT_EQ(stored()[0].toObject().value("size").toInt(), size);
}

TEST_F(CloudTest, FailingChunkEndsTheUploadOnceAndAbortsTheOther)
{
    learn_server();
    // Chunk 1 fails after 0.3 s while chunk 0 would be answered after 20 s, so the failure finds
    // another chunk in flight that has to be aborted.
    standin().set_data(QJsonObject {{"cloud_chunk_delay", QJsonObject {{"0", 20.0}, {"1", 0.3}}},
                                    {"cloud_chunk_fail", QJsonObject {{"1", "分片校验失败"}}}});
    const QString path = make_file("fail.apk", 25 * 1048576);
    Upload u;
    upload(path, u);
    ASSERT_TRUE(wait_until([&] { return u.done.calls; }, 60000));
    EXPECT_FALSE(u.done.ok);
    EXPECT_EQ(u.done.text, "分片校验失败");
    // Chunk 0's request is dropped by the client long before its 20 s reply.
    EXPECT_TRUE(wait_until([&] {
        for (const QJsonValue& e : data_of_standin().value("cloud_chunk_log").toObject().value("events").toArray())
            if (e.toObject().value("chunk").toInt() == 0 && e.toObject().value("event").toString() == "aborted")
                return true;
        return false;
    }, 10000));
    // The aborted request ends as well, a little later. The spin shows that its end causes no
    // second result and no further progress.
    spin_for(500);
    EXPECT_EQ(u.done.calls, 1);
    EXPECT_EQ(u.progress_after_done, 0);
    EXPECT_EQ(standin().count("/api/app/cloud/merge"), 0);
    EXPECT_EQ(standin().count("/api/app/cloud/chunk"), 2);  // chunk 2 never started
}

TEST_F(CloudTest, CancelWhileHashingAndWhileValidating)
{
    learn_server();
    // The size makes hashing take long enough for the flag to be seen in the middle of it.
    const QString big = make_file("hundred.bin", 100LL * 1048576, true);
    auto cancel = new_flag();
    Upload hashing;
    upload(big, hashing, cancel);
    // Set right after the call returns, so the upload has to notice it in the hashing stage. The
    // missing validation request proves that it went no further.
    cancel->store(true);
    ASSERT_TRUE(wait_until([&] { return hashing.done.calls; }, 30000));
    EXPECT_EQ(hashing.done.text, "已取消");
    EXPECT_EQ(standin().count("/api/app/clientUser/validate_file_upload"), 0);

    // The reply is a success but comes after 1 s. The flag is set meanwhile, and the good reply
    // must not start the transfer.
    standin().script("POST", "/api/app/clientUser/validate_file_upload",
                     QJsonObject {{"json", ok_reply({}, "校验通过")}, {"delay", 1.0}});
    auto cancel2 = new_flag();
    Upload validating;
    upload(make_file("small.bin", 100), validating, cancel2);
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/clientUser/validate_file_upload") > 0; }));
    cancel2->store(true);
    ASSERT_TRUE(wait_until([&] { return validating.done.calls; }, 30000));
    EXPECT_EQ(validating.done.text, "已取消");
    EXPECT_EQ(standin().count("/api/app/cloud/pushSmallFile"), 0);
}

TEST_F(CloudTest, FileNameQuotesAndLineBreaksAreEncoded)
{
    learn_server();
    // The name contains a quote and a line break followed by what looks like a header. Written as
    // it is, it would end the quoted name and add a header line to the form part.
    const QString path = make_file("a\"b\r\nX-Evil: 1.apk", 5000);
    Upload u;
    upload(path, u);
    ASSERT_TRUE(wait_until([&] { return u.done.calls; }, 30000));
    EXPECT_TRUE(u.done.ok) << u.done.text;
    expect_sane_progress(u, 5000);
    const QJsonArray parts = standin().requests("/api/app/cloud/pushSmallFile").at(0).toObject().value("multipart").toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toObject().value("disposition").toString(),
              "form-data; name=\"file\"; filename=\"a%22b%0D%0AX-Evil: 1.apk\"");
    // Two headers in the part, as with a normal name: the quote became %22 and the line break
    // %0D%0A, so the rest of the name stayed inside the value. The size check shows that the
    // file's bytes are not affected.
    EXPECT_EQ(parts[0].toObject().value("header_names").toArray(), QJsonArray({"content-disposition", "content-type"}));
    EXPECT_EQ(parts[0].toObject().value("size").toInt(), 5000);
}

// --- install tasks -------------------------------------------------------------

TEST_F(CloudTest, StartInstallsPostsToTheFileOrigin)
{
    // A fractional progress value makes the task invalid. In the second reply it stands next to a
    // valid task, and the whole reply is refused: no tasks are returned, not even the good one.
    QJsonObject bad = task_json();
    bad["install_progress"] = 1.5;
    standin().script("POST", "/api/app/install/tasks",
                     QJsonArray {QJsonObject {{"json", ok_reply(QJsonArray {task_json()})}},
                                 QJsonObject {{"json", ok_reply(QJsonArray {task_json(), bad})}}});
    std::vector<std::pair<std::size_t, std::string>> got;
    for (int i = 0; i < 2; ++i) {
        const std::size_t before = got.size();
        client->start_cloud_installs(kSession, 15, {77, 78}, [&](std::vector<core::CloudInstallTask> t, std::string e) {
            got.emplace_back(t.size(), e);
        });
        ASSERT_TRUE(wait_until([&] { return got.size() > before; }));
    }
    EXPECT_EQ(got[0], std::make_pair(std::size_t(1), std::string()));
    EXPECT_EQ(got[1], std::make_pair(std::size_t(0), std::string("安装任务包含无效状态或进度")));
    const auto req = standin().requests("/api/app/install/tasks").at(0).toObject();
    EXPECT_EQ(req.value("scheme").toString(), "https");
    // The body is compared byte for byte, so the device ids have to be sent as a list of numbers
    // under "device_id".
    EXPECT_EQ(StandIn::body(req), QByteArray(R"({"device_id":[77,78],"file_id":15})"));
    EXPECT_EQ(StandIn::header(req, "Content-Type"), "application/json");
}

namespace {

struct StreamResult {
    std::vector<core::CloudInstallUpdate> updates;
    std::vector<std::string> errors;
};

}  // namespace

class InstallStreamTest : public CloudTest {
protected:
    // The stream's content is set before the watch starts, as the server reads it when the request
    // arrives. The result is captured by reference and must outlive the stream. Callers that
    // ignore the returned flag leave the watch running until the stream ends or the client is
    // destroyed.
    RealApiClient::CancelFlag watch(const QJsonObject& stream, StreamResult& r)
    {
        standin().set_data(QJsonObject {{"install_stream", stream}});
        return client->watch_cloud_installs(
            kSession, [&r](core::CloudInstallUpdate u) { r.updates.push_back(std::move(u)); },
            [&r](std::string e) { r.errors.push_back(std::move(e)); });
    }
    // Describes one piece of the stream. The delay keeps neighbouring pieces from arriving as one
    // packet, which the tests for split lines depend on.
    static QJsonObject write(const QString& text, double delay = 0.1)
    {
        return QJsonObject {{"text", text}, {"delay", delay}};
    }
};

TEST_F(InstallStreamTest, EventsAcrossPacketsInOrder)
{
    const QString snapshot = line_of(QJsonObject {{"type", "snapshot"}, {"tasks", QJsonArray {task_json()}}});
    const QString task = line_of(QJsonObject {{"type", "task"}, {"task", task_json()}});
    const QString remove = line_of(QJsonObject {{"type", "remove"}, {"id", kTaskId}});
    StreamResult r;
    // The remove event is cut after 10 characters, so the client has to keep the first part until
    // its line feed comes. The last piece ends in a carriage return and line feed and then an
    // empty line: the first must be tolerated and the second skipped, which leaves four updates.
    // The content type is accepted with a charset behind it.
    watch(QJsonObject {{"content_type", "application/x-ndjson; charset=utf-8"},
                       {"writes", QJsonArray {write(snapshot + "\n" + task + "\n"),
                                              write(remove.left(10)), write(remove.mid(10) + "\n"),
                                              write("{\"type\":\"heartbeat\"}\r\n\n")}},
                       {"end", "close"}},
          r);
    ASSERT_TRUE(wait_until([&] { return !r.errors.empty(); }, 20000));
    ASSERT_EQ(r.updates.size(), 4u);
    EXPECT_EQ(r.updates[0].type, "snapshot");
    EXPECT_EQ(r.updates[0].tasks.size(), 1u);
    EXPECT_EQ(r.updates[1].type, "task");
    EXPECT_EQ(r.updates[2].type, "remove");
    EXPECT_EQ(r.updates[2].id, kTaskId);
    EXPECT_EQ(r.updates[3].type, "heartbeat");
    EXPECT_TRUE(r.updates[3].tasks.empty());
    // Even an orderly close by the server counts as a lost connection, since the stream is meant
    // to stay open. The spin after it checks that this is reported once.
    EXPECT_EQ(r.errors, std::vector<std::string> {"安装进度连接已断开"});
    spin_for(300);
    EXPECT_EQ(r.errors.size(), 1u);

    const auto req = standin().requests("/api/app/install/tasks/stream").at(0).toObject();
    EXPECT_EQ(StandIn::header(req, "Accept"), "application/x-ndjson");
    EXPECT_EQ(StandIn::header(req, "X-Cloud-File-Tasks"), "1");
    EXPECT_EQ(StandIn::header(req, "Authorization"), "Bearer tok-1");
}

TEST_F(InstallStreamTest, RefusalsEndTheStreamOnce)
{
    // Takes a valid task and gives it an archived state together with a package name, a
    // combination that the client has to refuse.
    QJsonObject archived = task_json();
    archived["state"] = "archived_success";
    archived["package_name"] = "com.a";
    QJsonObject no_progress = task_json();
    no_progress.remove("install_progress");
    struct Case {
        const char* name;
        QJsonObject stream;
        std::string error;
        std::size_t updates;
    };
    // The last number in each case is how many events were delivered before the fault. In the case
    // with the upper-case id, a valid heartbeat on the line before still counts, so 1 is expected:
    // a bad line ends the stream but does not take back what came earlier.
    const std::vector<Case> cases = {
        {"wrong content type", QJsonObject {{"content_type", "application/json"}, {"writes", QJsonArray {write("{}\n")}}},
         "安装进度接口未返回实时数据流", 0},
        {"upper-case remove id",
         QJsonObject {{"writes", QJsonArray {write("{\"type\":\"heartbeat\"}\n{\"type\":\"remove\",\"id\":\"0123456789ABCDEF0123456789abcdef\"}\n")}}},
         "安装进度移除事件格式错误", 1},
        {"progress absent",
         QJsonObject {{"writes", QJsonArray {write(line_of({{"type", "snapshot"}, {"tasks", QJsonArray {no_progress}}}) + "\n")}}},
         "安装任务包含无效状态或进度", 0},
        {"archived package",
         QJsonObject {{"writes", QJsonArray {write(line_of({{"type", "task"}, {"task", archived}}) + "\n")}}},
         "安装任务包含无效状态或进度", 0},
        {"unknown type", QJsonObject {{"writes", QJsonArray {write("{\"type\":\"ping\"}\n")}}}, "安装进度事件类型无效", 0},
        {"error event", QJsonObject {{"writes", QJsonArray {write("{\"type\":\"error\",\"message\":\"任务服务重启\"}\n")}}},
         "任务服务重启", 0},
        {"error event without message", QJsonObject {{"writes", QJsonArray {write("{\"type\":\"error\"}\n")}}},
         "安装进度连接失败", 0},
        {"closed mid-line", QJsonObject {{"writes", QJsonArray {write("{\"type\":\"heartbeat\"}\n{\"type\":\"hea")}}},
         "安装进度事件未完整接收", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamResult r;
        QJsonObject stream = c.stream;
        // Cases that do not say how the stream ends get a close. For most of them the client has
        // already given up by then, and that close must not add a second error.
        if (!stream.contains("end"))
            stream["end"] = "close";
        watch(stream, r);
        ASSERT_TRUE(wait_until([&] { return !r.errors.empty(); }, 20000));
        spin_for(300);
        EXPECT_EQ(r.errors, std::vector<std::string> {c.error});
        EXPECT_EQ(r.updates.size(), c.updates);
    }
}

TEST_F(InstallStreamTest, CancellingAnIdleStreamIsSilent)
{
    StreamResult r;
    auto cancel = watch(QJsonObject {{"writes", QJsonArray {write("{\"type\":\"heartbeat\"}\n")}}, {"end", "stall"}}, r);
    ASSERT_TRUE(wait_until([&] { return r.updates.size() == 1; }));
    // The stream is idle, so no data arrives that could prompt a look at the flag; the client has
    // to check it by itself.
    cancel->store(true);
    // The server's own record proves that the connection was really closed, and not just that the
    // callbacks were silenced.
    ASSERT_TRUE(wait_until([&] { return data_of_standin().value("install_stream_closed_by_client").toBool(); }, 10000));
    spin_for(500);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.updates.size(), 1u);
}

// A line that never ends, and a refusal whose body would be endless: each
// ends the stream at once with its text, long before any silence limit.
TEST_F(InstallStreamTest, HostileStreamsEndAtOnce)
{
    const struct Case {
        const char* kind;
        std::string error;
    } cases[] = {
        {"stream-no-linefeed", "安装进度事件过长"},
        {"huge-refusal", "服务回复过大，已中止"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Clears the previous misbehaviour and the request list, so the second case does not meet
        // the endless line of the first.
        standin().reset();
        chaos("/api/app/install/tasks/stream", c.kind);
        StreamResult r;
        client->watch_cloud_installs(
            kSession, [&r](core::CloudInstallUpdate u) { r.updates.push_back(std::move(u)); },
            [&r](std::string e) { r.errors.push_back(std::move(e)); });
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(wait_until([&] { return !r.errors.empty(); }, 20000));
        // 10 s is below the 15 s after which a silent stream is given up, so the end must have
        // come from the size of the data and not from that limit.
        EXPECT_LT(clock.elapsed(), 10000);
        spin_for(300);
        EXPECT_EQ(r.errors, std::vector<std::string> {c.error});
        EXPECT_TRUE(r.updates.empty());
    }
}

TEST_F(InstallStreamTest, SilenceEndsTheStreamAfter15s)
{
    StreamResult r;
    // One heartbeat and then nothing, on a connection that stays open. The client's silence limit
    // has to end the stream, with the same text as for a closed connection.
    watch(QJsonObject {{"writes", QJsonArray {write("{\"type\":\"heartbeat\"}\n")}}, {"end", "stall"}}, r);
    ASSERT_TRUE(wait_until([&] { return !r.errors.empty(); }, 60000));
    EXPECT_EQ(r.errors, std::vector<std::string> {"安装进度连接已断开"});
}

TEST_F(CloudTest, MissingFileAndDestroyedClient)
{
    learn_server();
    Upload missing;
    upload(dir.filePath("nothing-here"), missing);
    // The file is opened inside the call, so a missing one is reported before it returns, unlike
    // an empty one, which is refused later.
    EXPECT_EQ(missing.done.calls, 1);
    EXPECT_EQ(missing.done.text, "无法打开文件");

    // Both chunks are held for 2 s, which leaves time to destroy the client while they are under
    // way.
    standin().set_data(QJsonObject {{"cloud_chunk_delay", QJsonObject {{"0", 2.0}, {"1", 2.0}}}});
    Upload u;
    upload(make_file("gone.apk", kChunk + 5), u);
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/cloud/chunk") == 2; }, 30000));
    // The upload's callbacks refer to a local object of this test. Destroying the client has to
    // drop them, as the caller may be gone as well.
    client.reset();
    // 3 s is longer than the chunks' delay, so a reply that was still being handled would have led
    // to a callback or to the merge.
    spin_for(3000);
    EXPECT_EQ(u.done.calls, 0);
    EXPECT_EQ(standin().count("/api/app/cloud/merge"), 0);
}
