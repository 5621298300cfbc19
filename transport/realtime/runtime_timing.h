#pragma once

#include <QtGlobal>

#include <functional>

namespace orvane::transport {

// The intervals and the wall clock that realtime sessions read. One place so
// that tests can shorten them; the client never changes them.
struct RealtimeTiming {
    int heartbeat_interval_ms = 2000;
    int release_wait_ms = 15000;
    int traffic_window_ms = 60000;
    // A peer silent this long has failed, ready or not: the consent
    // freshness rule of WebRTC stacks (RFC 7675), which webrtcbin lacks.
    int peer_silence_limit_ms = 30000;
    int peer_liveness_check_ms = 1000;
    // Added to every native teardown (tests use it to provoke a slow stop).
    int teardown_extra_delay_ms = 0;
    std::function<qint64()> wall_clock_ms;  // empty: the system clock
};

RealtimeTiming& realtime_timing();
qint64 realtime_wall_clock_ms();

}  // namespace orvane::transport
