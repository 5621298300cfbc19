#pragma once

#include <gst/gst.h>

namespace orvane::transport {

// Freeing a WebRTC pipeline joins every pad task it has, so one task still
// waiting on a queue nobody flushes makes a connection's teardown wait for
// ever. GStreamer's SCTP elements leave such tasks behind after the pipeline
// was set to NULL:
// - sctpdec makes a source pad, and starts its task, for a stream whose
//   first message arrives while the element stops, after it has stopped its
//   other pads' tasks;
// - webrtcbin keeps its sctpenc and sctpdec out of state changes until the
//   DTLS transport is connected, and then starts them itself: when that
//   happens while the pipeline stops, they can stay running in a stopped
//   pipeline, sctpenc's sending task waiting on its queue.
// For a pipeline already set to NULL, in this order:

// Sets every element still running to NULL, so its own clean-up stops its
// tasks; returns how many it stopped.
int stop_elements_left_running(GstElement* pipeline);

// Flushes the queue of every sctpdec source pad whose task still runs,
// through the pad's own flush handling, so the task ends; returns how many
// it flushed.
int release_sctp_tasks(GstElement* pipeline);

}  // namespace orvane::transport
