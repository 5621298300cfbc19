#include "app/logging/log_writer.h"
#include "app/logging/logging.h"
#include "app/logging/tests/logging_test_util.h"
#include "tests/support/test_env.h"
#include "tests/support/file_environment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

using namespace orvane::platform;
using namespace orvane::test;

namespace {

class LoggingEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        env = std::make_unique<IsolatedEnvironment>();
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
        // A quiet previous handler: the volume test would flood stderr.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        install_logging();
        ASSERT_FALSE(log_file_path().isEmpty());
    }
    std::unique_ptr<IsolatedEnvironment> env;
};

[[maybe_unused]] auto* const g_env = orvane::test::add_file_environment(__FILE__, new LoggingEnvironment);

QString gen(int n) { return QStringLiteral("%1.%2").arg(log_file_path()).arg(n); }

qint64 size_of(const QString& path) { return QFileInfo(path).size(); }

QByteArray content(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Appends filler to the log file (beside the writer's own handle) until it
// holds exactly `size` bytes.
void pad_log_to(qint64 size, char fill = 'x')
{
    log_writer().drain();
    QFile f(log_file_path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    const qint64 missing = size - f.size();
    ASSERT_GE(missing, 0);
    ASSERT_EQ(f.write(QByteArray(static_cast<int>(missing), fill)), missing);
    f.close();
    ASSERT_EQ(size_of(log_file_path()), size);
}

}  // namespace

TEST(LogRotation, ExactBoundary)
{
    // One byte short: the line is appended.
    pad_log_to(kLogRotateBytes - 1, 'a');
    const bool had_gen1 = QFile::exists(gen(1));
    qInfo("after-short");
    log_writer().drain();
    EXPECT_GT(size_of(log_file_path()), kLogRotateBytes);
    EXPECT_TRUE(content(log_file_path()).endsWith("after-short\r\n"));
    EXPECT_EQ(QFile::exists(gen(1)), had_gen1);

    // Now over the limit: the next line rotates and starts a new file.
    qInfo("starts-fresh");
    log_writer().drain();
    EXPECT_EQ(content(log_file_path()).count('\n'), 1);
    EXPECT_TRUE(content(gen(1)).endsWith("after-short\r\n"));

    // Exactly 5 MiB: rotated first, the line goes into a new empty file.
    pad_log_to(kLogRotateBytes, 'b');
    qInfo("after-exact");
    log_writer().drain();
    const QByteArray current = content(log_file_path());
    EXPECT_TRUE(current.endsWith("after-exact\r\n"));
    EXPECT_EQ(current.count('\n'), 1) << "the new file holds only the new line";
    EXPECT_EQ(size_of(gen(1)), kLogRotateBytes);
}

TEST(LogRotation, FourRotationsKeepThreeGenerations)
{
    pad_log_to(kLogRotateBytes, 'F');  // the first file's content: all 'F'
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            pad_log_to(kLogRotateBytes, char('1' + i));
        qInfo("rotation %d", i);
        log_writer().drain();
    }
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(QFile::exists(gen(n))) << n;
    EXPECT_FALSE(QFile::exists(gen(4)));
    for (const QString& path : {log_file_path(), gen(1), gen(2), gen(3)})
        EXPECT_FALSE(content(path).startsWith("FFFF")) << path.toStdString();
    EXPECT_TRUE(content(log_file_path()).endsWith("rotation 3\r\n"));
    EXPECT_TRUE(content(gen(1)).split('\n').first().endsWith("] rotation 2\r"));
    // The file opened after a rotation is as private as the first.
    const QFile::Permissions user_bits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    EXPECT_EQ(QFileInfo(log_file_path()).permissions() & ~user_bits, QFile::ReadOwner | QFile::WriteOwner);
}

TEST(LogRotation, EightThreadsOfLinesArriveWholeAndInOrder)
{
    // Start from an empty file so the lines span at most the current file and .1.
    pad_log_to(kLogRotateBytes, 'z');
    qInfo("volume start");
    log_writer().drain();

    constexpr int kThreads = 8;
    constexpr int kPerThread = 12500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                qInfo("volume t%d n%d", t, i);
        });
    }
    for (auto& th : threads)
        th.join();
    log_writer().drain();

    // About 8 MB of lines: they start in ".1" and end in the current file.
    const QByteArray both = content(gen(1)) + content(log_file_path());
    ASSERT_GE(both.indexOf("volume start"), 0);
    const QList<QByteArray> lines = both.mid(both.indexOf("volume start")).split('\n');
    std::vector<int> next(kThreads, 0);
    int total = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        ASSERT_TRUE(line.endsWith('\r')) << line.toStdString();
        const int at = line.indexOf("] volume t");
        if (at < 0)
            continue;
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.constData() + at, "] volume t%d n%d", &t, &n), 2) << line.toStdString();
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(n, next[t]) << "thread " << t;
        next[t] = n + 1;
        ++total;
    }
    EXPECT_EQ(total, kThreads * kPerThread);
}
