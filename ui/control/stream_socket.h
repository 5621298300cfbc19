#pragma once

#include "core/realtime_plan.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace orvane::transport {
class RtcWarmPool;
}

namespace orvane::ui {

// The part of a realtime session that a control surface or a preview tile
// uses. The real one
// wraps transport::RealtimeSocket; tests drive a double that fires the
// callbacks in any order. Callbacks run on the GUI thread; the two media
// sinks run on the transport's threads.
class StreamSocket : public QObject {
public:
    using BytesHandler = std::function<void(const QByteArray&)>;
    using TextHandler = std::function<void(const QString&)>;

    struct Callbacks {
        BytesHandler on_binary;
        TextHandler on_text;
        std::function<void()> on_ready;
        TextHandler on_failure;
        std::function<void(qint64)> on_latency;
        std::function<void()> on_closed;
        BytesHandler on_audio;
    };

    ~StreamSocket() override = default;

    virtual void open(const core::RealtimePlan& plan, Callbacks callbacks) = 0;
    virtual void close(bool release) = 0;
    virtual bool send_control(const std::string& text) = 0;
    virtual void set_media_active(bool active) = 0;
    virtual void set_media_sinks(BytesHandler video_sink, BytesHandler audio_sink) = 0;
    // Asks the device for a new IDR picture; false when nothing was asked.
    virtual bool request_keyframe() = 0;

    virtual qint64 received_packets() const = 0;
    // Text messages received on the "control" data channel.
    virtual qint64 text_messages() const = 0;
    virtual qint64 rtp_packets() const = 0;
    virtual qint64 rtp_bytes() const = 0;
    virtual qint64 ms_since_last_rtp() const = 0;
    // -1 while the device has not reported the value.
    virtual qint64 server_frames() const = 0;
    virtual qint64 server_frame_gap_ms() const = 0;
    virtual qint64 server_keyframe_age_ms() const = 0;
    virtual qint64 server_total_frames() const = 0;
    virtual qint64 server_dropped() const = 0;
    virtual double server_packet_loss() const = 0;
};

// Makes every socket of a surface or a tile; the pool may be null.
using StreamSocketFactory = std::function<std::unique_ptr<StreamSocket>(transport::RtcWarmPool* pool)>;

// Sockets over transport::RealtimeSocket.
StreamSocketFactory realtime_socket_factory();

}  // namespace orvane::ui
