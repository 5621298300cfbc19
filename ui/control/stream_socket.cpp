/*
 * Adapts transport::RealtimeSocket to the StreamSocket interface, so that its users need only the
 * abstract type. Each call to the factory makes one adapter with its own socket inside, and every
 * method passes straight through to that socket.
 */
#include "ui/control/stream_socket.h"

#include "transport/realtime/realtime_socket.h"

namespace orvane::ui {
namespace {

class RealtimeStreamSocket final : public StreamSocket {
public:
    explicit RealtimeStreamSocket(transport::RtcWarmPool* pool) : socket_(pool) {}

    void open(const core::RealtimePlan& plan, Callbacks c) override
    {
        // The handlers go by position, not by name. Binary and audio, text and failure, and ready
        // and closed share a type in pairs, so swapping two of a pair would still compile and send
        // events to the wrong handler.
        socket_.open(plan, std::move(c.on_binary), std::move(c.on_text), std::move(c.on_ready),
                     std::move(c.on_failure), std::move(c.on_latency), std::move(c.on_closed),
                     std::move(c.on_audio));
    }
    void close(bool release) override { socket_.close(release); }
    bool send_control(const std::string& text) override { return socket_.send_control(text); }
    void set_media_active(bool active) override { socket_.set_media_active(active); }
    void set_media_sinks(BytesHandler video_sink, BytesHandler audio_sink) override
    {
        socket_.set_media_sinks(std::move(video_sink), std::move(audio_sink));
    }
    bool request_keyframe() override { return socket_.request_keyframe(); }
    qint64 received_packets() const override { return socket_.received_packets(); }
    qint64 text_messages() const override { return socket_.text_messages(); }
    qint64 rtp_packets() const override { return socket_.rtp_packets(); }
    qint64 rtp_bytes() const override { return socket_.rtp_bytes(); }
    qint64 ms_since_last_rtp() const override { return socket_.ms_since_last_rtp(); }
    qint64 server_frames() const override { return socket_.server_frames(); }
    qint64 server_frame_gap_ms() const override { return socket_.server_frame_gap_ms(); }
    qint64 server_keyframe_age_ms() const override { return socket_.server_keyframe_age_ms(); }
    qint64 server_total_frames() const override { return socket_.server_total_frames(); }
    qint64 server_dropped() const override { return socket_.server_dropped(); }
    double server_packet_loss() const override { return socket_.server_packet_loss(); }

private:
    // Held by value, so the transport socket lives exactly as long as its adapter.
    transport::RealtimeSocket socket_;
};

}  // namespace

StreamSocketFactory realtime_socket_factory()
{
    // Captures nothing, so one factory can be copied and called repeatedly; the pool pointer is
    // handed on without taking ownership.
    return [](transport::RtcWarmPool* pool) { return std::make_unique<RealtimeStreamSocket>(pool); };
}

}  // namespace orvane::ui
