#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace orvane::ui {

class WindowBorderRing;
class WindowTitleBar;

// Keeps a framed dialog's title bar across its full width and its corner
// clip and ring in step with its size and state.
class DialogFrameWatcher : public QObject {
public:
    DialogFrameWatcher(QWidget* dialog, WindowBorderRing* ring, WindowTitleBar* bar);

    QWidget* dialog() const { return dialog_; }
    WindowBorderRing* ring() const { return ring_; }
    WindowTitleBar* title_bar() const { return bar_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> dialog_;
    QPointer<WindowBorderRing> ring_;
    QPointer<WindowTitleBar> bar_;
};

// Turns an ordinary dialog into a frameless framed window: white background,
// a title bar over the top 53 px (the layout moves down to make room), the
// border ring and corner clip, kept in place by a DialogFrameWatcher (the
// result). `full`: minimise, maximise and close; otherwise close only. Does
// nothing (none) without a dialog.
DialogFrameWatcher* apply_dialog_frame(QWidget* dialog, const QString& title, bool full);

}  // namespace orvane::ui
