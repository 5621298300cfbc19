#pragma once

#include "ui/control/stream_socket.h"

#include <QPointer>

#include <functional>

#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// A scripted realtime session for control surfaces and preview tiles: it
// records what its owner asked and keeps the callbacks, so a test fires them
// in any order. Every socket made registers itself in `all`.
class FakeStreamSocket : public ui::StreamSocket {
public:
    explicit FakeStreamSocket(std::vector<QPointer<FakeStreamSocket>>* all) { all->push_back(this); }
    void open(const core::RealtimePlan& p, Callbacks c) override
    {
        plan = p;
        cb = std::move(c);
        ++opens;
        if (on_open)
            on_open();
    }
    void close(bool release) override { closed_with_release = release; }
    bool send_control(const std::string& text) override
    {
        sent.push_back(text);
        if (on_send)
            on_send(text);
        return send_result;
    }
    void set_media_active(bool a) override { media_active = a; }
    void set_media_sinks(BytesHandler v, BytesHandler a) override
    {
        video_sink = std::move(v);
        audio_sink = std::move(a);
        ++sink_sets;
    }
    bool request_keyframe() override
    {
        ++keyframe_requests;
        return true;
    }
    qint64 received_packets() const override { return packets; }
    qint64 text_messages() const override { return texts; }
    qint64 rtp_packets() const override { return raw_packets; }
    qint64 rtp_bytes() const override { return raw_bytes; }
    qint64 ms_since_last_rtp() const override { return raw_age_ms; }
    qint64 server_frames() const override { return server; }
    qint64 server_frame_gap_ms() const override { return server_gap; }
    qint64 server_keyframe_age_ms() const override { return -1; }
    qint64 server_total_frames() const override { return -1; }
    qint64 server_dropped() const override { return dropped; }
    double server_packet_loss() const override { return -1; }

    core::RealtimePlan plan;
    Callbacks cb;
    // Runs inside open(), after the callbacks are kept.
    std::function<void()> on_open;
    // Runs inside send_control(), after the text is kept.
    std::function<void(const std::string&)> on_send;
    int opens = 0;
    int sink_sets = 0;
    int keyframe_requests = 0;
    bool media_active = true;
    bool send_result = true;
    std::optional<bool> closed_with_release;
    std::vector<std::string> sent;
    BytesHandler video_sink, audio_sink;
    qint64 packets = 0;
    qint64 texts = 0;
    qint64 raw_packets = 7;
    qint64 raw_bytes = 700;
    qint64 raw_age_ms = -1;
    qint64 server = -1;
    qint64 server_gap = -1;
    qint64 dropped = -1;
};

}  // namespace orvane::test
