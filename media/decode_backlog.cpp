#include "media/decode_backlog.h"

#include <QDebug>

#include <memory>

namespace orvane::media {

AccessUnitKind access_unit_kind(const QByteArray& unit)
{
    const auto* data = reinterpret_cast<const unsigned char*>(unit.constData());
    const int size = unit.size();
    bool parameters = false;
    for (int i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const int type = data[i + 3] & 0x1F;
        if (type == 5)
            return AccessUnitKind::idr_picture;
        if (type >= 1 && type <= 4)
            return AccessUnitKind::other_picture;
        if (type == 7 || type == 8)
            parameters = true;
        i += 2;
    }
    return parameters ? AccessUnitKind::parameters_only : AccessUnitKind::nothing;
}

DecodeBacklog::DecodeBacklog(quint64 stream_id, std::function<qint64()> clock)
    : stream_(stream_id), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [timer = std::make_shared<QElapsedTimer>()] {
            if (!timer->isValid())
                timer->start();
            return timer->elapsed();
        };
}

DecodeBacklog::Admission DecodeBacklog::arrive(const QByteArray& unit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const qint64 now = clock_();
    Admission admission;
    if (!skipping_ && !waiting_.empty()) {
        const qint64 oldest = now - waiting_.front().second;
        const int depth = int(waiting_.size());
        if (depth >= kMaxWaitingUnits || oldest >= kMaxWaitMs) {
            qWarning().noquote() << "[video] decode backlog skip started stream=" << stream_ << "queue=" << depth
                                 << "oldest_wait_ms=" << oldest;
            // Everything waiting is dropped when the decoder reaches it.
            dropped_through_ = next_sequence_;
            dropped_ = depth;
            waiting_.clear();
            skipping_ = true;
            admission.request_keyframe = true;
        }
    }
    if (skipping_) {
        switch (access_unit_kind(unit)) {
        case AccessUnitKind::idr_picture:
            // An IDR picture in hand needs no request.
            admission.request_keyframe = false;
            end_skip();
            break;
        case AccessUnitKind::parameters_only:
            break;
        case AccessUnitKind::other_picture:
        case AccessUnitKind::nothing:
            ++dropped_;
            return admission;
        }
    }
    admission.sequence = ++next_sequence_;
    waiting_.emplace_back(admission.sequence, now);
    return admission;
}

void DecodeBacklog::end_skip()
{
    qInfo().noquote() << "[video] decode backlog skip ended stream=" << stream_ << "dropped=" << dropped_;
    skipping_ = false;
    dropped_ = 0;
}

bool DecodeBacklog::start(quint64 sequence)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sequence <= dropped_through_)
        return false;
    while (!waiting_.empty() && waiting_.front().first <= sequence)
        waiting_.pop_front();
    return true;
}

bool DecodeBacklog::overtaken(quint64 sequence) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sequence <= dropped_through_;
}

void DecodeBacklog::restart_waits()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const qint64 now = clock_();
    for (auto& unit : waiting_)
        unit.second = now;
}

int DecodeBacklog::waiting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(waiting_.size());
}

bool DecodeBacklog::skipping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return skipping_;
}

}  // namespace orvane::media
