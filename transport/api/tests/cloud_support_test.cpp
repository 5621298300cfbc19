/*
 * Tests the asynchronous file hash: its digest and file stamp, its log line, its error texts, and
 * how it stops when the context object dies. The work runs on the global thread pool while the
 * tests pump the event loop to receive the callback. Each callback writes into locals captured by
 * reference, so a test has to wait for it before those locals go out of scope.
 */
#include "transport/api/cloud_support.h"
#include "transport/api/tests/message_capture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

using orvane::transport::CancelFlag;
using orvane::transport::FileStamp;
using orvane::transport::hash_file_async;

namespace {

// Runs the event loop while it waits, because a plain sleep would keep the callbacks from being
// delivered. The condition is tested before the deadline, so one that already holds succeeds at
// once. It returns false on timeout, which callers turn into a test failure.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// An independent reference digest from the command line tool. Its output is the hash, blanks and
// the path, so the text before the first space is the hash.
QString sha256sum(const QString& path)
{
    QProcess p;
    p.start("sha256sum", {path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).section(' ', 0, 0);
}

// Bytes this process has read through read(2) and friends so far.
qint64 bytes_read_by_process()
{
    // Linux only: elsewhere the file cannot be opened and the result is -1, which the caller
    // checks for. rchar also counts bytes served from the page cache, so reads of a sparse file
    // show up in it.
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // The label "rchar: " is seven characters long, hence the cut at 7 before the number is
    // parsed.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

// calls separates a callback that never came from one that came with empty texts.
struct Result {
    int calls = 0;
    std::string hash;
    std::string error;
    FileStamp stamp;
};

}  // namespace

TEST(HashFile, MatchesSha256sumAndLogs)
{
    QTemporaryDir dir;
    QByteArray bytes;
    // Three MiB and 17 bytes, so the data does not end on a MiB boundary and a reader that forgot
    // the short tail would give another digest.
    for (int i = 0; i < 3 * 1048576 + 17; ++i)
        bytes.append(char(i * 31));
    const QString path = write_file(dir, "a.bin", bytes);
    QObject context;
    Result r;
    // Installed before the hash starts, so that its completion line cannot be missed.
    orvane::test::MessageCapture messages;
    hash_file_async(&context, path.toStdString(), [&](std::string h, std::string e, FileStamp stamp) {
        ++r.calls;
        r.hash = h;
        r.error = e;
        r.stamp = stamp;
    }, {});
    ASSERT_TRUE(wait_until([&] { return r.calls > 0; }));
    EXPECT_EQ(QString::fromStdString(r.hash), sha256sum(path));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.stamp, orvane::transport::file_stamp(path));
    EXPECT_EQ(r.stamp.size, 3 * 1048576 + 17);
    QStringList completions;
    for (const QString& line : messages.lines)
        if (line.startsWith("[cloud] file-hash-complete "))
            completions << line;
    ASSERT_EQ(completions.size(), 1) << messages.lines.join('\n').toStdString();
    // 3 * 1048576 + 17 = 3145745. The elapsed time varies from run to run, so just its form is
    // checked.
    EXPECT_TRUE(QRegularExpression("^\\[cloud\\] file-hash-complete bytes= 3145745 elapsed_ms= [0-9]+$")
                    .match(completions[0])
                    .hasMatch())
        << completions[0].toStdString();
}

TEST(HashFile, ErrorsAndCancel)
{
    QTemporaryDir dir;
    QObject context;
    Result missing;
    hash_file_async(&context, dir.filePath("none").toStdString(), [&](std::string h, std::string e, FileStamp) {
        ++missing.calls;
        missing.hash = h;
        missing.error = e;
    }, {});
    // Already set before the task starts, so even a readable one-byte file ends as cancelled with
    // an empty hash. The callback still arrives in this case, unlike when the context is
    // destroyed.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    Result cancelled;
    hash_file_async(&context, write_file(dir, "b", "x").toStdString(), [&](std::string h, std::string e, FileStamp) {
        ++cancelled.calls;
        cancelled.hash = h;
        cancelled.error = e;
    }, cancel);
    // Both tasks may be running at once and finish in either order; each has its own Result.
    ASSERT_TRUE(wait_until([&] { return missing.calls && cancelled.calls; }));
    EXPECT_EQ(missing.error, "无法读取文件");
    EXPECT_EQ(cancelled.error, "已取消");
    EXPECT_EQ(cancelled.hash, "");
}

TEST(HashFile, DestroyedContextStopsTaskWithoutCallback)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big");
    {
        // The inner scope closes the file before the hash opens it.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.resize(512LL * 1048576);  // sparse
    }
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    int calls = 0;
    orvane::test::MessageCapture messages;
    const qint64 read_before = bytes_read_by_process();
    ASSERT_GE(read_before, 0);
    {
        QObject context;
        hash_file_async(&context, path.toStdString(), [&](std::string, std::string, FileStamp) { ++calls; }, cancel);
        // Gives the task time to start. The event loop does not run during this sleep, and the
        // context dies at the closing brace.
        QThread::msleep(20);
    }
    // Destroying the context raises the caller's own flag, which is how the running task learns
    // that it should stop.
    EXPECT_TRUE(cancel->load());
    // The task ends at its next block: the pool is idle long before 512 MiB are read.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    EXPECT_LT(bytes_read_by_process() - read_before, 512LL * 1048576);
    // Would deliver a callback that was still queued, so the zero below also covers late delivery.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(messages.contains("file-hash-complete"));
}
