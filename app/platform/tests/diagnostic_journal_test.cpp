/*
 * Tests the event journal from submission to merged records. Submitted events are appended to a
 * data file, and a 16-byte cursor file says how far the data is committed. Draining reads the
 * committed events and merges them into record files, one per kind of event, or one per event when
 * it carries a context. The tests check exact bytes as well as behaviour, so a change to a layout
 * or a limit shows up here. Damage is covered on both sides: a bad journal entry stops the drain,
 * while a bad record file is set aside and replaced.
 */
#include "app/platform/diagnostic_journal.h"
#include "app/platform/event_record.h"
#include "app/platform/runtime_journal_files.h"
#include "app/platform/tests/journal_test_util.h"
#include "app/platform/text_sanitizer.h"
#include "app/platform/view_kind.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

using namespace orvane::platform;
using namespace orvane::test;

namespace {

constexpr char kRunId[] = "0f6b2c1e-3a4d-4e5f-8a9b-0c1d2e3f4a5b";

class JournalTest : public ::testing::Test {
protected:
    IsolatedEnvironment env;
    QTemporaryDir tmp;

    // A fresh run folder named like a run id, opened as the current journal.
    QString open_fresh(const QString& name = QString::fromLatin1(kRunId))
    {
        // The counter gives each call its own parent folder, so one test can open several fresh
        // journals under the same run id.
        const QString folder = tmp.filePath(QString::number(++folders_) + "/" + name);
        EXPECT_TRUE(open_diagnostic_journal(folder, name));
        return folder;
    }

    QString data_path(const QString& folder) const { return QDir(folder).filePath("runtime-events-v1.data"); }
    QString cursor_path(const QString& folder) const { return QDir(folder).filePath("runtime-events-v1.cursor"); }

    // The category and code, together with the view kind, decide which record an event merges
    // into. The elapsed time does not, so tests vary it to tell equal events apart.
    static QJsonObject event(int code, double elapsed)
    {
        QJsonObject e;
        e.insert("category", "preview_runtime");
        e.insert("event_code", code);
        e.insert("elapsed_ms", elapsed);
        return e;
    }

    int folders_ = 0;
};

// The data file gets its full first step of 4 MiB at once, all zeros, so its size says nothing
// about how much is used. The committed end in the cursor does.
TEST_F(JournalTest, NewFolderCreatesCursorAndZeroedData)
{
    const QString folder = open_fresh();
    const CursorBytes c = read_cursor(folder);
    EXPECT_EQ(QFileInfo(cursor_path(folder)).size(), 16);
    EXPECT_EQ(c.magic, QByteArray("DRJ1"));
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(c.committed_end, 0);
    const QByteArray data = read_file(data_path(folder));
    EXPECT_EQ(data.size(), 4194304);
    EXPECT_EQ(data.count('\0'), 4194304);
    EXPECT_EQ(diagnostic_journal_directory(), folder);
    EXPECT_EQ(diagnostic_run_id(), QString::fromLatin1(kRunId));
}

// An entry is a 4-byte length, the payload and the 32-byte SHA-256 of the payload. A payload of
// 200 bytes would move the committed end to 236.
TEST_F(JournalTest, FirstAppendWritesOneRecordAtOffsetZero)
{
    const QString folder = open_fresh();
    const QString secret = "login failed for user@example.com token=abcdef0123456789abcdef";
    QJsonObject e = event(5, 12);
    e.insert("error_text", secret);
    // The event has no view kind of its own, so the stored 3 must come from this scope.
    ViewKindScope scope(3);
    ASSERT_TRUE(submit_diagnostic_event(e));

    const QByteArray data = read_file(data_path(folder));
    std::uint32_t n = 0;
    std::memcpy(&n, data.constData(), 4);
    const QByteArray payload = data.mid(4, static_cast<int>(n));
    EXPECT_EQ(read_cursor(folder).committed_end, 4 + n + 32);
    EXPECT_EQ(data.mid(4 + static_cast<int>(n), 32), sha256(payload));

    const QJsonObject stored = QJsonDocument::fromJson(payload).object();
    EXPECT_EQ(payload, QJsonDocument(stored).toJson(QJsonDocument::Compact));  // compact, keys sorted
    EXPECT_EQ(stored.value("view_kind").toInt(), 3);
    EXPECT_EQ(stored.value("run_id").toString(), QString::fromLatin1(kRunId));
    // Tells milliseconds since the epoch from seconds, which would be about a thousand times
    // smaller.
    EXPECT_GT(stored.value("event_time").toDouble(), 1.6e12);
    EXPECT_EQ(stored.value("error_text").toString(), redact_text(secret));
    // Guards the check above: if redact_text returned its input unchanged, that check alone would
    // still pass.
    EXPECT_NE(stored.value("error_text").toString(), secret);
}

// The journal fills these three fields in just where they are missing; values given by the caller
// win.
TEST_F(JournalTest, GivenViewKindRunIdAndTimeAreKept)
{
    const QString folder = open_fresh();
    QJsonObject e = event(5, 1);
    e.insert("view_kind", 1);
    e.insert("run_id", "other");
    e.insert("event_time", 1234);
    ASSERT_TRUE(submit_diagnostic_event(e));
    const QJsonObject stored = journal_events(folder).value(0);
    EXPECT_EQ(stored.value("view_kind").toInt(), 1);
    EXPECT_EQ(stored.value("run_id").toString(), "other");
    EXPECT_EQ(stored.value("event_time").toDouble(), 1234);
}

// An event padded so that its compact text is exactly `size` bytes.
QJsonObject event_of_size(int size)
{
    // These three fields are set so that the journal adds nothing and the submitted size is the
    // stored size.
    QJsonObject e;
    e.insert("view_kind", 0);
    e.insert("run_id", "r");
    e.insert("event_time", 1);
    e.insert("pad", "");
    const int base = QJsonDocument(e).toJson(QJsonDocument::Compact).size();
    // With an empty pad the text is 52 bytes, so a size of 8192 needs 8140 letters. Each is one
    // byte and needs no escaping.
    e.insert("pad", QString(size - base, QLatin1Char('x')));
    return e;
}

TEST_F(JournalTest, SizeLimits)
{
    const QString folder = open_fresh();
    EXPECT_TRUE(submit_diagnostic_event(event_of_size(8192)));
    EXPECT_FALSE(submit_diagnostic_event(event_of_size(8193)));
    // The refused event must leave nothing behind, so the journal still holds one.
    EXPECT_EQ(journal_events(folder).size(), 1);

    // The context is outside the 8192-byte limit; the whole payload is not.
    QJsonObject with_context = event_of_size(8192);
    const int base = QJsonDocument(with_context).toJson(QJsonDocument::Compact).size();
    const int overhead = QByteArray(R"(,"context":[""])").size();
    // The key, colon, brackets and quotes take 15 bytes, so the string gets 262144 - 8192 - 15 =
    // 253937 letters and the payload lands exactly on the limit.
    with_context.insert("context", QJsonArray {QString(262144 - base - overhead, QLatin1Char('c'))});
    EXPECT_EQ(QJsonDocument(with_context).toJson(QJsonDocument::Compact).size(), 262144);
    EXPECT_TRUE(submit_diagnostic_event(with_context));
    // Replaces the context with one a single byte longer, which takes the payload to 262145 and
    // over the limit.
    with_context.insert("context", QJsonArray {QString(262145 - base - overhead, QLatin1Char('c'))});
    EXPECT_FALSE(submit_diagnostic_event(with_context));
    EXPECT_EQ(journal_events(folder).size(), 2);
}

// Each entry is a little over 200000 bytes, so the 21st crosses the 4194304-byte mark and the file
// must grow by one more whole step.
TEST_F(JournalTest, AppendPastTheMappingGrowsTheFileInWholeSteps)
{
    const QString folder = open_fresh();
    QJsonObject e = event(6, 0);
    e.insert("context", QJsonArray {QString(200000, QLatin1Char('z'))});
    int appended = 0;
    while (read_cursor(folder).committed_end < 4194304 + 10) {
        ASSERT_TRUE(submit_diagnostic_event(e));
        ++appended;
    }
    EXPECT_EQ(QFileInfo(data_path(folder)).size(), 2 * 4194304);
    EXPECT_EQ(journal_events(folder).size(), appended);
    // The last entry straddles the old end of the file, so reading it back whole shows that growth
    // did not tear it.
    EXPECT_EQ(journal_events(folder).last().value("context").toArray().at(0).toString().size(), 200000);
}

// Cursor layout: magic at 0, version at 4, committed end at 8. Each case patches one field of a
// working journal, and both ways of opening it, as well as the drain, must refuse.
TEST_F(JournalTest, DamagedCursorIsRefusedByWritersAndReaders)
{
    struct Case {
        const char* name;
        std::int64_t offset;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"magic", 0, "DRJ2"},
        {"version", 4, le32(2)},
        {"negative end", 8, le64(static_cast<std::uint64_t>(-8))},
        {"end past data", 8, le64(4194304 + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = open_fresh();
        ASSERT_TRUE(submit_diagnostic_event(event(5, 1)));
        ASSERT_TRUE(patch_file(cursor_path(folder), c.offset, c.bytes));
        EXPECT_EQ(open_runtime_journal(folder, true), nullptr);
        EXPECT_EQ(open_runtime_journal(folder, false), nullptr);
        EXPECT_FALSE(drain_diagnostic_journal(folder));

        // A failed open keeps the journal that was open before.
        const QString good = open_fresh();
        EXPECT_FALSE(open_diagnostic_journal(folder, "x"));
        EXPECT_EQ(diagnostic_journal_directory(), good);
        EXPECT_TRUE(submit_diagnostic_event(event(5, 1)));
        EXPECT_EQ(journal_events(good).size(), 1);
    }
}

// Existing data without a usable cursor may hold events whose end is unknown, so it is refused and
// left untouched. Setting up a new cursor is allowed where the data file is empty.
TEST_F(JournalTest, DataWithoutCursorIsNeverReinitialised)
{
    const QString folder = tmp.filePath("nocursor/" + QString::fromLatin1(kRunId));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(write_file(data_path(folder), journal_record("{\"a\":1}")));
    EXPECT_FALSE(open_diagnostic_journal(folder, kRunId));
    // An empty cursor file counts as no cursor; it must not be taken for a new journal while data
    // exists.
    ASSERT_TRUE(write_file(cursor_path(folder), {}));
    EXPECT_FALSE(open_diagnostic_journal(folder, kRunId));
    EXPECT_EQ(read_file(data_path(folder)), journal_record("{\"a\":1}"));

    const QString empty = tmp.filePath("emptydata/" + QString::fromLatin1(kRunId));
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(write_file(data_path(empty), {}));
    EXPECT_TRUE(open_diagnostic_journal(empty, kRunId));
    EXPECT_EQ(read_cursor(empty).magic, QByteArray("DRJ1"));
}

// The two events differ in time and duration alone, so they share one record, with the count, both
// ends and the value ranges kept.
TEST_F(JournalTest, EqualEventsMergeIntoOneRecord)
{
    const QString folder = open_fresh();
    QJsonObject a = event(5, 10);
    a.insert("event_time", 1000);
    QJsonObject b = event(5, 30);
    b.insert("event_time", 2000);
    ASSERT_TRUE(submit_diagnostic_event(a));
    ASSERT_TRUE(submit_diagnostic_event(b));
    ASSERT_TRUE(drain_diagnostic_journal(folder));

    const QStringList files = record_files(folder);
    ASSERT_EQ(files.size(), 1);
    // A 128-byte header and two slots: 128 + 2 * 262144 = 524416.
    EXPECT_EQ(QFileInfo(files[0]).size(), 524416);
    const QByteArray head = read_file(files[0]).left(8);
    EXPECT_EQ(head.left(4), QByteArray("DRG2"));
    EXPECT_EQ(head.mid(4), le32(262144));

    const QJsonObject agg = read_aggregate(files[0]);
    EXPECT_EQ(agg.value("schema").toInt(), 2);
    EXPECT_EQ(agg.value("count").toInt(), 2);
    const QString id = agg.value("event_id").toString();
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(agg.value("first").toObject().value("event_time").toDouble(), 1000);
    EXPECT_EQ(agg.value("last").toObject().value("event_time").toDouble(), 2000);
    EXPECT_EQ(agg.value("first").toObject().value("event_id").toString(), id);
    EXPECT_EQ(agg.value("last").toObject().value("event_id").toString(), id);
    const QJsonObject ranges = agg.value("ranges").toObject();
    EXPECT_EQ(ranges.value("elapsed_ms").toObject(), (QJsonObject {{"min", 10}, {"max", 30}}));
    EXPECT_EQ(ranges.value("event_time").toObject(), (QJsonObject {{"min", 1000}, {"max", 2000}}));
    EXPECT_EQ(agg.value("samples").toArray().size(), 2);
    EXPECT_FALSE(agg.contains("context"));

    // The identity names the file.
    QJsonObject identity;
    const QJsonObject first = agg.value("first").toObject();
    for (const char* key : {"category", "event_code", "view_kind"})
        identity.insert(key, first.value(key));
    EXPECT_EQ(QFileInfo(files[0]).fileName(),
              "event-" + sha256_hex(QJsonDocument(identity).toJson(QJsonDocument::Compact)) + ".record");
}

// Durations 0 to 32 make 33 events for 32 places, so sample 0 is pushed out. It survives as the
// first event, and the count still covers all 33.
TEST_F(JournalTest, SamplesKeepTheLatest32)
{
    const QString folder = open_fresh();
    for (int i = 0; i < 33; ++i)
        ASSERT_TRUE(submit_diagnostic_event(event(5, i)));
    ASSERT_TRUE(drain_diagnostic_journal(folder));
    const QJsonObject agg = read_aggregate(record_files(folder).value(0));
    EXPECT_EQ(agg.value("count").toInt(), 33);
    const QJsonArray samples = agg.value("samples").toArray();
    ASSERT_EQ(samples.size(), 32);
    EXPECT_EQ(samples.first().toObject().value("elapsed_ms").toInt(), 1);
    EXPECT_EQ(samples.last().toObject().value("elapsed_ms").toInt(), 32);
    EXPECT_EQ(agg.value("first").toObject().value("elapsed_ms").toInt(), 0);
}

// An event as large as the journal takes: CJK error text as long as the
// sanitiser keeps it, a 512-character type, a 20-frame stack and the usual
// hashes, just within 8192 compact bytes.
QJsonObject large_event(int index)
{
    QJsonObject e;
    e.insert("category", "ui_runtime");
    e.insert("event_code", 14);
    e.insert("error_type", QString(512, QLatin1Char('T')));
    QStringList frames;
    // Twenty frames of 43 characters joined by 19 separators give 879 bytes.
    for (int i = 0; i < 20; ++i)
        frames << QStringLiteral("libQt5Widgets.so.5@5f3a2b1c:00a4f000+%1").arg(0x1a2b3c + i * 0x40, 0, 16);
    e.insert("runtime_stack", frames.join(';'));
    e.insert("message_hash", QString(64, QLatin1Char('a')));
    e.insert("device_key", QString(64, QLatin1Char('b')));
    e.insert("source_file", "ui/control/control_window.cpp");
    e.insert("source_line", 1234);
    e.insert("qt_severity", 1);
    e.insert("app_version", "2.0.4");
    e.insert("os_build", "6.1.0");
    e.insert("elapsed_ms", index);
    e.insert("view_kind", 0);
    e.insert("run_id", "run");
    e.insert("event_time", 1700000000000.0 + index);
    const QString phrase = QStringLiteral("解码器初始化失败，设备返回错误。");
    QString text;
    // The phrase has 16 characters, so 128 rounds reach exactly 2048. At three UTF-8 bytes each,
    // that is 6144 bytes going into redact_text.
    while (text.size() < 2048)
        text += phrase;
    e.insert("error_text", redact_text(text));
    return e;
}

// With first, last and 32 samples as whole events above 7900 bytes, a record would need over 34 *
// 7900 = 268600 bytes, more than its 262144-byte slot. The merge must give up old samples, not
// events.
TEST_F(JournalTest, LargeEventsShedOldSamplesInsteadOfStoppingTheDrain)
{
    const QString folder = open_fresh();
    for (int i = 0; i < 40; ++i) {
        const QJsonObject e = large_event(i);
        const int size = QJsonDocument(e).toJson(QJsonDocument::Compact).size();
        // The lower bound keeps the events large enough to overflow the slot; the upper one is the
        // limit for an event without context.
        ASSERT_GT(size, 7900);
        ASSERT_LE(size, 8192);
        ASSERT_TRUE(submit_diagnostic_event(e)) << i;
    }
    // Submitted after the large events, so it is merged only if the drain gets past them.
    ASSERT_TRUE(submit_diagnostic_event(event(77, 1)));
    EXPECT_TRUE(drain_diagnostic_journal(folder));

    QJsonObject big;
    QJsonObject unrelated;
    for (const QString& path : record_files(folder)) {
        const QJsonObject agg = read_aggregate(path);
        (agg.value("first").toObject().value("event_code").toInt() == 77 ? unrelated : big) = agg;
    }
    EXPECT_EQ(unrelated.value("count").toInt(), 1) << "the event after the large ones is merged";
    EXPECT_EQ(big.value("count").toInt(), 40);
    EXPECT_EQ(big.value("first").toObject().value("elapsed_ms").toInt(), 0);
    EXPECT_EQ(big.value("last").toObject().value("elapsed_ms").toInt(), 39);
    const QJsonArray samples = big.value("samples").toArray();
    ASSERT_FALSE(samples.isEmpty());
    EXPECT_LT(samples.size(), 32);
    // With 30 samples left, for instance, they would have to be 10 to 39, without gaps and in
    // order.
    for (int i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].toObject().value("elapsed_ms").toInt(), 40 - samples.size() + i) << "the newest are kept";
    EXPECT_EQ(dropped_diagnostic_events(), 0);
}

// The journal accepts the event, since 250000 bytes of context and at most 8192 for the rest stay
// under 262144. A record repeats parts of the event beside the context and cannot hold it.
// Dropping it must not stop the drain.
TEST_F(JournalTest, AnEventTooLargeForAnyRecordIsDroppedAndTheDrainGoesOn)
{
    const QString folder = open_fresh();
    QJsonObject huge = large_event(0);
    huge.insert("context", QJsonArray {QString(250000, QLatin1Char('c'))});
    ASSERT_TRUE(submit_diagnostic_event(huge));
    ASSERT_TRUE(submit_diagnostic_event(event(77, 1)));
    // The counter is compared as a difference, so drops counted before this drain do not matter.
    const std::int64_t dropped = dropped_diagnostic_events();
    EXPECT_TRUE(drain_diagnostic_journal(folder));
    EXPECT_EQ(dropped_diagnostic_events(), dropped + 1);
    int merged = 0;
    for (const QString& path : record_files(folder)) {
        const QJsonObject agg = read_aggregate(path);
        if (agg.value("first").toObject().value("event_code").toInt() == 77)
            merged += agg.value("count").toInt();
        EXPECT_NE(agg.value("first").toObject().value("event_code").toInt(), 14) << "the huge event left no record";
    }
    EXPECT_EQ(merged, 1);
    // The dropped event counts as handled: a second drain does not meet it again and fail.
    EXPECT_TRUE(drain_diagnostic_journal(folder)) << "and it never blocks a later drain";
}

// Apart from the context the two events are alike, yet they must not merge, because a record holds
// the context of one event.
TEST_F(JournalTest, EventWithContextGetsItsOwnRecord)
{
    const QString folder = open_fresh();
    ASSERT_TRUE(submit_diagnostic_event(event(5, 1)));
    QJsonObject with_context = event(5, 1);
    with_context.insert("context", QJsonArray {"frame 1", "frame 2"});
    ASSERT_TRUE(submit_diagnostic_event(with_context));
    ASSERT_TRUE(drain_diagnostic_journal(folder));

    const std::int64_t end = read_cursor(folder).committed_end;
    // Such a record is named after the position where its entry ends in the journal. This event
    // was appended last, so that position is the committed end.
    const QString own = QDir(folder).filePath("event-" + sha256_hex(QByteArray::number(qlonglong(end))) + ".record");
    ASSERT_TRUE(QFile::exists(own));
    EXPECT_EQ(record_files(folder).size(), 2);
    const QJsonObject agg = read_aggregate(own);
    EXPECT_EQ(agg.value("count").toInt(), 1);
    EXPECT_EQ(agg.value("context").toArray(), (QJsonArray {"frame 1", "frame 2"}));
    EXPECT_EQ(agg.value("_runtime_journal_position").toDouble(), double(end));
}

// Draining remembers how far it got, so a repeated call leaves the count at 1 and a new event
// raises it to 2.
TEST_F(JournalTest, DrainingAgainMergesNothing)
{
    const QString folder = open_fresh();
    ASSERT_TRUE(submit_diagnostic_event(event(5, 1)));
    ASSERT_TRUE(drain_diagnostic_journal(folder));
    ASSERT_TRUE(drain_diagnostic_journal(folder));
    EXPECT_EQ(read_aggregate(record_files(folder).value(0)).value("count").toInt(), 1);
    ASSERT_TRUE(submit_diagnostic_event(event(5, 2)));
    ASSERT_TRUE(drain_diagnostic_journal(folder));
    EXPECT_EQ(read_aggregate(record_files(folder).value(0)).value("count").toInt(), 2);
}

// Each write goes to the slot picked by the new generation's lowest bit: 1 goes to slot 1, 2 to
// slot 0. The previous content thus stays whole in the other slot during a write.
TEST_F(JournalTest, RecordWritesAlternateSlots)
{
    const QString folder = open_fresh();
    const QString path = QDir(folder).filePath("event-x.record");
    const auto record = open_mapped_record(path, true, 262144);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->generation(), 0u);
    EXPECT_TRUE(read_mapped_record(*record).isEmpty());
    ASSERT_TRUE(record->write("{\"a\":1}"));
    QByteArray bytes = read_file(path);
    EXPECT_EQ(bytes.mid(8, 8), le64(1));
    EXPECT_EQ(bytes.mid(16, 8), le32(0) + le32(7));  // slot 1 written first
    // The digests follow the two sizes: slot 0 at 24, slot 1 at 24 + 32 = 56.
    EXPECT_EQ(bytes.mid(56, 32), sha256("{\"a\":1}"));
    EXPECT_EQ(bytes.mid(128 + 262144, 7), QByteArray("{\"a\":1}"));
    ASSERT_TRUE(record->write("{\"a\":22}"));
    bytes = read_file(path);
    EXPECT_EQ(bytes.mid(8, 8), le64(2));
    // Slot 0 now has size 8, while slot 1 keeps its 7 from the first write.
    EXPECT_EQ(bytes.mid(16, 8), le32(8) + le32(7));
    EXPECT_EQ(bytes.mid(128, 8), QByteArray("{\"a\":22}"));
    EXPECT_EQ(read_event_record(path), QByteArray("{\"a\":22}"));
    // One byte more than a slot holds is refused.
    EXPECT_FALSE(record->write(QByteArray(262145, 'x')));
}

// A record file built by hand: header, then two slots of `capacity` bytes.
QByteArray record_bytes(const char* magic, std::uint32_t capacity, std::uint64_t generation,
                        const QByteArray& content, std::int64_t length = -1, std::uint32_t size_override = 0)
{
    // A length of -1 means the correct size for the capacity. An explicit length must cover the 88
    // bytes of header fields written below, which are copied without a check.
    QByteArray b(static_cast<int>(length >= 0 ? length : 128 + 2 * std::int64_t(capacity)), '\0');
    std::memcpy(b.data(), magic, 4);
    std::memcpy(b.data() + 4, &capacity, 4);
    std::memcpy(b.data() + 8, &generation, 8);
    // The generation's lowest bit selects the slot: 3 gives slot 1, 2 gives slot 0.
    const std::uint32_t slot = generation & 1;
    // An override of 0 means the real content size, so this helper cannot build a slot that claims
    // zero bytes over real content.
    const std::uint32_t size = size_override ? size_override : static_cast<std::uint32_t>(content.size());
    std::memcpy(b.data() + 16 + 4 * slot, &size, 4);
    std::memcpy(b.data() + 24 + 32 * slot, sha256(content).constData(), 32);
    // Skips the content if an explicit length leaves no room for it, so the copy stays inside the
    // buffer.
    if (128 + std::int64_t(slot) * capacity + content.size() <= b.size())
        std::memcpy(b.data() + 128 + slot * capacity, content.constData(), content.size());
    return b;
}

TEST_F(JournalTest, RecordFileValidation)
{
    const QByteArray content = R"({"count":1,"event_id":"e","schema":2})";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    // Two capacities are valid, 65536 and 262144, and the file length must match the one in the
    // header. For 65536 that is 131200 bytes, so 524416 is refused.
    const Case cases[] = {
        {"small capacity", record_bytes("DRG2", 65536, 3, content), true},
        {"large capacity", record_bytes("DRG2", 262144, 2, content), true},
        {"length does not match capacity", record_bytes("DRG2", 65536, 1, content, 524416), false},
        {"wrong magic", record_bytes("DRG1", 65536, 1, content), false},
        {"other capacity", record_bytes("DRG2", 32768, 1, content), false},
        {"slot size above capacity", record_bytes("DRG2", 65536, 1, content, -1, 65537), false},
        {"short file", QByteArray("DRG2"), false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = tmp.filePath("records/" + QString::number(i++));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath("event-a.record");
        ASSERT_TRUE(write_file(path, c.bytes));
        EXPECT_EQ(read_event_record(path), c.readable ? content : QByteArray());
    }
    // A damaged slot digest.
    const QString folder = tmp.filePath("records/digest");
    ASSERT_TRUE(QDir().mkpath(folder));
    QByteArray damaged = record_bytes("DRG2", 65536, 1, content);
    // Generation 1 lives in slot 1, which starts at 128 + 65536. Changing its first byte breaks
    // the digest while the header stays valid.
    damaged[128 + 65536] = 'X';
    ASSERT_TRUE(write_file(QDir(folder).filePath("event-a.record"), damaged));
    EXPECT_TRUE(read_event_record(QDir(folder).filePath("event-a.record")).isEmpty());
}

// A record file that cannot be mapped or read (a power cut before its header
// reached the disk, a torn slot) is set aside, kept as "<name>.damaged",
// counted, and the event starts a fresh record.
TEST_F(JournalTest, MergeIntoADamagedRecordSetsItAsideAndStartsAFreshOne)
{
    const QByteArray content = R"({"count":1,"event_id":"e","schema":2})";
    QByteArray wrong_digest = record_bytes("DRG2", 262144, 1, content);
    wrong_digest[128 + 262144] = 'X';
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"zeroed header", QByteArray(int(record_format::file_length(262144)), '\0')},
        {"wrong magic", record_bytes("XXXX", 262144, 1, content)},
        {"other capacity", record_bytes("DRG2", 1000, 1, content)},
        {"slot size above capacity", record_bytes("DRG2", 262144, 1, content, -1, 262145)},
        {"wrong digest", wrong_digest},
        {"shorter than a header", QByteArray("DRG2")},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = tmp.filePath("merge/" + QString::number(i++));
        ASSERT_TRUE(QDir().mkpath(folder));
        QJsonObject e = event(5, 1);
        e.insert("context", QJsonArray {"c"});
        // An event with a context is filed under the hash of its position, so merging at position
        // 77 runs straight into this planted file.
        const QString path = QDir(folder).filePath("event-" + sha256_hex("77") + ".record");
        ASSERT_TRUE(write_file(path, c.bytes));
        const std::int64_t damaged = damaged_diagnostic_records();
        EXPECT_TRUE(merge_event_record(e, folder, 77));
        EXPECT_EQ(damaged_diagnostic_records(), damaged + 1);
        EXPECT_EQ(read_file(path + ".damaged"), c.bytes) << "kept for inspection";
        const QJsonObject fresh = read_aggregate(path);
        EXPECT_EQ(fresh.value("count").toInt(), 1);
        // The fresh record holds the new event alone; nothing is carried over from the damaged
        // content.
        EXPECT_EQ(fresh.value("context").toArray(), QJsonArray {"c"});
    }
}

// The header of one record among several is zeroed while this process has
// it mapped: the next drain sets it aside and merges every event, the one
// of the damaged record's kind into a fresh record.
TEST_F(JournalTest, ADamagedRecordAmongSeveralIsSetAsideAndTheDrainGoesOn)
{
    const QString folder = open_fresh();
    for (const int code : {1, 2, 3})
        ASSERT_TRUE(submit_diagnostic_event(event(code, 10)));
    ASSERT_TRUE(drain_diagnostic_journal(folder));
    ASSERT_EQ(record_files(folder).size(), 3);
    QString damaged_path;
    for (const QString& path : record_files(folder)) {
        if (read_aggregate(path).value("first").toObject().value("event_code").toInt() == 2)
            damaged_path = path;
    }
    ASSERT_FALSE(damaged_path.isEmpty());
    // Covers the whole header and leaves the slots alone, so the event data is still there but can
    // no longer be located.
    ASSERT_TRUE(patch_file(damaged_path, 0, QByteArray(128, '\0')));
    const QByteArray damaged_bytes = read_file(damaged_path);

    for (const int code : {1, 2, 3, 4})
        ASSERT_TRUE(submit_diagnostic_event(event(code, 20)));
    const std::int64_t damaged = damaged_diagnostic_records();
    EXPECT_TRUE(drain_diagnostic_journal(folder));
    EXPECT_EQ(damaged_diagnostic_records(), damaged + 1);
    EXPECT_EQ(read_file(damaged_path + ".damaged"), damaged_bytes);

    QMap<int, int> counts;
    for (const QString& path : record_files(folder)) {
        const QJsonObject agg = read_aggregate(path);
        counts[agg.value("first").toObject().value("event_code").toInt()] = agg.value("count").toInt();
    }
    // Codes 1 and 3 were merged in both rounds. Code 2 starts again at 1, because its first count
    // went with the damaged file, and code 4 is new.
    EXPECT_EQ(counts, (QMap<int, int> {{1, 2}, {2, 1}, {3, 2}, {4, 1}}));
    EXPECT_TRUE(drain_diagnostic_journal(folder));
    EXPECT_EQ(damaged_diagnostic_records(), damaged + 1) << "set aside once";
}

TEST_F(JournalTest, AFolderKeepsTheSixteenDamagedRecordsSetAsideLast)
{
    const QString folder = open_fresh();
    for (int position = 1; position <= 18; ++position) {
        const QString path = QDir(folder).filePath("event-" + sha256_hex(QByteArray::number(position)) + ".record");
        // At 64 bytes the file is shorter than the 128-byte header, so each merge sets one aside.
        // The filler byte differs per position.
        ASSERT_TRUE(write_file(path, QByteArray(64, char(position))));
        QJsonObject e = event(5, position);
        e.insert("context", QJsonArray {"c"});
        ASSERT_TRUE(merge_event_record(e, folder, position));
    }
    const QStringList kept = QDir(folder).entryList({"*.damaged"}, QDir::Files);
    ASSERT_EQ(kept.size(), 16);
    for (int position = 1; position <= 18; ++position) {
        const QString name = "event-" + sha256_hex(QByteArray::number(position)) + ".record.damaged";
        // Eighteen files for sixteen places: positions 1 and 2, set aside first, are the ones
        // removed.
        EXPECT_EQ(kept.contains(name), position > 2) << position;
    }
}

// Only the pages written take space: the journal's 4 MiB step and a
// record's two 256 KiB slots are mostly holes that nothing writes through.
TEST_F(JournalTest, JournalAndRecordsTakeOnlyThePagesWritten)
{
    const QString folder = open_fresh();
    QJsonObject e = event(5, 1);
    e.insert("context", QJsonArray {QString(20000, QLatin1Char('c'))});
    ASSERT_TRUE(submit_diagnostic_event(e));
    ASSERT_TRUE(drain_diagnostic_journal(folder));
    auto allocated = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // st_blocks counts units of 512 bytes whatever the file system's block size, so this is
        // the space really taken, holes excluded.
        return std::int64_t(st.st_blocks) * 512;
    };
    EXPECT_EQ(QFileInfo(data_path(folder)).size(), 4194304);
    EXPECT_LT(allocated(data_path(folder)), 64 * 1024);
    ASSERT_EQ(record_files(folder).size(), 1);
    const QString record = record_files(folder)[0];
    EXPECT_EQ(QFileInfo(record).size(), 524416);
    EXPECT_LT(allocated(record), 64 * 1024);
    EXPECT_EQ(read_aggregate(record).value("count").toInt(), 1);
}

// Puts a bad entry between two good ones. Without a trustworthy length or digest the next entry
// cannot be relied on, so the drain stops there and reports failure on each call.
TEST_F(JournalTest, DrainStopsAtADamagedRecordEveryTime)
{
    struct Case {
        const char* name;
        QByteArray bad;  // the second record of the journal
        std::int64_t committed_extra;  // bytes the cursor claims beyond the bad record
    };
    const QByteArray good = R"({"category":"ui_runtime","event_code":14})";
    QByteArray wrong_digest = journal_record(good);
    // Flips one bit in the last byte of the digest; the length and the payload stay valid.
    wrong_digest[wrong_digest.size() - 1] = char(wrong_digest.at(wrong_digest.size() - 1) ^ 1);
    const Case cases[] = {
        {"zero length", le32(0) + QByteArray(32, '\0'), 0},
        {"length above limit", le32(262145) + QByteArray(64, 'x'), 0},
        {"runs past the end", journal_record(good), -1},
        {"wrong digest", wrong_digest, 0},
        {"not an object", journal_record("[1,2]"), 0},
        {"not JSON", journal_record("{nope"), 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = tmp.filePath("drain/" + QString::number(i++) + "/" + kRunId);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray third = journal_record(R"({"category":"gpu_render","event_code":7})");
        const QByteArray data = journal_record(good) + c.bad + third;
        ASSERT_TRUE(write_file(data_path(folder), data));
        // For the case with -1 the end falls one byte short of the bad entry's end. The good entry
        // takes 4 + 41 + 32 = 77 bytes, so two take 154 and the cursor says 153.
        const std::int64_t end = c.committed_extra < 0 ? data.size() - third.size() - 1 : data.size();
        ASSERT_TRUE(write_file(cursor_path(folder), QByteArray("DRJ1") + le32(1) + le64(end)));
        EXPECT_FALSE(drain_diagnostic_journal(folder));
        EXPECT_FALSE(drain_diagnostic_journal(folder));
        const QStringList files = record_files(folder);
        ASSERT_EQ(files.size(), 1);  // the first record only; the third is never reached
        // Still 1 after two drains, so the first entry was not merged again by the second call.
        EXPECT_EQ(read_aggregate(files[0]).value("count").toInt(), 1);
    }
}

// A folder that does not exist has nothing to merge, which counts as success.
TEST_F(JournalTest, DrainOfAFolderWithoutJournalSucceeds)
{
    EXPECT_TRUE(drain_diagnostic_journal(tmp.filePath("nothing-here")));
}

}  // namespace
