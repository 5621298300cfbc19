#pragma once

#include <QJsonArray>
#include <QString>

#include <cstdint>

namespace orvane::platform {

// The audio output's timing trace of one thread: a begin line, up to 512
// sample lines and an end line become one "audio_trace" event.
struct AudioTimingTrace {
    bool active = false;
    std::int64_t failure_us = 0;
    QJsonArray samples;
};

// The calling thread's trace.
AudioTimingTrace& audio_timing_trace();

// Feeds one message into the calling thread's trace; true when the message
// belonged to it (so that it yields no runtime event of its own).
bool digest_audio_timing(const QString& message);

constexpr int kAudioTraceMaxSamples = 512;

}  // namespace orvane::platform
