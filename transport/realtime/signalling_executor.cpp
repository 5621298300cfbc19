/*
 * Runs two process-wide worker threads, one for signalling and one for control sends, each with an
 * event loop and a worker object to queue work on. Both are made on first use and parented to the
 * application object. The slots are QPointers, so they turn null when an executor is destroyed and
 * the next request makes a fresh one.
 */
#include "transport/realtime/signalling_executor.h"

#include "transport/realtime/queued_call.h"

#include <QCoreApplication>
#include <QDebug>

namespace orvane::transport {

SignallingExecutor::SignallingExecutor(QObject* parent) : QObject(parent)
{
    thread_.setObjectName(QStringLiteral("signallingWorker"));
    // No parent, because Qt refuses to move an object that has one to another thread.
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    // The worker belongs to the thread, which carries out this deferred delete as it finishes.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start(QThread::InheritPriority);
}

SignallingExecutor::~SignallingExecutor()
{
    // The loop ends only after the call in progress returns, and wait() blocks until then;
    // destroying a QThread that still runs is fatal.
    thread_.quit();
    qInfo() << "[transport] signalling thread stopping";
    thread_.wait();
}

namespace {
QPointer<SignallingExecutor>& signalling_slot()
{
    static QPointer<SignallingExecutor> executor;
    return executor;
}
QPointer<ControlSendExecutor>& control_send_slot()
{
    static QPointer<ControlSendExecutor> executor;
    return executor;
}
}  // namespace

SignallingExecutor* signalling_executor()
{
    QPointer<SignallingExecutor>& executor = signalling_slot();
    // No lock guards the slot, and a parent must live in its child's thread, so creation belongs
    // on the application's thread.
    if (!executor)
        executor = new SignallingExecutor(QCoreApplication::instance());
    return executor;
}

SignallingExecutor* existing_signalling_executor()
{
    return signalling_slot();
}

ControlSendExecutor::ControlSendExecutor(QObject* parent) : QObject(parent)
{
    thread_.setObjectName(QStringLiteral("controlSendWorker"));
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start(QThread::InheritPriority);
}

ControlSendExecutor::~ControlSendExecutor()
{
    thread_.quit();
    thread_.wait();
}

ControlSendExecutor* control_send_executor()
{
    QPointer<ControlSendExecutor>& executor = control_send_slot();
    if (!executor)
        executor = new ControlSendExecutor(QCoreApplication::instance());
    return executor;
}

void drain_realtime_workers()
{
    if (ControlSendExecutor* sends = control_send_slot())
        call_and_wait(sends->worker(), [] {});
    if (SignallingExecutor* signalling = signalling_slot())
        call_and_wait(signalling->worker(), [] {});
    qInfo().noquote() << "[transport] realtime workers drained";
}

}  // namespace orvane::transport
