#include "app/diagnostics/client_exception_reporter.h"

#include "app/platform/view_kind.h"

#include <QCoreApplication>

namespace orvane::transport {

ClientExceptionReporter::ClientExceptionReporter(Completion completion, QObject* parent)
    : QObject(parent ? parent : QCoreApplication::instance()),
      gate_(std::make_shared<Gate>()),
      completion_(std::move(completion))
{
    gate_->reporter = this;
}

ClientExceptionReporter::~ClientExceptionReporter()
{
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->reporter = nullptr;
}

ClientExceptionSink ClientExceptionReporter::sink() const
{
    std::shared_ptr<Gate> gate = gate_;
    const std::int32_t kind = platform::current_view_kind();
    return [gate, kind](core::ClientException exception) {
        platform::ViewKindScope scope(kind);
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->reporter)
            gate->reporter->write_report(exception);
    };
}

void ClientExceptionReporter::report(core::ClientException exception)
{
    sink()(std::move(exception));
}

void ClientExceptionReporter::write_report(const core::ClientException&)
{
    // The journal is not wired yet: nothing is written, so say so.
    if (completion_)
        completion_(ClientExceptionReportResult {false, 0, -1});
}

ClientExceptionSink client_exception_sink()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return {};
    for (QObject* child : app->children()) {
        if (auto* reporter = dynamic_cast<ClientExceptionReporter*>(child))
            return reporter->sink();
    }
    return {};
}

}  // namespace orvane::transport
