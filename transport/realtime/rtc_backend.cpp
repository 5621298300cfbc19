#include "transport/realtime/rtc_backend.h"

#include "transport/realtime/gst_rtc_backend.h"

#include <mutex>

namespace orvane::transport {

namespace {
std::mutex factory_mutex;
RtcBackendFactory& factory_slot()
{
    static RtcBackendFactory factory = &make_gst_rtc_backend;
    return factory;
}
}  // namespace

RtcBackendFactory rtc_backend_factory()
{
    std::lock_guard<std::mutex> lock(factory_mutex);
    return factory_slot();
}

void set_rtc_backend_factory(RtcBackendFactory factory)
{
    std::lock_guard<std::mutex> lock(factory_mutex);
    factory_slot() = factory ? std::move(factory) : RtcBackendFactory(&make_gst_rtc_backend);
}

}  // namespace orvane::transport
