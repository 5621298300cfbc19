/*
 * Keeps the single timing record of the process and reads wall time through its replaceable clock,
 * or the system's.
 */
#include "transport/realtime/runtime_timing.h"

#include <QDateTime>

namespace orvane::transport {

RealtimeTiming& realtime_timing()
{
    static RealtimeTiming timing;
    return timing;
}

qint64 realtime_wall_clock_ms()
{
    const auto& clock = realtime_timing().wall_clock_ms;
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

}  // namespace orvane::transport
