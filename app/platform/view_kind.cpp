#include "app/platform/view_kind.h"

#include <QObject>
#include <QVariant>

namespace orvane::platform {

namespace {
thread_local std::int32_t thread_view_kind = ViewKindNone;
}

std::int32_t current_view_kind()
{
    return thread_view_kind;
}

std::int32_t exchange_view_kind(std::int32_t kind)
{
    const std::int32_t previous = thread_view_kind;
    thread_view_kind = kind;
    return previous;
}

std::int32_t view_kind_of(const QObject* object)
{
    // Runs for every event the application delivers: the kind is a dynamic
    // property, so look only there instead of searching each class's
    // declared properties by name first, as QObject::property would.
    for (const QObject* o = object; o; o = o->parent()) {
        const QList<QByteArray> names = o->dynamicPropertyNames();
        for (const QByteArray& name : names) {
            if (name == view_kind_property)
                return o->property(view_kind_property).toInt();
        }
    }
    return ViewKindNone;
}

}  // namespace orvane::platform
