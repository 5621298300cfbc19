/*
 * Creates and holds a named event, or none for an empty name.
 */
#include "update/restart_event.h"

#include "sys/named_event.h"

namespace orvane::update {

RestartEvent::RestartEvent(QString name) : name_(std::move(name))
{
    if (name_.isEmpty())
        return;
    event_ = sys::NamedEvent::create(name_.toStdString(), /*manual_reset=*/true, /*initially_set=*/false, nullptr,
                                     nullptr);
}

// Defaulted here because unique_ptr needs the complete NamedEvent to delete it.
RestartEvent::~RestartEvent() = default;

bool RestartEvent::is_signalled() const { return event_ && event_->is_set(); }

}  // namespace orvane::update
