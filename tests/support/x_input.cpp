#include "tests/support/x_input.h"

#include "tests/support/wait.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>

#include <cstdio>

namespace orvane::test {

namespace {

// What input this process's Qt has been given so far. A round trip to the
// server does not make Qt deliver what the server sent before it: on a
// loaded machine the events may still be on their way, so each call waits
// until the event it caused has arrived, whenever one is due here.
class InputWatch : public QObject {
public:
    QPoint last_move;
    int presses = 0;
    int releases = 0;
    int key_presses = 0;
    int key_releases = 0;
    bool button_held_here = false;

    static InputWatch* get()
    {
        static QPointer<InputWatch> watch;
        if (!watch && qApp) {
            watch = new InputWatch;
            watch->setParent(qApp);
            qApp->installEventFilter(watch);
        }
        return watch;
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        // Qt hands each input event to its window first: count it there only.
        if (!target->isWindowType())
            return false;
        switch (event->type()) {
        case QEvent::MouseMove:
            last_move = static_cast<QMouseEvent*>(event)->globalPos();
            break;
        case QEvent::MouseButtonPress:
            ++presses;
            button_held_here = true;
            break;
        case QEvent::MouseButtonRelease:
            ++releases;
            button_held_here = false;
            break;
        case QEvent::Hide:
            // A window hidden mid-press loses the press: its release goes elsewhere.
            button_held_here = false;
            break;
        case QEvent::KeyPress:
            ++key_presses;
            break;
        case QEvent::KeyRelease:
            ++key_releases;
            break;
        default:
            break;
        }
        return false;
    }
};

// Whether pointer input at `global` reaches one of this process's windows.
bool pointer_input_comes_here(InputWatch* watch, const QPoint& global)
{
    return watch && (watch->button_held_here || QApplication::topLevelAt(global));
}

constexpr int kInputWaitMs = 10000;

// Said when the input never reached Qt: the test's own checks then tell why.
void note_missing(const QString& input)
{
    std::fprintf(stderr, "[x-input] no event reached this process for: xdotool %s\n", qPrintable(input));
}

}  // namespace

bool xdotool_detached(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool xdotool(const QStringList& arguments)
{
    const bool ok = xdotool_detached(arguments);
    // A round trip to the server: every event the input caused is read and
    // handled before this returns.
    QGuiApplication::sync();
    QGuiApplication::sync();
    return ok;
}

bool x_move(const QPoint& global)
{
    // xdotool's --sync waits for a move: none comes when the pointer is there.
    if (QCursor::pos() == global)
        return true;
    InputWatch* watch = InputWatch::get();
    const bool here = pointer_input_comes_here(watch, global);
    if (!xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}))
        return false;
    if (here && !wait_until([&] { return watch->last_move == global; }, kInputWaitMs))
        note_missing(QStringLiteral("mousemove %1 %2").arg(global.x()).arg(global.y()));
    return true;
}

// Presses or releases, `count` of each (a click), and waits until Qt has
// had the last one when it comes to this process.
static bool x_buttons(const QStringList& arguments, bool press, bool release, int count = 1)
{
    InputWatch* watch = InputWatch::get();
    // A release alone comes only when a press came here and is still held.
    const bool here =
        press ? pointer_input_comes_here(watch, QCursor::pos()) : (watch && watch->button_held_here);
    const int presses = watch ? watch->presses : 0;
    const int releases = watch ? watch->releases : 0;
    if (!xdotool(arguments))
        return false;
    if (here && !wait_until([&] {
            return (!press || watch->presses >= presses + count) && (!release || watch->releases >= releases + count);
        }, kInputWaitMs))
        note_missing(arguments.join(' '));
    return true;
}

bool x_press(int button)
{
    return x_buttons({"mousedown", QString::number(button)}, true, false);
}

bool x_release(int button)
{
    return x_buttons({"mouseup", QString::number(button)}, false, true);
}

bool x_click(const QPoint& global, int repeat)
{
    return x_move(global) &&
           x_buttons({"click", "--repeat", QString::number(repeat), "--delay", "60", "1"}, true, true, repeat);
}

// Keys go to the focused window: wait for them only when it is one of ours.
static bool x_keys(const QStringList& arguments, bool press, bool release)
{
    InputWatch* watch = InputWatch::get();
    // A key let go alone comes only when one went down here and is held.
    const bool here = watch && QGuiApplication::focusWindow() &&
                      (press || watch->key_presses > watch->key_releases);
    const int presses = watch ? watch->key_presses : 0;
    const int releases = watch ? watch->key_releases : 0;
    if (!xdotool(arguments))
        return false;
    if (here && !wait_until([&] {
            return (!press || watch->key_presses > presses) && (!release || watch->key_releases > releases);
        }, kInputWaitMs))
        note_missing(arguments.join(' '));
    return true;
}

bool x_key_down(const QString& key)
{
    return x_keys({"keydown", key}, true, false);
}

bool x_key_up(const QString& key)
{
    return x_keys({"keyup", key}, false, true);
}

bool x_key(const QString& key)
{
    return x_keys({"key", key}, true, true);
}

}  // namespace orvane::test
