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
// The executor when one exists; never makes one.
SignallingExecutor* existing_signalling_executor();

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

// Waits, on the GUI thread, until the control-send worker and then the
// signalling worker have run everything queued on them so far (a blocking
// queued no-op on each: their queues are first in, first out), so every
// queued send and peer-connection teardown has finished when it returns.
// The client calls it as it ends, after its sessions are gone and before
// the application object goes. Makes no worker that does not exist.
void drain_realtime_workers();

}  // namespace orvane::transport
