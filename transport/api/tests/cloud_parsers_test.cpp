/*
 * Feeds hand-written JSON to the readers for the cloud config address, storage figures, file list,
 * install tasks and install events, and byte chunks to the reader that splits an event stream into
 * lines. Nothing here touches the network: input is built in memory and the readers fill values or
 * an error text. The install task tests start from one well-formed task and change a field or two,
 * so a refusal points at that change. The line reader is used in a fixed order: append a chunk,
 * then call next() until it answers NeedMore.
 */
#include "transport/api/cloud_parsers.h"

#include <QDateTime>

#include <vector>

#include <gtest/gtest.h>

using namespace orvane::transport;
using orvane::core::CloudInstallTask;
using orvane::core::CloudInstallUpdate;

namespace {

QJsonObject parse_object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// Thirty-two lower-case hex digits. The tables below refuse the same id with upper-case letters
// and a shorter one.
const char* const kId = "0123456789abcdef0123456789abcdef";

// The accepted starting point for the task tests. file_id is text while phone_id is a number, so
// both spellings of an id are covered. downloaded equals bytes, which puts 1001 just past the
// limit. There is no package_name key, and the validity table shows that this differs from an
// empty one.
QJsonObject valid_task()
{
    return QJsonObject {{"id", kId},          {"phone_id", 77},      {"file_id", "15"},
                        {"file_name", "a.apk"}, {"state", "installing"}, {"bytes", 1000},
                        {"downloaded", 1000}, {"install_progress", 0.5}, {"session_id", 3},
                        {"message", "ok"},    {"created_at", "2026-12-14T09:00:00.250Z"}};
}

// Returns the error text, which is empty when the list is accepted. On the way it checks two rules
// for each caller: the return value and the error text agree, and a refused list leaves the output
// empty.
std::string task_list_error(const QJsonArray& tasks)
{
    std::vector<CloudInstallTask> list;
    std::string error;
    const bool ok = read_install_task_list(QJsonDocument(QJsonObject {{"data", tasks}}), &list, &error);
    EXPECT_EQ(ok, error.empty());
    if (!ok) {
        EXPECT_TRUE(list.empty());
    }
    return error;
}

}  // namespace

TEST(CloudConfig, AddressForms)
{
    struct Case {
        const char* reply;
        QString address;
    };
    // config_info may be JSON text or an already decoded value, and in either form an object or an
    // array. Of an array the first element counts, so the answer is "h" and not "x". The address
    // comes back untouched, with its trailing slash or blanks, so tidying it is left to the
    // caller. A number, unreadable text, an empty array or missing data gives an empty address.
    const Case cases[] = {
        {R"({"code":200,"data":{"config_info":"[{\"cloud_storage_server\":\"127.0.0.1:81/\"}]"}})", "127.0.0.1:81/"},
        {R"({"code":200,"data":{"config_info":"{\"cloud_storage_server\":\"http://h\"}"}})", "http://h"},
        {R"({"code":200,"data":{"config_info":{"cloud_storage_server":"https://h:9"}}})", "https://h:9"},
        {R"({"code":200,"data":{"config_info":[{"cloud_storage_server":"h"},{"cloud_storage_server":"x"}]}})", "h"},
        {R"({"code":200,"data":{"config_info":{"cloud_storage_server":"   "}}})", "   "},
        {R"({"code":200,"data":{"config_info":{"cloud_storage_server":5}}})", ""},
        {R"({"code":200,"data":{"config_info":"not json"}})", ""},
        {R"({"code":200,"data":{"config_info":[]}})", ""},
        {R"({"code":200})", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_cloud_config_address(parse_object(c.reply)), c.address) << c.reply;
}

TEST(CloudStorage, FiguresThroughVariants)
{
    // A figure may arrive as decimal text or as a number; both end up as the same integer.
    auto info = read_cloud_storage(parse_object(R"({"data":{"max_storage":"1073741824","used_storage":2048}})"));
    EXPECT_EQ(info.max_storage, 1073741824);
    EXPECT_EQ(info.used_storage, 2048);
    // Unreadable text and a missing key both read as 0 and raise no error, so the caller cannot
    // tell them from a real zero.
    info = read_cloud_storage(parse_object(R"({"data":{"max_storage":"x"}})"));
    EXPECT_EQ(info.max_storage, 0);
    EXPECT_EQ(info.used_storage, 0);
}

TEST(CloudFiles, EntriesWithoutPositiveIdAreSkipped)
{
    // Bad elements are dropped one at a time: id 0, -3, "x", no id, and the bare number 5. The
    // entries around them survive, unlike in an install task list, where one bad element refuses
    // the whole list.
    const QJsonArray data = QJsonDocument::fromJson(R"([
        {"id":"15","file_name":"a.apk","file_size":"2048","file_path":"http://h/a.apk","version_code":7,
         "package_name":"com.a","hash_file":"ab"},
        {"id":0}, {"id":-3}, {"id":"x"}, {"file_name":"no id"}, 5,
        {"id":16,"file_name":123,"file_size":true,"created_at":null}
    ])").array();
    const auto files = read_cloud_files(data);
    // ASSERT rather than EXPECT, because the lines below index both elements.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].id, 15);
    EXPECT_EQ(files[0].file_size, 2048);
    EXPECT_EQ(files[0].file_name, "a.apk");
    EXPECT_EQ(files[0].file_path, "http://h/a.apk");
    EXPECT_EQ(files[0].version_code, 7);
    EXPECT_EQ(files[0].package_name, "com.a");
    EXPECT_EQ(files[1].id, 16);
    // A number in a text field becomes its decimal text, and null becomes empty text. Neither
    // costs the entry its place.
    EXPECT_EQ(files[1].file_name, "123");
    EXPECT_EQ(files[1].created_at, "");
}

TEST(InstallTasks, ValidTaskIsReadWhole)
{
    std::vector<CloudInstallTask> list;
    std::string error;
    ASSERT_TRUE(read_install_task_list(QJsonDocument(QJsonObject {{"data", QJsonArray {valid_task()}}}), &list, &error));
    ASSERT_EQ(list.size(), 1u);
    const CloudInstallTask& t = list[0];
    EXPECT_EQ(t.id, kId);
    EXPECT_EQ(t.phone_id, 77);
    EXPECT_EQ(t.file_id, 15);
    EXPECT_EQ(t.state, "installing");
    EXPECT_EQ(t.bytes, 1000);
    EXPECT_DOUBLE_EQ(t.install_progress, 0.5);
    EXPECT_EQ(t.session_id, 3);
    // The time is kept as milliseconds since the epoch. The .250 in the input makes the comparison
    // fail if the fraction of a second is lost.
    EXPECT_EQ(t.created_at, QDateTime::fromString("2026-12-14T09:00:00.250Z", Qt::ISODateWithMs).toMSecsSinceEpoch());
    // A missing package_name does not make the task a plain file.
    EXPECT_FALSE(t.plain_file);
}

TEST(InstallTasks, ValidityTable)
{
    struct Case {
        const char* name;
        // Edits a fresh copy of the valid task, so one row cannot influence the next.
        std::function<void(QJsonObject&)> change;
        bool valid;
    };
    // Progress must be a JSON number no greater than 1: 1.5, the text "0.5" and a missing key are
    // refused, while 1 passes. downloaded must lie between 0 and bytes, so -1 and 1001 of 1000
    // fail. A date without a time zone is accepted, but text that is no date is not.
    const std::vector<Case> cases = {
        {"as is", [](QJsonObject&) {}, true},
        {"progress 1.5", [](QJsonObject& o) { o["install_progress"] = 1.5; }, false},
        {"progress absent", [](QJsonObject& o) { o.remove("install_progress"); }, false},
        {"progress as text", [](QJsonObject& o) { o["install_progress"] = "0.5"; }, false},
        {"progress 0 and 1", [](QJsonObject& o) { o["install_progress"] = 1; }, true},
        {"upper-case id", [](QJsonObject& o) { o["id"] = "0123456789ABCDEF0123456789abcdef"; }, false},
        {"short id", [](QJsonObject& o) { o["id"] = "abc"; }, false},
        {"no phone", [](QJsonObject& o) { o["phone_id"] = 0; }, false},
        {"no file", [](QJsonObject& o) { o.remove("file_id"); }, false},
        {"bad date", [](QJsonObject& o) { o["created_at"] = "yesterday"; }, false},
        {"local date", [](QJsonObject& o) { o["created_at"] = "2026-12-14T09:00:00"; }, true},
        {"downloaded beyond bytes", [](QJsonObject& o) { o["downloaded"] = 1001; }, false},
        {"negative downloaded", [](QJsonObject& o) { o["downloaded"] = -1; }, false},
        {"unknown state", [](QJsonObject& o) { o["state"] = "paused"; }, false},
        {"archived for a package",
         [](QJsonObject& o) {
             // archived_success goes with an empty package_name. The same state is refused here
             // for "com.a" and accepted in the next row.
             o["state"] = "archived_success";
             o["package_name"] = "com.a";
         },
         false},
        {"archived plain file",
         [](QJsonObject& o) {
             o["state"] = "archived_success";
             o["package_name"] = "";
         },
         true},
        {"plain file with bytes 0",
         [](QJsonObject& o) {
             // Zero bytes is a legal size for a plain file. downloaded has to go to 0 as well, or
             // the 1000 from the valid task would exceed bytes and the row would fail for another
             // reason.
             o["package_name"] = "";
             o["bytes"] = 0;
             o["downloaded"] = 0;
         },
         true},
        {"plain file without bytes",
         [](QJsonObject& o) {
             // A missing size is not the same as size 0: even a plain file must state its bytes.
             o["package_name"] = "";
             o.remove("bytes");
             o["downloaded"] = 0;
         },
         false},
        {"package with bytes 0",
         [](QJsonObject& o) {
             // package_name stays absent here, so the task counts as a package, and a package of
             // zero bytes is refused.
             o["bytes"] = 0;
             o["downloaded"] = 0;
         },
         false},
    };
    for (const Case& c : cases) {
        QJsonObject task = valid_task();
        c.change(task);
        EXPECT_EQ(task_list_error({task}).empty(), c.valid) << c.name;
    }
}

TEST(InstallTasks, OneInvalidTaskRefusesTheList)
{
    QJsonObject bad = valid_task();
    bad["install_progress"] = 1.5;
    // The good task comes first on purpose: a reader that stored tasks while still checking would
    // leave it behind, and the helper's empty-list check would catch that.
    EXPECT_EQ(task_list_error({valid_task(), bad}), "安装任务包含无效状态或进度");
    std::vector<CloudInstallTask> list;
    std::string error;
    // data must be an array. An object in its place and a document whose top level is an array
    // give the same format error.
    EXPECT_FALSE(read_install_task_list(QJsonDocument(QJsonObject {{"data", QJsonObject {}}}), &list, &error));
    EXPECT_EQ(error, "安装任务响应格式错误");
    EXPECT_FALSE(read_install_task_list(QJsonDocument(QJsonArray {}), &list, &error));
    EXPECT_EQ(error, "安装任务响应格式错误");
}

TEST(InstallEvents, Table)
{
    const QByteArray task = QJsonDocument(valid_task()).toJson(QJsonDocument::Compact);
    struct Case {
        QByteArray line;
        std::string error;  // empty: accepted
        std::string type;
        std::size_t tasks;
        // Filled for a remove event; the other accepted events leave it empty.
        std::string id;
    };
    // A snapshot may hold no tasks but must have the tasks key. A remove id follows the same
    // lower-case rule as a task id, so a single "F" refuses it. An error event counts as a failed
    // read: its message becomes the error text, with a fixed text when there is none. Cut-off JSON
    // and a top-level array share one format error, while an object with no type gets the
    // unknown-type error.
    const std::vector<Case> cases = {
        {R"({"type":"heartbeat"})", "", "heartbeat", 0, ""},
        {"{\"type\":\"snapshot\",\"tasks\":[" + task + "," + task + "]}", "", "snapshot", 2, ""},
        {R"({"type":"snapshot","tasks":[]})", "", "snapshot", 0, ""},
        {R"({"type":"snapshot"})", "安装任务响应格式错误", "", 0, ""},
        {"{\"type\":\"task\",\"task\":" + task + "}", "", "task", 1, ""},
        {R"({"type":"task","task":[1]})", "安装进度任务格式错误", "", 0, ""},
        {R"({"type":"remove","id":"0123456789abcdef0123456789abcdef"})", "", "remove", 0, kId},
        {R"({"type":"remove","id":"0123456789abcdeF0123456789abcdef"})", "安装进度移除事件格式错误", "", 0, ""},
        {R"({"type":"error","message":"服务维护"})", "服务维护", "", 0, ""},
        {R"({"type":"error"})", "安装进度连接失败", "", 0, ""},
        {R"({"type":"ping"})", "安装进度事件类型无效", "", 0, ""},
        {R"({})", "安装进度事件类型无效", "", 0, ""},
        {R"([1,2])", "安装进度事件格式错误", "", 0, ""},
        {"{\"type\":", "安装进度事件格式错误", "", 0, ""},
    };
    for (const Case& c : cases) {
        CloudInstallUpdate update;
        std::string error;
        const bool ok = read_install_event(c.line, &update, &error);
        EXPECT_EQ(error, c.error) << c.line.constData();
        EXPECT_EQ(ok, c.error.empty()) << c.line.constData();
        if (ok) {
            EXPECT_EQ(update.type, c.type);
            EXPECT_EQ(update.tasks.size(), c.tasks);
            EXPECT_EQ(update.id, c.id);
        }
    }
}

TEST(InstallEvents, LinesAcrossPackets)
{
    NdjsonLineReader lines(1024);
    QByteArray line;
    // No line feed has arrived, so the half line is held back until the next chunk completes it.
    lines.append("{\"type\":\"heart");
    EXPECT_EQ(lines.next(&line), NdjsonLineReader::Next::NeedMore);
    // One chunk that ends the first line with CR LF, adds an empty line and a line of blanks,
    // carries a whole second event, and stops four bytes into a third.
    lines.append("beat\"}\r\n\n  \r\n{\"type\":\"x\"}\n{\"ty");
    const QByteArray expected[] = {"{\"type\":\"heartbeat\"}", "", "", "{\"type\":\"x\"}"};
    for (const QByteArray& want : expected) {
        // Blank lines are handed out as empty lines and not skipped, so a caller has to expect
        // them. The carriage return and the blanks are already gone.
        ASSERT_EQ(lines.next(&line), NdjsonLineReader::Next::Line);
        EXPECT_EQ(line, want);
    }
    EXPECT_EQ(lines.next(&line), NdjsonLineReader::Next::NeedMore);
    // The four bytes still held are the start of the third event: brace, quote, t, y.
    EXPECT_EQ(lines.pending_bytes(), 4);
    lines.append("pe\":\"y\"}\n");
    ASSERT_EQ(lines.next(&line), NdjsonLineReader::Next::Line);
    EXPECT_EQ(line, "{\"type\":\"y\"}");
    EXPECT_EQ(lines.pending_bytes(), 0);
}

TEST(InstallEvents, ALineLongerThanTheLimitIsRefused)
{
    // The limit of 16 counts the bytes before the line feed. Sixteen pass; seventeen are refused
    // whether or not their line feed has come. It applies per line and not per buffer: the last
    // row puts 32 bytes in at once, but no line in it is longer than 10.
    const struct Case {
        const char* name;
        std::vector<QByteArray> reads;
        NdjsonLineReader::Next last;
    } cases[] = {
        {"exactly the limit, then its line feed", {QByteArray(16, 'a'), "\n"}, NdjsonLineReader::Next::Line},
        {"one byte over without a line feed", {QByteArray(10, 'a'), QByteArray(7, 'a')},
         NdjsonLineReader::Next::TooLong},
        {"one byte over with its line feed in the same read", {QByteArray(17, 'a') + "\n"},
         NdjsonLineReader::Next::TooLong},
        {"short lines never add up", {"abcdefghij\nabcdefghij\nabcdefghij", "\n"}, NdjsonLineReader::Next::Line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NdjsonLineReader lines(16);
        QByteArray line;
        NdjsonLineReader::Next last = NdjsonLineReader::Next::NeedMore;
        for (const QByteArray& read : c.reads) {
            lines.append(read);
            // Drains the reader after each chunk, since one chunk may hold several lines. last
            // keeps the latest answer other than NeedMore, which is the one the table names.
            for (NdjsonLineReader::Next next; (next = lines.next(&line)) != NdjsonLineReader::Next::NeedMore;) {
                last = next;
                // TooLong is not NeedMore, so without this exit the loop would go on asking a
                // reader that has already refused its input.
                if (next == NdjsonLineReader::Next::TooLong)
                    break;
            }
        }
        EXPECT_EQ(last, c.last);
    }
}
