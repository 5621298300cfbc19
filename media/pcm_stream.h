#pragma once

#include "media/decoded_audio_frame.h"

#include <QIODevice>
#include <QString>

namespace orvane::media {

// The queue between the decoder and the device: at most 240 ms of PCM, one
// format for its whole life. A block that does not fit is refused whole;
// nothing already queued is ever dropped.
class PcmStream : public QIODevice {
    Q_OBJECT
public:
    explicit PcmStream(QObject* parent = nullptr);

    // Takes the block, or refuses it leaving the queue untouched and setting
    // error() and error_code() (5 invalid block, 6 format change, 7 over 240 ms).
    bool push_frame(const DecodedAudioFrame& frame);

    const QByteArray& pending() const { return pending_; }
    void remove_front(qint64 bytes) { pending_.remove(0, static_cast<int>(bytes)); }
    qint64 pending_bytes() const { return QIODevice::bytesAvailable() + pending_.size(); }

    QString error() const { return error_; }
    int error_code() const { return error_code_; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending_bytes(); }

protected:
    qint64 readData(char* data, qint64 max_size) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool refuse(const QString& text, int code);

    QByteArray pending_;
    int sample_rate_ = 0;
    int channels_ = 0;
    QString error_;
    int error_code_ = 0;
};

}  // namespace orvane::media
