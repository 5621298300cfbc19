#include "ui/shares/tests/share_forms_fixture.h"

#include "tests/support/wait.h"
#include "transport/api/tests/api_test_env.h"
#include "ui/shares/share_clock.h"
#include "ui/shares/share_overlay.h"

#include <QJsonDocument>

namespace orvane::test {

void ShareFormsTest::SetUp()
{
    standin().reset();
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}});
    now_ = std::make_shared<QDateTime>(QDateTime(QDate(2026, 3, 1), QTime(12, 0)));
    // The lambda holds its own share of the pointer, so a test that writes through now_ moves the
    // clock for later readings, and the time lives as long as the clock is installed.
    ui::set_share_clock([now = now_] { return *now; });
    api_ = std::make_unique<transport::RealApiClient>();
    window_ = std::make_unique<QWidget>();
    window_->setObjectName(QStringLiteral("shareTestWindow"));
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    window_->resize(1600, 1000);
    page_ = new QWidget(window_.get());
    page_->setGeometry(window_->rect());
    window_->show();
}

void ShareFormsTest::TearDown()
{
    ui::set_share_clock({});
    // The window goes before the client because forms under it were given a raw client pointer.
    // Leftover top-level windows are closed afterwards so the next test's search through them does
    // not find one still visible.
    window_.reset();
    api_.reset();
    QApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            top->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

ui::SharePageLink ShareFormsTest::link()
{
    ui::SharePageLink link;
    link.page = page_;
    link.api = api_.get();
    link.session = session_;
    // kept_ turns null when its overlay dies by other means, and deleting null does nothing, so
    // this also works with no form open.
    link.close_forms = [this] { delete kept_.data(); };
    link.keep_overlay = [this](ui::ShareOverlay* overlay) { kept_ = overlay; };
    link.toast = [this](const QString& text) { toasts_ << text; };
    link.changed = [this] { ++changed_; };
    link.unpick = [this](const std::vector<std::string>& ids) { unpicked_.insert(unpicked_.end(), ids.begin(), ids.end()); };
    return link;
}

ui::components::FormDialog* ShareFormsTest::identity(int wait_ms) const
{
    ui::components::FormDialog* found = nullptr;
    wait_until(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == QLatin1String("shareGrantIdentityDialog") && top->isVisible())
                    found = qobject_cast<ui::components::FormDialog*>(top);
            return found != nullptr;
        },
        wait_ms);
    return found;
}

QString ShareFormsTest::window_toast() const
{
    auto* toast = window_->findChild<QLabel*>(QStringLiteral("shareStandaloneToast"), Qt::FindDirectChildrenOnly);
    return toast && toast->isVisible() ? toast->text() : QString();
}

QJsonObject ShareFormsTest::body(const QString& path, int n)
{
    const QJsonArray requests = standin().requests(path, "POST");
    // An index past the end gives an empty object, so a request that was never sent shows up as a
    // failed comparison.
    if (n >= requests.size())
        return {};
    return QJsonDocument::fromJson(StandIn::body(requests[n].toObject())).object();
}

core::DeviceSummary ShareFormsTest::device(const std::string& id, const std::string& name, qint64 seconds_left,
                                           const QDateTime& now)
{
    core::DeviceSummary d;
    d.rent_id = id;
    d.nick_name = name;
    d.device_designation = "AX1-" + id;
    d.plan_name = "V2";
    d.android_version = "12";
    d.hardware_text = "8+128G";
    d.expiry = now.addSecs(seconds_left).toString(Qt::ISODate).toStdString();
    return d;
}

core::DeviceShareSummary ShareFormsTest::share(const std::string& id, const std::string& rent_id,
                                               const std::string& name, const std::string& phone, const QDateTime& now,
                                               qint64 started_ago)
{
    core::DeviceShareSummary s;
    s.id = id;
    s.rent_id = rent_id;
    s.device_name = name;
    s.device_designation = "AX1-" + rent_id;
    s.counterparty_phone = phone;
    s.start_at = now.addSecs(-started_ago).toString(Qt::ISODate).toStdString();
    s.end_at = now.addDays(2).toString(Qt::ISODate).toStdString();
    // The share ends in 2 days and the device in 40, which leaves 38 days of room to extend unless
    // a test changes it.
    s.rent_over_time = now.addDays(40).toString(Qt::ISODate).toStdString();
    s.status = 1;
    s.active = true;
    return s;
}

QJsonObject ShareFormsTest::reply(bool ok, const QString& msg, const QString& gate)
{
    QJsonObject envelope{{"code", ok ? 200 : 400}};
    if (!msg.isEmpty())
        envelope.insert("msg", msg);
    QJsonObject out{{"json", envelope}};
    if (!gate.isEmpty())
        out.insert("hold", gate);
    return out;
}

}  // namespace orvane::test
