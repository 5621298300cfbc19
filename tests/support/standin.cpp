#include "tests/support/standin.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace orvane::test {

StandIn::StandIn(const QStringList& extra_args)
{
    QStringList args{source_path("standin/server.py"), "--time-limit", "900"};
    args += extra_args;
    process_ = std::make_unique<ChildProcess>(qEnvironmentVariable("ORVANE_PYTHON", "/usr/bin/python3"), args);
    // On either early return the ports stay 0 and the ready line stays empty, which is how
    // started() reports failure.
    if (!process_->started())
        return;
    // Waits up to 30 seconds for the line that opens a JSON object; text that does not parse gives
    // an empty object, and so "ready" reads as false.
    const QString line = process_->wait_for_line("{", 30000);
    const QJsonObject ready = QJsonDocument::fromJson(line.toUtf8()).object();
    if (!ready.value("ready").toBool())
        return;
    ready_ = ready;
    http_port_ = ready.value("http_port").toInt();
    https_port_ = ready.value("https_port").toInt();
    ca_file_ = ready.value("ca_file").toString();
}

StandIn::~StandIn()
{
    if (!process_)
        return;
    // Closing stdin comes first, as the request to stop; the server then has 10 seconds to exit by
    // itself before it is killed.
    process_->close_stdin();
    if (process_->wait_exit(10000) < 0)
        process_->kill();
}

QString StandIn::http_origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(http_port_); }
QString StandIn::https_origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(https_port_); }

// Returns only the body: the status line and headers are cut off, so a caller sees an error status
// only through what the body says. A failed connection or a reply without a complete header also
// gives an empty array.
QByteArray StandIn::control(const QByteArray& method, const QByteArray& path, const QByteArray& body)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(http_port_));
    if (!socket.waitForConnected(10000))
        return {};
    // HTTP/1.0 without keep-alive lets the server mark the end of its reply by closing the
    // connection, which the read loop relies on.
    QByteArray request = method + ' ' + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    request += body;
    socket.write(request);
    socket.waitForBytesWritten(10000);
    QByteArray reply;
    // Ends when the server disconnects or sends nothing for 30 seconds. The read after the loop
    // picks up bytes that arrived together with the disconnect.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000))
        reply += socket.readAll();
    reply += socket.readAll();
    const int split = reply.indexOf("\r\n\r\n");
    return split < 0 ? QByteArray() : reply.mid(split + 4);
}

void StandIn::script(const QString& method, const QString& path, const QJsonObject& reply)
{
    // Wraps the single reply in an array; as the last of its list, it repeats for every matching
    // request.
    script(method, path, QJsonArray{reply});
}

void StandIn::script(const QString& method, const QString& path, const QJsonArray& replies)
{
    const QJsonObject spec{{"method", method}, {"path", path}, {"replies", replies}};
    control("POST", "/__control/script", QJsonDocument(spec).toJson(QJsonDocument::Compact));
}

void StandIn::unscript(const QString& method, const QString& path)
{
    const QJsonObject spec{{"method", method}, {"path", path}};
    control("POST", "/__control/unscript", QJsonDocument(spec).toJson(QJsonDocument::Compact));
}

void StandIn::release(const QString& gate)
{
    const QJsonObject spec{{"gate", gate}};
    control("POST", "/__control/release", QJsonDocument(spec).toJson(QJsonDocument::Compact));
}

void StandIn::script_json(const QString& method, const QString& path, const QJsonValue& body)
{
    script(method, path, QJsonObject{{"json", body}});
}

QJsonArray StandIn::requests(const QString& path, const QString& method)
{
    // The path is percent-encoded so that its own '&' or '?' cannot split the query: "/a/b" with
    // "GET" becomes "?path=%2Fa%2Fb&method=GET". With both empty there is no query at all.
    QByteArray query;
    if (!path.isEmpty())
        query += "path=" + QUrl::toPercentEncoding(path);
    if (!method.isEmpty())
        query += QByteArray(query.isEmpty() ? "" : "&") + "method=" + method.toLatin1();
    const QByteArray target = "/__control/requests" + (query.isEmpty() ? QByteArray() : "?" + query);
    return QJsonDocument::fromJson(control("GET", target)).array();
}

int StandIn::count(const QString& path, const QString& method)
{
    // A failed control call parses to an empty array, so it also counts as 0.
    return requests(path, method).size();
}

void StandIn::reset()
{
    control("POST", "/__control/reset", "{}");
}

void StandIn::set_data(const QJsonObject& data)
{
    control("POST", "/__control/data", QJsonDocument(data).toJson(QJsonDocument::Compact));
}

bool StandIn::chaos(const QString& path, const QString& kind)
{
    // An empty kind is sent as JSON null, not as an empty string, to turn chaos off.
    const QJsonObject spec{{"kind", kind.isEmpty() ? QJsonValue() : QJsonValue(kind)}, {"path", path}};
    const QJsonObject reply =
        QJsonDocument::fromJson(control("POST", "/__control/chaos", QJsonDocument(spec).toJson(QJsonDocument::Compact)))
            .object();
    return reply.value("ok").toBool();
}

QString StandIn::header(const QJsonObject& request, const QString& name)
{
    // Headers are [name, value] pairs in an array, so repeated names survive; the first match
    // wins, whatever its case. A missing header gives a null string, which isEmpty() does not tell
    // from an empty value.
    for (const QJsonValue& pair : request.value("headers").toArray()) {
        const QJsonArray kv = pair.toArray();
        if (kv.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return kv.at(1).toString();
    }
    return {};
}

QStringList StandIn::header_names(const QJsonObject& request)
{
    QStringList names;
    // Order, spelling and duplicates stay as recorded, so tests can check them.
    for (const QJsonValue& pair : request.value("headers").toArray())
        names << pair.toArray().at(0).toString();
    return names;
}

QByteArray StandIn::body(const QJsonObject& request)
{
    // The body travels as base64 because JSON strings cannot carry arbitrary bytes.
    return QByteArray::fromBase64(request.value("body_b64").toString().toLatin1());
}

}  // namespace orvane::test
