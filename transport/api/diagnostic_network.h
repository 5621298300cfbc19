#pragma once

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace orvane::transport {

// The client's network access manager: stamps every reply with the view
// kind of the window that asked ("diagnosticViewKind"), for failure reports,
// and guards every reply against a hostile service: a transfer that stays
// silent for kReplySilenceMs ends with a timeout (unless the request set its
// own), and a reply read whole that declares or brings more than
// kReplyLimitBytes is cut off with kReplyTooLargeText (the reply's
// "orvaneRefusal" property). Requests that stream their body elsewhere set
// kUnboundedReply; a request may set a smaller limit of its own in
// kReplyLimit (bytes, a qint64).
class DiagnosticNetwork : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

    static constexpr int kReplySilenceMs = 30000;
    static constexpr qint64 kReplyLimitBytes = 64LL * 1024 * 1024;
    static constexpr QNetworkRequest::Attribute kUnboundedReply = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
    static constexpr QNetworkRequest::Attribute kReplyLimit = QNetworkRequest::Attribute(QNetworkRequest::User + 2);
    static const char* const kReplyTooLargeText;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoing_data) override;
};

}  // namespace orvane::transport
