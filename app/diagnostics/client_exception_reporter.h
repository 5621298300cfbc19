#pragma once

#include "core/client_exception.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace orvane::transport {

struct ClientExceptionReportResult {
    bool flag = false;
    std::int32_t value = 0;
    // 0 when the report was written into the journal, -1 otherwise.
    std::int32_t outcome = -1;
};

using ClientExceptionSink = std::function<void(core::ClientException)>;

// Writes client exceptions into the diagnostic journal. Producers hold a
// sink, never the reporter: a sink may be called from any thread and does
// nothing once its reporter is gone.
class ClientExceptionReporter : public QObject {
public:
    using Completion = std::function<void(ClientExceptionReportResult)>;

    struct Gate {
        std::mutex mutex;
        ClientExceptionReporter* reporter = nullptr;
    };

    explicit ClientExceptionReporter(Completion completion = {}, QObject* parent = nullptr);
    ~ClientExceptionReporter() override;

    ClientExceptionSink sink() const;
    void report(core::ClientException exception);

private:
    void write_report(const core::ClientException& exception);

    std::shared_ptr<Gate> gate_;
    Completion completion_;
};

// The sink of the process-wide reporter (the first reporter among the
// application object's children), or an empty function.
ClientExceptionSink client_exception_sink();

}  // namespace orvane::transport
