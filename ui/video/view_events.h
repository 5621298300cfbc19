#pragma once

#include "app/platform/runtime_event.h"
#include "media/decoded_frame.h"

#include <QString>

class QObject;

namespace orvane::ui {

// Starts a runtime diagnostic event of a video view (category 1 preview tile,
// 2 control view). An empty key text falls back to the view's "deviceId"
// property; the device key is the hash of that text.
transport::RuntimeDiagnosticEvent make_view_exception(int category, int event_code, const QObject* view,
                                                      const QString& key_text);

// Fills the event from a decoder's failure record and reports it.
void apply_media_failure(transport::RuntimeDiagnosticEvent event, const media::DecodeReport& failure);

}  // namespace orvane::ui
