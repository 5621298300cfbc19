/*
 * Opens a control window straight from the command line. open_test_control_window checks the
 * arguments and the account variable, then starts a TestControlOpener, whose asynchronous steps
 * lead from callback to callback: sign_in, find_device, request_plan, open. Later steps rely on
 * the session_ stored at sign-in, and a step that fails logs a warning and ends the chain. The
 * opener is a child of qApp and is not deleted when the chain ends.
 */
#include "app/application/test_control_window.h"

#include "core/account.h"
#include "media/d3d11_video_device.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "ui/clouddisk/route_labels.h"
#include "ui/control/control_window.h"
#include "ui/shell/application_window.h"
#include "ui/shell/control_window_opening.h"

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QtDebug>

namespace orvane::app {

namespace {

// The control window's "云盘": the cloud disk of the signed-in main window,
// for this device, as the main window hands it to the windows it opens.
void open_cloud_disk(const core::DeviceSummary& device)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* main = qobject_cast<ui::ApplicationWindow*>(w);
        // A hidden main window is passed over, so the warning below can appear even though one
        // exists.
        if (main && main->isVisible()) {
            main->open_cloud_disk_for_device(device);
            return;
        }
    }
    qWarning().noquote() << "[test-control] no main window to open the cloud disk from";
}

// Signs in, finds the device, asks its control plan and opens the window;
// lives as long as the application object.
class TestControlOpener : public QObject {
public:
    TestControlOpener(std::shared_ptr<media::D3d11VideoDevice> probe, std::string rent_id, core::LoginRequest login)
        : QObject(qApp), probe_(std::move(probe)), rent_id_(std::move(rent_id)),
          login_(std::move(login)), client_(new transport::RealApiClient(this))
    {
        transport::ApiWarmPool::install();
        client_->enable_warm_pool();
    }

    void sign_in()
    {
        // The reply arrives later; the guarded pointer turns it into a no-op if the opener has
        // gone by then.
        QPointer<TestControlOpener> self(this);
        client_->login(login_, [self](core::LoginResult result) {
            if (!self)
                return;
            // The id stored for the retry also marks that a retry was made. If the first refusal
            // lists sessions A and B, the second attempt replaces A, and a second refusal falls
            // through to the warning.
            if (!result.ok && !result.sessions.empty() && self->login_.replace_session_id.empty()) {
                // At the device limit: take the place of the oldest session.
                self->login_.replace_session_id = result.sessions.front().id;
                self->sign_in();
                return;
            }
            if (!result.ok) {
                qWarning().noquote() << "[test-control] sign-in failed error=" << QString::fromStdString(result.error);
                return;
            }
            self->session_ = {result.user_id, result.display_name, result.token};
            self->find_device();
        });
    }

private:
    void find_device()
    {
        QPointer<TestControlOpener> self(this);
        client_->fetch_devices(session_, [self](std::vector<core::DeviceSummary> devices, std::string error) {
            if (!self)
                return;
            for (core::DeviceSummary& device : devices) {
                if (device.rent_id == self->rent_id_) {
                    // The element may be moved out of the list because the search ends here.
                    self->request_plan(std::move(device));
                    return;
                }
            }
            // A failed fetch has no branch of its own: with an empty list it ends here as well,
            // and the error text tells it from a device that is really absent.
            qWarning().noquote() << "[test-control] device not listed rent=" << QString::fromStdString(self->rent_id_)
                                 << "error=" << QString::fromStdString(error);
        });
    }

    void request_plan(core::DeviceSummary device)
    {
        // Chosen once and captured, so the plan request and the opened window use the same route.
        const ui::GlobalRouteSelection route = ui::automatic_route_label(device);
        QPointer<TestControlOpener> self(this);
        client_->request_stream_plan(
            session_, device, 1, route.address,
            [self, device, route](std::optional<core::RealtimePlan> plan, std::string error) {
                if (!self)
                    return;
                if (!plan) {
                    qWarning().noquote() << "[test-control] no control plan error=" << QString::fromStdString(error);
                    return;
                }
                self->open(device, *plan, route);
            });
    }

    void open(const core::DeviceSummary& device, const core::RealtimePlan& plan, const ui::GlobalRouteSelection& route)
    {
        std::shared_ptr<media::D3d11VideoDevice> gpu;
        if (probe_)
            gpu = media::acquire_session_device(*probe_).device;
        ui::ControlWindowOpening opening;
        opening.device = device;
        opening.plan = plan;
        opening.route = route;
        // The window is given the opener's own client, a child of the opener, so deleting the
        // opener while the window is open would take the client away.
        opening.client = client_;
        opening.session = session_;
        opening.gpu_device = std::move(gpu);
        opening.on_closed = [] { qInfo().noquote() << "[test-control] control window closed"; };
        // The device is captured by value, because this callback can run long after the reference
        // passed to open has gone.
        opening.open_cloud_disk = [device] { open_cloud_disk(device); };
        ui::ControlWindow* window = ui::build_control_window(std::move(opening));
        if (!window) {
            qWarning().noquote() << "[test-control] GPU user-interface device not ready";
            return;
        }
        window->show();
        window->raise();
        window->activateWindow();
        qInfo().noquote() << "[test-control] control window opened rent=" << QString::fromStdString(device.rent_id);
    }

    std::shared_ptr<media::D3d11VideoDevice> probe_;
    std::string rent_id_;
    core::LoginRequest login_;
    transport::RealApiClient* client_;
    core::UserSession session_;
};

}  // namespace

void open_test_control_window(std::shared_ptr<media::D3d11VideoDevice> probe)
{
    const QStringList args = QCoreApplication::arguments();
    const int at = args.indexOf(QStringLiteral("--open-device"));
    if (at < 0)
        return;
    // With the switch as the last of five arguments, at is 4 and at + 1 equals the size, so there
    // is no id to read.
    if (at + 1 >= args.size()) {
        qWarning().noquote() << "[test-control] --open-device needs a rent id";
        return;
    }
    const QString account = qEnvironmentVariable("ORVANE_TEST_ACCOUNT");
    // Only the first colon separates, so a password may hold more of them: "100:a:b" gives phone
    // "100" and credential "a:b". The test below rejects a missing colon (-1) and an empty phone
    // (0), while an empty password is passed on.
    const int colon = account.indexOf(QLatin1Char(':'));
    if (colon <= 0) {
        qWarning().noquote() << "[test-control] ORVANE_TEST_ACCOUNT must be phone:password";
        return;
    }
    core::LoginRequest login;
    login.phone = account.left(colon).toStdString();
    login.credential = account.mid(colon + 1).toStdString();
    login.agreement_accepted = true;
    auto* opener = new TestControlOpener(std::move(probe), args.at(at + 1).toStdString(), std::move(login));
    opener->sign_in();
}

}  // namespace orvane::app
