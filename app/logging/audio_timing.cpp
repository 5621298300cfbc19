/*
 * Gathers the "[audio-timing] " messages of one thread into a trace and sends it as a single
 * diagnostic event. digest_audio_timing() is a small state machine over the thread-local trace: a
 * begin line resets and arms it, sample lines are parsed into JSON objects, and the end line
 * disarms it and submits what was gathered. Sample and end lines count only after a begin on the
 * same thread. Each thread has a trace of its own, so no lock guards it.
 */
#include "app/logging/audio_timing.h"

#include "app/logging/log_line.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/os_build.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QRegularExpression>

namespace orvane::platform {
namespace {

const QRegularExpression& failure_pattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(failure-us=\s*(\d+))"));
    return pattern;
}

const QRegularExpression& sample_pattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"((event|at-us|queued-ms|frame-bytes|free-bytes|written-bytes|pending-before|pending-after|payload-received-us|decode-queue-us|decode-us)=\s*(-?\d+))"));
    return pattern;
}

bool submit_trace(AudioTimingTrace& trace)
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = diagnostic_app_version();
    QJsonObject event;
    event.insert(QStringLiteral("app_version"), version);
    event.insert(QStringLiteral("os_build"), os_build());
    event.insert(QStringLiteral("category"), QStringLiteral("audio_trace"));
    event.insert(QStringLiteral("stage"), QStringLiteral("runtime"));
    event.insert(QStringLiteral("event_code"), 14);
    event.insert(QStringLiteral("view_kind"), 2);
    event.insert(QStringLiteral("source_file"), QStringLiteral("audio_output"));
    // The trace is thread-local and submitted by the thread that logged the end line, so this id
    // names the thread whose samples the event carries.
    event.insert(QStringLiteral("instance_id"), double(current_thread_os_id()));
    // Integer division drops the rest: 1234567 us becomes 1234 ms.
    event.insert(QStringLiteral("elapsed_ms"), double(trace.failure_us / 1000));
    event.insert(QStringLiteral("context"), trace.samples);
    trace.samples = QJsonArray();
    return submit_diagnostic_event(event);
}

}  // namespace

AudioTimingTrace& audio_timing_trace()
{
    static thread_local AudioTimingTrace trace;
    return trace;
}

bool digest_audio_timing(const QString& message)
{
    static const QString begin = QStringLiteral("[audio-timing] begin ");
    static const QString sample = QStringLiteral("[audio-timing] sample ");
    static const QString end = QStringLiteral("[audio-timing] end");

    if (!message.startsWith(QLatin1String("[audio-timing] ")))
        return false;  // the common case costs one comparison
    AudioTimingTrace& trace = audio_timing_trace();

    if (message.startsWith(begin)) {
        const QRegularExpressionMatch match = failure_pattern().match(message);
        if (!match.hasMatch())
            return false;
        trace.active = true;
        trace.failure_us = match.capturedRef(1).toLongLong();
        trace.samples = QJsonArray();
        return true;
    }
    if (trace.active && message.startsWith(sample)) {
        QJsonObject values;
        auto it = sample_pattern().globalMatch(message);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            QString key = match.captured(1);
            key.replace(QLatin1Char('-'), QLatin1Char('_'));
            bool ok = false;
            const qint64 value = match.capturedRef(2).toLongLong(&ok);
            if (ok)
                values.insert(key, double(value));
        }
        // Counts distinct keys, since a repeated one overwrites its value: the pattern's first
        // eight names make 8, and the three payload and decode names bring it to 11. A line with
        // another count, or one past the limit, is left to the caller as an ordinary message.
        if ((values.size() == 8 || values.size() == 11) && trace.samples.size() < kAudioTraceMaxSamples) {
            trace.samples.append(values);
            return true;
        }
        return false;
    }
    if (trace.active && message == end) {
        trace.active = false;
        if (trace.samples.isEmpty())
            return true;
        // When submission reports false, the end line counts as not consumed.
        return submit_trace(trace);
    }
    return false;
}

}  // namespace orvane::platform
