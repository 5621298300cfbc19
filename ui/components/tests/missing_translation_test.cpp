/*
 * Runs the probe as a child process, because the failure under test ends the whole process and
 * would take the test runner down with it.
 */
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

TEST(MissingTranslation, StopsBeforeAnyWindow)
{
    orvane::test::ChildProcess probe(orvane::test::test_bin_path(QStringLiteral("missing_translation_probe")));
    EXPECT_EQ(probe.wait_exit(30000), -1);
    EXPECT_TRUE(probe.crashed());
    const QString err = probe.all_stderr();
    EXPECT_TRUE(err.contains(QStringLiteral("Cannot load the bundled Chinese Qt translation"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("window shown")));
}
