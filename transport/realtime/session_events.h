#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace orvane::transport {

// A realtime session's runtime event (category "control_runtime"), before it
// becomes a diagnostic journal record.
struct SessionRuntimeEvent {
    int event_code = 0;  // 3 connection failed, 4 connection interrupted
    int operation = 0;   // 10 signalling, 11 media / session
    qint64 instance_id = 0;
    std::optional<qint64> error_code;
    std::optional<qint64> network_error;
    QString message_hash;
    QString error_text;
};

// Lower-case hex SHA-256 of the UTF-8 text; empty for an empty text.
QString session_message_hash(const QString& text);

void report_session_event(const SessionRuntimeEvent& event);

// Tests watch the events a session reports; empty to stop.
void set_session_event_observer(std::function<void(const SessionRuntimeEvent&)> observer);

}  // namespace orvane::transport
