#pragma once

#include "core/device_resolution.h"
#include "core/realtime_plan.h"
#include "transport/realtime/realtime_socket.h"

#include <QString>

#include <functional>
#include <string>

namespace orvane::application {

// What one follower connection tells group control.
struct GroupControlSocketCallbacks {
    std::function<void()> ready;
    std::function<void()> failed;  // session failure or an unusable resolution report
    std::function<void(core::DeviceResolution)> resolution_changed;
};

// One follower connection of group control.
class GroupControlSocket {
public:
    virtual ~GroupControlSocket() = default;
    // True when the text was handed to the device's control channel.
    virtual bool send(const std::string& message) = 0;
    virtual void close() = 0;
};

// The follower connection over a realtime session opened with the follower's
// sync-channel plan; control messages only, no media.
class RealtimeGroupControlSocket : public GroupControlSocket {
public:
    RealtimeGroupControlSocket(const core::RealtimePlan& plan, GroupControlSocketCallbacks callbacks);

    bool send(const std::string& message) override;
    void close() override;

    // The device's resolution report ("msg_type" 999); other texts are ignored.
    void handle_control_text(const QString& text);

private:
    GroupControlSocketCallbacks callbacks_;
    transport::RealtimeSocket session_;  // last: destroyed first
};

}  // namespace orvane::application
