#pragma once

#include "tests/support/child_process.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvane::test {

// The local stand-in service (standin/server.py) as a child process.
// Control calls are plain blocking HTTP on a socket of their own, so they
// never run the Qt event loop and never deliver a pending API reply.
class StandIn {
public:
    explicit StandIn(const QStringList& extra_args = {});
    ~StandIn();

    bool started() const { return http_port_ > 0; }
    int http_port() const { return http_port_; }
    int https_port() const { return https_port_; }
    QString ca_file() const { return ca_file_; }
    QString http_origin() const;   // "http://127.0.0.1:<port>"
    QString https_origin() const;  // "https://127.0.0.1:<port>"
    // The ready line: ports, CA file and "environment", the variables
    // scripts/run exports for the client.
    QJsonObject ready_line() const { return ready_; }

    // Replies to method and path (method "*" for any); several replies are
    // used in turn, the last one repeats. A reply holds "status", "headers"
    // ([[name, value], ...]), "json" or "body" or "body_b64", "body_repeat",
    // "delay" (seconds), "hold" (a gate name: answered once release() opens
    // that gate), "close_after" (body bytes), "stall" and "once"; "pass"
    // (true) lets the built-in route answer after the delay and hold.
    void script(const QString& method, const QString& path, const QJsonObject& reply);
    void script(const QString& method, const QString& path, const QJsonArray& replies);
    void unscript(const QString& method, const QString& path);
    // Lets the replies held at `gate` go (and any held there later).
    void release(const QString& gate);
    // Shorthand: HTTP 200 with this JSON body.
    void script_json(const QString& method, const QString& path, const QJsonValue& body);

    // Recorded requests (oldest first), optionally of one path and method.
    QJsonArray requests(const QString& path = {}, const QString& method = {});
    int count(const QString& path, const QString& method = {});
    void reset();
    void set_data(const QJsonObject& data);
    // Turns the chaos `kind` on for `path` ("*": every route), or off when
    // kind is empty (standin/chaos.py). False when the stand-in refused it.
    bool chaos(const QString& path, const QString& kind);

    // Raw control call; returns the reply body.
    QByteArray control(const QByteArray& method, const QByteArray& path, const QByteArray& body = {});

    // Helpers to read a recorded request.
    static QString header(const QJsonObject& request, const QString& name);
    static QStringList header_names(const QJsonObject& request);
    static QByteArray body(const QJsonObject& request);

private:
    std::unique_ptr<ChildProcess> process_;
    int http_port_ = 0;
    int https_port_ = 0;
    QString ca_file_;
    QJsonObject ready_;
};

}  // namespace orvane::test
