#include "transport/realtime/signalling_executor.h"

#include <QCoreApplication>
#include <QDebug>

namespace orvane::transport {

SignallingExecutor::SignallingExecutor(QObject* parent) : QObject(parent)
{
    thread_.setObjectName(QStringLiteral("signallingWorker"));
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start(QThread::InheritPriority);
}

SignallingExecutor::~SignallingExecutor()
{
    thread_.quit();
    qInfo() << "[transport] signalling thread stopping";
    thread_.wait();
}

SignallingExecutor* signalling_executor()
{
    static QPointer<SignallingExecutor> executor;
    if (!executor)
        executor = new SignallingExecutor(QCoreApplication::instance());
    return executor;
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
    static QPointer<ControlSendExecutor> executor;
    if (!executor)
        executor = new ControlSendExecutor(QCoreApplication::instance());
    return executor;
}

}  // namespace orvane::transport
