#pragma once

#include <gst/gst.h>

namespace orvane::transport {

// GStreamer's sctpdec makes a source pad, and starts the task that pushes
// its data, for any stream whose first message arrives while the element
// stops, after it has stopped its other pads' tasks. Nothing flushes that
// pad's queue, so the task waits on it for ever, and freeing the pipeline
// waits for the task: the connection's teardown never returns. This flushes
// the queue of every such pad through the pad's own flush handling, so the
// task ends. For a pipeline already set to NULL; returns how many pads it
// flushed.
int release_sctp_receive_tasks(GstElement* pipeline);

}  // namespace orvane::transport
