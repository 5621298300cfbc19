#include "transport/realtime/tests/rtc_test_support.h"

#include <QMutex>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

using orvane::test::LogCapture;

namespace {

QMutex unhooked_mutex;
QStringList unhooked_lines;

// Takes what no capture takes, so that a warning from a capture's own end shows.
void keep_unhooked(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&unhooked_mutex);
    if (!text.startsWith(QLatin1String("[test] worker")))
        unhooked_lines << text;
}

}  // namespace

// The sessions' threads (signalling, teardown, control sends) go on logging
// while a test ends and its capture goes away.
TEST(LogCapture, EndsWhileAnotherThreadLogs)
{
    const QtMessageHandler previous = qInstallMessageHandler(&keep_unhooked);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load())
            qInfo("[test] worker line");
    });
    for (int round = 0; round < 2000; ++round) {
        auto log = std::make_unique<LogCapture>();
        while (!log->contains(QStringLiteral("[test] worker line")))
            std::this_thread::yield();
        log.reset();
    }
    stop.store(true);
    worker.join();
    qInstallMessageHandler(previous);
    QMutexLocker lock(&unhooked_mutex);
    EXPECT_TRUE(unhooked_lines.isEmpty()) << qPrintable(unhooked_lines.join('\n'));
}
