#pragma once

#include <QNetworkAccessManager>

namespace orvane::transport {

// The client's network access manager: stamps every reply with the view
// kind of the window that asked ("diagnosticViewKind"), for failure reports.
class DiagnosticNetwork : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoing_data) override;
};

}  // namespace orvane::transport
