#pragma once

#include "media/d3d11_video_device.h"
#include "ui/video/d3d_video/renderer.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvane::ui::test {

// The execution threads with a probe and its session devices, as the
// start-up check leaves them.
class SessionDevices {
public:
    SessionDevices();
    ~SessionDevices();
    // The next session device of the group (round robin over four).
    std::shared_ptr<media::D3d11VideoDevice> acquire();
    // Runs work on the device's execution thread and waits.
    static void on_thread(const media::D3d11VideoDevice& device, const std::function<void()>& work);

private:
    QObject* execution_ = nullptr;
    std::shared_ptr<media::D3d11VideoDevice> probe_;
};

// A shown window with composition on a device, and a view widget in it.
struct HostWindow {
    explicit HostWindow(const std::shared_ptr<media::D3d11VideoDevice>& device, QSize size = QSize(400, 300));
    std::unique_ptr<QWidget> window;
    QWidget* view = nullptr;
    std::shared_ptr<d3d_video::CompositionHost> host;
};

// An NV12 hardware frame in a slice of the device's pool: the top
// `marker_rows` luma/chroma rows (or the bottom ones when negative) hold the
// marker values, the rest the fill values.
struct Nv12Fill {
    int y = 16, u = 128, v = 128;
    int marker_rows = 0;
    int marker_y = 81, marker_u = 90, marker_v = 240;
};
media::NativeVideoFrame make_nv12_frame(const std::shared_ptr<media::D3d11VideoDevice>& device, QSize frame,
                                        QSize pool, const Nv12Fill& fill, int colorspace = 2, int range = 0,
                                        int chroma_location = 0);

// The picture the renderer presented last, read back (tests only).
QImage presented(d3d_video::Renderer& renderer);

}  // namespace orvane::ui::test
