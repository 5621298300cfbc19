// The cloud disk's pictures: fetched with the service client's limits (its
// silence limit, a 16 MiB body cap, the token only to the service's hosts),
// or read from a regular local file under the same cap; the header is read
// before anything is decoded, and reading and decoding run on two worker
// threads of their own, never on the GUI thread.
#include "ui/clouddisk/cloud_picture_loader.h"

#include "sys/regular_file.h"
#include "transport/api/real_api_client.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <algorithm>

namespace orvane::ui {

namespace {

const char* const kUndecodable = "文件内容无法解码为图片";

// Shared by the size check, the read past the cap and the fetch's own limit, so all three show the
// same text and log the same reason.
PictureRefusal too_large()
{
    return {QStringLiteral("图片文件过大"), "too-large"};
}

// Only the last path component goes into the user's text, not the directories above it.
QString unreadable_text(const QString& path)
{
    return QStringLiteral("无法读取图片文件：%1").arg(QFileInfo(path).fileName());
}

}  // namespace

bool is_web_address(const QString& address)
{
    return address.startsWith(QLatin1String("http://")) || address.startsWith(QLatin1String("https://"));
}

DecodedPicture decode_picture(const QByteArray& bytes, const QSize& fit)
{
    DecodedPicture out;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is detected from the bytes, so a misleading file suffix has no effect.
    reader.setDecideFormatFromContent(true);
    // The header only: nothing is decoded before the declared size passed.
    const QSize declared = reader.canRead() ? reader.size() : QSize();
    // A format that cannot tell its size from the header is refused here as well, since the side
    // limit could not be checked.
    if (!declared.isValid() || declared.isEmpty()) {
        out.refusal = {QString::fromUtf8(kUndecodable), "undecodable"};
        return out;
    }
    if (declared.width() > kPictureMaxSide || declared.height() > kPictureMaxSide) {
        out.refusal = {QStringLiteral("图片尺寸过大"), "too-many-pixels"};
        return out;
    }
    if (fit.isValid()) {
        // A 4000x3000 picture with a fit of 200x200 is decoded to 200x150; one smaller than the
        // fit is scaled up to it.
        QSize scaled = declared.scaled(fit, Qt::KeepAspectRatio);
        // Integer scaling can round a very flat picture to nothing: 8000x10 in 100x100 gives
        // 100x0, raised here to 100x1.
        scaled = scaled.expandedTo(QSize(1, 1));
        reader.setScaledSize(scaled);
    }
    QImage image;
    // A good header does not promise good data: a truncated body passes the size checks and fails
    // only here.
    if (!reader.read(&image) || image.isNull()) {
        out.refusal = {QString::fromUtf8(kUndecodable), "undecodable"};
        return out;
    }
    // The screen's own formats: turning the image into a pixmap on the GUI
    // thread is then no conversion.
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32;
    if (image.format() != format)
        image = std::move(image).convertToFormat(format);
    out.image = std::move(image);
    return out;
}

LocalPictureBytes read_local_picture(const QString& path)
{
    LocalPictureBytes out;
    QFile file;
    switch (sys::open_regular_file(path, &file)) {
    case sys::RegularFileOpen::Opened:
        break;
    case sys::RegularFileOpen::Missing:
        out.refusal = {unreadable_text(path), "missing"};
        return out;
    case sys::RegularFileOpen::NotRegular:
        out.refusal = {unreadable_text(path), "not-regular-file"};
        return out;
    case sys::RegularFileOpen::Unreadable:
        out.refusal = {unreadable_text(path), "unreadable"};
        return out;
    }
    // An oversized file is refused before any of it is read into memory.
    if (file.size() > kPictureMaxBytes) {
        out.refusal = too_large();
        return out;
    }
    // The size may change meanwhile: never more than the cap plus one byte.
    out.bytes = file.read(kPictureMaxBytes + 1);
    // An error part way through drops what was read, so the caller gets either the bytes or a
    // refusal, never both.
    if (file.error() != QFileDevice::NoError) {
        out.bytes.clear();
        out.refusal = {unreadable_text(path), "unreadable"};
    } else if (out.bytes.size() > kPictureMaxBytes) {
        out.bytes.clear();
        out.refusal = too_large();
    }
    return out;
}

void PictureLoad::cancel()
{
    // The flag is atomic because workers read it while the GUI thread sets it, and it is never
    // reset. Local reads and refused addresses have no request_, so for them this flag alone drops
    // the result.
    cancelled_.store(true);
    if (request_)
        request_->store(true);
}

QThreadPool* CloudPictureLoader::pool()
{
    // Two at a time: each decode may hold a large picture while it works.
    static QThreadPool* const threads = [] {
        // Created on first use and never deleted, so every loader shares the same two threads and
        // a job may outlive the loader that queued it. Idle threads end after 30 seconds.
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        created->setExpiryTimeout(30000);
        return created;
    }();
    return threads;
}

CloudPictureLoader::CloudPictureLoader(transport::RealApiClient* api, core::UserSession session, QObject* parent)
    : QObject(parent), api_(api), session_(std::move(session))
{
}

CloudPictureLoader::~CloudPictureLoader()
{
    // The list holds weak pointers, so a load that already finished and was let go by its caller
    // is simply skipped. Cancelling also lets jobs still waiting in the pool return without
    // reading or decoding.
    for (const std::weak_ptr<PictureLoad>& load : loads_) {
        if (const PictureTicket ticket = load.lock())
            ticket->cancel();
    }
}

PictureTicket CloudPictureLoader::load(const QString& address, const QSize& fit, Done done)
{
    auto ticket = std::make_shared<PictureLoad>();
    // Expired entries are dropped at each new load, which keeps the list from growing with every
    // picture ever shown.
    loads_.erase(std::remove_if(loads_.begin(), loads_.end(),
                                [](const std::weak_ptr<PictureLoad>& load) { return load.expired(); }),
                 loads_.end());
    loads_.push_back(ticket);
    if (!is_web_address(address)) {
        read_local(address, ticket, fit, std::move(done));
        return ticket;
    }
    const QUrl url(address);
    const QString host = url.host();
    // The fetch may answer after the loader is gone, so its callback goes through this guarded
    // pointer and tests it before touching any member.
    QPointer<CloudPictureLoader> self(this);
    if (!api_ || !url.isValid() || host.isEmpty()) {
        // Never before load() returns: callers register their waiters first.
        QTimer::singleShot(0, this, [self, host, ticket, done] {
            if (self)
                self->refuse(host, {QStringLiteral("图片地址无效"), "invalid-address"}, ticket, done);
        });
        return ticket;
    }
    // Keeping the returned flag in the ticket is what lets cancel() stop the transfer itself and
    // not just ignore its result.
    ticket->request_ = api_->fetch_picture(
        session_, url, kPictureMaxBytes,
        [self, host, ticket, fit, done](QByteArray body, transport::RealApiClient::PictureFailure failure,
                                        std::string error) {
            // Tested before the switch, so a cancelled load is neither decoded nor logged as a
            // refusal.
            if (!self || ticket->cancelled())
                return;
            using Failure = transport::RealApiClient::PictureFailure;
            switch (failure) {
            case Failure::None:
                self->decode(host, ticket, std::move(body), fit, done);
                return;
            case Failure::TooLarge:
                self->refuse(host, too_large(), ticket, done);
                return;
            case Failure::Timeout:
                self->refuse(host, {QStringLiteral("图片加载超时"), "timeout"}, ticket, done);
                return;
            case Failure::Network:
                self->refuse(host, {QString::fromStdString(error), "network"}, ticket, done);
                return;
            }
        });
    return ticket;
}

void CloudPictureLoader::decode(const QString& host, PictureTicket ticket, QByteArray bytes, const QSize& fit,
                                Done done)
{
    // The watcher is a child of the loader: if the loader is destroyed first, the watcher goes
    // with it and done is not called.
    auto* watcher = new QFutureWatcher<DecodedPicture>(this);
    connect(watcher, &QFutureWatcher<DecodedPicture>::finished, this, [this, watcher, host, ticket, done] {
        DecodedPicture decoded = watcher->result();
        watcher->deleteLater();
        // Asked again because the ticket may be cancelled during decoding. A worker that saw the
        // cancellation returns an empty result, which must not be taken for a refusal.
        if (ticket->cancelled())
            return;
        if (decoded.image.isNull()) {
            refuse(host, decoded.refusal, ticket, done);
            return;
        }
        done(std::move(decoded.image), QString());
    });
    // Started only after finished is connected, so that a quick job cannot end unnoticed. The job
    // owns its bytes and ticket and uses no loader member, so it can run on after the loader is
    // destroyed.
    watcher->setFuture(QtConcurrent::run(pool(), [bytes = std::move(bytes), fit, ticket]() {
        if (ticket->cancelled())
            return DecodedPicture{};
        return decode_picture(bytes, fit);
    }));
}

void CloudPictureLoader::read_local(const QString& path, PictureTicket ticket, const QSize& fit, Done done)
{
    // Follows the same pattern as decode(), but the file is also read on the worker, so slow
    // storage does not block the GUI thread.
    auto* watcher = new QFutureWatcher<DecodedPicture>(this);
    connect(watcher, &QFutureWatcher<DecodedPicture>::finished, this, [this, watcher, ticket, done] {
        DecodedPicture decoded = watcher->result();
        watcher->deleteLater();
        if (ticket->cancelled())
            return;
        if (decoded.image.isNull()) {
            // A local path has no host, so the log gets the fixed word "local" instead of the
            // path.
            refuse(QStringLiteral("local"), decoded.refusal, ticket, done);
            return;
        }
        done(std::move(decoded.image), QString());
    });
    watcher->setFuture(QtConcurrent::run(pool(), [path, fit, ticket]() {
        DecodedPicture out;
        if (ticket->cancelled())
            return out;
        LocalPictureBytes read = read_local_picture(path);
        // The text, not the reason, tells a failed read from a good one, so every refusal made by
        // read_local_picture() must carry a text.
        if (!read.refusal.text.isEmpty()) {
            out.refusal = read.refusal;
            return out;
        }
        out = decode_picture(read.bytes, fit);
        // A file that is no picture reads as unreadable, as it always did.
        if (out.image.isNull() && qstrcmp(out.refusal.reason, "undecodable") == 0)
            out.refusal.text = unreadable_text(path);
        return out;
    }));
}

void CloudPictureLoader::refuse(const QString& host, const PictureRefusal& refusal, const PictureTicket& ticket,
                                const Done& done)
{
    // Only the host is logged, not the full address.
    qWarning().noquote() << "[cloud] picture refused host=" << (host.isEmpty() ? QStringLiteral("-") : host)
                         << "reason=" << refusal.reason;
    // Matters for the deferred invalid-address refusal, whose ticket may be cancelled before the
    // timer fires; the other callers have already checked.
    if (!ticket->cancelled())
        done(QImage(), refusal.text);
}

}  // namespace orvane::ui
