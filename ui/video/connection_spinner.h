#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QTimer;

namespace orvane::ui {

// The status card over a video view without a live picture: a grey ring with
// a turning arc (or the offline icon), a title and a grey detail line. Owners
// drive it with a state number and their status text; in state 0 (picture
// live) it watches for activity itself and shows "连接中断" after more than
// 5 s without any.
//
// States: 0 live (hidden), 1 connecting, 2 interrupted (stall watch only),
// 3 retrying, 4 switching route, 5 device operation, 6 shutting down,
// 7 offline, 8 failed. Any other number behaves like 1.
class ConnectionSpinner : public QWidget {
    Q_OBJECT
public:
    // Milliseconds on a monotonic clock; must stay above 0.
    using Clock = std::function<qint64()>;

    explicit ConnectionSpinner(QWidget* parent = nullptr);
    ~ConnectionSpinner() override;

    void set_state(int state, const QString& text);
    // Back to the live picture; the stall clock starts now.
    void reset();
    // A sign of a live stream (frame or data). Ends an interruption.
    void note_activity();
    void set_suppressed(bool on);

    // Owner settings.
    void set_device_id(const QString& id) { device_id_ = id; }
    void set_tile_layout(bool on);
    void set_density(int density);
    // Paused while the owner does not show media. Either way the stall clock
    // starts over: the watch waits for the next activity before it can fire.
    void set_stall_watch_paused(bool paused);
    void set_visibility_listener(std::function<void()> listener) { on_visibility_changed_ = std::move(listener); }
    void set_clock(Clock clock);

    int state() const { return state_; }
    const QString& status_text() const { return status_text_; }
    int phase() const { return phase_; }
    bool suppressed() const { return suppressed_; }
    // Not suppressed, not live and with a text to show.
    bool is_showing() const;

    // What the card reads in the current state and layout.
    QString title_text() const;
    QString detail_text() const;

    // Where the card's parts lie at the current size, state and layout.
    struct CardLayout {
        QRectF icon;            // the ring's or the offline icon's square
        double ring_width = 0;  // 0: the offline icon instead of a ring
        bool arc = false;
        QRectF title;
        QRectF detail;          // empty: no detail line
        double detail_line_height = 0;
        QFont title_font;
        QFont detail_font;
        QStringList detail_lines;
        QRectF pill;            // empty in landscape
    };
    CardLayout card_layout() const;

    // One step of the shared 100 ms timer: turns the arc and runs the stall watch.
    void tick();

    // The one timer of every spinner (parented to the application object).
    static QTimer* shared_timer();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void report_showing();
    void show_card();
    void resume_after_stall();
    CardLayout fixed_layout() const;
    CardLayout tile_layout() const;

    int state_ = 1;
    QString status_text_;
    QString device_id_;
    qint64 last_activity_ms_ = 0;  // monotonic; 0 = no activity yet
    int phase_ = 0;
    bool suppressed_ = false;
    bool tile_layout_ = false;
    bool stall_watch_paused_ = false;
    int density_ = 5;
    bool showing_ = false;
    std::function<void()> on_visibility_changed_;
    Clock clock_;
};

}  // namespace orvane::ui
