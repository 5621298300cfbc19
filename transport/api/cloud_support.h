#pragma once

#include "transport/api/file_stamp.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QNetworkReply;

namespace orvane::transport {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Aborts the reply within 200 ms of either flag being set. Either flag may
// be empty; with both empty nothing is watched. The watch dies with the reply.
void watch_reply_cancel(QNetworkReply* reply, CancelFlag first, CancelFlag second = {});

// SHA-256 of a file as 64 lower-case hexadecimal characters, computed on the
// global thread pool in 1 MiB blocks, with the file's stamp as it was read (a
// file that changed meanwhile fails with kFileChangedText). done(hash,
// error, stamp) runs on the context's thread, unless the context is
// destroyed first (the task then stops).
void hash_file_async(QObject* context, const std::string& path,
                     std::function<void(std::string hash, std::string error, FileStamp stamp)> done,
                     CancelFlag cancel);

}  // namespace orvane::transport
