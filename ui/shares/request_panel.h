#pragma once

#include "core/device_share.h"
#include "core/user_session.h"
#include "ui/components/form_dialog.h"

#include <QPointer>

#include <functional>

class QLabel;
class QTimer;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

// The grantee's answer to an owner's request for temporary control
// ("shareRequestDialog", "机主申请临时控制"): the device, the owner, the time
// left to answer, and "拒绝控制" / "同意控制". Its own 1000 ms tick counts
// the time down and closes the answer once the request ran out; the sharing
// page also steers it from each new list (follow()). Dynamic properties:
// "requestActionable" (the request may still be answered) and "submitting"
// (an answer is on its way).
class RequestPanel : public components::FormDialog {
    Q_OBJECT
public:
    RequestPanel(QWidget* window, transport::RealApiClient* api, core::UserSession session,
                 core::DeviceShareSummary share, std::function<void()> done);

    // The page's view of the request: `listed` is the share as the current
    // list has it, null when it left the list; `error` the list's load
    // error. A listed share replaces the panel's copy.
    void follow(const core::DeviceShareSummary* listed, const QString& error);
    // Runs once a second: counts down and enables the answer while it may
    // still be given.
    void tick();
    // Sends the answer (only while it may be given).
    void answer(bool approve);

    const core::DeviceShareSummary& share() const { return share_; }

private:
    void enable_answer(bool actionable);

    QPointer<transport::RealApiClient> api_;
    core::UserSession session_;
    core::DeviceShareSummary share_;
    std::function<void()> done_;
    components::Button* approve_ = nullptr;
    components::Button* reject_ = nullptr;
    QLabel* deadline_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* timer_ = nullptr;
};

// Opens the request panel over `window` and shows it; `done` runs after an
// answer the service accepted.
RequestPanel* open_request_panel_dialog(QWidget* window, transport::RealApiClient* api,
                                        const core::UserSession& session, const core::DeviceShareSummary& share,
                                        std::function<void()> done);

}  // namespace orvane::ui
