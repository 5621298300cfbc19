#pragma once

#include "core/realtime_plan.h"

#include <QFrame>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

class QLabel;

namespace orvane::ui {

// A translucent panel of nine lines about one video stream: kind, status and
// version, route, picture size, the plan's video, profile and audio settings,
// measured receive and decode rates, time to first frame and frame count.
// Owners call begin_stream when a stream starts, note_frame per decoded frame
// and note_bytes per received chunk.
class StreamDebugOverlay : public QFrame {
    Q_OBJECT
public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    explicit StreamDebugOverlay(QWidget* parent = nullptr);
    ~StreamDebugOverlay() override;

    void begin_stream(const core::RealtimePlan& plan, const QString& stream_kind, const QString& node_text,
                      qint64 start_offset_ms);
    void note_frame(const QSize& size);
    void note_bytes(std::uint64_t bytes);
    void set_status_text(const QString& text);
    void set_node_text(const QString& text);
    void set_expanded(bool on);

    // The nine lines in their fixed order: title, route, resolution,
    // configuration, profile, audio, traffic, timing, frames.
    QStringList lines() const;
    std::uint64_t frame_count() const { return frame_count_; }

    // For tests: replaces the stream clock (restarted on the next begin_stream).
    void set_clock(Clock clock);

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum Line { Title, Route, Resolution, Config, Profile, Audio, Traffic, Timing, Frames, LineCount };

    qint64 elapsed_ms() const;
    qint64 stream_ms() const;
    void start_clock_if_needed();
    void refresh();
    void refresh_if_visible();

    std::array<QLabel*, LineCount> labels_ {};
    core::RealtimePlan plan_;
    QString stream_kind_;
    QString status_text_;
    QString node_text_;
    QSize frame_size_;
    Clock clock_;
    qint64 clock_start_ms_ = -1;  // -1 = clock not started
    qint64 start_offset_ms_ = 0;
    qint64 first_frame_ms_ = -1;
    qint64 last_frame_ms_ = -1;
    std::uint64_t frame_count_ = 0;
    qint64 window_start_ms_ = -1;
    std::uint64_t window_bytes_ = 0;
    int window_frames_ = 0;
    double bitrate_mbps_ = -1.0;
    double decode_fps_ = -1.0;
    bool expanded_ = false;
};

}  // namespace orvane::ui
