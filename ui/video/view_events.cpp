/*
 * Builds diagnostic events for video views and reports decoder failures through them.
 * make_view_exception fills in the view's identity; apply_media_failure takes such an event, adds
 * what is known of the failed decode step and hands it to report_runtime_event. The event is
 * passed by value, so the caller's copy stays unchanged.
 */
#include "ui/video/view_events.h"

#include <QObject>
#include <QVariant>

#include <cstring>

namespace orvane::ui {

transport::RuntimeDiagnosticEvent make_view_exception(int category, int event_code, const QObject* view,
                                                      const QString& key_text)
{
    transport::RuntimeDiagnosticEvent event;
    event.category = category;
    event.event_code = event_code;
    // The address serves as the id, 0 for a null view.
    event.instance_id = static_cast<std::int64_t>(reinterpret_cast<quintptr>(view));
    event.view_kind = category == transport::RuntimeDiagnosticEvent::PreviewRuntime ? 1 : 2;
    QString key = key_text;
    if (key.isEmpty() && view)
        key = view->property("deviceId").toString();
    event.device_key = transport::message_hash(key);
    return event;
}

void apply_media_failure(transport::RuntimeDiagnosticEvent event, const media::DecodeReport& failure)
{
    event.error_text = failure.message;
    // A missing step becomes an empty string, since strcmp and the dereference below need a valid
    // pointer.
    const char* step = failure.step ? failure.step : "";
    if (const int number = media::decode_step_number(step); number > 0)
        event.decode_step = number;
    if (*step && std::strcmp(step, media::decode_step::runtime) != 0) {
        event.nal_type = failure.nal_type;
        event.packet_bytes = failure.packet_bytes;
    }
    if (std::strcmp(step, media::decode_step::send) == 0) {
        event.send_result = failure.send_result;
        event.error_code = failure.send_result;
    } else if (std::strcmp(step, media::decode_step::receive) == 0) {
        event.send_result = failure.send_result;
        event.receive_result = failure.receive_result;
        // For a failed receive the send result is kept too, but error_code takes the receive
        // result.
        event.error_code = failure.receive_result;
    }
    transport::report_runtime_event(std::move(event));
}

}  // namespace orvane::ui
