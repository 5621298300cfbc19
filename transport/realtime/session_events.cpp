#include "transport/realtime/session_events.h"

#include <QCryptographicHash>

#include <mutex>

namespace orvane::transport {

namespace {
std::mutex observer_mutex;
std::function<void(const SessionRuntimeEvent&)>& observer()
{
    static std::function<void(const SessionRuntimeEvent&)> value;
    return value;
}
}  // namespace

QString session_message_hash(const QString& text)
{
    if (text.isEmpty())
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void report_session_event(const SessionRuntimeEvent& event)
{
    std::function<void(const SessionRuntimeEvent&)> copy;
    {
        std::lock_guard<std::mutex> lock(observer_mutex);
        copy = observer();
    }
    if (copy)
        copy(event);
}

void set_session_event_observer(std::function<void(const SessionRuntimeEvent&)> value)
{
    std::lock_guard<std::mutex> lock(observer_mutex);
    observer() = std::move(value);
}

}  // namespace orvane::transport
