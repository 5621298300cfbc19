#include "app/platform/brand_migration.h"

#include "sys/named_mutex.h"
#include "sys/runtime_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QDir>

#include <gtest/gtest.h>

using orvane::platform::legacy_instance_present;
using orvane::platform::legacy_instance_running;
using orvane::test::ChildProcess;

namespace {

class LegacyInstanceTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start_holder()
    {
        auto holder = std::make_unique<ChildProcess>(orvane::test::test_bin_path("legacy_mutex_holder"));
        EXPECT_EQ(holder->read_line(), "held");
        return holder;
    }
    orvane::test::IsolatedEnvironment env;
};

}  // namespace

TEST_F(LegacyInstanceTest, NobodyHoldingMeansNeither)
{
    EXPECT_FALSE(legacy_instance_present());
    EXPECT_FALSE(legacy_instance_running());
}

TEST_F(LegacyInstanceTest, AnotherProcessHoldingMeansBoth)
{
    auto holder = start_holder();
    EXPECT_TRUE(legacy_instance_present());
    EXPECT_TRUE(legacy_instance_running());
    // Probing neither takes nor breaks the holder's ownership.
    EXPECT_TRUE(legacy_instance_running());

    holder->write_line("release");
    ASSERT_EQ(holder->read_line(), "released");
    EXPECT_TRUE(legacy_instance_present());  // the handle is still open
    EXPECT_FALSE(legacy_instance_running());

    holder->close_stdin();
    EXPECT_EQ(holder->wait_exit(), 0);
    EXPECT_FALSE(legacy_instance_present());
}

TEST_F(LegacyInstanceTest, DeadHolderIsNotRunning)
{
    // Another handle keeps the mutex in existence after its owner dies.
    bool existed = false;
    std::uint32_t error = 0;
    auto keeper = orvane::sys::NamedMutex::create(orvane::platform::kLegacyMainMutexName, &existed, &error);
    ASSERT_TRUE(keeper);
    auto holder = start_holder();
    ASSERT_TRUE(legacy_instance_running());
    holder->kill();
    holder->wait_exit();
    EXPECT_TRUE(legacy_instance_present());
    EXPECT_FALSE(legacy_instance_running());
}

TEST_F(LegacyInstanceTest, UnopenableMutexCountsAsPresent)
{
    // Something that is not a mutex sits where the mutex's file would be:
    // opening fails with an error other than "not found".
    const std::string path = orvane::sys::object_path(orvane::platform::kLegacyMainMutexName, ".mutex");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
    EXPECT_TRUE(legacy_instance_present());
    EXPECT_TRUE(legacy_instance_running());
}
