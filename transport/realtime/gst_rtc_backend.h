#pragma once

#include "transport/realtime/rtc_backend.h"

#include <QFuture>

namespace orvane::transport {

// The peer connection on GStreamer's webrtcbin. No GStreamer type shows here.
std::unique_ptr<RtcBackend> make_gst_rtc_backend(const RtcBackend::Config& config, RtcBackend::Callbacks callbacks,
                                                 QString* error);

// GStreamer's one-time set-up (gst_init with its plug-in registry, the log
// routing, the plug-ins of the elements a session builds), started on a
// worker thread by the first call; every call returns the same future.
QFuture<void> gstreamer_preparation();

// Jitter buffer latency of webrtcbin, in milliseconds.
constexpr int kRtcJitterLatencyMs = 50;

// Gather ICE candidates on 127.0.0.1 only (libnice skips loopback
// otherwise), for a service running on this machine. Off unless the
// environment sets "ORVANE_RTC_LOOPBACK" to 1 or the setting
// "realtime/loopbackOnly" is true (read once); a test may force it with
// set_rtc_loopback_only, which wins over both.
void set_rtc_loopback_only(bool enabled);

}  // namespace orvane::transport
