// The ThreadSanitizer check of the shut-down path can fail. Its program
// carries a seeded race (the video callbacks and the signalling worker's
// jobs touch one field without a lock); armed, the shut-down test, run as a
// child under the same rules as the plain run, must end on ThreadSanitizer's
// report of it.
#include "tests/support/child_process.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using orvane::test::ChildProcess;

TEST(RtcShutdownSeededRace, TheShutDownTestReportsTheSeededField)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_TSAN_SEEDED_RACE"), QStringLiteral("1"));
    // The case that streams video while the worker makes offers and tears down.
    const QStringList args = {
        QStringLiteral("--orvane_sources=transport/realtime/tests/shutdown_test.cpp"),
        QStringLiteral("--gtest_filter=RtcShutdown.PoolShutDownStopsEveryConnectionWithoutAnEventLoop")};
    ChildProcess child(QCoreApplication::applicationFilePath(), args, env);
    ASSERT_TRUE(child.started());
    const int code = child.wait_exit(240000);
    const QString report = child.all_stderr();
    const std::string shown = child.exit_report(60).toStdString();
    // 66: ThreadSanitizer's exit code once it has reported (halt_on_error).
    EXPECT_EQ(code, 66) << shown;
    EXPECT_TRUE(report.contains(QLatin1String("WARNING: ThreadSanitizer: data race"))) << shown;
    EXPECT_TRUE(report.contains(
        QLatin1String("Location is global 'orvane::transport::RealtimeSocket::RtcSession::seeded_race_touches'")))
        << shown;
    // Its two sides: a video callback and one of the worker's jobs.
    EXPECT_TRUE(report.contains(QLatin1String("orvane::transport::RealtimeSocket::RtcSession::deliver_media")))
        << shown;
    EXPECT_TRUE(report.contains(QLatin1String("orvane::transport::RealtimeSocket::RtcSession::create_offer")) ||
                report.contains(QLatin1String("orvane::transport::RealtimeSocket::RtcSession::teardown")))
        << shown;
}
