#include "tests/support/demo_standin.h"

#include <QJsonDocument>

namespace orvane::test {

namespace {
StandIn* running = nullptr;
}

void DemoStandIn::SetUp()
{
    isolated_ = std::make_unique<IsolatedEnvironment>();
    standin_ = std::make_unique<StandIn>(QStringList{"--demo"});
    ASSERT_TRUE(standin_->started());
    const QJsonObject environment = standin_->ready_line().value("environment").toObject();
    for (const char* name : {"ORVANE_API_ORIGIN", "ORVANE_REALTIME_ORIGIN", "ORVANE_FILE_ORIGIN", "ORVANE_EXTRA_CA_FILE"})
        ASSERT_FALSE(environment.value(QLatin1String(name)).toString().isEmpty()) << name;
    for (auto it = environment.begin(); it != environment.end(); ++it)
        qputenv(it.key().toUtf8().constData(), it.value().toString().toUtf8());
    qputenv("ORVANE_RTC_LOOPBACK", "1");
    running = standin_.get();
}

void DemoStandIn::TearDown()
{
    // Cleared first so that standin() does not give out a pointer to a destroyed object.
    running = nullptr;
    standin_.reset();
    isolated_.reset();
}

StandIn* DemoStandIn::standin()
{
    return running;
}

void DemoStandIn::set_media_knobs(const QString& device, const QJsonObject& knobs, int port)
{
    // Port 5004 of "cam1" gives the key "cam1@5004"; a port of 0 gives "cam1".
    const QString key = port > 0 ? QStringLiteral("%1@%2").arg(device).arg(port) : device;
    running->control("POST", "/__control/media/knobs/" + key.toUtf8(),
                     QJsonDocument(knobs).toJson(QJsonDocument::Compact));
}

}  // namespace orvane::test
