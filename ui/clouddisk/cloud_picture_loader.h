#pragma once

#include "core/user_session.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

// What the cloud disk takes as one picture: at most this many bytes, and at
// most this many pixels on either side as its header declares.
inline constexpr qint64 kPictureMaxBytes = 16LL * 1024 * 1024;
inline constexpr int kPictureMaxSide = 8192;

// Why a picture was not shown: the user's text and a short word for the log.
struct PictureRefusal {
    QString text;
    const char* reason = "";
};

struct DecodedPicture {
    QImage image;  // null when refused
    PictureRefusal refusal;
};

// Decodes a picture on the calling thread (a worker): the header is read
// first, and a picture declaring more than kPictureMaxSide on a side is
// refused without decoding. With a valid `fit` the image is decoded straight
// to the size that fits inside it (aspect kept), so a thumbnail never holds
// the full picture where the format can scale while decoding. The result is
// in a format the screen takes without conversion.
DecodedPicture decode_picture(const QByteArray& bytes, const QSize& fit);

struct LocalPictureBytes {
    QByteArray bytes;
    PictureRefusal refusal;  // text empty when read
};
// A picture file named by the service: read only when it is a regular file
// of at most kPictureMaxBytes (blocking call, for a worker).
LocalPictureBytes read_local_picture(const QString& path);

// One picture on its way; cancel() drops its result and aborts its request.
class PictureLoad {
public:
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

private:
    friend class CloudPictureLoader;
    std::atomic<bool> cancelled_{false};
    std::shared_ptr<std::atomic<bool>> request_;
};
using PictureTicket = std::shared_ptr<PictureLoad>;

// Loads the cloud disk's pictures (thumbnails, app icons, the preview): an
// http(s) address through the service client's bounded fetch, any other
// text as a local path read on a worker; decoding runs on the loader's own
// two worker threads. Every refusal is logged once with the address's host.
class CloudPictureLoader : public QObject {
public:
    // On the GUI thread: the image, or a null image and the refusal text.
    using Done = std::function<void(QImage image, QString error)>;

    CloudPictureLoader(transport::RealApiClient* api, core::UserSession session, QObject* parent);
    // Pictures still on their way are cancelled: their requests end.
    ~CloudPictureLoader() override;

    // `fit` invalid: the picture at its own size. `done` runs once, unless
    // the ticket is cancelled or the loader is destroyed first.
    PictureTicket load(const QString& address, const QSize& fit, Done done);

    // The threads that read and decode pictures.
    static QThreadPool* pool();

private:
    void decode(const QString& host, PictureTicket ticket, QByteArray bytes, const QSize& fit, Done done);
    void read_local(const QString& path, PictureTicket ticket, const QSize& fit, Done done);
    void refuse(const QString& host, const PictureRefusal& refusal, const PictureTicket& ticket, const Done& done);

    transport::RealApiClient* api_;
    core::UserSession session_;
    std::vector<std::weak_ptr<PictureLoad>> loads_;
};

// "http://" or "https://" at the start, letter case as written.
bool is_web_address(const QString& address);

}  // namespace orvane::ui
