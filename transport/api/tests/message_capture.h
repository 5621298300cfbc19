/*
 * Collects Qt log messages in a list while one object lives, then restores the handler it
 * replaced. The static handler finds the object through a static pointer, so only one capture may
 * live at a time.
 */
#pragma once

#include <QStringList>
#include <QtGlobal>

namespace orvane::test {

// Collects the messages logged while it lives (and passes them on).
class MessageCapture {
public:
    MessageCapture()
    {
        // Set before the handler goes in, so the first message already finds its target.
        instance_ = this;
        previous_ = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(previous_);
        instance_ = nullptr;
    }
    QStringList lines;

    bool contains(const QString& text) const
    {
        for (const QString& line : lines)
            if (line.contains(text))
                return true;
        return false;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (instance_)
            instance_->lines << message;
        if (instance_ && instance_->previous_)
            instance_->previous_(type, context, message);
    }
    static inline MessageCapture* instance_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace orvane::test
