/*
 * Keeps top-level windows inside the screen's work area and in the aspect of their design, from
 * first placement through resizing and maximising. The geometry rules are plain functions on
 * rectangles, and the event code around them feeds them from dynamic properties on the window such
 * as "windowDesignSize" and "windowContentDesignSize". On Windows, native messages are answered
 * with those rules. Elsewhere an event filter runs the border drag itself, passes size hints on
 * and corrects the maximised geometry. A second event filter reports screen changes through a
 * callback, and a start-up routine sets the graphics defaults.
 */
#include "ui/components/window_sizing.h"

#include "app/ui_setup/high_dpi.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include "sys/window_size_hints.h"
#endif

namespace orvane::ui {

namespace {

// The screen content scale the window was last fitted at.
const char kFitContentScale[] = "windowFitContentScale";

// A property that was never set yields an invalid QSize, whose isEmpty() is true. Callers rely on
// that to read "no design given" without a separate check.
QSize size_property(const QWidget* window, const char* name)
{
    return window->property(name).toSize();
}

// Falls back to the primary screen, and is still null when there is no screen at all, so callers
// must check.
QScreen* screen_of(QWidget* window)
{
    QScreen* screen = window->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Each side is rounded on its own, so the aspect can shift by a fraction of a pixel. A scale of
// exactly 1 returns the size untouched.
QSize scaled_size(const QSize& size, double scale)
{
    return scale == 1.0 ? size : QSize(qRound(size.width() * scale), qRound(size.height() * scale));
}

QRect work_area_of(QWidget* window)
{
    QScreen* screen = screen_of(window);
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

// --- placement ------------------------------------------------------------------

WindowFit fit_to_work_area(const QRect& work, const QPoint& position, const QSize& preferred,
                           const QSize& minimum, const QSize& content_design, const QSize& frame)
{
    WindowFit fit;
    // A minimum larger than the work area would force the window off the screen, so it is cut to
    // the area first.
    const QSize m = minimum.boundedTo(work.size());
    fit.minimum = m;
    fit.position = position;
    // The shape to keep is the content design, or the preferred size when there is none. If that
    // or the work area is empty no scale can be worked out, and the size is left as constructed;
    // fit_window_to_screen resizes only when it is valid.
    const QSize b = content_design.isEmpty() ? preferred : content_design;
    if (b.isEmpty() || work.isEmpty())
        return fit;
    const QSize k = frame;
    const double bw = b.width();
    const double bh = b.height();
    // Three scales of the design, each with the frame taken off first: s_min just covers the
    // minimum on both sides, s_fit is the largest that fits the work area, s_pref the largest
    // within the preferred size. The 0 guards against a minimum smaller than the frame, which
    // would give a negative scale.
    const double s_min = std::max({0.0, (m.width() - k.width()) / bw, (m.height() - k.height()) / bh});
    const double s_fit = std::min((work.width() - k.width()) / bw, (work.height() - k.height()) / bh);
    const double s_pref = std::min((preferred.width() - k.width()) / bw, (preferred.height() - k.height()) / bh);
    // The minimum also takes the design's shape, capped by what fits. With design 1600 x 900,
    // minimum 800 x 600, work area 1920 x 1040 and no frame, s_min is max(0.5, 0.667) and s_fit is
    // min(1.2, 1.156), so the minimum becomes 1067 x 600.
    const double t = std::min(s_min, s_fit);
    fit.minimum = QSize(qRound(bw * t), qRound(bh * t)) + k;
    // The work area has the last word: the preferred scale is raised to the minimum, then capped
    // by s_fit. In the example above a preferred 1280 x 720 gives s_pref 0.8, which lies between
    // the two and is kept.
    const double s = std::min(std::max(s_min, s_pref), s_fit);
    fit.size = QSize(qRound(bw * s), qRound(bh * s)) + k;

    // QRect::right() is left + width - 1, hence the + 1: max_x is the last left edge at which the
    // window still ends inside the work area. A position beyond it is pulled back, one before the
    // area's start is pushed in.
    const int max_x = work.right() - fit.size.width() + 1;
    const int max_y = work.bottom() - fit.size.height() + 1;
    fit.position.setX(position.x() > max_x ? max_x : std::max(position.x(), work.left()));
    fit.position.setY(position.y() > max_y ? max_y : std::max(position.y(), work.top()));
    return fit;
}

// Both sizes come in design units and are scaled by the screen's content scale before use. A
// maximised window gets only the stored scale and the plain minimum; its size and position stay
// alone.
void fit_window_to_screen(QWidget* window, const QSize& preferred, const QSize& minimum)
{
    if (!window)
        return;
    const QRect a = work_area_of(window);
    // Below a fit factor of 1 the window is smaller than its design by the
    // screen's content scale; its canvas scales the content down with it.
    const double c = screen_content_scale(screen_of(window));
    // Remembered on the window so that fitted_content_scale and design_extent undo the scale this
    // fit used, even if the window has since reached a screen with another one.
    window->setProperty(kFitContentScale, c);
    const QSize preferred_here = scaled_size(preferred, c);
    const QSize minimum_here = scaled_size(minimum, c);
    window->setMinimumSize(minimum_here.boundedTo(a.size()));
    if (!window->isMaximized()) {
        const QSize d = size_property(window, "windowContentDesignSize");
        // The frame counts only with a content design, since only then does the aspect belong to
        // the content rather than to the whole window.
        QSize k(0, 0);
        if (!d.isEmpty()) {
            if (window->property("windowMaximizeToWorkArea").toBool()) {
                k = QSize(2, 2);
            } else {
                const QMargins margins = window->contentsMargins();
                k = QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
            }
        }
        const WindowFit fit = fit_to_work_area(a, window->pos(), preferred_here, minimum_here, d, k);
        // Must come before the resize: QWidget::resize clamps to the minimum in force, and the
        // plain one set above can be larger than the fitted size.
        window->setMinimumSize(fit.minimum);
        if (fit.size.isValid()) {
            window->resize(fit.size);
            window->move(fit.position);
        }
    }
    qInfo().noquote() << "[screen-layout] workarea=" << a << "window=" << window->size()
                      << "dpr=" << window->devicePixelRatioF() * c;
}

// Gives 1 for a null window, for one that was never fitted and for a stored scale that is not
// positive, so callers may divide by the result.
double fitted_content_scale(const QWidget* window)
{
    bool ok = false;
    const double c = window ? window->property(kFitContentScale).toDouble(&ok) : 0.0;
    return ok && c > 0 ? c : 1.0;
}

// The inverse of the scaling done in fit_window_to_screen: a window 960 wide, fitted at 0.75, has
// a design extent of 1280.
QSize design_extent(const QWidget* window)
{
    if (!window)
        return QSize();
    return scaled_size(window->size(), 1.0 / fitted_content_scale(window));
}

void center_in_work_area(QWidget* window)
{
    if (!window)
        return;
    const QRect a = work_area_of(window);
    // A window larger than the area gets a negative offset and sticks out about equally on both
    // sides.
    window->move((a.width() - window->width()) / 2 + a.left(), (a.height() - window->height()) / 2 + a.top());
}

// --- frame arithmetic --------------------------------------------------------------

FrameMinMax minmax_for(const QRect& monitor, const QRect& work, const QSize& content_design,
                       bool maximize_to_work_area, const QSize& minimum, double ratio)
{
    // Starts from the whole work area and shrinks to the design's aspect unless the window
    // maximises to the full area. The sides are rounded down so that the result cannot exceed the
    // area.
    const QSize z = work.size();
    QSize s = z;
    if (!content_design.isEmpty() && !maximize_to_work_area) {
        const double k = std::min(double(z.width()) / content_design.width(),
                                  double(z.height()) / content_design.height());
        s = QSize(int(std::floor(content_design.width() * k)), int(std::floor(content_design.height() * k)));
    }
    FrameMinMax result;
    result.max_size = s;
    result.max_track_size = s;
    // Only the minimum is multiplied by the ratio, as it comes in the widget's logical pixels. The
    // rectangles must already be in the caller's target unit: device pixels for the Windows
    // message, logical ones with ratio 1 for frame_limits.
    result.min_track_size = QSize(qRound(minimum.width() * ratio), qRound(minimum.height() * ratio));
    // Centred in the work area but counted from the monitor's corner. With a 1920 x 1000 work area
    // starting 80 below the monitor's top and a 1280 x 800 design, the scale is 1.25, the size
    // 1600 x 1000 and the position (160, 80).
    result.max_position = QPoint((z.width() - s.width()) / 2 + work.left() - monitor.left(),
                                 (z.height() - s.height()) / 2 + work.top() - monitor.top());
    return result;
}

// Restores the aspect of the content, the rectangle less the frame, by moving one edge that the
// drag leaves free. Right and bottom are exclusive here, so right - left is the width. An aspect
// that is zero, negative or not finite leaves the rectangle as it is, as does an empty edge set.
SizingRect correct_sizing_rect(const SizingRect& rect, Qt::Edges edges, double aspect, int frame_width,
                               int frame_height)
{
    SizingRect r = rect;
    if (aspect <= 0 || !std::isfinite(aspect))
        return r;
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    // A pure top or bottom drag sets the width from the height. In every other drag, corners
    // included, the width leads: at aspect 1.6 without a frame, a width of 1000 gives a height of
    // 625.
    if (vertical && !horizontal) {
        r.right = r.left + frame_width + qRound((r.bottom - r.top - frame_height) * aspect);
    } else if (horizontal && (edges & Qt::TopEdge)) {
        // For a top corner the bottom edge is the anchor, so the top moves; otherwise the top
        // would jump away from the pointer's side.
        r.top = r.bottom - frame_height - qRound((r.right - r.left - frame_width) / aspect);
    } else if (horizontal) {
        r.bottom = r.top + frame_height + qRound((r.right - r.left - frame_width) / aspect);
    }
    return r;
}

// The grip is a strip inside the window's own edges, and where two strips meet both edges are
// returned. Points beyond the edge count as well. A maximised window has no grips.
Qt::Edges hit_test_border(const QPoint& point, const QSize& size, bool maximized)
{
    if (maximized)
        return {};
    const int x = point.x();
    const int y = point.y();
    const int w = size.width();
    const int h = size.height();
    Qt::Edges vertical;
    if (y < kResizeBorder)
        vertical = Qt::TopEdge;
    else if (y >= h - kResizeBorder)
        vertical = Qt::BottomEdge;
    if (x < kResizeBorder)
        return Qt::LeftEdge | vertical;
    if (x >= w - kResizeBorder)
        return Qt::RightEdge | vertical;
    return vertical;
}

// Logical-pixel limits for the drag and the size hints. Without a "windowDesignSize" or a screen
// they come back as constructed, and callers test `active` before using the rest.
FrameLimits frame_limits(QWidget* window)
{
    FrameLimits limits;
    const QSize g = window ? size_property(window, "windowDesignSize") : QSize();
    if (g.isEmpty())
        return limits;
    QScreen* screen = screen_of(window);
    if (!screen)
        return limits;
    const QSize d = size_property(window, "windowContentDesignSize");
    const QSize b = d.isEmpty() ? g : d;
    const QRect monitor = screen->geometry();
    const FrameMinMax m = minmax_for(monitor, screen->availableGeometry(), d,
                                     window->property("windowMaximizeToWorkArea").toBool(), window->minimumSize(), 1.0);
    limits.active = true;
    limits.minimum = m.min_track_size;
    limits.maximum = m.max_track_size;
    // minmax_for counts the position from the monitor's corner, so the corner is added back to get
    // desktop coordinates.
    limits.maximized = QRect(monitor.topLeft() + m.max_position, m.max_size);
    // The height cannot be 0: g was checked for emptiness above, and d is used only when it is not
    // empty.
    limits.aspect = double(b.width()) / b.height();
    if (!d.isEmpty()) {
        const QMargins margins = window->contentsMargins();
        limits.frame = QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    return limits;
}

// Applies the pointer's whole travel since the press to the starting rectangle, then restores the
// aspect, then enforces the limits, and finally anchors the opposite edges. At aspect 1.6 without
// a frame, pulling the right edge of an 800 x 500 window by 160 gives 960 x 600.
QRect dragged_geometry(const QRect& start, Qt::Edges edges, const QPoint& delta, const FrameLimits& limits,
                       const QSize& minimum, const QSize& maximum)
{
    // Right and bottom are built from left + width and top + height, not from QRect::right(), as
    // correct_sizing_rect expects exclusive edges.
    SizingRect r{start.left(), start.top(), start.left() + start.width(), start.top() + start.height()};
    if (edges & Qt::LeftEdge)
        r.left += delta.x();
    if (edges & Qt::RightEdge)
        r.right += delta.x();
    if (edges & Qt::TopEdge)
        r.top += delta.y();
    if (edges & Qt::BottomEdge)
        r.bottom += delta.y();
    const int f = limits.frame.width();
    const int g = limits.frame.height();
    if (limits.active)
        r = correct_sizing_rect(r, edges, limits.aspect, f, g);
    int w = r.right - r.left;
    int h = r.bottom - r.top;
    const QSize low = limits.active ? limits.minimum.expandedTo(minimum) : minimum;
    const QSize high = limits.active ? limits.maximum.boundedTo(maximum) : maximum;
    // The limits hold the aspect too: the other side follows the one held.
    const auto height_for = [&](int width) { return g + qRound((width - f) / limits.aspect); };
    const auto width_for = [&](int height) { return f + qRound((height - g) * limits.aspect); };
    // Takes the smallest size in the aspect that covers both minimum sides. At aspect 1.6 without
    // a frame and a minimum of 480 x 400, a width of 480 gives only 300 in height, so the height
    // is held at 400 and the width becomes 640.
    if (w < low.width() || h < low.height()) {
        if (!limits.active) {
            w = std::max(w, low.width());
            h = std::max(h, low.height());
        } else if (height_for(low.width()) >= low.height()) {
            w = low.width();
            h = height_for(w);
        } else {
            h = low.height();
            w = width_for(h);
        }
    }
    // The mirror case, the largest size in the aspect within both maxima: for 1600 x 900 at 1.6
    // the width would need a height of 1000, so it becomes 1440 x 900. Being last, the maximum
    // wins if the two limits conflict.
    if (w > high.width() || h > high.height()) {
        if (!limits.active) {
            w = std::min(w, high.width());
            h = std::min(h, high.height());
        } else if (height_for(high.width()) <= high.height()) {
            w = high.width();
            h = height_for(w);
        } else {
            h = high.height();
            w = width_for(h);
        }
    }
    // The edges not dragged stay where they were.
    const int x = (edges & Qt::LeftEdge) ? start.left() + start.width() - w : start.left();
    // The final height is used, after clamping: a top drag from y 100 and height 500 that ends 400
    // high gives y 200, and the bottom stays at 600.
    const int y = (edges & Qt::TopEdge) ? start.top() + start.height() - h : start.top();
    return QRect(x, y, w, h);
}

// --- native frame handling ------------------------------------------------------------

#ifdef Q_OS_WIN
namespace {

Qt::Edges sizing_edges(WPARAM edge)
{
    switch (edge) {
    case WMSZ_LEFT: return Qt::LeftEdge;
    case WMSZ_RIGHT: return Qt::RightEdge;
    case WMSZ_TOP: return Qt::TopEdge;
    case WMSZ_BOTTOM: return Qt::BottomEdge;
    case WMSZ_TOPLEFT: return Qt::TopEdge | Qt::LeftEdge;
    case WMSZ_TOPRIGHT: return Qt::TopEdge | Qt::RightEdge;
    case WMSZ_BOTTOMLEFT: return Qt::BottomEdge | Qt::LeftEdge;
    case WMSZ_BOTTOMRIGHT: return Qt::BottomEdge | Qt::RightEdge;
    }
    return {};
}

// Anything not matched falls through to the bottom edge, an empty set too, so the caller must rule
// that out first.
LRESULT hit_code(Qt::Edges edges)
{
    if (edges == (Qt::TopEdge | Qt::LeftEdge)) return HTTOPLEFT;
    if (edges == (Qt::BottomEdge | Qt::LeftEdge)) return HTBOTTOMLEFT;
    if (edges == Qt::LeftEdge) return HTLEFT;
    if (edges == (Qt::TopEdge | Qt::RightEdge)) return HTTOPRIGHT;
    if (edges == (Qt::BottomEdge | Qt::RightEdge)) return HTBOTTOMRIGHT;
    if (edges == Qt::RightEdge) return HTRIGHT;
    if (edges == Qt::TopEdge) return HTTOP;
    return HTBOTTOM;
}

}  // namespace
#endif

// Returns true only when the message is fully answered and `result` filled; false leaves it to Qt.
// `result` may be null.
bool handle_frame_native_event(QWidget* window, const QByteArray& event_type, void* message, long* result)
{
    if (!window)
        return false;
#ifdef Q_OS_WIN
    if (event_type != "windows_generic_MSG" || !message)
        return false;
    MSG* msg = static_cast<MSG*>(message);
    const QSize g = size_property(window, "windowDesignSize");
    const QSize d = size_property(window, "windowContentDesignSize");
    // Factor from the widget's logical pixels to the device pixels that these messages carry.
    const double ratio = window->devicePixelRatioF() * screen_content_scale(screen_of(window));
    switch (msg->message) {
    case WM_GETMINMAXINFO: {
        if (g.isEmpty())
            return false;
        HMONITOR monitor = MonitorFromWindow(msg->hwnd, MONITOR_DEFAULTTONEAREST);
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (!monitor || !GetMonitorInfoW(monitor, &info))
            return false;
        // A Windows RECT has exclusive right and bottom edges, while a QRect built from two points
        // includes both, hence the - 1.
        const QRect mon(QPoint(info.rcMonitor.left, info.rcMonitor.top),
                        QPoint(info.rcMonitor.right - 1, info.rcMonitor.bottom - 1));
        const QRect work(QPoint(info.rcWork.left, info.rcWork.top),
                         QPoint(info.rcWork.right - 1, info.rcWork.bottom - 1));
        const FrameMinMax m = minmax_for(mon, work, d, window->property("windowMaximizeToWorkArea").toBool(),
                                         window->minimumSize(), ratio);
        auto* mmi = reinterpret_cast<MINMAXINFO*>(msg->lParam);
        mmi->ptMaxSize = {m.max_size.width(), m.max_size.height()};
        mmi->ptMaxTrackSize = {m.max_track_size.width(), m.max_track_size.height()};
        mmi->ptMinTrackSize = {m.min_track_size.width(), m.min_track_size.height()};
        mmi->ptMaxPosition = {m.max_position.x(), m.max_position.y()};
        if (result)
            *result = 0;
        return true;
    }
    case WM_SIZING: {
        if (g.isEmpty() || window->isMaximized())
            return false;
        const QSize b = d.isEmpty() ? g : d;
        const QMargins margins = window->contentsMargins();
        // The margins are logical and the RECT is in device pixels, so the frame is scaled before
        // it is taken off. Without a content design the aspect holds for the whole window and the
        // frame is 0.
        const int f = d.isEmpty() ? 0 : qRound((margins.left() + margins.right()) * ratio);
        const int h = d.isEmpty() ? 0 : qRound((margins.top() + margins.bottom()) * ratio);
        auto* rect = reinterpret_cast<RECT*>(msg->lParam);
        const SizingRect corrected = correct_sizing_rect({rect->left, rect->top, rect->right, rect->bottom},
                                                         sizing_edges(msg->wParam), double(b.width()) / b.height(),
                                                         f, h);
        *rect = {corrected.left, corrected.top, corrected.right, corrected.bottom};
        if (result)
            *result = TRUE;
        return true;
    }
    case WM_NCHITTEST: {
        if (window->isMaximized())
            return false;
        // The screen coordinates are signed 16-bit halves, as a monitor left of or above the
        // primary one has negative positions. Without the cast, -200 would arrive as 65336.
        POINT p{static_cast<short>(LOWORD(msg->lParam)), static_cast<short>(HIWORD(msg->lParam))};
        ScreenToClient(msg->hwnd, &p);
        // Back to logical pixels, to match window->size() and the border width.
        const QPoint local(qRound(p.x / ratio), qRound(p.y / ratio));
        const Qt::Edges edges = hit_test_border(local, window->size(), false);
        if (!edges)
            return false;
        if (result)
            *result = hit_code(edges);
        return true;
    }
    default:
        return false;
    }
#else
    // No such messages here: the window resizes from its own borders and
    // tells the window manager its limits through its size hints, which Qt
    // rewrites without them at every move and resize.
    Q_UNUSED(result);
    // Runs for every native event, which is cheap in effect because an existing filter is returned
    // rather than a second one made. The event itself is never consumed here.
    WindowBorderResize* resize = install_border_resize(window);
    if (event_type == "xcb_generic_event_t" && sys::is_size_hints_change(message, window->internalWinId()))
        resize->refresh_hints();
    return false;
#endif
}

// --- border resize ----------------------------------------------------------------------

WindowBorderResize::WindowBorderResize(QWidget* window) : QObject(window), window_(window)
{
    setObjectName(QStringLiteral("windowBorderResize"));
    window->installEventFilter(this);
    // The native window may not exist yet; attach() is then tried again on the Show and
    // WinIdChange events.
    attach();
}

void WindowBorderResize::attach()
{
    if (native_ || !window_)
        return;
    if (QWindow* native = window_->windowHandle()) {
        native_ = native;
        native->installEventFilter(this);
    }
}

WindowBorderResize::~WindowBorderResize()
{
    // The override cursor belongs to the whole application, so one left behind would outlive this
    // window.
    show_cursor({});
}

void WindowBorderResize::show_cursor(Qt::Edges edges)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (edges)
        shape = Qt::SizeVerCursor;
    // An override, so that the widgets' own cursors come back untouched.
    if (!edges) {
        // cursor_shown_ keeps at most one override of ours on Qt's stack. Restoring without having
        // set one would pop somebody else's, and setting twice would need two restores.
        if (cursor_shown_)
            QGuiApplication::restoreOverrideCursor();
        cursor_shown_ = false;
    } else if (!cursor_shown_) {
        QGuiApplication::setOverrideCursor(shape);
        cursor_shown_ = true;
    } else {
        QGuiApplication::changeOverrideCursor(shape);
    }
}

void WindowBorderResize::refresh_hints()
{
#ifndef Q_OS_WIN
    // Before the widget is created there is no native window id to attach hints to; the Show event
    // calls this again.
    if (!window_ || !window_->testAttribute(Qt::WA_WState_Created))
        return;
    const FrameLimits limits = frame_limits(window_);
    const double ratio = window_->devicePixelRatioF();
    const auto device = [ratio](const QSize& size) {
        return QSize(qRound(size.width() * ratio), qRound(size.height() * ratio));
    };
    sys::WindowSizeHints hints;
    hints.minimum = device(window_->minimumSize());
    if (limits.active) {
        // The aspect as the design gives it, in whole numbers, on the content
        // (the size less the frame).
        const QSize g = size_property(window_, "windowDesignSize");
        const QSize d = size_property(window_, "windowContentDesignSize");
        hints.aspect = d.isEmpty() ? g : d;
        // Replaces the widget's plain minimum with the one from the limits. All sizes are in
        // device pixels, except the aspect, which is only a proportion.
        hints.minimum = device(limits.minimum);
        hints.maximum = device(limits.maximum);
        hints.base = device(limits.frame);
    }
    sys::keep_size_hints(window_->internalWinId(), hints);
#endif
}

// Takes the geometry held on entering the maximised state and sets it back on leaving, but only if
// place_maximized really moved the window. Otherwise the normal geometry is left to whoever
// changed it.
void WindowBorderResize::follow_state(Qt::WindowStates old_state)
{
    if (!window_)
        return;
    const bool maximized = window_->isMaximized();
    const bool was_maximized = old_state & Qt::WindowMaximized;
    if (maximized && !was_maximized) {
        normal_geometry_ = window_->geometry();
        // After the window manager, when there is one, had its say.
        QTimer::singleShot(0, this, [this] { place_maximized(); });
    } else if (!maximized && was_maximized && placed_maximized_) {
        placed_maximized_ = false;
        const QRect normal = normal_geometry_;
        QPointer<QWidget> window = window_;
        // Deferred like the placement, so the state is checked again: the window may be gone or
        // maximised once more by then. The rectangle is captured by value, so a later change of
        // normal_geometry_ does not reach it.
        QTimer::singleShot(0, this, [window, normal] {
            if (window && !window->isMaximized() && normal.isValid())
                window->setGeometry(normal);
        });
    }
}

void WindowBorderResize::place_maximized()
{
#ifndef Q_OS_WIN
    // Maximised, the window takes the size that fits its content into the
    // work area, centred there (the whole work area for a window that
    // maximises to it); no window manager does that on its own.
    if (!window_ || !window_->isMaximized())
        return;
    const FrameLimits limits = frame_limits(window_);
    QWindow* native = window_->windowHandle();
    if (!limits.active || !native || window_->geometry() == limits.maximized)
        return;
    placed_maximized_ = true;
    // Through the native window, as a window manager would move it: the
    // widget's own setGeometry would end its maximised state.
    native->setGeometry(limits.maximized);
#endif
}

// Watches two objects: the widget for visibility, state and property changes, which are never
// consumed, and its native window for the mouse. Mouse events are consumed only when they belong
// to a border drag, so the widgets beneath never see them.
bool WindowBorderResize::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
            attach();
            refresh_hints();
            break;
        case QEvent::Hide:
            dragging_ = false;
            show_cursor({});
            break;
        case QEvent::WindowStateChange:
            dragging_ = false;
            follow_state(static_cast<QWindowStateChangeEvent*>(event)->oldState());
            break;
        case QEvent::DynamicPropertyChange: {
            const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
            if (name == "windowDesignSize" || name == "windowContentDesignSize" || name == "windowMaximizeToWorkArea")
                refresh_hints();
            break;
        }
        default:
            break;
        }
        return false;
    }
    if (watched != native_ || !window_)
        return false;
    switch (event->type()) {
    case QEvent::Leave:
        if (!dragging_)
            show_cursor({});
        return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (dragging_) {
            // The release was missed, so the drag ends here instead of the window following a
            // pointer with no button held.
            if (!(mouse->buttons() & Qt::LeftButton)) {
                dragging_ = false;
                return false;
            }
            // Measured from the press, not from the last move. Travel beyond a limit is therefore
            // not lost, and the edge meets the pointer again when it comes back.
            const QPoint delta = mouse->globalPos() - drag_origin_;
            const QRect next = dragged_geometry(drag_start_, last_edges_, delta, frame_limits(window_),
                                                window_->minimumSize(), window_->maximumSize());
            if (next != window_->geometry())
                window_->setGeometry(next);
            return true;
        }
        // Only while hovering: with a button held, a drag that began inside the content keeps its
        // own cursor.
        if (mouse->buttons() == Qt::NoButton)
            show_cursor(hit_test_border(mouse->localPos().toPoint(), window_->size(), window_->isMaximized()));
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const Qt::Edges edges =
            hit_test_border(mouse->localPos().toPoint(), window_->size(), window_->isMaximized());
        if (!edges)
            return false;
        last_edges_ = edges;
        ++requests_;
        // The window follows the pointer itself (Qt keeps the pointer's
        // events coming to it until the button is let go).
        dragging_ = true;
        // Global coordinates, because local ones shift under the pointer when the left or top edge
        // moves.
        drag_origin_ = mouse->globalPos();
        drag_start_ = window_->geometry();
        show_cursor(edges);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!dragging_ || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        dragging_ = false;
        show_cursor({});
        return true;
    }
    default:
        return false;
    }
}

// Returns the filter already on the window, or makes one that the window owns as its child.
WindowBorderResize* install_border_resize(QWidget* window)
{
    if (!window)
        return nullptr;
    // By its type: the class has no meta-object of its own, so findChild
    // would take any child for one.
    for (QObject* child : window->children())
        if (auto* existing = dynamic_cast<WindowBorderResize*>(child))
            return existing;
    return new WindowBorderResize(window);
}

// --- screen watcher ------------------------------------------------------------------------

WindowScreenWatcher::WindowScreenWatcher(QWidget* window, std::function<void()> callback)
    : QObject(window), window_(window), callback_(std::move(callback))
{
    if (window)
        window->installEventFilter(this);
}

WindowScreenWatcher::~WindowScreenWatcher()
{
    drop_screen();
}

// Disconnecting a connection that was never made does nothing, so this also works before the first
// screen is watched.
void WindowScreenWatcher::drop_screen()
{
    disconnect(geometry_connection_);
    disconnect(dpi_connection_);
}

// Drops the old screen's connections first, so only the current screen's changes reach the
// callback. A null screen leaves nothing watched.
void WindowScreenWatcher::watch_screen(QScreen* screen)
{
    drop_screen();
    if (!screen)
        return;
    geometry_connection_ = connect(screen, &QScreen::availableGeometryChanged, this, [this] { schedule(); });
    dpi_connection_ = connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { schedule(); });
}

// Runs the callback from the event loop, after the current event is done. Calls are not merged, so
// two changes in a row run it twice, and a pending call is dropped if the watcher is destroyed
// first.
void WindowScreenWatcher::schedule()
{
    if (!callback_)
        return;
    // A copy: the callback may well delete this watcher's window.
    QTimer::singleShot(0, this, [callback = callback_] { callback(); });
}

bool WindowScreenWatcher::eventFilter(QObject* watched, QEvent* event)
{
    // The native window is available by the first Show, so the watch starts there, and native_
    // keeps later shows from connecting again. The callback is also scheduled once at this point,
    // for the screen the window first appears on.
    if (watched == window_ && event->type() == QEvent::Show && !native_) {
        if (QWindow* native = window_->windowHandle()) {
            native_ = native;
            connect(native, &QWindow::screenChanged, this, [this](QScreen* screen) {
                watch_screen(screen);
                schedule();
            });
            watch_screen(native->screen());
            schedule();
        }
    }
    return QObject::eventFilter(watched, event);
}

// Unlike install_border_resize this does not look for an earlier watcher: each call adds another,
// owned by the window, with its own callback.
WindowScreenWatcher* install_screen_watcher(QWidget* window, std::function<void()> callback)
{
    if (!window || !callback)
        return nullptr;
    return new WindowScreenWatcher(window, std::move(callback));
}

// --- start-up -------------------------------------------------------------------------------

void configure_graphics_defaults()
{
    configure_high_dpi();
    // Qt reads this attribute when the application object is constructed, so this function has to
    // run before that.
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    // The default format applies to contexts and surfaces created afterwards. It asks for an alpha
    // channel and no depth or stencil buffer, and a swap interval of 0 means that buffer swaps do
    // not wait for the vertical refresh.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
}

}  // namespace orvane::ui
