/*
 * Keeps one replaceable clock for the whole process, asks it anew on each call, and uses the
 * system's local time while none is set.
 */
#include "ui/shares/share_clock.h"

#include <QString>

namespace orvane::ui {

namespace {

std::function<QDateTime()>& clock_function()
{
    static std::function<QDateTime()> clock;
    return clock;
}

}  // namespace

QDateTime share_now()
{
    const auto& clock = clock_function();
    return clock ? clock() : QDateTime::currentDateTime();
}

void set_share_clock(std::function<QDateTime()> clock) { clock_function() = std::move(clock); }

}  // namespace orvane::ui
