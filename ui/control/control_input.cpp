// Input of the control surface: mouse, wheel, keys, typed and composed text
// and the clipboard become control messages on the device's control channel,
// each also handed on for group control.
#include "ui/control/control_surface.h"

#include "core/control_messages.h"
#include "ui/control/device_input.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

namespace orvane::ui {

using core::SynchronizedControl;
using Event = transport::RuntimeDiagnosticEvent;

namespace {

// The clipboard wait is longer than the key-up delay on purpose of order: after a copy key the
// down goes at 0 ms, the up at 80 ms and the fetch at 120 ms, so the device has the whole key
// press before it is asked for the clipboard. Keep that relation when changing either value.
constexpr int kMoveIntervalMs = 16;
constexpr int kTextIntervalMs = 25;
constexpr int kKeyUpDelayMs = 80;
constexpr int kClipboardFetchDelayMs = 120;
constexpr int kProbeIntervalMs = 400;
constexpr int kKeyboardHintMs = 1600;

constexpr int kKeycodeHome = 3;
constexpr int kKeycodeBack = 4;
constexpr int kKeycodeRecents = 187;
constexpr int kKeycodeSelectAll = 29;
constexpr int kKeycodeCopy = 278;
constexpr int kKeycodeCut = 277;
constexpr int kMetaCtrlOn = 4096;

// Android keycodes of the keys that have one of their own.
int own_keycode(int qt_key)
{
    // Return and Enter share one keycode. The 0 for every other key doubles as false in
    // keyPressEvent, which then goes on to treat the key as text.
    switch (qt_key) {
    case Qt::Key_Tab: return 61;
    case Qt::Key_Backspace: return 67;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 66;
    case Qt::Key_Delete: return 112;
    case Qt::Key_Home: return 122;
    case Qt::Key_End: return 123;
    case Qt::Key_Left: return 21;
    case Qt::Key_Up: return 19;
    case Qt::Key_Right: return 22;
    case Qt::Key_Down: return 20;
    default: return 0;
    }
}

// The printable part of a key's text: Escape or Ctrl+letter carry control
// characters, which are no text for the device's fields.
QString printable(const QString& text)
{
    QString out;
    // The filter looks at single UTF-16 units. The halves of a surrogate pair are in the surrogate
    // category, not the control one, so characters such as emoji pass through whole.
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control)
            out += c;
    return out;
}

}  // namespace

// Creates the three timers other methods start and stop without a null check, so this has to run
// before any input or drop_pending_input.
void ControlSurface::build_input_timers()
{
    move_timer_ = env_.timers(kMoveIntervalMs, false, this, [this] { move_timer_fired(); });
    text_timer_ = env_.timers(kTextIntervalMs, false, this, [this] { send_text(); });
    probe_timer_ = env_.timers(kProbeIntervalMs, true, this, [this] { probe_editor(); });
}

// ---- sending ------------------------------------------------------------------

QPoint ControlSurface::device_point(const QPoint& point) const
{
    // Widget coordinates become relative to the picture first: with the picture at (20, 10), a
    // point at (120, 60) is mapped as (100, 50) within the picture's size.
    return map_to_device_point(point - video_rect_.topLeft(), video_rect_.size(), device_size_, orientation_);
}

bool ControlSurface::input_gated() const
{
    return handoff_shown_ && !socket_ready_;
}

// Returns false when no route is ready or the socket refuses the message; nothing is queued for a
// retry. Pass notify as true for what the user does directly; follow-ups such as a key's up or the
// clipboard fetch pass false so that they don't count as activity.
bool ControlSurface::send_control(const std::string& text, bool notify)
{
    // While a replacement exists the device listens on it; until it is ready
    // messages are dropped rather than sent on a route being left.
    const bool replacement = replacement_socket_ != nullptr;
    StreamSocket* socket = replacement ? replacement_socket_ : hd_socket_;
    if (replacement ? !replacement_ready_ : (!socket_ready_ || !socket))
        return false;
    if (!socket->send_control(text)) {
        const qint64 bytes = static_cast<qint64>(text.size());
        report_event(Event::ControlSendFailed, [bytes, replacement](Event& e) {
            e.packet_bytes = bytes;
            e.operation = replacement ? 2 : 1;
        });
        if (replacement)
            qWarning() << "[control] replacement control message failed bytes=" << bytes;
        else
            qWarning() << "[control] HD control message failed bytes=" << bytes;
        return false;
    }
    if (notify && activity_)
        activity_();
    return true;
}

void ControlSurface::mirror(const SynchronizedControl& control)
{
    if (synchronized_control_)
        synchronized_control_(control);
}

// The action is 0 for down, 1 for up and 2 for move. Points outside the picture are dropped here,
// so callers that must get an up through have to clamp it first. The check for an empty device
// size also protects the divisions below.
void ControlSurface::send_touch(int action, const QPoint& point)
{
    if (input_gated() || !video_rect_.contains(point) || device_size_.isEmpty())
        return;
    if (action == 0)
        touch_down_sent_ = true;
    const QPoint p = device_point(point);
    core::TouchPoint touch;
    touch.action = action;
    touch.x = p.x();
    touch.y = p.y();
    touch.touch_id = 0;
    touch.pressure = action == 1 ? 0 : 1;
    touch.resolution = device_size_;
    send_control(core::touch_message(touch), true);
    // Group control gets fractions of the screen instead of pixels, since followers may have other
    // resolutions: x 270 on a device 1080 wide goes out as 0.25.
    mirror(SynchronizedControl::touch(action, double(p.x()) / device_size_.width(),
                                      double(p.y()) / device_size_.height()));
}

// The gate is checked for the down alone. Both messages carry the same meta state, so Ctrl+A is
// keycode 29 with 4096 on the way down and again on the way up.
void ControlSurface::send_key(int keycode, int meta_state)
{
    if (input_gated())
        return;
    send_control(core::key_message(keycode, 0, meta_state), true);
    mirror(SynchronizedControl::key(keycode, 0, meta_state));
    // The up follows its down whatever happens meanwhile, so no key stays
    // held on the device or on the devices that follow it.
    QPointer<ControlSurface> self(this);
    env_.single_shot(kKeyUpDelayMs, this, [self, keycode, meta_state] {
        if (!self)
            return;
        self->send_control(core::key_message(keycode, 1, meta_state), false);
        self->mirror(SynchronizedControl::key(keycode, 1, meta_state));
    });
}

void ControlSurface::send_mouse_navigation(int keycode)
{
    send_key(keycode, 0);
}

void ControlSurface::send_navigation_button(int id)
{
    // The index is the button's position in the toolbar, so this order has to match that of
    // kNavigationShapes. Ids outside 0 to 2 do nothing.
    static constexpr int keycodes[] = {kKeycodeBack, kKeycodeHome, kKeycodeRecents};
    if (id >= 0 && id < 3)
        send_key(keycodes[id], 0);
}

void ControlSurface::send_text()
{
    // During a composition the text stays where it is; inputMethodEvent clears it once the input
    // method delivers preedit or a commit.
    if (composing_ || typed_text_.isEmpty())
        return;
    if (!input_gated()) {
        const std::string text = typed_text_.toStdString();
        send_control(core::text_message(text), true);
        mirror(SynchronizedControl::text_input(text));
    }
    // Cleared even when the gate kept it from being sent, so that old typing doesn't appear on the
    // device after a reconnect.
    typed_text_.clear();
}

void ControlSurface::send_paste(const QString& text)
{
    if (input_gated() || text.isEmpty())
        return;
    const std::string utf8 = text.toStdString();
    send_control(core::paste_message(utf8, true), true);
    mirror(SynchronizedControl::paste(utf8));
}

void ControlSurface::schedule_clipboard_fetch()
{
    // The gate is tested now and again when the delay is over, because the route can be lost in
    // between. The fetch is not mirrored; only this device is asked for its clipboard.
    if (input_gated())
        return;
    QPointer<ControlSurface> self(this);
    env_.single_shot(kClipboardFetchDelayMs, this, [self] {
        if (self && !self->input_gated())
            self->send_control(core::clipboard_fetch_message(), false);
    });
}

// Drops what is waiting to go out: a move, typed text, an editor probe.
void ControlSurface::drop_pending_input()
{
    // No up is sent for a touch under way. With pressed_ cleared, the moves and the release that
    // still arrive for it are ignored.
    move_timer_->stop();
    move_pending_ = false;
    pressed_ = false;
    touch_down_sent_ = false;
    text_timer_->stop();
    typed_text_.clear();
    end_editor_session();
}

// ---- mouse and wheel ----------------------------------------------------------

// While input is gated a press or release also forgets the touch under way.
bool ControlSurface::drop_gated_press()
{
    if (!input_gated())
        return false;
    move_timer_->stop();
    move_pending_ = false;
    pressed_ = false;
    return true;
}

void ControlSurface::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (drop_gated_press())
        return;
    if (event->button() == Qt::MiddleButton) {
        send_mouse_navigation(kKeycodeHome);
        return;
    }
    if (event->button() == Qt::RightButton) {
        send_mouse_navigation(kKeycodeBack);
        return;
    }
    // Whatever an earlier press left behind goes first; a stale move would otherwise follow the
    // new down and drag the touch to an old place.
    move_timer_->stop();
    move_pending_ = false;
    end_editor_session();
    press_point_ = event->pos();
    pressed_ = true;
    touch_down_sent_ = false;
    send_touch(0, event->pos());
    // Only a press on the picture takes the focus and shows the hint.
    if (!video_rect_.contains(event->pos()) || device_size_.isEmpty())
        return;
    setFocus(Qt::OtherFocusReason);
    // Makes the input method ask again for its state and cursor rectangle, which inputMethodQuery
    // answers.
    QGuiApplication::inputMethod()->update(Qt::ImEnabled | Qt::ImCursorRectangle);
    if (!keyboard_hint_shown_) {
        keyboard_hint_shown_ = true;
        keyboard_hint_->show();
        keyboard_hint_->raise();
        // The label is tracked by a QPointer because it may be destroyed before the delay ends.
        QPointer<QLabel> hint(keyboard_hint_);
        env_.single_shot(kKeyboardHintMs, keyboard_hint_, [hint] {
            if (hint)
                hint->hide();
        });
    }
}

void ControlSurface::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (input_gated() || !pressed_)
        return;
    // Only the newest position is kept. A running timer is left alone, so steady movement still
    // sends a move about every 16 ms instead of pushing the timer back with each event.
    pending_move_ = event->pos();
    move_pending_ = true;
    if (!move_timer_->is_active())
        move_timer_->start();
}

void ControlSurface::move_timer_fired()
{
    if (!pressed_ || !move_pending_)
        return;
    move_pending_ = false;
    send_touch(2, pending_move_);
}

void ControlSurface::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (drop_gated_press())
        return;
    // The middle and right buttons were sent as keys on press, so their release must not end a
    // touch held by another button.
    if (!pressed_ || event->button() == Qt::MiddleButton || event->button() == Qt::RightButton)
        return;
    move_timer_->stop();
    // The last position may still be waiting for the timer. It goes out before the up, so the
    // device sees the full path of a quick swipe.
    if (move_pending_)
        send_touch(2, pending_move_);
    move_pending_ = false;
    pressed_ = false;
    const QPoint pos = event->pos();
    // A finger that went down on the device comes up there too, at the
    // picture's edge when the pointer left it.
    QPoint up = pos;
    // QRect's right() and bottom() are the last pixels inside, so the clamped point passes the
    // contains test in send_touch. With a picture from x 100 and 400 wide, a release at x 520 goes
    // up at 499.
    if (touch_down_sent_ && !video_rect_.contains(pos) && !video_rect_.isEmpty())
        up = QPoint(qBound(video_rect_.left(), pos.x(), video_rect_.right()),
                    qBound(video_rect_.top(), pos.y(), video_rect_.bottom()));
    touch_down_sent_ = false;
    send_touch(1, up);
    // Across and down add up for the tap test: with a drag distance of 10, a shift of 6 and 5
    // makes 11 and counts as a swipe, so no probe starts.
    if (!video_rect_.contains(pos) || device_size_.isEmpty() ||
        (pos - press_point_).manhattanLength() > QApplication::startDragDistance())
        return;
    // A tap: look for the device's text field under it.
    const QPoint p = device_point(pos);
    tap_x_ = double(p.x()) / device_size_.width();
    tap_y_ = double(p.y()) / device_size_.height();
    // Set before the first probe goes out. While it is not 0, inputMethodEvent queues committed
    // text until an editor is known.
    awaited_sequence_ = sequence_counter_ + 1;
    probe_timer_->start();
    probe_editor();
}

void ControlSurface::wheelEvent(QWheelEvent* event)
{
    event->accept();
    const QPoint pos = event->position().toPoint();
    if (input_gated() || !video_rect_.contains(pos) || device_size_.isEmpty())
        return;
    const QPoint p = device_point(pos);
    // The size of the delta is not used: 120 and 240 both scroll by 2, -120 by -2.
    const int v_scroll = event->angleDelta().y() > 0 ? 2 : -2;
    send_control(core::scroll_message(p.x(), p.y(), 0, v_scroll, device_size_), true);
    mirror(SynchronizedControl::scroll(double(p.x()) / device_size_.width(), double(p.y()) / device_size_.height(), 0,
                                       v_scroll));
}

// ---- keys and text ------------------------------------------------------------

bool ControlSurface::event(QEvent* event)
{
    // Tab is a key for the device, not a move to the next widget.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QFrame::event(event);
}

// The order of the tests matters: paste, then the Ctrl shortcuts, then keys with their own
// keycode, and text last. A Ctrl combination not handled in its block falls through, so Ctrl+Left
// is sent as a plain Left.
void ControlSurface::keyPressEvent(QKeyEvent* event)
{
    if (input_gated()) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        // It is this computer's clipboard that is pasted, sent as text, not a paste key that would
        // insert the device's own.
        send_paste(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
        event->accept();
        return;
    }
    const int key = event->key();
    if (event->modifiers() & Qt::ControlModifier) {
        if (key == Qt::Key_A) {
            send_key(kKeycodeSelectAll, kMetaCtrlOn);
            event->accept();
            return;
        }
        if (key == Qt::Key_C || key == Qt::Key_X) {
            send_key(key == Qt::Key_C ? kKeycodeCopy : kKeycodeCut, 0);
            schedule_clipboard_fetch();
            event->accept();
            return;
        }
    }
    if (const int keycode = own_keycode(key)) {
        send_key(keycode, 0);
        event->accept();
        return;
    }
    const QString text = printable(event->text());
    if (text.isEmpty()) {
        // The base class ignores the event, which lets a parent widget handle it.
        QFrame::keyPressEvent(event);
        return;
    }
    // Key text that arrives during a composition is swallowed here, as the input method delivers
    // the result as a commit.
    if (!composing_) {
        // Characters gather until the timer runs send_text, so fast typing goes out in fewer
        // messages.
        typed_text_ += text;
        text_timer_->start();
    }
    event->accept();
}

void ControlSurface::inputMethodEvent(QInputMethodEvent* event)
{
    event->accept();
    if (input_gated())
        return;
    const QString commit = event->commitString();
    if (!event->preeditString().isEmpty() || !commit.isEmpty()) {
        // Letters already collected from key presses may be part of this composition; sending them
        // as well would put them on the device twice.
        typed_text_.clear();
        text_timer_->stop();
    }
    // An event without preedit ends the composition, also when it was cancelled.
    composing_ = !event->preeditString().isEmpty();
    if (commit.isEmpty())
        return;
    // A known editor gets the text at once. While a probe's answer is awaited the text is queued,
    // in the order it was committed.
    if (!editor_id_.isEmpty())
        send_editor_text(commit);
    else if (awaited_sequence_ != 0)
        queued_texts_ << commit;
}

QVariant ControlSurface::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled: return true;
    // The input method's window opens at the bottom centre.
    case Qt::ImCursorRectangle: return QRect(width() / 2, height() - 1, 1, 1);
    default: return QFrame::inputMethodQuery(query);
    }
}

void ControlSurface::focusOutEvent(QFocusEvent* event)
{
    // An editor session belongs to the time the surface has the focus, so leaving it ends the
    // session before the base class handles the event.
    end_editor_session();
    QFrame::focusOutEvent(event);
}

}  // namespace orvane::ui
