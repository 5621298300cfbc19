/*
 * Keeps a frameless window's rounded clip and its thin border ring in step and fills its
 * background. update_window_frame recomputes the corner radius from the window's content scale,
 * passes it to the corner clip, refits the ring and asks the system once for square corners. The
 * ring reads the same scale when it paints, so both must be refreshed through that call after the
 * scale changes.
 */
#include "ui/components/window_frame.h"

#include "ui/components/window_corner_clip.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariant>
#include <QWindow>

#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace orvane::ui {

namespace {

std::atomic<int> g_preference_requests{0};

double content_scale(const QWidget* window)
{
    // A null window or one without the property counts as unscaled.
    const QVariant scale = window ? window->property("windowContentScale") : QVariant();
    return scale.isValid() ? scale.toDouble() : 1.0;
}

// Asks the system to leave the window's corners square, so that only our own
// clip shapes them.
void request_square_native_corners(QWidget* window)
{
    ++g_preference_requests;
#ifdef Q_OS_WIN
    using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    // Looked up at run time from the system directory; if the library or the function is missing,
    // the request is dropped without an error.
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dwm)
        return;
    if (auto set = reinterpret_cast<SetAttributeFn>(GetProcAddress(dwm, "DwmSetWindowAttribute"))) {
        const DWORD do_not_round = 1;
        set(reinterpret_cast<HWND>(window->winId()), 33, &do_not_round, sizeof(do_not_round));
    }
    FreeLibrary(dwm);
#else
    Q_UNUSED(window);
#endif
}

}  // namespace

WindowBorderRing::WindowBorderRing(QWidget* window, double width) : QWidget(window), width_(width)
{
    setObjectName(QStringLiteral("windowBorderRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WindowBorderRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double s = content_scale(parentWidget());
    const double pen_width = s * width_;
    painter.setPen(QPen(QColor("#c9cbd0"), pen_width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the pen and the radius shrinks
    // alike. Width 1 at scale 1.5 gives half 0.75 and radius 27.72 - 0.75 = 26.97, so the outer
    // edge follows the clip's 27.72 curve.
    const double half = pen_width / 2;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    if (parentWidget() && parentWidget()->isMaximized()) {
        painter.drawRect(r);
    } else {
        const double radius = s * kWindowCornerRadius - half;
        painter.drawRoundedRect(r, radius, radius, Qt::AbsoluteSize);
    }
}

WindowBorderRing* create_border_ring(QWidget* window, double width)
{
    return window ? new WindowBorderRing(window, width) : nullptr;
}

void update_window_frame(QWidget* window, WindowBorderRing* ring, bool maximized)
{
    if (!window)
        return;
    // Radius 0 also hides the clip, so a maximised window keeps its corners.
    const double radius = maximized ? 0.0 : kWindowCornerRadius * content_scale(window);
    set_corner_clip(window, radius, false, 0);
    if (ring) {
        ring->setGeometry(window->rect());
        ring->raise();
        ring->update();
    }
    if (!window->property("windowFramePreferenceApplied").toBool()) {
        // Marked before the request, so a nested call during it cannot ask a second time.
        window->setProperty("windowFramePreferenceApplied", true);
        request_square_native_corners(window);
    }
}

int window_corner_preference_requests()
{
    return g_preference_requests;
}

void set_window_background(QWidget* widget, const QColor& colour)
{
    if (!widget)
        return;
    widget->setAttribute(Qt::WA_TranslucentBackground, true);
    // Must follow the line above: setting WA_TranslucentBackground also turns
    // WA_NoSystemBackground on, which would stop the palette fill.
    widget->setAttribute(Qt::WA_NoSystemBackground, false);
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(colour));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    QWindow* native = widget->windowHandle();
    // Reported as provided just when the colour is fully opaque and no graphics effect could alter
    // it; windows without a video device are not marked.
    if (native && native->property("orvaneDCompVideoDevice").toULongLong() != 0)
        native->setProperty("orvaneDCompBackgroundProvided", colour.alpha() == 255 && !widget->graphicsEffect());
}

}  // namespace orvane::ui
