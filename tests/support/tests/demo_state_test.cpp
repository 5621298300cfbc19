// The stand-in's demo keeping its state in a folder (--state-dir), as
// scripts/run starts it: what a user did on one run (a sign-in, a redeemed
// code) is there on the next, on that run's own ports, with the secrets kept
// only as hashes; --fresh-demo starts from the seeded demo; a stand-in
// without the option (every test's) writes nothing anywhere. The account the
// ready line names signs in as it says.
#include "tests/support/qstring_print.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::StandIn;

// One HTTP call to the stand-in's API port with the token, if any; the reply's JSON.
QJsonObject call(const StandIn& standin, const QByteArray& method, const QString& path, const QJsonObject& body = {},
                 const QString& token = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(standin.http_origin() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = network.sendCustomRequest(request, method,
                                                     body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return out;
}

QString sign_in(const StandIn& standin)
{
    const QJsonObject reply = call(standin, "POST", "/api/clientUser/register",
                                   {{"type", "Login"}, {"phone", "13800000000"}, {"password", "demo1234"}});
    return reply["data"].toObject()["tokne"].toString();
}

QStringList rent_ids(const QJsonObject& all_phone)
{
    QStringList ids;
    for (const QJsonValue device : all_phone["data"].toObject()["wallData"].toArray())
        ids << QString::number(device["rent_id"].toInt());
    return ids;
}

class DemoStateTest : public ::testing::Test {
protected:
    std::unique_ptr<StandIn> start(const QStringList& more = {})
    {
        auto standin = std::make_unique<StandIn>(QStringList{"--demo", "--state-dir", state_.path()} + more);
        EXPECT_TRUE(standin->started());
        return standin;
    }

    orvane::test::IsolatedEnvironment env_;
    QTemporaryDir state_;
};

TEST_F(DemoStateTest, ARestartedDemoKnowsTheSessionAndWhatWasDone)
{
    QString token;
    QList<int> first_ports;
    {
        auto standin = start();
        ASSERT_TRUE(standin->started());
        token = sign_in(*standin);
        ASSERT_FALSE(token.isEmpty());
        const QJsonObject redeemed = call(*standin, "POST", "/api/app/activateCode/activate",
                                          {{"activate_code", "DEMO-NEW-0001"}}, token);
        ASSERT_EQ(redeemed["code"].toInt(), 200) << QJsonDocument(redeemed).toJson().toStdString();
        for (const QJsonValue port : standin->ready_line()["media_ports"].toArray())
            first_ports << port.toInt();
    }

    // What the folder holds: neither the token nor the password in the clear.
    QFile saved(QDir(state_.path()).filePath("demo-state.json"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("DEMO-NEW-0001"));
    EXPECT_FALSE(text.contains(token.toUtf8()));
    EXPECT_FALSE(text.contains("demo1234"));
    EXPECT_EQ(saved.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    auto standin = start();
    ASSERT_TRUE(standin->started());
    // The saved session is still signed in, and sees the device it added.
    const QJsonObject info = call(*standin, "GET", "/api/app/clientUser/userInfo", {}, token);
    EXPECT_EQ(info["code"].toInt(), 200);
    const QJsonObject devices = call(*standin, "GET", "/api/app/rent/allPhone", {}, token);
    ASSERT_EQ(devices["code"].toInt(), 200);
    EXPECT_EQ(rent_ids(devices), QStringList({"101", "102", "103", "104", "105", "201"}));
    // Its routes are this run's media ports, not the last run's.
    QStringList routes;
    for (const QJsonValue port : standin->ready_line()["media_ports"].toArray())
        routes << QStringLiteral("127.0.0.1:%1").arg(port.toInt());
    for (const QJsonValue device : devices["data"].toObject()["wallData"].toArray()) {
        EXPECT_EQ(device["consul_id"].toString(), routes.value(0)) << device["rent_id"].toInt();
        QStringList addresses;
        for (const QJsonValue node : device["nodes"].toArray())
            addresses << node.toObject().begin().value().toString();
        EXPECT_EQ(addresses, routes) << device["rent_id"].toInt();
    }
    // The code stays used; the password still signs in.
    const QJsonObject again = call(*standin, "POST", "/api/app/activateCode/activate",
                                   {{"activate_code", "DEMO-NEW-0001"}}, token);
    EXPECT_EQ(again["msg"].toString(), "Code is used");
    EXPECT_FALSE(sign_in(*standin).isEmpty());
    standin.reset();

    // A fresh demo: the seeded devices, and the token is unknown.
    standin = start({"--fresh-demo"});
    ASSERT_TRUE(standin->started());
    EXPECT_EQ(call(*standin, "GET", "/api/app/rent/allPhone", {}, token)["code"].toInt(), 309);
    EXPECT_EQ(rent_ids(call(*standin, "GET", "/api/app/rent/allPhone", {}, sign_in(*standin))),
              QStringList({"101", "102", "103", "104", "105"}));
}

// The release follows each run's --demo-update, not what an earlier run
// stored: a plain run (the running 2.0.4), a run with the flag (2.0.5), and a
// plain run again, all on one state folder. The update route and the desktop
// configuration the version dialog reads publish the same release: version,
// notes and the package's link on this run's HTTPS origin.
TEST_F(DemoStateTest, TheReleaseFollowsEachRunsFlag)
{
    const struct {
        bool demo_update;
        const char* version;
    } runs[] = {{false, "2.0.4"}, {true, "2.0.5"}, {false, "2.0.4"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.demo_update ? "--demo-update" : "plain");
        auto standin = start(run.demo_update ? QStringList{"--demo-update"} : QStringList{});
        ASSERT_TRUE(standin->started());
        const QString token = sign_in(*standin);
        ASSERT_FALSE(token.isEmpty());
        const QJsonObject reply = call(*standin, "GET", "/api/clientRelease/latest", {}, token);
        ASSERT_EQ(reply["code"].toInt(), 200) << QJsonDocument(reply).toJson().toStdString();
        const QJsonObject release = reply["data"].toObject();
        EXPECT_EQ(release["version"].toString().toStdString(), run.version);
        const QString url = release["package"].toObject()["url"].toString();
        EXPECT_EQ(url.toStdString(), QStringLiteral("https://127.0.0.1:%1/packages/quillmoor-%2.vkpk")
                                         .arg(standin->ready_line()["https_port"].toInt())
                                         .arg(QString::fromLatin1(run.version))
                                         .toStdString());
        EXPECT_EQ(release["notes"].toString().isEmpty(), !run.demo_update);

        const QJsonObject config = call(*standin, "GET", "/api/config/4", {}, token);
        ASSERT_EQ(config["code"].toInt(), 200) << QJsonDocument(config).toJson().toStdString();
        const QJsonArray entries =
            QJsonDocument::fromJson(config["data"].toObject()["config_info"].toString().toUtf8()).array();
        ASSERT_EQ(entries.size(), 1) << QJsonDocument(config).toJson().toStdString();
        const QJsonObject published = entries[0].toObject();
        EXPECT_EQ(published["version_num"].toString(), release["version"].toString());
        EXPECT_EQ(published["download_link"].toString(), url);
        EXPECT_EQ(published["up_date_content"].toString(), release["notes"].toString());
    }
}

// What scripts/run prints for the demo account comes from the ready line,
// and it is what the demo takes: the SMS code signs in.
TEST(DemoAccount, TheReadyLineNamesTheCodeTheDemoTakes)
{
    orvane::test::IsolatedEnvironment env;
    StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    const QJsonObject account = standin.ready_line()["demo_account"].toObject();
    EXPECT_EQ(account["phone"].toString(), "13800000000");
    EXPECT_EQ(account["password"].toString(), "demo1234");
    const QString code = account["sms_code"].toString();
    ASSERT_FALSE(code.isEmpty());
    const QByteArray sign = (QByteArray::number(QDateTime::currentSecsSinceEpoch()) + "R7KQ").toBase64();
    const QJsonObject sent = call(standin, "GET", "/generateCode?phone=13800000000&sign=" + QString::fromLatin1(sign));
    ASSERT_EQ(sent["code"].toInt(), 200) << QJsonDocument(sent).toJson().toStdString();
    const QJsonObject signed_in = call(standin, "POST", "/api/clientUser/register",
                                       {{"type", "phone"}, {"phone", "13800000000"}, {"code", code}});
    EXPECT_EQ(signed_in["code"].toInt(), 200) << QJsonDocument(signed_in).toJson().toStdString();
    EXPECT_NE(call(standin, "POST", "/api/clientUser/register",
                   {{"type", "phone"}, {"phone", "13800000000"}, {"code", "123456"}})["code"].toInt(),
              200);
}

TEST_F(DemoStateTest, WithoutAStateFolderNothingIsWritten)
{
    {
        StandIn standin(QStringList{"--demo"});
        ASSERT_TRUE(standin.started());
        const QString token = sign_in(standin);
        ASSERT_FALSE(token.isEmpty());
        EXPECT_EQ(call(standin, "POST", "/api/app/activateCode/activate", {{"activate_code", "DEMO-NEW-0001"}}, token)
                      ["code"].toInt(),
                  200);
    }
    EXPECT_TRUE(QDir(env_.data_home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(state_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

}  // namespace
