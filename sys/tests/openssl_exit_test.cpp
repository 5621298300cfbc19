// A process that ends while its threads are busy in OpenSSL (a client
// quitting while GStreamer's DTLS threads still run) ends cleanly once
// OpenSSL's state is kept until the end. Without it the probe crashes in
// nearly every run, so ten clean runs in a row mean the state was kept.
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using orvane::test::ChildProcess;

TEST(OpenSslExit, ProcessEndsCleanlyWhileThreadsStillUseOpenSsl)
{
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        ChildProcess probe(orvane::test::test_bin_path("openssl_exit_probe"), {QStringLiteral("keep")});
        ASSERT_TRUE(probe.started());
        EXPECT_EQ(probe.wait_for_line(QStringLiteral("busy")), QStringLiteral("busy"));
        EXPECT_EQ(probe.wait_exit(), 0) << probe.all_stderr().toStdString();
        EXPECT_FALSE(probe.crashed());
    }
}
