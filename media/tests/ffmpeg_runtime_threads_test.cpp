// Built with ThreadSanitizer: the lazy binding of the hardware exports is
// entered from many threads at once.
#include "media/ffmpeg_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(FfmpegRuntimeThreads, HardwareExportsResolveFromEightThreadsAtOnce)
{
    auto runtime = std::make_shared<orvane::media::FfmpegRuntime>();
    ASSERT_TRUE(runtime->load(QString::fromLocal8Bit(qgetenv("ORVANE_TEST_BIN_DIR"))));
    for (int round = 0; round < 20; ++round) {
        runtime->av_hwframe_transfer_data = nullptr;  // force a rebind each round
        std::atomic<int> ok{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                while (!go.load()) {
                }
                if (runtime->resolve_hardware_exports() && runtime->av_hwframe_transfer_data)
                    ++ok;
            });
        go = true;
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(ok.load(), 8);
    }
}
