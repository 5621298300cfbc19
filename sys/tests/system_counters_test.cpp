/*
 * Checks the counter source and the memory status against made-up proc and sys trees in a
 * temporary folder, which is passed as the root in place of the real one. The rate tests write
 * files, collect, rewrite the files and collect again on the same source, because a rate needs two
 * readings to compare. The last test stands outside the fixture, uses the default root and so
 * reads the live system, where it can check only ranges.
 */
#include "sys/system_counters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orvane;

namespace {

class CountersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep the folders of parallel runs and of different tests
        // apart.
        root_ = std::filesystem::temp_directory_path() /
                ("counters-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes what an earlier process with the same id may have left. The folder is not
        // created here, so a test that writes nothing runs against a root that does not exist.
        std::filesystem::remove_all(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void write(const std::string& path, const std::string& content)
    {
        const auto file = root_ / path;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream truncates the file and closes it at the end of the statement, so a
        // following collect reads the whole new content and nothing of the old.
        std::ofstream(file) << content;
    }

    // Each interface has eight receive columns, then eight transmit columns, so the byte counts
    // are the first and ninth numbers on its line.
    static std::string net_dev(unsigned long long eth_rx, unsigned long long eth_tx, unsigned long long lo)
    {
        return "Inter-|   Receive                                                |  Transmit\n"
               " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
               "    lo: " + std::to_string(lo) + " 10 0 0 0 0 0 0 " + std::to_string(lo) + " 10 0 0 0 0 0 0\n"
               "  eth0: " + std::to_string(eth_rx) + " 5 0 0 0 0 0 0 " + std::to_string(eth_tx) + " 5 0 0 0 0 0 0\n";
    }

    std::filesystem::path root_;
};

TEST_F(CountersTest, FirstCollectPrimesThenRatesFollowDeltas)
{
    // The total is 1000 ticks, 800 of them idle or iowait. The cpu0 line carries unrelated numbers
    // that must not leak into the overall figure.
    write("proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
    write("proc/net/dev", net_dev(1000, 2000, 5));
    auto source = sys::make_proc_counter_source(root_.string());
    sys::CounterSample sample;
    ASSERT_TRUE(source->collect(&sample));
    // A single reading has nothing to be compared with, so collect succeeds but leaves the rates
    // unset.
    EXPECT_FALSE(sample.processor_percent);
    EXPECT_FALSE(sample.received_per_second);
    EXPECT_TRUE(sample.gpu_engines.empty());

    // 400 more ticks of which 100 idle and 100 iowait: 50% busy.
    write("proc/stat", "cpu  250 0 150 800 200 0 0 0 0 0\n");
    // Loopback traffic never counts.
    write("proc/net/dev", net_dev(1000 + 3000000, 2000 + 1000000, 999999999));
    ASSERT_TRUE(source->collect(&sample));
    ASSERT_TRUE(sample.processor_percent);
    EXPECT_DOUBLE_EQ(*sample.processor_percent, 50.0);
    ASSERT_TRUE(sample.received_per_second && sample.sent_per_second);
    EXPECT_GT(*sample.received_per_second, 0);
    // The time between the two readings is unknown, but both rates are divided by the same span,
    // so it cancels out: 3000000 / 1000000 = 3.
    EXPECT_DOUBLE_EQ(*sample.received_per_second / *sample.sent_per_second, 3.0);

    // A reset counter gives no negative rate.
    write("proc/net/dev", net_dev(10, 10, 5));
    ASSERT_TRUE(source->collect(&sample));
    EXPECT_EQ(*sample.received_per_second, 0);
    EXPECT_EQ(*sample.sent_per_second, 0);
}

TEST_F(CountersTest, GraphicsItemsPerCardThatReportsBusy)
{
    write("sys/class/drm/card0/device/gpu_busy_percent", "37\n");
    write("sys/class/drm/card1/device/vendor", "0x1af4\n");  // no busy figure
    // The name begins with card0 too, but the folder is not a card of its own; counting it would
    // give a second entry with 99.
    write("sys/class/drm/card0-DP-1/device/gpu_busy_percent", "99\n");
    auto source = sys::make_proc_counter_source(root_.string());
    sys::CounterSample sample;
    ASSERT_TRUE(source->collect(&sample));
    ASSERT_EQ(sample.gpu_engines.size(), 1u);
    EXPECT_EQ(sample.gpu_engines[0].first, "engtype_card0");
    EXPECT_EQ(sample.gpu_engines[0].second, 37);
}

TEST_F(CountersTest, MissingOrGarbledFilesGiveNoReading)
{
    auto source = sys::make_proc_counter_source(root_.string());
    sys::CounterSample sample;
    // With neither file present there is no source at all, and collect itself reports failure.
    EXPECT_FALSE(source->collect(&sample));

    write("proc/stat", "cpu  garbage\n");
    write("proc/net/dev", "eth0: 1 2 3\n");
    // Files that exist but cannot be parsed still let collect succeed; the lack of a reading shows
    // only in the sample.
    EXPECT_TRUE(source->collect(&sample));
    EXPECT_TRUE(source->collect(&sample));
    EXPECT_FALSE(sample.processor_percent);
    // Accepts either no rate or a rate of 0 for the line with too few columns.
    EXPECT_EQ(sample.received_per_second.value_or(0), 0);

    // Counters that run backwards give nothing rather than a negative figure.
    write("proc/stat", "cpu  100 0 100 700 100 0 0 0\n");
    source->collect(&sample);
    // The total drops from 1000 to 900 ticks while idle and iowait stay at 800, so the difference
    // is -100.
    write("proc/stat", "cpu  50 0 50 700 100 0 0 0\n");
    source->collect(&sample);
    EXPECT_FALSE(sample.processor_percent);
}

TEST_F(CountersTest, MemoryStatusFromMeminfo)
{
    EXPECT_FALSE(sys::memory_status(root_.string()));
    // MemFree is set to 1 kB so that a mix-up with MemAvailable would show in the figures.
    write("proc/meminfo", "MemTotal:       16777216 kB\nMemFree:  1 kB\nMemAvailable:    6291456 kB\n");
    const auto status = sys::memory_status(root_.string());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->total_bytes, 16ull << 30);
    EXPECT_EQ(status->available_bytes, 6ull << 30);
    // 10 of 16 GiB are in use, which is 62.5 %, and the fraction is dropped.
    EXPECT_EQ(status->load_percent, 62);

    // Among the cases are a total that is no number, more memory available than there is in total,
    // and a missing MemAvailable line.
    for (const char* garbled : {"MemTotal: x kB\nMemAvailable: 5 kB\n", "MemTotal: 4 kB\nMemAvailable: 5 kB\n",
                                "MemTotal: 4 kB\n", ""}) {
        write("proc/meminfo", garbled);
        EXPECT_FALSE(sys::memory_status(root_.string())) << garbled;
    }
}

TEST(LiveCounters, ProcessorReadingWithinRange)
{
    auto source = sys::make_proc_counter_source();
    sys::CounterSample sample;
    ASSERT_TRUE(source->collect(&sample));
    // Burn a little processor time so the second reading has ticks to compare.
    volatile unsigned long spin = 0;
    for (unsigned long i = 0; i < 300000000ul; ++i)
        spin = spin + i;
    ASSERT_TRUE(source->collect(&sample));
    ASSERT_TRUE(sample.processor_percent);
    EXPECT_GE(*sample.processor_percent, 0);
    EXPECT_LE(*sample.processor_percent, 100);
    EXPECT_TRUE(sys::memory_status());
}

}  // namespace
