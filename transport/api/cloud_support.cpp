/*
 * Polls cancel flags on behalf of network replies and hashes files on the thread pool. The flags
 * are shared atomics, so the caller's thread can set one while a worker reads it between blocks. A
 * hash result returns through a QFutureWatcher owned by the context, which ties its delivery to
 * the context's lifetime.
 */
#include "transport/api/cloud_support.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <utility>

namespace orvane::transport {

namespace {

constexpr qint64 kHashBlock = 1048576;

// On failure error is set, while hash and stamp stay at their defaults.
struct HashResult {
    std::string hash;
    std::string error;
    FileStamp stamp;
};

HashResult hash_file(const QString& path, const CancelFlag& cancel)
{
    if (cancel->load())
        return {{}, "已取消", {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, "无法读取文件", {}};
    // The hash stands for the file as it was while it was read.
    const FileStamp stamp = file_stamp(path);
    QElapsedTimer clock;
    clock.start();
    QCryptographicHash digest(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        if (cancel->load())
            return {{}, "已取消", {}};
        const QByteArray block = file.read(kHashBlock);
        // An empty block before the end of the file means the read stalled; without this test the
        // loop might never finish.
        if (file.error() != QFileDevice::NoError || (block.isEmpty() && !file.atEnd()))
            return {{}, "无法读取完整文件内容", {}};
        digest.addData(block);
    }
    // A stamp that could not be taken proves nothing about the file, so it fails like a changed
    // one.
    if (!stamp.taken() || file_stamp(path) != stamp)
        return {{}, kFileChangedText, {}};
    qInfo().noquote() << "[cloud] file-hash-complete bytes=" << file.size() << "elapsed_ms=" << clock.elapsed();
    return {digest.result().toHex().toStdString(), {}, stamp};
}

}  // namespace

void watch_reply_cancel(QNetworkReply* reply, CancelFlag first, CancelFlag second)
{
    if (!reply || (!first && !second))
        return;
    // Polling is needed because an atomic flag sends no signal. The reply is the timer's parent,
    // so the timer cannot outlive it.
    auto* timer = new QTimer(reply);
    timer->setInterval(200);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, first, second] {
        if ((first && first->load()) || (second && second->load()))
            reply->abort();
    });
    timer->start();
}

void hash_file_async(QObject* context, const std::string& path,
                     std::function<void(std::string hash, std::string error, FileStamp stamp)> done,
                     CancelFlag cancel)
{
    // The worker and both handlers dereference the flag without a test, so an empty one is
    // replaced by a private flag.
    if (!cancel)
        cancel = std::make_shared<std::atomic<bool>>(false);
    auto* watcher = new QFutureWatcher<HashResult>(context);
    auto delivered = std::make_shared<bool>(false);
    // A watcher destroyed with its context stops the task before its next block.
    QObject::connect(watcher, &QObject::destroyed, [cancel, delivered] {
        if (!*delivered)
            cancel->store(true);
    });
    // delivered is set first: the watcher's later destruction must not raise the caller's flag,
    // which may be shared with other work.
    QObject::connect(watcher, &QFutureWatcher<HashResult>::finished, watcher,
                     [watcher, cancel, delivered, done = std::move(done)] {
                         *delivered = true;
                         const HashResult result = watcher->result();
                         watcher->deleteLater();
                         // A cancel that arrives after the hash was finished still turns the
                         // result into a cancelled one.
                         if (cancel->load())
                             done({}, "已取消", {});
                         else
                             done(result.hash, result.error, result.stamp);
                     });
    const QString file = QString::fromStdString(path);
    // Started after the connections so that finished cannot be missed. The task holds copies of
    // the path and the flag and touches no QObject.
    watcher->setFuture(QtConcurrent::run([file, cancel] { return hash_file(file, cancel); }));
}

}  // namespace orvane::transport
