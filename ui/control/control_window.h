#pragma once

#include "core/device_summary.h"
#include "core/realtime_plan.h"
#include "ui/control/control_surface.h"
#include "ui/video/orientation.h"

#include <QMainWindow>
#include <QRect>
#include <QTimer>

#include <memory>

namespace orvane::media {
class D3d11VideoDevice;
}

namespace orvane::transport {
class RtcWarmPool;
}

namespace orvane::ui {

class ControlOutline;
class ControlResizeWatcher;
class ControlToast;
class ControlWindowShadow;
class TitleBar;
class WindowCanvas;
class WindowTitleCell;

// The frameless window that shows one device full size: its content is laid
// out at the design size of the device's orientation and scaled to the
// window by a canvas; the window draws its own title bar, rounded outline and
// shadow, enlarges to the screen in place of maximizing and resizes from its
// edges keeping the device's aspect. The application object finds control
// windows by their meta-object.
class ControlWindow : public QMainWindow {
    Q_OBJECT
public:
    ControlWindow(core::DeviceSummary device, core::RealtimePlan plan, QWidget* parent = nullptr,
                  transport::RtcWarmPool* warm_pool = nullptr,
                  std::shared_ptr<media::D3d11VideoDevice> gpu_device = {},
                  ControlSurface::Environment surface_environment = {});
    ~ControlWindow() override;

    // Lays the window out for the orientation: its normal, remembered or
    // enlarged size, kept on the screen's available area.
    void apply_orientation(DisplayOrientation orientation);
    // Fills the available area, or goes back to the size before.
    void toggle_enlarged();
    void set_enlarged(bool enlarged);
    // Places outline, corner clips and the video's shape masks for the
    // current size.
    void relayout_chrome();
    // Fades the toast in for 1800 ms.
    void show_toast(const QString& text);

    const core::DeviceSummary& device() const { return device_; }
    bool enlarged() const { return enlarged_; }
    QRect saved_normal_geometry() const { return saved_normal_geometry_; }
    DisplayOrientation saved_orientation() const { return saved_orientation_; }
    ControlSurface* surface() const { return surface_; }
    WindowCanvas* canvas() const { return canvas_; }
    QWidget* page() const { return page_; }
    TitleBar* title_bar() const { return title_bar_; }
    WindowTitleCell* maximize_cell() const { return maximize_cell_; }
    ControlToast* toast() const { return toast_; }
    ControlWindowShadow* shadow() const { return shadow_; }
    ControlResizeWatcher* resize_watcher() const { return resize_watcher_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build_title_bar();
    void first_show();
    QRect available_area() const;

    core::DeviceSummary device_;
    bool dwm_applied_ = false;
    bool first_show_done_ = false;
    bool enlarged_ = false;
    QRect saved_normal_geometry_;
    DisplayOrientation saved_orientation_ = Portrait;

    WindowCanvas* canvas_ = nullptr;
    QWidget* media_stage_ = nullptr;
    QWidget* page_ = nullptr;
    QWidget* content_ = nullptr;
    TitleBar* title_bar_ = nullptr;
    WindowTitleCell* maximize_cell_ = nullptr;
    ControlToast* toast_ = nullptr;
    QTimer toast_timer_;
    ControlSurface* surface_ = nullptr;
    ControlWindowShadow* shadow_ = nullptr;
    ControlResizeWatcher* resize_watcher_ = nullptr;
};

}  // namespace orvane::ui
