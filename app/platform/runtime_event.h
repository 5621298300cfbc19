#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace orvane::transport {

// One runtime failure or anomaly for the diagnostic reports. Fill it in
// and hand it to report_runtime_event from any thread.
struct RuntimeDiagnosticEvent {
    enum Category : std::int32_t {
        ApiRequest = 0,
        PreviewRuntime = 1,
        ControlRuntime = 2,
        GpuRender = 3,
        UiRuntime = 4,
        ProcessExit = 5,
    };

    // Event codes; each has a fixed title used when no error text is given.
    enum Code : std::int32_t {
        NoTitle = 0,
        ApiRequestFailed = 1,
        ApiReplyInvalid = 2,
        RealtimeConnectFailed = 3,
        RealtimeInterrupted = 4,
        NoNewFrame5s = 5,
        VideoDecodeFailed = 6,
        RenderFailed = 7,
        FirstFrameTimeout = 8,
        ControlSendFailed = 9,
        UiThreadBlocked = 10,
        FrameParametersInvalid = 11,
        RealtimePlanInvalid = 12,
        SamplingFailed = 13,
        QtWarningOrError = 14,
        ProcessExitedAbnormally = 15,
    };

    std::int32_t category = UiRuntime;
    std::int32_t event_code = FrameParametersInvalid;
    std::int64_t event_time = 0;  // ms since the epoch; 0 = now
    QString device_key;
    QString message_hash;
    QString source_file;
    QString runtime_stack;
    QString error_text;
    QString error_type;
    QString route_key;

    std::optional<std::int64_t> source_line;
    std::optional<std::int64_t> qt_severity;
    std::optional<std::int64_t> view_kind;
    std::optional<std::int64_t> instance_id;
    std::optional<std::int64_t> error_code;
    std::optional<std::int64_t> operation;
    std::optional<std::int64_t> http_status;
    std::optional<std::int64_t> api_code;
    std::optional<std::int64_t> network_error;
    std::optional<std::int64_t> raw_packets;
    std::optional<std::int64_t> raw_bytes;
    std::optional<std::int64_t> raw_age_ms;
    std::optional<std::int64_t> last_nal;
    std::optional<std::int64_t> last_packet_bytes;
    std::optional<std::int64_t> last_send;
    std::optional<std::int64_t> last_receive;
    std::optional<std::int64_t> frames_5s;
    std::optional<std::int64_t> packets_5s;
    std::optional<std::int64_t> pending_work;
    std::optional<std::int64_t> server_frames;
    std::optional<std::int64_t> server_gap_ms;
    std::optional<std::int64_t> server_dropped;
    std::optional<std::int64_t> decode_step;
    std::optional<std::int64_t> packet_bytes;
    std::optional<std::int64_t> nal_type;
    std::optional<std::int64_t> send_result;
    std::optional<std::int64_t> receive_result;
    std::optional<std::int64_t> frame_width;
    std::optional<std::int64_t> frame_height;
    std::optional<std::int64_t> elapsed_ms;
    std::optional<std::int64_t> qt_event_type;
    std::optional<std::int64_t> render_step;
};

// "api_request", "preview_runtime", ...; empty outside 0..5.
QString runtime_category_name(std::int32_t category);
// The fixed Chinese title of an event code; empty for 0 or unknown codes.
QString runtime_event_title(std::int32_t code);

// Stamps a zero event time with now, then writes the event. Never fails
// visibly; the event is lost when no journal is open.
void report_runtime_event(RuntimeDiagnosticEvent event);

// Builds the event's JSON object and submits it to the journal.
void write_runtime_event(const RuntimeDiagnosticEvent& event);

// Lower-case hex SHA-256 of the text's UTF-8 bytes; "" for "".
QString message_hash(const QString& text);

}  // namespace orvane::transport
