#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>

class QScreen;
class QWidget;
class QWindow;

namespace orvane::ui {

// Sizing of frameless windows. Windows publish through dynamic properties:
// "windowDesignSize" (QSize; the window wants native frame handling),
// "windowContentDesignSize" (QSize; published by the window canvas) and
// "windowMaximizeToWorkArea" (bool; maximises to the full work area and keeps
// a 1 px frame around its canvas while restored).

// Sets the window's minimum size, size and position from its screen's work
// area, keeping the content design's aspect ratio; a maximised window keeps
// its geometry. `preferred` and `minimum` are sizes at the design's scale:
// below a fit factor of 1 they shrink by the screen's content scale here,
// once. Logs "[screen-layout] workarea= … window= … dpr= …".
void fit_window_to_screen(QWidget* window, const QSize& preferred, const QSize& minimum);

// The screen content scale the window was last fitted at (1 before its
// first fit): a window length divided by it is a length at the design's scale.
double fitted_content_scale(const QWidget* window);

// The window's size taken back to the design's scale (divided by the content
// scale it was last fitted at): what fit_window_to_screen takes to keep the
// window's present size on a refit.
QSize design_extent(const QWidget* window);

// What fit_window_to_screen gives a restored window on the work area `work`
// (`frame`: what the window adds around its content; `content_design` may be
// empty, then `preferred` gives the aspect). The size is invalid when there
// is nothing to fit to.
struct WindowFit {
    QSize minimum;
    QSize size;
    QPoint position;
};
WindowFit fit_to_work_area(const QRect& work, const QPoint& position, const QSize& preferred,
                           const QSize& minimum, const QSize& content_design, const QSize& frame);

// Centres the window in its screen's work area.
void center_in_work_area(QWidget* window);

// Sizes a maximised window is allowed, in physical pixels.
struct FrameMinMax {
    QSize max_size;
    QSize max_track_size;
    QSize min_track_size;
    QPoint max_position;  // relative to the monitor's top-left
};
// `monitor` and `work` in physical pixels; `content_design` may be empty;
// `minimum` in logical pixels, scaled by `ratio`.
FrameMinMax minmax_for(const QRect& monitor, const QRect& work, const QSize& content_design,
                       bool maximize_to_work_area, const QSize& minimum, double ratio);

// A window rectangle being dragged, edges as the system gives them (right and
// bottom exclusive).
struct SizingRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const SizingRect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};
// Corrects the rectangle for the dragged `edges` so that, less the frame
// (`frame_width`, `frame_height`), it keeps `aspect` (width / height).
SizingRect correct_sizing_rect(const SizingRect& rect, Qt::Edges edges, double aspect, int frame_width,
                               int frame_height);
// The resize edges under `point` (window coordinates) of a window of `size`:
// a 6 px border; none inside it or while the window is maximised.
Qt::Edges hit_test_border(const QPoint& point, const QSize& size, bool maximized);
inline constexpr int kResizeBorder = 6;

// What a window with "windowDesignSize" may be, in logical pixels: its
// minimum, its maximum (the content's aspect fitted into the work area, or
// the whole work area), where maximising puts it, the content's aspect and
// the frame around the content. Not `active` without "windowDesignSize".
struct FrameLimits {
    bool active = false;
    QSize minimum;
    QSize maximum;
    QRect maximized;
    double aspect = 0;
    QSize frame;
};
FrameLimits frame_limits(QWidget* window);

// Where a drag of the window's `edges` by `delta` from `start` takes it: the
// content's aspect kept (correct_sizing_rect) and held between the limits.
QRect dragged_geometry(const QRect& start, Qt::Edges edges, const QPoint& delta, const FrameLimits& limits,
                       const QSize& minimum, const QSize& maximum);

// For the windows' nativeEvent overrides: true when it handled the native
// message and wrote `result`. Windows messages are handled on Windows only.
// Elsewhere it returns false, makes sure the window resizes from its own
// borders (install_border_resize), and keeps the window's size hints to the
// window manager (minimum, maximum, aspect) whenever Qt rewrites them.
bool handle_frame_native_event(QWidget* window, const QByteArray& event_type, void* message, long* result);

// Lets a frameless window be resized from its 6 px borders: the pointer
// shows the resize cursor there, and a left press there starts a drag of
// those edges that the window follows itself, keeping its content's aspect
// and its limits (frame_limits). Away from Windows it also tells the window
// manager those limits and maximises the window to its content-fit size.
// A child of the window, watching its native window (from its first show on).
class WindowBorderResize : public QObject {
public:
    explicit WindowBorderResize(QWidget* window);
    ~WindowBorderResize() override;

    // The edges of the last press that started a resize, and how many did.
    Qt::Edges last_edges() const { return last_edges_; }
    int requests() const { return requests_; }
    bool dragging() const { return dragging_; }

    // Tells the window manager the window's limits again (the window system's
    // size hints); nothing on Windows, where the frame messages carry them.
    void refresh_hints();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    // The resize cursor for `edges`, or none.
    void show_cursor(Qt::Edges edges);
    void follow_state(Qt::WindowStates old_state);
    void place_maximized();

    QPointer<QWidget> window_;
    QPointer<QWindow> native_;
    Qt::Edges last_edges_;
    int requests_ = 0;
    bool cursor_shown_ = false;
    bool dragging_ = false;
    QPoint drag_origin_;
    QRect drag_start_;
    // The restored geometry, kept while the window maximised here.
    QRect normal_geometry_;
    bool placed_maximized_ = false;
};
// The window's border resize, made on the first call.
WindowBorderResize* install_border_resize(QWidget* window);

// Calls back (from the event loop) after the window's first show and whenever
// its screen, that screen's work area or its DPI changes.
class WindowScreenWatcher : public QObject {
public:
    WindowScreenWatcher(QWidget* window, std::function<void()> callback);
    ~WindowScreenWatcher() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch_screen(QScreen* screen);
    void drop_screen();
    void schedule();

    QPointer<QWidget> window_;
    QPointer<QWindow> native_;
    std::function<void()> callback_;
    QMetaObject::Connection geometry_connection_;
    QMetaObject::Connection dpi_connection_;
};
WindowScreenWatcher* install_screen_watcher(QWidget* window, std::function<void()> callback);

// Start-up graphics settings, before the application object exists: high-DPI
// set-up, desktop OpenGL, and the default surface format (8-bit alpha, no
// depth or stencil, swap interval 0).
void configure_graphics_defaults();

}  // namespace orvane::ui
