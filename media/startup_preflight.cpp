/*
 * Checks the hardware video path step by step and turns the first failure into a DeviceCheck
 * holding the step number, an HRESULT when there is one, and the details gathered so far. Steps 1
 * to 20 run on the calling thread and inspect the GL device; its context then moves to execution
 * thread 0, where the clip is decoded and sampled and the composition objects are built. One
 * exception record travels through the whole run and gains fields on the way, so later failures
 * say more than earlier ones. The test overrides for the clip and the runtime folder share a
 * mutex.
 */
#include "media/startup_preflight.h"

#include "media/video_execution.h"
#include "sys/dcomp/composition.h"
#include "sys/dcomp/swap_chain.h"
#include "sys/gl_faults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QThread>

#include <algorithm>
#include <mutex>

// Stays outside any namespace: Q_INIT_RESOURCE declares the resource's init function where it is
// used, and inside a namespace that declaration would name a different symbol and fail to link.
static void init_preflight_resources()
{
    Q_INIT_RESOURCE(preflight);
}

namespace orvane::media {

namespace {

// Resolved against the program's folder at step 36, so the file has to sit beside the executable.
const char* const kCompositionLibraryFile = "libdcomp.so";

// Guards both overrides below; readers copy them out under the lock and hand back values, never
// references.
std::mutex g_override_mutex;
// In force only while its units are non-empty; expected colours alone do not activate it.
PreflightClip g_clip_override;
QString g_runtime_dir_override;

// Cuts an H.264 byte stream before each access unit delimiter, a NAL unit of type 9 behind a
// four-byte start code. Delimiters at 0 and 500 in a 900-byte stream give the cuts 0, 500, 900 and
// units of 500 and 400 bytes. Bytes ahead of the first delimiter are left out, and a stream
// without delimiters gives no units. A delimiter behind a three-byte start code is not taken as a
// cut.
std::vector<QByteArray> split_access_units(const QByteArray& stream)
{
    std::vector<int> cuts;
    // The bound keeps stream[i + 4], the NAL header byte, inside the data; its low five bits hold
    // the NAL type.
    for (int i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1F) == 9)
            cuts.push_back(i);
    // The end of the stream closes the last unit. With no delimiter this is the sole cut, and the
    // loop below does not run.
    cuts.push_back(stream.size());
    std::vector<QByteArray> units;
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        units.push_back(stream.mid(cuts[k], cuts[k + 1] - cuts[k]));
    return units;
}

// The probe's part of a failure: which step, and the HRESULT when known.
DeviceCheck step_failure(core::ClientException& exception, const QString& message, int state, std::int32_t hr,
                         int step)
{
    return make_preflight_failure(message, state, hr, step, exception);
}

// Sorts a failure by its code: the one code that means the hardware lacks the feature gives
// unsupported, any other gives failed. At step 5, kHrUnsupported lets the program go on without
// hardware decoding while another code is fatal.
int state_for(std::int32_t hr, std::int32_t unsupported_code)
{
    return hr == unsupported_code ? DeviceCheck::unsupported : DeviceCheck::failed;
}

}  // namespace

// Returns the override if one is set, otherwise reads and parses the embedded resources afresh on
// each call. When either resource cannot be opened, the clip comes back with both lists empty, and
// the caller has to treat that as a failure.
PreflightClip preflight_clip()
{
    {
        std::lock_guard<std::mutex> lock(g_override_mutex);
        if (!g_clip_override.units.empty())
            return g_clip_override;
    }
    // Resources linked in from a static library are not registered by themselves; without this the
    // ":/media" paths below might not open.
    init_preflight_resources();
    PreflightClip clip;
    QFile data(QStringLiteral(":/media/preflight_720x1280.h264"));
    QFile expected(QStringLiteral(":/media/preflight_expected.json"));
    if (!data.open(QIODevice::ReadOnly) || !expected.open(QIODevice::ReadOnly))
        return clip;
    clip.units = split_access_units(data.readAll());
    // Malformed JSON or a missing "pictures" key gives an empty array here, so the clip can have
    // units but no expected colours.
    const QJsonArray pictures = QJsonDocument::fromJson(expected.readAll()).object().value(QStringLiteral("pictures")).toArray();
    for (const auto& picture : pictures) {
        const QJsonArray bgra = picture.toArray();
        // The order is B, G, R, A. An absent or non-numeric component reads as 0 instead of
        // raising an error.
        clip.expected.push_back({bgra[0].toInt(), bgra[1].toInt(), bgra[2].toInt(), bgra[3].toInt()});
    }
    return clip;
}

void set_preflight_clip_for_tests(const PreflightClip& clip)
{
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_clip_override = clip;
}

void set_preflight_runtime_dir_for_tests(const QString& dir)
{
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_runtime_dir_override = dir;
}

QString preflight_runtime_dir()
{
    std::lock_guard<std::mutex> lock(g_override_mutex);
    return g_runtime_dir_override.isEmpty() ? QCoreApplication::applicationDirPath() : g_runtime_dir_override;
}

// Works on a copy of the exception, so the caller's record stays as it was. Category and stage are
// set again here, whatever the caller passed in.
DeviceCheck make_preflight_failure(const QString& message, int state, std::int32_t hresult, int step,
                                   const core::ClientException& exception)
{
    DeviceCheck check;
    make_device_failure(check, state, message, hresult);
    core::ClientException filled = exception;
    filled.category = core::ClientException::nv12_sampling;
    filled.stage = core::ClientException::startup;
    filled.probe_step = step;
    // Zero means that no HRESULT is known. The code is then cleared, so that a value already in
    // the record is not reported as this step's error.
    if (hresult != 0)
        filled.error_code = std::int64_t(hresult);
    else
        filled.error_code.reset();
    check.exception = filled;
    return check;
}

// Returns at the first failing step. A nonzero gl_fault for a step's name stands in for the real
// failure, so each injected fault takes the same exit as a genuine one. From step 15 on the GL
// context may be current, and an exit has to release it before returning.
DeviceCheck run_startup_preflight(QSize size)
{
    core::ClientException exception;
    exception.category = core::ClientException::nv12_sampling;
    exception.stage = core::ClientException::startup;
    using sys::gl_fault;

    // 1-2: the size, and the application's own thread.
    if (size.isEmpty())
        return step_failure(exception, QStringLiteral("硬解检查尺寸无效"), DeviceCheck::failed, 0, 1);
    // Recorded once the size is known to be usable; a step 1 failure therefore carries no
    // dimensions.
    exception.frame_width = size.width();
    exception.frame_height = size.height();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return step_failure(exception, QStringLiteral("GPU 启动检查必须在应用主线程执行"), DeviceCheck::failed, 0, 2);

    // 3-4: the device layer's library and its entry point.
    auto probe = std::make_shared<D3d11VideoDevice>();
    const QString library = QLatin1String(kVideoDeviceLibraryFile);
    // An injected fault swaps in a path that does not exist, so the load fails for real and
    // errorString() has a text to report.
    probe->d3d11_library.setFileName(gl_fault("d3d11_library") ? QStringLiteral("/nonexistent/") + library : library);
    if (!probe->d3d11_library.load())
        return step_failure(exception, QStringLiteral("D3D11 加载失败：%1").arg(probe->d3d11_library.errorString()),
                            DeviceCheck::failed, 0, 3);
    // The symbol is looked up just to prove that the library exports it; the pointer is not kept.
    if (gl_fault("create_device_export") || !probe->d3d11_library.resolve(kVideoDeviceEntryPoint))
        return step_failure(exception, QStringLiteral("D3D11CreateDevice 导出缺失"), DeviceCheck::failed, 0, 4);

    // 5: the device: an OpenGL context sharing with the application's.
    sys::HResult hr = 0;
    QString why;
    probe->device = sys::GlVideoDevice::create(&hr, &why);
    if (!probe->device)
        return step_failure(exception, QStringLiteral("硬件 D3D11 设备创建失败"), state_for(hr, sys::kHrUnsupported), hr, 5);
    sys::GlVideoDevice& gl = *probe->device;
    const auto& info = gl.info();
    exception.feature_level = info.feature_level;

    // 6-7: what the emulated video path needs of GL.
    hr = gl_fault("video_device");
    // A missing capability has no HRESULT of its own, so kHrNoInterface is used and the state
    // becomes unsupported. An injected code other than kHrNoInterface gives failed instead.
    if (hr || !info.array_textures)
        return step_failure(exception, QStringLiteral("硬件设备没有 D3D11 视频接口"),
                            state_for(hr ? hr : sys::kHrNoInterface, sys::kHrNoInterface), hr ? hr : sys::kHrNoInterface, 6);
    hr = gl_fault("video_context");
    if (hr || !info.framebuffers || !info.image_copies)
        return step_failure(exception, QStringLiteral("硬件上下文没有 D3D11 视频接口"),
                            state_for(hr ? hr : sys::kHrNoInterface, sys::kHrNoInterface), hr ? hr : sys::kHrNoInterface, 7);

    // 8-15: decoder profiles, NV12 output, the size, the slice pool.
    if ((hr = gl_fault("decoder_profiles")))
        return step_failure(exception, QStringLiteral("硬解配置枚举失败"), DeviceCheck::failed, hr, 8);
    const std::vector<int> profiles = gl_fault("no_h264_profile") ? std::vector<int>() : gl.decoder_profiles();
    // An empty profile list, which the fault also produces, ends here as unsupported.
    if (std::find(profiles.begin(), profiles.end(), 66) == profiles.end())
        return step_failure(exception, QStringLiteral("硬件没有 H.264 VLD 解码配置"), DeviceCheck::unsupported, 0, 9);
    if ((hr = gl_fault("decoder_format")))
        return step_failure(exception, QStringLiteral("H.264 NV12 能力检查失败"), DeviceCheck::failed, hr, 10);
    if (gl_fault("nv12_output") || !info.array_textures)
        return step_failure(exception, QStringLiteral("H.264 硬解不支持 NV12 输出"), DeviceCheck::unsupported, 0, 11);
    // The count is kept until step 14, so a failed query (12) or an unreadable configuration (13)
    // is reported ahead of "no configuration". hr is still 0 at this point, because step 10
    // returns on anything else.
    const int configs = gl.decoder_config_count(size.width(), size.height(), &hr);
    if (hr)
        return step_failure(exception, QStringLiteral("硬解尺寸配置检查失败"), DeviceCheck::failed, hr, 12);
    if ((hr = gl_fault("decoder_config")))
        return step_failure(exception, QStringLiteral("硬解码流配置读取失败"), DeviceCheck::failed, hr, 13);
    if (configs == 0)
        return step_failure(exception, QStringLiteral("所需尺寸没有 H.264 原始码流硬解配置"), DeviceCheck::unsupported, 0, 14);
    hr = gl_fault("create_decoder");
    std::shared_ptr<sys::Nv12Pool> pool;
    if (!hr && gl.make_current())
        pool = gl.pool_for(size.width(), size.height());
    // Covers an injected fault, a context that cannot be made current and a pool that cannot be
    // created; without a code of its own the failure becomes kHrFail.
    if (hr || !pool) {
        gl.done_current();
        return step_failure(exception, QStringLiteral("H.264 硬解资源创建失败"), DeviceCheck::failed, hr ? hr : sys::kHrFail, 15);
    }

    // 16-18: the adapter behind the device.
    if ((hr = gl_fault("dxgi_device"))) {
        gl.done_current();
        return step_failure(exception, QStringLiteral("DXGI 设备获取失败"), DeviceCheck::failed, hr, 16);
    }
    if ((hr = gl_fault("adapter"))) {
        gl.done_current();
        return step_failure(exception, QStringLiteral("实际 GPU 适配器读取失败"), DeviceCheck::failed, hr, 17);
    }
    if ((hr = gl_fault("adapter_desc"))) {
        gl.done_current();
        return step_failure(exception, QStringLiteral("实际 GPU 信息读取失败"), DeviceCheck::failed, hr, 18);
    }
    probe->description = info.renderer;
    probe->adapter_luid = AdapterLuid{info.identity_low, info.identity_high};
    exception.adapter_vendor_id = std::int32_t(info.vendor_id);
    exception.adapter_device_id = std::int32_t(info.device_id);
    // Takes up to four dotted parts and leaves the rest 0: "7.8.9" becomes 7, 8, 9, 0. A part that
    // is not purely a number, such as "9-rc", also reads as 0.
    if (!info.mesa_version.isEmpty()) {
        const QStringList parts = info.mesa_version.split(QLatin1Char('.'));
        std::array<std::int32_t, 4> version{};
        for (int i = 0; i < 4 && i < parts.size(); ++i)
            version[size_t(i)] = parts[i].toInt();
        exception.adapter_driver_version = version;
    }

    // 19-20: both NV12 planes can be sampled linearly.
    if ((hr = gl_fault("format_support"))) {
        gl.done_current();
        return step_failure(exception, QStringLiteral("NV12 平面采样能力查询失败"), DeviceCheck::failed, hr, 19);
    }
    // NV12 keeps luma in a one-channel plane and interleaved chroma in a two-channel plane, so
    // both R8 and RG8 have to be sampleable.
    if (gl_fault("plane_sampling") || !info.r8_sampleable || !info.rg8_sampleable) {
        gl.done_current();
        return step_failure(exception, QStringLiteral("硬件没有 NV12 平面采样能力"), DeviceCheck::unsupported, 0, 20);
    }
    // The pool reference goes while the context is still current, as GL objects can be deleted
    // only then. The context must be released next, because it cannot be made current on another
    // thread while it is current here.
    pool.reset();
    gl.done_current();

    // From here the probe's context lives on execution thread 0.
    start_video_execution(app);
    // Shares number and text with the decoder resource failure above, so step 15 can mean either.
    if (!attach_to_execution_thread(*probe))
        return step_failure(exception, QStringLiteral("H.264 硬解资源创建失败"), DeviceCheck::failed, sys::kHrFail, 15);

    // The lambda below fills this by reference and it is read straight after the call, which
    // relies on run_on_execution_thread returning once the lambda has finished.
    DeviceCheck outcome;
    run_on_execution_thread(0, [&] {
        // Takes the exception by reference, so what it records also appears in failures of steps
        // 34 to 40.
        outcome = preflight_decode_and_sample(probe, exception);
        if (outcome.state != DeviceCheck::ready)
            return;
        // Without a current context no swap chain can be made, so this is reported as step 35
        // although step 34 has not run yet.
        if (!probe->device->make_current()) {
            outcome = step_failure(exception, QStringLiteral("DXGI 透明合成交换链创建失败"), DeviceCheck::failed, sys::kHrFail, 35);
            return;
        }
        auto* f = probe->device->context()->extraFunctions();

        // 34: an alpha-capable format for the composition surface.
        if ((hr = gl_fault("composition_factory"))) {
            probe->device->done_current();
            outcome = step_failure(exception, QStringLiteral("DXGI 合成工厂获取失败"), state_for(hr, sys::kHrNoInterface), hr, 34);
            return;
        }
        // 35: a composition swap chain of the stream's size: two premultiplied RGBA8 buffers.
        sys::ComPtr<sys::SwapChain> swap_chain;
        hr = gl_fault("swap_chain");
        if (!hr)
            hr = sys::SwapChain::CreateSwapChainForComposition(probe->device.get(), size.width(), size.height(), 2,
                                                               swap_chain.put());
        // A non-negative code without an object counts as a failure too and is reported as
        // kHrFail.
        if (hr < 0 || !swap_chain) {
            probe->device->done_current();
            outcome = step_failure(exception, QStringLiteral("DXGI 透明合成交换链创建失败"), DeviceCheck::failed,
                                   hr < 0 ? hr : sys::kHrFail, 35);
            return;
        }
        // Shared exit for the steps below: the swap chain goes first, while its context is still
        // current.
        auto release_swap_chain = [&] {
            swap_chain.reset();
            probe->device->done_current();
        };

        // 36-37: the composition seam, loaded as the platform's own.
        const QString seam = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(kCompositionLibraryFile));
        // The absolute path makes the loader take the file beside the program instead of searching
        // the system's library folders.
        probe->dcomp_library.setFileName(gl_fault("dcomp_library") ? QStringLiteral("/nonexistent/libdcomp.so") : seam);
        if (!probe->dcomp_library.load()) {
            release_swap_chain();
            outcome = step_failure(exception,
                                   QStringLiteral("DirectComposition 加载失败：%1").arg(probe->dcomp_library.errorString()),
                                   DeviceCheck::failed, 0, 36);
            return;
        }
        auto create = gl_fault("dcomp_export") ? nullptr
                                               : reinterpret_cast<DCompositionCreateDeviceFn>(
                                                     probe->dcomp_library.resolve("DCompositionCreateDevice"));
        // The resolved entry point is handed to DCompDevice::create below, so it must be known
        // before the device is made.
        if (!create) {
            release_swap_chain();
            outcome = step_failure(exception, QStringLiteral("DirectComposition 导出缺失"), DeviceCheck::failed, 0, 37);
            return;
        }
        // 38: the composition device.
        sys::ComPtr<sys::DCompDevice> composition;
        hr = gl_fault("dcomp_device");
        if (!hr)
            hr = sys::DCompDevice::create(probe->device.get(), composition.put(), create);
        if (hr < 0) {
            release_swap_chain();
            outcome = step_failure(exception, QStringLiteral("DirectComposition 设备创建失败"), DeviceCheck::failed, hr, 38);
            return;
        }
        // 39: a visual under a root.
        sys::ComPtr<sys::DCompVisual> root;
        sys::ComPtr<sys::DCompVisual> visual;
        hr = gl_fault("dcomp_visual");
        if (!hr)
            hr = composition->CreateVisual(root.put());
        if (hr >= 0)
            hr = composition->CreateVisual(visual.put());
        // From here each call is guarded by the result of the one before, so hr keeps the first
        // error.
        if (hr >= 0)
            hr = root->AddVisual(visual.get(), true, nullptr);
        if (hr < 0) {
            release_swap_chain();
            outcome = step_failure(exception, QStringLiteral("DirectComposition 视频层创建失败"), DeviceCheck::failed, hr, 39);
            return;
        }
        // 40: the swap chain as the visual's content, committed, presented
        // once and found in the committed tree.
        hr = gl_fault("dcomp_content");
        if (!hr)
            hr = visual->SetContent(swap_chain.get());
        if (hr >= 0)
            hr = composition->Commit();
        if (hr >= 0)
            hr = swap_chain->bind_back_buffer();
        if (hr >= 0) {
            // With premultiplied alpha, all zeros is fully transparent, so the presented buffer
            // adds nothing visible.
            f->glClearColor(0, 0, 0, 0);
            f->glClear(GL_COLOR_BUFFER_BIT);
            hr = swap_chain->Present(0, 0);
        }
        if (hr >= 0) {
            std::vector<sys::DCompDevice::Shown> shown;
            hr = composition->read_committed(root.get(), &shown);
            // Exactly one shown entry must exist and hold this swap chain; an empty tree, a second
            // entry or other content fails even though each call succeeded.
            if (hr >= 0 && (shown.size() != 1 || shown.front().content != swap_chain))
                hr = sys::kHrFail;
        }
        // Sets the outcome without returning, so the releases below run on success and failure
        // alike.
        if (hr < 0)
            outcome = step_failure(exception, QStringLiteral("DirectComposition 视频内容绑定失败"), DeviceCheck::failed, hr, 40);
        // Releases from the inside out: the visual refers to the swap chain as its content, so the
        // visuals and the composition device go before the swap chain and the context.
        visual.reset();
        root.reset();
        composition.reset();
        release_swap_chain();
    });
    if (outcome.state != DeviceCheck::ready)
        return outcome;

    DeviceCheck ready;
    // The description has to be read before the next line moves the probe away.
    ready.detail = QStringLiteral("H.264/NV12 与透明合成基础资源通过：%1").arg(probe->description);
    ready.device = std::move(probe);
    return ready;
}

}  // namespace orvane::media
