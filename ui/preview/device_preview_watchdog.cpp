// The tile's no-frame watchdog: every 5000 ms a stream that is ready and
// wanted but showed no new frame is told apart as no first frame yet, data
// without pictures, or a device that sends nothing. It never touches the
// stream itself.
#include "ui/preview/device_preview.h"

#include "app/platform/runtime_event.h"
#include "ui/video/view_events.h"

#include <QDebug>

namespace orvane::ui {

// The packet and frame baselines are moved forward before any early return. A tile that was paused
// or not ready therefore starts its next check with fresh counts instead of a backlog from several
// intervals.
void DevicePreview::check_no_frame()
{
    using Event = transport::RuntimeDiagnosticEvent;
    // The winner counts only while its socket still exists; otherwise the tile's own session is
    // used, which may be null.
    const StreamSocket* session = winner_ && winner_->socket ? winner_->socket.data() : own_session_.get();
    const qint64 packets = session ? session->received_packets() : 0;
    // The baseline is valid only for the same session with a counter that did not go back. With a
    // baseline of 900 and a new session at 40 packets, delivered is 40, not -860. The old pointer
    // is only compared, never dereferenced.
    const bool same_session = session == baseline_session_ && packets >= packet_baseline_;
    const qint64 delivered = packets - (same_session ? packet_baseline_ : 0);
    packet_baseline_ = packets;
    baseline_session_ = session;

    const int new_frames = frames_shown_ - frames_at_last_check_;
    frames_at_last_check_ = frames_shown_;
    if (!media_active_ || !stream_ready_ || !stream_wanted_ || new_frames > 0 || !session)
        return;

    const qint64 raw_age = session->ms_since_last_rtp();
    // Either sign is enough: packets delivered since the last check, or raw RTP younger than one
    // interval. A negative age means no RTP age is available and does not count as data.
    const bool data_flowing = delivered > 0 || (raw_age >= 0 && raw_age < watchdog_.interval());
    // Silence after a first picture is treated as idle: it gets an info line and no event. Silence
    // before the first picture is still reported, as FirstFrameTimeout.
    const bool idle = first_frame_shown_ && !data_flowing;
    if (!idle) {
        Event event = make_view_exception(Event::PreviewRuntime,
                                          first_frame_shown_ ? Event::NoNewFrame5s : Event::FirstFrameTimeout, this,
                                          device_number_);
        event.frames_5s = new_frames;
        event.packets_5s = delivered;
        // Negative server values mean unknown, so those event fields keep their defaults instead
        // of carrying a false number. The log line below prints the raw values, negative ones
        // included.
        if (session->server_frames() >= 0)
            event.server_frames = session->server_frames();
        if (session->server_frame_gap_ms() >= 0)
            event.server_gap_ms = session->server_frame_gap_ms();
        if (session->server_dropped() >= 0)
            event.server_dropped = session->server_dropped();
        event.error_text = first_frame_shown_ ? QStringLiteral("小窗口收到视频数据但5秒内没有输出画面")
                                              : QStringLiteral("小窗口连接就绪后5秒未收到首帧");
        event.raw_packets = session->rtp_packets();
        event.raw_bytes = session->rtp_bytes();
        if (raw_age >= 0)
            event.raw_age_ms = raw_age;
        event.last_nal = last_decode_.nal_type;
        event.last_packet_bytes = last_decode_.packet_bytes;
        event.last_send = last_decode_.send_result;
        event.last_receive = last_decode_.receive_result;
        event.route_key = transport::message_hash(QString::fromStdString(winner_node_id_));
        transport::report_runtime_event(std::move(event));
    }

    // The message is written when this stream object is destroyed at the end of the function, so
    // all the fields end up in one log entry.
    QDebug line = idle ? qInfo().noquote() : qWarning().noquote();
    line << (idle ? "[preview] idle video 5s delivered_packets=" : "[preview] no-frame 5s delivered_packets=")
         << delivered << "raw_rtp_stage=post_srtp_pre_depacketizer"
         << "raw_counter_scope=physical_rtc_connection"
         << "raw_rtp_packets_total=" << session->rtp_packets() << "raw_rtp_bytes_total=" << session->rtp_bytes()
         << "raw_last_age_ms=" << raw_age << "packet_scope=" << (winner_ ? "winner RTC" : "primary RTC")
         << "device=" << device_number_ << "text_total=" << session->text_messages()
         << "last_decode_step=" << (last_decode_.step.isEmpty() ? QStringLiteral("none") : last_decode_.step)
         << "last_nal=" << last_decode_.nal_type << "last_packet_bytes=" << last_decode_.packet_bytes
         << "send=" << last_decode_.send_result << "recv=" << last_decode_.receive_result
         << "node=" << QString::fromStdString(winner_node_id_) << "route=" << route_text_
         << "server_frames=" << session->server_frames() << "server_frame_gap_ms=" << session->server_frame_gap_ms()
         << "server_keyframe_age_ms=" << session->server_keyframe_age_ms()
         << "server_total_frames=" << session->server_total_frames() << "server_dropped=" << session->server_dropped()
         << "server_packet_loss=" << session->server_packet_loss();
}

}  // namespace orvane::ui
