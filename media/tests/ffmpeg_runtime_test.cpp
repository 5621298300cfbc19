/*
 * Checks how FfmpegRuntime loads FFmpeg's shared libraries and fills its table of function
 * pointers. Tests load either the real libraries beside the test program or stub folders that vary
 * in one respect, such as an absent library, an absent export or a different version. They then
 * compare the return value, is_loaded, error_text and individual table slots. The hardware exports
 * are bound separately through resolve_hardware_exports, so their absence is tested apart from a
 * failed load. Tests that call load more than once on one runtime do so to pin down what survives
 * from the earlier call.
 */
#include "media/ffmpeg_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using orvane::media::FfmpegRuntime;

namespace {

// The path starts at the test program's folder, so the working directory does not matter. It needs
// the QCoreApplication that main creates before running the tests.
QString stub_dir(const char* name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg-stubs/") + QLatin1String(name);
}

const QString kMissingExport = QStringLiteral("FFmpeg 缺少导出函数 %1。");

}  // namespace

TEST(FfmpegRuntime, LoadsTheSystemLibrariesFromTheProgramFolderTwice)
{
    FfmpegRuntime runtime;
    ASSERT_TRUE(runtime.load(QCoreApplication::applicationDirPath())) << runtime.error_text().toStdString();
    EXPECT_TRUE(runtime.load(QCoreApplication::applicationDirPath())) << runtime.error_text().toStdString();
    EXPECT_TRUE(runtime.is_loaded());
    EXPECT_FALSE(runtime.configuration().isEmpty());
    EXPECT_TRUE(runtime.error_text().isEmpty());
    // The version found at run time must equal the one in the headers this test was compiled with.
    EXPECT_EQ(unsigned(runtime.avcodec_version()), unsigned(LIBAVCODEC_VERSION_INT));
    EXPECT_TRUE(runtime.resolve_hardware_exports());
}

TEST(FfmpegRuntime, FreshRuntimeIsUnloadedWithNoConfiguration)
{
    FfmpegRuntime runtime;
    EXPECT_FALSE(runtime.is_loaded());
    EXPECT_TRUE(runtime.configuration().isEmpty());
    EXPECT_EQ(runtime.av_frame_alloc, nullptr);
}

TEST(FfmpegRuntime, ClientProgramDoesNotLinkFfmpeg)
{
    // ORVANE_BIN_DIR has to be set. Without it the path becomes /quillmoor and the existence check
    // stops the test.
    const QString client = qEnvironmentVariable("ORVANE_BIN_DIR") + QStringLiteral("/quillmoor");
    ASSERT_TRUE(QFile::exists(client));
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), client});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QString needed = QString::fromUtf8(readelf.readAllStandardOutput());
    // Guards the two negative checks below, which would also pass on empty output from a readelf
    // that failed.
    ASSERT_TRUE(needed.contains(QStringLiteral("NEEDED")));
    // This prefix covers libavutil and libavcodec; libsw covers libswresample and libswscale.
    EXPECT_FALSE(needed.contains(QStringLiteral("libav")));
    EXPECT_FALSE(needed.contains(QStringLiteral("libsw")));
}

TEST(FfmpegRuntime, MissingLibraryNamesAllFourErrorStrings)
{
    FfmpegRuntime runtime;
    EXPECT_FALSE(runtime.load(stub_dir("no_swscale")));
    const QString text = runtime.error_text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("无法加载 FFmpeg 动态库：")));
    // Cutting off the common prefix leaves only the per-library details, so the count below cannot
    // pick up anything from the heading.
    const QString tail = text.mid(QStringLiteral("无法加载 FFmpeg 动态库：").size());
    // The three loaded libraries report no error of their own; the last one names its file.
    EXPECT_TRUE(tail.contains(QStringLiteral("libswscale.so.6"))) << tail.toStdString();
    EXPECT_EQ(tail.count(QStringLiteral("Unknown error")), 3) << tail.toStdString();
    EXPECT_FALSE(runtime.is_loaded());
}

TEST(FfmpegRuntime, BadFoldersFailWithTheLoadText)
{
    // The files carry the expected library names but hold plain text, so they are found and then
    // fail to load, unlike the missing folder.
    QTemporaryDir text_files;
    for (const char* name : {"libavutil.so.57", "libswresample.so.4", "libavcodec.so.59", "libswscale.so.6"}) {
        QFile f(text_files.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a library\n");
    }
    // The empty folder name must fail like the others instead of succeeding through some other
    // copy of the libraries.
    for (const QString& dir : {QStringLiteral("/nonexistent/ffmpeg"), QString(), text_files.path()}) {
        FfmpegRuntime runtime;
        EXPECT_FALSE(runtime.load(dir));
        EXPECT_TRUE(runtime.error_text().startsWith(QStringLiteral("无法加载 FFmpeg 动态库："))) << dir.toStdString();
        EXPECT_FALSE(runtime.is_loaded());
    }
}

TEST(FfmpegRuntime, StubLibrarySets)
{
    struct Case {
        const char* dir;
        bool loads;
        QString text;
    };
    const Case cases[] = {
        {"good", true, QString()},
        {"no_frame_clone", false, kMissingExport.arg(QStringLiteral("av_frame_clone"))},
        {"avcodec_micro", false, QStringLiteral("FFmpeg 运行库与随包公共头文件版本不同。")},
        {"avcodec_minor", false, QStringLiteral("FFmpeg 运行库与随包公共头文件版本不同。")},
        {"no_hwframe_transfer", true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        FfmpegRuntime runtime;
        EXPECT_EQ(runtime.load(stub_dir(c.dir)), c.loads);
        EXPECT_EQ(runtime.is_loaded(), c.loads);
        EXPECT_EQ(runtime.error_text(), c.text);
        // A failed load may leave other slots bound, but this one must still be null on a fresh
        // runtime.
        if (!c.loads) {
            EXPECT_EQ(runtime.avcodec_get_hw_config, nullptr);
        }
    }
}

TEST(FfmpegRuntime, BindingStopsAtTheFirstMissingExport)
{
    FfmpegRuntime runtime;
    EXPECT_FALSE(runtime.load(stub_dir("no_frame_clone")));
    // Exports after av_frame_clone in the table were never looked up.
    EXPECT_NE(runtime.av_frame_alloc, nullptr);
    // The missing export itself and those behind it stay null, while av_frame_alloc, bound
    // earlier, keeps its address.
    EXPECT_EQ(runtime.av_frame_clone, nullptr);
    EXPECT_EQ(runtime.av_frame_free, nullptr);
    EXPECT_EQ(runtime.swr_free, nullptr);
}

TEST(FfmpegRuntime, MissingHardwareExportOnlyRefusesHardwareAndRetries)
{
    FfmpegRuntime runtime;
    ASSERT_TRUE(runtime.load(stub_dir("no_hwframe_transfer")));
    // Loading succeeded without this export; its absence shows up only when the hardware functions
    // are asked for.
    EXPECT_FALSE(runtime.resolve_hardware_exports());
    EXPECT_EQ(runtime.error_text(), kMissingExport.arg(QStringLiteral("av_hwframe_transfer_data")));
    EXPECT_NE(runtime.av_buffer_unref, nullptr);
    // Clearing a slot by hand shows that the second call really binds again: only a new lookup can
    // refill it.
    runtime.av_buffer_unref = nullptr;
    EXPECT_FALSE(runtime.resolve_hardware_exports());
    EXPECT_NE(runtime.av_buffer_unref, nullptr);  // all five were bound again
    EXPECT_TRUE(runtime.is_loaded());
}

TEST(FfmpegRuntime, FailingLoadAfterGoodOneUnloadsAndGoodLoadKeepsOldText)
{
    FfmpegRuntime runtime;
    ASSERT_TRUE(runtime.load(stub_dir("good")));
    EXPECT_FALSE(runtime.load(stub_dir("avcodec_micro")));
    EXPECT_FALSE(runtime.is_loaded());
    // A non-null slot therefore does not prove that the libraries are loaded; is_loaded has to be
    // asked.
    EXPECT_EQ(runtime.av_frame_alloc != nullptr, true);  // table slots are left as bound
    ASSERT_TRUE(runtime.load(stub_dir("good")));
    // A successful load does not clear the text of an earlier failure, so error_text describes the
    // current state only after a failed call.
    EXPECT_EQ(runtime.error_text(), QStringLiteral("FFmpeg 运行库与随包公共头文件版本不同。"));
}

TEST(FfmpegRuntime, HardwareExportsFromEightThreads)
{
    auto runtime = std::make_shared<FfmpegRuntime>();
    ASSERT_TRUE(runtime->load(QCoreApplication::applicationDirPath()));
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (runtime->resolve_hardware_exports())
                ++ok;
        });
    for (auto& t : threads)
        t.join();
    // Each thread must get true, including those that arrive while another is binding.
    EXPECT_EQ(ok.load(), 8);
}
