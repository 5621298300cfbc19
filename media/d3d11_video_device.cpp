/*
 * Opens GPU devices, checks them and shares them out among sessions, reporting each attempt as a
 * DeviceCheck that holds either a device or a state, message and error code. create_probe_device()
 * opens the first device, and acquire_session_device() then hands out four slots in rotation,
 * building a device with create_session_device() when a slot is empty. Slots hold weak references,
 * so a device lives only as long as its users and is rebuilt when its turn comes again. A session
 * device must match the probe's adapter and feature level. Tests can make single steps fail
 * through named faults.
 */
#include "media/d3d11_video_device.h"

#include "media/video_execution.h"
#include "sys/gl_faults.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QThread>

#include <atomic>

namespace orvane::media {

const char* const kVideoDeviceLibraryFile = "libGL.so.1";
const char* const kVideoDeviceEntryPoint = "glXGetProcAddressARB";

namespace {

// A library whose load a test failed on purpose gets a file name that cannot
// exist, so the error text is the loader's own.
bool load_library(QLibrary& library, const QString& file_name, const char* fault)
{
    library.setFileName(sys::gl_fault(fault) ? QStringLiteral("/nonexistent/%1").arg(file_name) : file_name);
    return library.load();
}

AdapterLuid identity_of(const sys::GlVideoDevice& device)
{
    return AdapterLuid{device.info().identity_low, device.info().identity_high};
}

DeviceCheck failure(int state, const QString& message, std::int32_t hr)
{
    DeviceCheck check;
    make_device_failure(check, state, message, hr);
    return check;
}

}  // namespace

namespace {
// Atomic because devices may be created and released on different threads.
std::atomic<int> g_live_devices{0};
}

D3d11VideoDevice::D3d11VideoDevice()
{
    ++g_live_devices;
}

int D3d11VideoDevice::live_count()
{
    return g_live_devices.load();
}

D3d11VideoDevice::~D3d11VideoDevice()
{
    --g_live_devices;
    description.clear();
    for (auto& slot : session_slots)
        slot.reset();
    // Done in the body, before the members' own destructors run, so the GL device goes while the
    // library objects still exist.
    device.reset();
}

void make_device_failure(DeviceCheck& check, int state, const QString& message, std::int32_t hresult)
{
    check.state = state;
    // A failed check never carries a device, even if one was set before.
    check.device.reset();
    check.exception.reset();
    // Zero means that there is no code to show. The cast to unsigned prints a negative code as
    // plain hex: -2147467259 becomes 0x80004005, and small values are padded to eight digits.
    check.detail = hresult == 0 ? message
                                : QStringLiteral("%1，HRESULT=0x%2")
                                      .arg(message)
                                      .arg(static_cast<std::uint32_t>(hresult), 8, 16, QLatin1Char('0'));
}

DeviceCheck D3d11VideoDevice::check_coded_size(QSize coded_size, int profile) const
{
    // QSize counts as empty when either side is zero or less. That is reported as failed, not
    // unsupported, since nothing has been learned about the hardware yet.
    if (coded_size.isEmpty())
        return failure(DeviceCheck::failed, QStringLiteral("实际 H.264 编码尺寸尚未确定"), 0);
    // Bit 0x200 is cleared before the comparison, so profile 578 is treated as 66, while 110 stays
    // as it is and is refused.
    const int base = profile & ~0x200;
    if (base != 66 && base != 77 && base != 100)
        return failure(DeviceCheck::unsupported, QStringLiteral("当前 NV12 硬解路线不支持 H.264 profile=%1").arg(profile), 0);
    if (!device)
        return failure(DeviceCheck::failed, QStringLiteral("实际 H.264 编码尺寸检查失败"), sys::kHrFail);
    sys::HResult hr = 0;
    const int count = device->decoder_config_count(coded_size.width(), coded_size.height(), &hr);
    // An error in the query says nothing about support, so it is kept apart from a query that
    // worked and found no configuration.
    if (hr != 0)
        return failure(DeviceCheck::failed, QStringLiteral("实际 H.264 编码尺寸检查失败"), hr);
    if (count == 0)
        return failure(DeviceCheck::unsupported,
                       QStringLiteral("硬件没有 %1×%2 H.264/NV12 配置").arg(coded_size.width()).arg(coded_size.height()),
                       0);
    DeviceCheck check;
    check.detail = QStringLiteral("实际配置 %1×%2 profile=%3 通过硬件尺寸查询；码流解码仍须验证")
                       .arg(coded_size.width())
                       .arg(coded_size.height())
                       .arg(profile);
    return check;
}

DeviceCheck create_probe_device()
{
    // An early return below drops the last reference, which also cleans up a half-built probe.
    auto probe = std::make_shared<D3d11VideoDevice>();
    if (!load_library(probe->d3d11_library, QLatin1String(kVideoDeviceLibraryFile), "d3d11_library"))
        return failure(DeviceCheck::failed, QStringLiteral("D3D11 加载失败：%1").arg(probe->d3d11_library.errorString()), 0);
    // The lookup only proves that the library exports the entry point; its address is not kept,
    // and the device is made by GlVideoDevice::create().
    if (sys::gl_fault("create_device_export") || !probe->d3d11_library.resolve(kVideoDeviceEntryPoint))
        return failure(DeviceCheck::failed, QStringLiteral("D3D11CreateDevice 导出缺失"), 0);
    sys::HResult hr = 0;
    QString why;
    probe->device = sys::GlVideoDevice::create(&hr, &why);
    // Missing support is told apart from other failures here, so the caller can distinguish a
    // machine that lacks the feature from one where the attempt went wrong.
    if (!probe->device)
        return failure(hr == sys::kHrUnsupported ? DeviceCheck::unsupported : DeviceCheck::failed,
                       QStringLiteral("硬件 D3D11 设备创建失败"), hr);
    probe->description = probe->device->info().renderer;
    // Kept so that each session device can be compared with it later.
    probe->adapter_luid = identity_of(*probe->device);
    DeviceCheck check;
    check.device = std::move(probe);
    return check;
}

DeviceCheck create_session_device(D3d11VideoDevice& probe)
{
    if (!probe.device)
        return failure(DeviceCheck::failed, QStringLiteral("启动 GPU 设备已失效"), sys::kHrDeviceRemoved);
    // A lost probe is caught before any session work starts, and its own removal code is passed
    // on.
    if (sys::HResult hr = probe.device->removed_reason())
        return failure(DeviceCheck::failed, QStringLiteral("启动 GPU 设备已失效"), hr);
    // A fault's value doubles as the error code: zero lets the step pass, anything else is
    // reported as its HRESULT.
    if (sys::HResult hr = sys::gl_fault("parent_device"))
        return failure(DeviceCheck::failed, QStringLiteral("会话父 DXGI 设备获取失败"), hr);
    if (sys::HResult hr = sys::gl_fault("parent_adapter"))
        return failure(DeviceCheck::failed, QStringLiteral("会话实际 GPU 适配器读取失败"), hr);

    auto session = std::make_shared<D3d11VideoDevice>();
    session->execution_index = probe.execution_index;
    // Loads the file the probe actually used, so both devices rest on the same library.
    if (!load_library(session->d3d11_library, probe.d3d11_library.fileName(), "session_d3d11_library"))
        return failure(DeviceCheck::failed,
                       QStringLiteral("会话 D3D11 加载失败：%1").arg(session->d3d11_library.errorString()), 0);
    // The probe names its composition library once the start-up check has
    // proved it; a probe made without that check has none to share.
    const QString composition = probe.dcomp_library.fileName();
    // The fault is tested in the condition as well, so this failure can be provoked even when the
    // probe names no composition library.
    if ((!composition.isEmpty() || sys::gl_fault("session_dcomp_library")) &&
        !load_library(session->dcomp_library, composition, "session_dcomp_library"))
        return failure(DeviceCheck::failed,
                       QStringLiteral("会话 DirectComposition 加载失败：%1").arg(session->dcomp_library.errorString()),
                       0);
    if (sys::gl_fault("session_create_device_export") || !session->d3d11_library.resolve(kVideoDeviceEntryPoint))
        return failure(DeviceCheck::failed, QStringLiteral("会话 D3D11CreateDevice 导出缺失"), 0);

    sys::HResult hr = 0;
    QString why;
    session->device = sys::GlVideoDevice::create(&hr, &why);
    if (!session->device)
        return failure(DeviceCheck::failed, QStringLiteral("会话硬件 D3D11 设备创建失败"), hr);
    const auto& info = session->device->info();
    // Equal contexts would mean that the session got the probe's own context and not one of its
    // own.
    if (sys::gl_fault("feature_level") || info.feature_level != probe.device->info().feature_level ||
        session->device->context() == probe.device->context())
        return failure(DeviceCheck::failed, QStringLiteral("会话 GPU 设备未独立创建或 feature level 改变"), 0);
    hr = sys::gl_fault("video_device");
    // When no fault supplies a code but the capability is missing, the no-interface code is
    // reported instead, so the message still shows an HRESULT.
    if (hr || !info.array_textures)
        return failure(DeviceCheck::failed, QStringLiteral("会话 D3D11 视频设备接口获取失败"), hr ? hr : sys::kHrNoInterface);
    hr = sys::gl_fault("video_context");
    if (hr || !info.framebuffers || !info.image_copies)
        return failure(DeviceCheck::failed, QStringLiteral("会话 D3D11 视频上下文接口获取失败"),
                       hr ? hr : sys::kHrNoInterface);
    if ((hr = sys::gl_fault("dxgi_device")))
        return failure(DeviceCheck::failed, QStringLiteral("会话 DXGI 设备获取失败"), hr);
    if ((hr = sys::gl_fault("adapter")))
        return failure(DeviceCheck::failed, QStringLiteral("会话实际 GPU 适配器获取失败"), hr);
    if ((hr = sys::gl_fault("adapter_desc")))
        return failure(DeviceCheck::failed, QStringLiteral("会话实际 GPU 信息读取失败"), hr);
    // Creation does not choose an adapter here, so on a machine with two GPUs the result has to be
    // checked against the probe.
    if (sys::gl_fault("adapter_identity") || !(identity_of(*session->device) == probe.adapter_luid))
        return failure(DeviceCheck::failed, QStringLiteral("会话设备未使用启动探针的实际 GPU"), 0);

    session->description = probe.description;
    session->adapter_luid = probe.adapter_luid;
    DeviceCheck check;
    check.device = std::move(session);
    return check;
}

DeviceCheck acquire_session_device(D3d11VideoDevice& probe)
{
    // Held for the whole call, so two sessions starting together cannot both build a device for
    // the same slot.
    std::lock_guard<std::recursive_mutex> lock(probe.mutex);
    const std::uint64_t i = probe.next_session_slot;
    // Yields null if the slot was never filled or its last user has gone; both cases lead to a new
    // device.
    std::shared_ptr<D3d11VideoDevice> device = probe.session_slots[i].lock();
    if (device) {
        if (sys::HResult hr = device->device->removed_reason())
            return failure(DeviceCheck::failed, QStringLiteral("GPU 会话设备组已失效"), hr);
    } else {
        DeviceCheck created = create_session_device(probe);
        if (created.state != DeviceCheck::ready)
            return created;
        device = std::move(created.device);
        // The slot number replaces the index copied from the probe. It must be set before
        // attaching, which uses it to look up the execution thread.
        device->execution_index = i;
        attach_to_execution_thread(*device);
        probe.session_slots[i] = device;
    }
    // Reached on success only, so after a failure the next call tries the same slot again. The
    // mask wraps the rotation: from slot 3, (3 + 1) & 3 gives 0.
    probe.next_session_slot = (i + 1) & 3;
    DeviceCheck check;
    check.detail = QStringLiteral("GPU 会话设备组已分配");
    check.device = std::move(device);
    return check;
}

bool attach_to_execution_thread(D3d11VideoDevice& device)
{
    QObject* context = video_execution_context(device.execution_index);
    // Without an execution context or a GL device nothing is moved, and false tells the caller so.
    if (!context || !device.device)
        return false;
    return device.device->move_to_thread(context->thread());
}

}  // namespace orvane::media
