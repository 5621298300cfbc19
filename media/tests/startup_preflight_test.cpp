/*
 * Runs the startup preflight end to end and checks the record it returns: state, detail text,
 * probe step, error code and frame size. A fixture collects Qt log messages in a shared list and
 * resets the fault, clip and runtime directory overrides, so one test's injection does not reach
 * the next. The failure tests change one condition, run the check and compare the outcome with the
 * step expected to stop it. Two tests stand outside the fixture: one needs a process started on
 * another Qt platform, the other runs a script on the clip.
 */
#include "media/tests/clip_support.h"

#include "media/startup_preflight.h"
#include "media/video_execution.h"
#include "sys/gl_faults.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOffscreenSurface>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace orvane::media;
namespace sys = orvane::sys;

namespace {

// Messages stay in arrival order, which lets the tests index the preflight lines by picture
// number.
QStringList g_lines;

// Replaces the previous handler without forwarding to it, so Qt messages do not reach the test
// output while the fixture is active.
void capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_lines << text;
}

// Matches the tag as a substring and keeps the order, so unrelated Qt messages do not disturb the
// line counts.
QStringList preflight_lines()
{
    return g_lines.filter(QStringLiteral("[media-preflight]"));
}

// Asks OpenGL for the renderer name through a throwaway context of its own, so the expected
// adapter name does not come from the preflight result being tested.
QString gl_renderer()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    context.create();
    // glGetString needs a context that is current on the calling thread. The text is copied into a
    // QString before the context is released.
    context.makeCurrent(&surface);
    const QString renderer = QString::fromUtf8(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)));
    context.doneCurrent();
    return renderer;
}

class Preflight : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys::clear_gl_faults();
        g_lines.clear();
        // qInstallMessageHandler returns the handler it replaces, which TearDown needs in order to
        // put it back.
        previous_ = qInstallMessageHandler(&capture);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous_);
        sys::clear_gl_faults();
        // Default values replace whatever clip and directory a test installed. TearDown also runs
        // after a fatal assertion, so an early return does not carry them into the next test.
        set_preflight_clip_for_tests(PreflightClip());
        set_preflight_runtime_dir_for_tests(QString());
    }
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

// The success path, which needs a machine where each preflight step works. It checks the result,
// the two log lines, the reuse of the execution threads and the opening of a session device.
TEST_F(Preflight, PassesOnThisMachineAndKeepsItsThreads)
{
    DeviceCheck check = run_startup_preflight(QSize(720, 1280));
    ASSERT_EQ(check.state, DeviceCheck::ready) << check.detail.toStdString();
    const QString renderer = gl_renderer();
    EXPECT_EQ(check.detail, QStringLiteral("H.264/NV12 与透明合成基础资源通过：") + renderer);
    // Fatal because the lines below dereference the device.
    ASSERT_NE(check.device, nullptr);
    EXPECT_EQ(check.device->description, renderer);
    EXPECT_EQ(check.device->execution_index, 0u);
    EXPECT_FALSE(check.exception.has_value());

    const QStringList lines = preflight_lines();
    ASSERT_EQ(lines.size(), 2);
    // Anchored at both ends, so a lost, reordered or extra field fails the match. The groups read
    // below are 1 picture, 2 slice, 4 adapter, 8 actual colour and 9 expected colour. The adapter
    // group accepts spaces, since renderer names can contain them.
    const QRegularExpression shape(QStringLiteral(
        "^\\[media-preflight\\] nv12_source=hardware_h264 nv12_sampler=linear frame_index= (\\d) source_slice= (\\d+) "
        "source_array_size= (\\d+) adapter= (.+) vendor_id= (\\d+) device_id= (\\d+) feature_level= (\\d+) "
        "actual_bgra= (\\S+) expected_bgra= (\\S+) correct= true$"));
    QStringList slices;
    // Channels are in blue, green, red, alpha order, so picture 0 has blue 48 and red 32.
    const QString expected[2] = {QStringLiteral("48,160,32,255"), QStringLiteral("192,96,64,255")};
    for (int f = 0; f < 2; ++f) {
        const auto m = shape.match(lines[f]);
        ASSERT_TRUE(m.hasMatch()) << lines[f].toStdString();
        EXPECT_EQ(m.captured(1).toInt(), f);
        EXPECT_EQ(m.captured(4), renderer);
        EXPECT_EQ(m.captured(8), expected[f]);
        EXPECT_EQ(m.captured(9), expected[f]);
        slices << m.captured(2);
    }
    // With both pictures in one slice, a sampler that ignored the slice index could still produce
    // a plausible result.
    EXPECT_NE(slices[0], slices[1]);

    // The execution threads stay, and a second run reuses them.
    QObject* slot0 = video_execution_context(0);
    ASSERT_NE(slot0, nullptr);
    EXPECT_EQ(slot0->thread()->objectName(), QStringLiteral("D3D11 video presentation and screenshot"));
    // The device object must live on the thread of the slot that execution_index names, here slot
    // 0.
    EXPECT_EQ(check.device->device->thread(), slot0->thread());
    DeviceCheck again = run_startup_preflight(QSize(720, 1280));
    EXPECT_EQ(again.state, DeviceCheck::ready);
    // The same pointer after a second run shows that the context object was kept and not rebuilt.
    EXPECT_EQ(video_execution_context(0), slot0);

    // The probe hands out session devices on its adapter.
    DeviceCheck session = acquire_session_device(*check.device);
    EXPECT_EQ(session.state, DeviceCheck::ready) << session.detail.toStdString();
}

// Walks the probe steps by arming one fault per row. Steps 1, 2, 21 and 33 are not in the table
// because the tests below reach them through bad arguments, decode conditions and wrong colours.
TEST_F(Preflight, EveryStepFailsWithItsTextStateAndException)
{
    const std::int32_t unsupported = sys::kHrUnsupported;
    const std::int32_t no_interface = sys::kHrNoInterface;
    const std::int32_t fail = sys::kHrFail;
    struct Case {
        int step;
        const char* fault;
        // Passed to the fault as its value. Rows with 1 have no HRESULT to report, so their suffix
        // is false and error_code must stay empty.
        std::int32_t hr;
        // The state depends on both step and code: video_device expects 1 for kHrNoInterface but 2
        // for kHrFail, while dxgi_device expects 2 even for kHrNoInterface.
        int state;
        QString detail;  // a trailing '*' means "starts with"
        bool suffix;
    } cases[] = {
        {3, "d3d11_library", 1, 2, QStringLiteral("D3D11 加载失败：*"), false},
        {4, "create_device_export", 1, 2, QStringLiteral("D3D11CreateDevice 导出缺失"), false},
        {5, "create_device", unsupported, 1, QStringLiteral("硬件 D3D11 设备创建失败"), true},
        {5, "create_device", fail, 2, QStringLiteral("硬件 D3D11 设备创建失败"), true},
        {6, "video_device", no_interface, 1, QStringLiteral("硬件设备没有 D3D11 视频接口"), true},
        {6, "video_device", fail, 2, QStringLiteral("硬件设备没有 D3D11 视频接口"), true},
        {7, "video_context", no_interface, 1, QStringLiteral("硬件上下文没有 D3D11 视频接口"), true},
        {7, "video_context", fail, 2, QStringLiteral("硬件上下文没有 D3D11 视频接口"), true},
        {8, "decoder_profiles", fail, 2, QStringLiteral("硬解配置枚举失败"), true},
        {9, "no_h264_profile", 1, 1, QStringLiteral("硬件没有 H.264 VLD 解码配置"), false},
        {10, "decoder_format", fail, 2, QStringLiteral("H.264 NV12 能力检查失败"), true},
        {11, "nv12_output", 1, 1, QStringLiteral("H.264 硬解不支持 NV12 输出"), false},
        {12, "decoder_config_count", fail, 2, QStringLiteral("硬解尺寸配置检查失败"), true},
        {13, "decoder_config", fail, 2, QStringLiteral("硬解码流配置读取失败"), true},
        {14, "decoder_size_limit", 1, 1, QStringLiteral("所需尺寸没有 H.264 原始码流硬解配置"), false},
        {15, "create_decoder", fail, 2, QStringLiteral("H.264 硬解资源创建失败"), true},
        {16, "dxgi_device", no_interface, 2, QStringLiteral("DXGI 设备获取失败"), true},
        {17, "adapter", fail, 2, QStringLiteral("实际 GPU 适配器读取失败"), true},
        {18, "adapter_desc", fail, 2, QStringLiteral("实际 GPU 信息读取失败"), true},
        {19, "format_support", fail, 2, QStringLiteral("NV12 平面采样能力查询失败"), true},
        {20, "plane_sampling", 1, 1, QStringLiteral("硬件没有 NV12 平面采样能力"), false},
        {22, "sample_texture", fail, 2, QStringLiteral("NV12 采样纹理创建失败"), true},
        {23, "plane_views", fail, 2, QStringLiteral("NV12 平面视图创建失败"), true},
        {24, "vertex_compile", fail, 2, QStringLiteral("NV12 预检顶点程序编译失败"), true},
        {25, "pixel_compile", fail, 2, QStringLiteral("NV12 预检采样程序编译失败"), true},
        {26, "vertex_create", fail, 2, QStringLiteral("NV12 预检顶点程序创建失败"), true},
        {27, "pixel_create", fail, 2, QStringLiteral("NV12 预检采样程序创建失败"), true},
        {28, "sampler", fail, 2, QStringLiteral("NV12 预检采样器创建失败"), true},
        {29, "output_texture", fail, 2, QStringLiteral("BGRA 合成纹理创建失败"), true},
        {30, "output_view", fail, 2, QStringLiteral("NV12 预检输出视图创建失败"), true},
        {31, "staging", fail, 2, QStringLiteral("NV12 初始化验证纹理创建失败"), true},
        {32, "readback", fail, 2, QStringLiteral("NV12 初始化采样验证失败"), true},
        {34, "composition_factory", no_interface, 1, QStringLiteral("DXGI 合成工厂获取失败"), true},
        {34, "composition_factory", fail, 2, QStringLiteral("DXGI 合成工厂获取失败"), true},
        {35, "swap_chain", fail, 2, QStringLiteral("DXGI 透明合成交换链创建失败"), true},
        {36, "dcomp_library", 1, 2, QStringLiteral("DirectComposition 加载失败：*"), false},
        {37, "dcomp_export", 1, 2, QStringLiteral("DirectComposition 导出缺失"), false},
        {38, "dcomp_device", fail, 2, QStringLiteral("DirectComposition 设备创建失败"), true},
        {39, "dcomp_visual", fail, 2, QStringLiteral("DirectComposition 视频层创建失败"), true},
        {40, "dcomp_content", fail, 2, QStringLiteral("DirectComposition 视频内容绑定失败"), true},
        // The composition layer's own steps fail the check the same way.
        {35, "CreateSwapChainForComposition", fail, 2, QStringLiteral("DXGI 透明合成交换链创建失败"), true},
        {39, "CreateVisual", fail, 2, QStringLiteral("DirectComposition 视频层创建失败"), true},
        {39, "AddVisual", fail, 2, QStringLiteral("DirectComposition 视频层创建失败"), true},
        {40, "SetContent", fail, 2, QStringLiteral("DirectComposition 视频内容绑定失败"), true},
        {40, "Commit", fail, 2, QStringLiteral("DirectComposition 视频内容绑定失败"), true},
        {40, "Present", fail, 2, QStringLiteral("DirectComposition 视频内容绑定失败"), true},
    };
    // Taken as a baseline instead of assuming zero, so devices already alive for other reasons do
    // not upset the comparison after each row.
    const int devices_before = D3d11VideoDevice::live_count();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " step " + std::to_string(c.step));
        sys::arm_gl_fault(c.fault, c.hr);
        DeviceCheck check = run_startup_preflight(QSize(720, 1280));
        // Cleared before the assertions, so the fault is gone even if a fatal one leaves the loop
        // early.
        sys::clear_gl_faults();
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(check.device, nullptr);
        QString want = c.detail;
        // The star is only a marker and is removed before comparing. Such rows check the prefix
        // alone, leaving the rest of the loader's message open.
        if (want.endsWith(QLatin1Char('*'))) {
            want.chop(1);
            EXPECT_TRUE(check.detail.startsWith(want)) << check.detail.toStdString();
        } else {
            // The unsigned cast gives the eight-digit hex form of a negative code: -2005270524 is
            // printed as 0x887a0004.
            if (c.suffix)
                want += QStringLiteral("，HRESULT=0x%1").arg(std::uint32_t(c.hr), 8, 16, QLatin1Char('0'));
            EXPECT_EQ(check.detail, want);
        }
        // Fatal because the optional is dereferenced on the next line.
        ASSERT_TRUE(check.exception.has_value());
        const auto& e = *check.exception;
        EXPECT_EQ(e.probe_step, c.step);
        EXPECT_EQ(e.category, 0);
        EXPECT_EQ(e.stage, 0);
        // The requested size must be recorded with the exception whichever step stopped the check.
        EXPECT_EQ(e.frame_width, 720);
        EXPECT_EQ(e.frame_height, 1280);
        if (c.suffix)
            EXPECT_EQ(e.error_code, std::int64_t(c.hr));
        else
            EXPECT_FALSE(e.error_code.has_value());
        // No partly checked device escapes.
        EXPECT_EQ(D3d11VideoDevice::live_count(), devices_before);
    }
    // A code of 887a0004 is kept sign-extended.
    sys::arm_gl_fault("create_device", unsupported);
    DeviceCheck check = run_startup_preflight(QSize(720, 1280));
    // error_code is compared as a 64-bit number. Zero extension of the same bits would give
    // 2289696772 instead of the negative value.
    EXPECT_EQ(check.exception->error_code, -2005270524LL);
}

// Covers the two checks on the call itself, numbered 1 for the size and 2 for the thread.
TEST_F(Preflight, SizeAndThread)
{
    // A default QSize is -1 by -1 and therefore invalid, so the exception must leave the frame
    // width unset instead of recording -1.
    DeviceCheck empty = run_startup_preflight(QSize());
    EXPECT_EQ(empty.state, DeviceCheck::failed);
    EXPECT_EQ(empty.detail, QStringLiteral("硬解检查尺寸无效"));
    EXPECT_EQ(empty.exception->probe_step, 1);
    EXPECT_FALSE(empty.exception->frame_width.has_value());

    DeviceCheck worker;
    // The join completes before worker is read, so the result written through the reference
    // capture is visible here. The size is valid, which leaves the calling thread as the reason
    // for the failure.
    std::thread([&] { worker = run_startup_preflight(QSize(720, 1280)); }).join();
    EXPECT_EQ(worker.state, DeviceCheck::failed);
    EXPECT_EQ(worker.detail, QStringLiteral("GPU 启动检查必须在应用主线程执行"));
    EXPECT_EQ(worker.exception->probe_step, 2);
    EXPECT_EQ(worker.exception->frame_width, 720);
}

// Each row must stop at step 21 with no error code, so the detail text is what tells the causes
// apart. The first row fails while loading FFmpeg, the second gets past loading and fails at
// decoder creation, and the last three use faults that concern the decoded pictures.
TEST_F(Preflight, DecodeChecks)
{
    struct Case {
        const char* fault;
        QString runtime_dir;
        QString detail;  // '*' at the end: starts with
    } cases[] = {
        {nullptr, QStringLiteral("/nonexistent/ffmpeg"), QStringLiteral("启动预检 FFmpeg 初始化失败：无法加载 FFmpeg 动态库：*")},
        {nullptr, QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg-stubs/good"),
         QStringLiteral("启动预检 H.264 硬解初始化失败：H.264 解码器创建失败")},
        {"preflight_software_decoder", QString(), QStringLiteral("启动预检 H.264 帧0不是完整的当前设备硬解帧")},
        {"preflight_foreign_texture", QString(), QStringLiteral("启动预检 H.264 帧0的 NV12 纹理或切片无效")},
        {"preflight_same_slice", QString(), QStringLiteral("启动预检 H.264 两帧未占用不同且包含非零下标的切片")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        // A null name marks a row that relies on the runtime directory alone.
        if (c.fault)
            sys::arm_gl_fault(c.fault, 1);
        set_preflight_runtime_dir_for_tests(c.runtime_dir);
        DeviceCheck check = run_startup_preflight(QSize(720, 1280));
        sys::clear_gl_faults();
        // Reset within the iteration, so a later row with a fault does not inherit the directory
        // of an earlier one.
        set_preflight_runtime_dir_for_tests(QString());
        EXPECT_EQ(check.state, DeviceCheck::failed);
        EXPECT_EQ(check.exception->probe_step, 21);
        EXPECT_FALSE(check.exception->error_code.has_value());
        QString want = c.detail;
        if (want.endsWith(QLatin1Char('*'))) {
            want.chop(1);
            EXPECT_TRUE(check.detail.startsWith(want)) << check.detail.toStdString();
        } else {
            EXPECT_EQ(check.detail, want);
        }
    }

    // A truncated clip fails its decode with the report's step and results.
    PreflightClip truncated = preflight_clip();
    // Fatal because units[0] is accessed next.
    ASSERT_EQ(truncated.units.size(), 2u);
    // Keeps at most the first 60 bytes of the first unit, so decoding must already fail at picture
    // 0.
    truncated.units[0] = truncated.units[0].left(60);
    set_preflight_clip_for_tests(truncated);
    DeviceCheck check = run_startup_preflight(QSize(720, 1280));
    EXPECT_EQ(check.state, DeviceCheck::failed);
    EXPECT_EQ(check.exception->probe_step, 21);
    EXPECT_TRUE(check.detail.startsWith(QStringLiteral("启动预检 H.264 帧0解码失败："))) << check.detail.toStdString();
    // The text must end with the step name and both result codes, either of which may be negative.
    EXPECT_TRUE(check.detail.contains(QRegularExpression(QStringLiteral("（步骤=\\w+，send=-?\\d+，receive=-?\\d+）$"))))
        << check.detail.toStdString();
}

// Produces a wrong colour for each picture in turn: first through a fault, then by changing the
// expected value while the decoded picture stays the same.
TEST_F(Preflight, WrongSamplesNameTheColourThatCameOut)
{
    sys::arm_gl_fault("read_rgba", 1);
    DeviceCheck check = run_startup_preflight(QSize(720, 1280));
    EXPECT_EQ(check.state, DeviceCheck::failed);
    EXPECT_TRUE(check.detail.startsWith(QStringLiteral("真实 H.264 NV12 数组切片或双平面采样结果错误，frame=0 slice=")))
        << check.detail.toStdString();
    const auto& e = *check.exception;
    EXPECT_EQ(e.probe_step, 33);
    // Picture 0 should read blue 48, green 160, red 32. The fault makes blue and red trade places,
    // giving 32, 160, 48, so the largest channel error is |32 - 48| = 16.
    EXPECT_EQ(e.nv12_b, 32);
    EXPECT_EQ(e.nv12_g, 160);
    EXPECT_EQ(e.nv12_r, 48);
    EXPECT_EQ(e.nv12_a, 255);
    EXPECT_EQ(e.nv12_wrong_pixels, 1);
    EXPECT_EQ(e.nv12_max_error, 16);
    const QStringList lines = preflight_lines();
    // One line only, because the check stops at the first wrong picture and does not go on to
    // picture 1.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("correct= false")));

    // Picture 1's failure carries picture 1's values.
    sys::clear_gl_faults();
    // Without this, the line logged by the first run would be counted in the final size check.
    g_lines.clear();
    PreflightClip clip = preflight_clip();
    // Raises the expected red of picture 1 from 64 to 65. The picture still comes out as 64, so
    // the error is 1, and even that must fail the check.
    clip.expected[1] = {192, 96, 65, 255};
    set_preflight_clip_for_tests(clip);
    check = run_startup_preflight(QSize(720, 1280));
    EXPECT_TRUE(check.detail.startsWith(QStringLiteral("真实 H.264 NV12 数组切片或双平面采样结果错误，frame=1 slice=")));
    EXPECT_EQ(check.exception->nv12_b, 192);
    EXPECT_EQ(check.exception->nv12_r, 64);
    EXPECT_EQ(check.exception->nv12_max_error, 1);
    // Picture 0 passes and is logged before picture 1 fails, hence two lines here against one
    // above.
    EXPECT_EQ(preflight_lines().size(), 2);
}

// Run in its own process with QT_QPA_PLATFORM=minimal: no OpenGL at all.
TEST(PreflightWithoutGl, IsUnsupportedAtDeviceCreation)
{
    // Qt picks its platform plugin when the application object is created, so the test cannot
    // switch to it here and skips itself in an ordinary run.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("minimal"))
        GTEST_SKIP() << "runs under the minimal platform only";
    DeviceCheck check = run_startup_preflight(QSize(720, 1280));
    EXPECT_EQ(check.state, DeviceCheck::unsupported);
    // The same text, code and step as the create_device fault with kHrUnsupported, so a platform
    // without OpenGL counts as unsupported and not as failed.
    EXPECT_EQ(check.detail, QStringLiteral("硬件 D3D11 设备创建失败，HRESULT=0x887a0004"));
    EXPECT_EQ(check.exception->probe_step, 5);
    EXPECT_EQ(check.device, nullptr);
}

TEST(PreflightClipFile, StructureCheckPassesOnTheCommittedClip)
{
    // ORVANE_SOURCE_DIR must hold the root of the source tree, because the script path is appended
    // to it.
    const QString script = qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/media/tests/clips/make_clips.py");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("--check-only")});
    // Returns false when the script does not start or is still running after 60 seconds. Being
    // fatal, it keeps the exit code from being read in those cases.
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // An exit code of 0 alone would also pass for a script that ended without doing the check.
    EXPECT_TRUE(python.readAllStandardOutput().contains("preflight clip structure ok"));
}
