#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace orvane::media {

// What an H.264 access unit (Annex B) carries, read from its NAL headers up
// to its first picture slice.
enum class AccessUnitKind {
    idr_picture,      // a slice of an IDR picture (NAL type 5)
    other_picture,    // a slice of any other picture
    parameters_only,  // SPS or PPS and no slice
    nothing,          // neither (delimiters, SEI, garbage)
};

AccessUnitKind access_unit_kind(const QByteArray& unit);

// How far one stream's decoding has fallen behind its arrivals, and the skip
// that brings it back to the live picture. Once the stream's waiting units
// pass a bound, every one of them and every new arrival is dropped until an
// access unit that starts an IDR picture, where decoding resumes; parameter
// sets still reach the decoder meanwhile, for an IDR that comes without them.
// Arrivals come from the transport's threads, starts from the decoder's.
class DecodeBacklog {
public:
    // About a second of video: the oldest waiting unit has waited a second,
    // or 60 units wait (a second at 60 fps, two at the usual 30) however
    // young they are.
    static constexpr int kMaxWaitingUnits = 60;
    static constexpr qint64 kMaxWaitMs = 1000;

    struct Admission {
        // 0: the unit is dropped and goes nowhere.
        quint64 sequence = 0;
        // A skip began and only a new IDR picture ends it.
        bool request_keyframe = false;
    };

    // clock: monotonic milliseconds; empty for a steady clock.
    DecodeBacklog(quint64 stream_id, std::function<qint64()> clock = {});

    // An access unit arrives for decoding. Logs the start and the end of a
    // skip, once each.
    Admission arrive(const QByteArray& unit);
    // The decoder reaches an admitted unit: false when a skip that began
    // after it was admitted drops it.
    bool start(quint64 sequence);
    // True when a skip drops the admitted unit once the decoder reaches it.
    bool overtaken(quint64 sequence) const;
    // The decoder has just become ready: the units waiting for its start-up
    // (opening it can take a second on a busy machine) count their wait
    // from now, so a slow start alone is no reason to skip.
    void restart_waits();

    int waiting() const;
    bool skipping() const;

private:
    void end_skip();

    mutable std::mutex mutex_;
    const quint64 stream_;
    std::function<qint64()> clock_;
    quint64 next_sequence_ = 0;
    // Admitted units up to this one were overtaken by a skip.
    quint64 dropped_through_ = 0;
    // Sequence and arrival time (ms) of every admitted unit not yet started.
    std::deque<std::pair<quint64, qint64>> waiting_;
    bool skipping_ = false;
    qint64 dropped_ = 0;
};

}  // namespace orvane::media
