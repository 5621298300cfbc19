#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <mutex>

namespace orvane::test {

// A message handler installed before logging, so that logging forwards to it.
struct ForwardedMessage {
    int type = 0;
    bool has_category = false;
    QByteArray category;
    QString message;
    std::int64_t thread = 0;
};

void install_recording_handler();
QList<ForwardedMessage> forwarded_messages();
void clear_forwarded_messages();

// The lines of a file, split at LF (each keeps its CR).
QList<QByteArray> file_lines(const QString& path);

// An 11-key or n-key "[audio-timing] sample" line.
QString audio_sample_line(int keys, int seed);

}  // namespace orvane::test
