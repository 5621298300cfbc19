#pragma once

#include "core/client_exception.h"
#include "sys/gl_video_device.h"

#include <QLibrary>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::media {

// The library the video device layer is loaded from, and the entry point
// that proves it is usable.
extern const char* const kVideoDeviceLibraryFile;
extern const char* const kVideoDeviceEntryPoint;

// The adapter identity every session device must share with the probe.
struct AdapterLuid {
    std::uint32_t low_part = 0;
    std::int32_t high_part = 0;
    bool operator==(const AdapterLuid& o) const { return low_part == o.low_part && high_part == o.high_part; }
};

struct DeviceCheck;

// One hardware video device: an OpenGL context of the device layer with its
// NV12 slice pool, a recursive lock that serialises every use of it, and the
// index of the video execution thread that serves it. Always held by
// std::shared_ptr. The probe device also owns the session group.
class D3d11VideoDevice {
public:
    D3d11VideoDevice();
    ~D3d11VideoDevice();
    // How many devices exist in the process.
    static int live_count();
    D3d11VideoDevice(const D3d11VideoDevice&) = delete;
    D3d11VideoDevice& operator=(const D3d11VideoDevice&) = delete;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

    DeviceCheck check_coded_size(QSize coded_size, int profile) const;

    QLibrary d3d11_library;
    QLibrary dcomp_library;
    std::unique_ptr<sys::GlVideoDevice> device;
    std::recursive_mutex mutex;
    std::array<std::weak_ptr<D3d11VideoDevice>, 4> session_slots;
    std::uint64_t next_session_slot = 0;
    std::uint64_t execution_index = 0;
    QString description;
    AdapterLuid adapter_luid;
};

// The result of every media device check: state 0 ready, 1 unsupported,
// 2 failed, with a readable detail.
struct DeviceCheck {
    enum State : std::int32_t { ready = 0, unsupported = 1, failed = 2 };
    std::int32_t state = ready;
    QString detail;
    std::shared_ptr<D3d11VideoDevice> device;
    std::optional<core::ClientException> exception;
};

// "message，HRESULT=0x%08x" for a non-zero code, the message alone otherwise.
void make_device_failure(DeviceCheck& check, int state, const QString& message, std::int32_t hresult);

// A device for the start-up probe, made on the GUI thread: the device
// layer's library loaded, its context created and described. The context is
// not current anywhere when this returns.
DeviceCheck create_probe_device();

// A new independent session device on the probe's adapter.
DeviceCheck create_session_device(D3d11VideoDevice& probe);

// Hands out the session devices round robin from the probe's group of four.
// GUI thread.
DeviceCheck acquire_session_device(D3d11VideoDevice& probe);

// Moves the device's context to the execution thread of its index; false
// while no execution thread exists.
bool attach_to_execution_thread(D3d11VideoDevice& device);

}  // namespace orvane::media
