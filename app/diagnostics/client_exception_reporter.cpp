/*
 * Turns client exceptions into flat JSON events for the diagnostic journal. A reporter hands out
 * sinks that share a small gate with it, and the gate's mutex guards the pointer back to the
 * reporter. A sink locks the gate, checks that pointer and writes the report on the calling
 * thread, so destruction and reporting cannot overlap. The completion also runs under that lock:
 * it must not report again or destroy the reporter, as the mutex is not recursive.
 */
#include "app/diagnostics/client_exception_reporter.h"

#include "app/platform/diagnostic_journal.h"
#include "app/platform/os_build.h"
#include "app/platform/view_kind.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtDebug>

#include <unistd.h>

namespace orvane::transport {

// Without a parent the reporter becomes a child of the application object, which is where
// client_exception_sink() looks for it.
ClientExceptionReporter::ClientExceptionReporter(Completion completion, QObject* parent)
    : QObject(parent ? parent : QCoreApplication::instance()),
      gate_(std::make_shared<Gate>()),
      completion_(std::move(completion))
{
    gate_->reporter = this;
}

ClientExceptionReporter::~ClientExceptionReporter()
{
    // Waits for a report in progress, then clears the pointer; sinks still held keep the gate
    // alive and find null.
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->reporter = nullptr;
}

ClientExceptionSink ClientExceptionReporter::sink() const
{
    std::shared_ptr<Gate> gate = gate_;
    // Taken when the sink is made, not when it is called, so a report from another thread still
    // carries the view kind of the sink's creator.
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

namespace {

bool valid_version(const QString& text)
{
    // Two to four dotted numbers: "6.1" and "6.1.0" pass, "6" and "6.1.0.2.3" do not.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(?:\\.[0-9]+){1,3}$"));
    return pattern.match(text).hasMatch();
}

// An empty optional leaves its key out, so a reader can tell "not measured" from a measured 0.
template <typename T>
void put(QJsonObject& o, const char* key, const std::optional<T>& value)
{
    if (value)
        o.insert(QLatin1String(key), static_cast<qint64>(*value));
}

}  // namespace

void ClientExceptionReporter::write_report(const core::ClientException& e)
{
    const QString app_version = platform::diagnostic_app_version();
    // The kernel's dotted-number prefix: the raw release ("6.1.0-18-amd64")
    // would never pass the check below.
    const QString os_build = platform::os_build();
    const char* category = core::client_exception_category_name(e.category);
    const char* stage = core::client_exception_stage_name(e.stage);
    // A category or stage without a name, or a malformed version, drops the whole report; the
    // completion still hears of it, with outcome -1.
    if (!category || !stage || !valid_version(app_version) || !valid_version(os_build)) {
        qWarning().noquote() << "[client-exception] invalid report metadata";
        if (completion_)
            completion_(ClientExceptionReportResult {false, 0, -1});
        return;
    }

    QJsonObject o;
    o.insert(QStringLiteral("app_version"), app_version);
    o.insert(QStringLiteral("os_build"), os_build);
    o.insert(QStringLiteral("category"), QLatin1String(category));
    o.insert(QStringLiteral("stage"), QLatin1String(stage));
    o.insert(QStringLiteral("run_id"), platform::diagnostic_run_id());
    o.insert(QStringLiteral("event_time"), QDateTime::currentMSecsSinceEpoch());
    put(o, "error_code", e.error_code);
    put(o, "qt_state", e.qt_state);
    put(o, "qt_error", e.qt_error);
    put(o, "device_present", e.device_present);
    put(o, "format_supported", e.format_supported);
    put(o, "audio_failure", e.audio_failure);
    put(o, "sample_rate", e.sample_rate);
    put(o, "channels", e.channels);
    put(o, "sample_bits", e.sample_bits);
    put(o, "pending_bytes", e.pending_bytes);
    put(o, "frame_width", e.frame_width);
    put(o, "frame_height", e.frame_height);
    put(o, "packet_bytes", e.packet_bytes);
    put(o, "adapter_vendor_id", e.adapter_vendor_id);
    put(o, "adapter_device_id", e.adapter_device_id);
    put(o, "feature_level", e.feature_level);
    if (e.adapter_driver_version) {
        const auto& v = *e.adapter_driver_version;
        o.insert(QStringLiteral("adapter_driver_version"),
                 QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]));
    }
    put(o, "send_result", e.send_result);
    put(o, "receive_result", e.receive_result);
    put(o, "nal_type", e.nal_type);
    put(o, "frame_flags", e.frame_flags);
    put(o, "decode_error_flags", e.decode_error_flags);
    put(o, "pixel_format", e.pixel_format);
    put(o, "nv12_wrong_pixels", e.nv12_wrong_pixels);
    put(o, "nv12_max_error", e.nv12_max_error);
    put(o, "nv12_b", e.nv12_b);
    put(o, "nv12_g", e.nv12_g);
    put(o, "nv12_r", e.nv12_r);
    put(o, "nv12_a", e.nv12_a);
    put(o, "control_reply_type", e.control_reply_type);
    put(o, "probe_step", e.probe_step);
    put(o, "decode_step", e.decode_step);
    // The id of the thread that called the sink, since the report is written there without a
    // queue.
    if (e.category == core::ClientException::audio_output)
        o.insert(QStringLiteral("instance_id"), static_cast<qint64>(::gettid()));

    const bool written = platform::submit_diagnostic_event(o);
    if (completion_)
        completion_(ClientExceptionReportResult {false, 0, written ? 0 : -1});
}

ClientExceptionSink client_exception_sink()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return {};
    for (QObject* child : app->children()) {
        // The class has no Q_OBJECT macro, so qobject_cast cannot be used here. Only direct
        // children are searched.
        if (auto* reporter = dynamic_cast<ClientExceptionReporter*>(child))
            return reporter->sink();
    }
    return {};
}

}  // namespace orvane::transport
