#include "tests/support/demo_session.h"

#include "app/platform/session_store.h"
#include "tests/support/seamed_client.h"

#include <QJsonObject>

namespace orvane::test {

void save_demo_session(StandIn& standin)
{
    platform::save_saved_session({"10001", "13800000000", "demo-token"});
    standin.set_data(QJsonObject{{"tokens", QJsonObject{{"demo-token", "10001"}}}});
}

QProcessEnvironment loopback_media()
{
    QProcessEnvironment extra;
    extra.insert("ORVANE_RTC_LOOPBACK", "1");
    return extra;
}

SignedInDemo::SignedInDemo(const QString& seams, const QProcessEnvironment& extra, const QStringList& arguments,
                           const QStringList& standin_arguments)
    : standin(standin_arguments)
{
    if (!standin.started())
        return;
    save_demo_session(standin);
    client = start_seamed_client(standin, seams, arguments, extra);
}

::testing::AssertionResult shell_ready(ChildProcess& client)
{
    const QStringList start = lines_until(client, "[boot] first event-loop turn");
    // Matches a whole line, and only among those up to the first event-loop turn: a shell that
    // gets ready later is a failure.
    if (start.contains("[boot] appShell ready"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << start.join('\n').toStdString();
}

}  // namespace orvane::test
