#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;

namespace orvane::sys {

class NamedEvent;

// Runs a function on this object's thread each time it consumes a signal of
// an auto-reset named event (the QWinEventNotifier of this layer). Signals
// made before it existed collapse into one call.
class EventNotifier : public QObject {
public:
    EventNotifier(NamedEvent* event, std::function<void()> activated, QObject* parent = nullptr);
    ~EventNotifier() override;

private:
    void check();

    NamedEvent* event_;
    std::function<void()> activated_;
    QSocketNotifier* socket_ = nullptr;
    QTimer* poll_ = nullptr;
};

}  // namespace orvane::sys
