#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>

namespace orvane::transport {

// The one thread of the process that runs every signalling websocket, makes
// local offers and tears peer connections down. A child of the application
// object; destroying it stops the thread and the next session makes a new one.
class SignallingExecutor : public QObject {
public:
    explicit SignallingExecutor(QObject* parent);
    ~SignallingExecutor() override;

    QThread* thread_handle() { return &thread_; }
    // Lives on the signalling thread; queue work on it with invokeMethod.
    QObject* worker() const { return worker_; }

private:
    QThread thread_;
    QObject* worker_ = nullptr;
};

SignallingExecutor* signalling_executor();

// The one thread "controlSendWorker" that performs every data-channel send.
class ControlSendExecutor : public QObject {
public:
    explicit ControlSendExecutor(QObject* parent);
    ~ControlSendExecutor() override;

    QThread* thread_handle() { return &thread_; }
    QObject* worker() const { return worker_; }

private:
    QThread thread_;
    QObject* worker_ = nullptr;
};

ControlSendExecutor* control_send_executor();

}  // namespace orvane::transport
