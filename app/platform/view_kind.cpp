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
    for (const QObject* o = object; o; o = o->parent()) {
        const QVariant value = o->property(view_kind_property);
        if (value.isValid())
            return value.toInt();
    }
    return ViewKindNone;
}

}  // namespace orvane::platform
