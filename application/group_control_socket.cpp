/*
 * Connects one follower of group control to a realtime session. The constructor opens the session
 * at once and wires its control-text, ready and failure events to the caller's callbacks, while
 * sending and closing pass straight through. Incoming control text is searched for a resolution
 * report, which ends in either resolution_changed or failed.
 */
#include "application/group_control_socket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace orvane::application {

RealtimeGroupControlSocket::RealtimeGroupControlSocket(const core::RealtimePlan& plan,
                                                       GroupControlSocketCallbacks callbacks)
    : callbacks_(std::move(callbacks))
{
    // These handlers capture this and can run before open returns, so callbacks_ has to be filled
    // first; its place before session_ in the class ensures that.
    session_.open(
        plan, {}, [this](const QString& text) { handle_control_text(text); },
        [this] {
            if (callbacks_.ready)
                callbacks_.ready();
        },
        [this](const QString&) {
            if (callbacks_.failed)
                callbacks_.failed();
        },
        {}, {}, {});
}

bool RealtimeGroupControlSocket::send(const std::string& message)
{
    return session_.send_control(message);
}

void RealtimeGroupControlSocket::close()
{
    session_.close(true);
}

void RealtimeGroupControlSocket::handle_control_text(const QString& text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.value(QLatin1String("msg_type")).toInt(0) != 999)
        return;
    const QJsonArray resolution = message.value(QLatin1String("resolution")).toArray();
    int width = 0;
    int height = 0;
    bool whole = false;
    if (resolution.size() == 2) {
        const double w = resolution.at(0).toDouble(0);
        const double h = resolution.at(1).toDouble(0);
        width = resolution.at(0).toInt(0);
        height = resolution.at(1).toInt(0);
        // toInt gives 0 for 1080.5, so comparing it with the double rejects fractions while 1080.0
        // passes.
        whole = resolution.at(0).isDouble() && resolution.at(1).isDouble() && w == width && h == height;
    }
    const bool usable = whole && width >= 1 && width <= 16384 && height >= 1 && height <= 16384;
    if (usable) {
        if (callbacks_.resolution_changed)
            callbacks_.resolution_changed(core::DeviceResolution{width, height});
    } else if (callbacks_.failed) {
        callbacks_.failed();
    }
}

}  // namespace orvane::application
