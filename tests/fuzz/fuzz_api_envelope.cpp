// The envelope reader and the address and query helpers on any reply body:
// "ok" means code 200 exactly, a server address from the service is either
// refused or an http(s) URL with a host, and query values go out as encoded.
#include "transport/api/api_envelope.h"
#include "tests/fuzz/fuzz_support.h"

#include <QJsonObject>
#include <QUrl>

using namespace orvane::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = orvane::fuzz::bytes(data, size);
    const QJsonObject top = QJsonDocument::fromJson(body).object();
    if (envelope_ok(top, nullptr))
        FUZZ_CHECK(json_int(top.value(QStringLiteral("code"))) == 200, "ok means code 200");
    envelope_message(top, nullptr, "fallback");
    msg_or(top, "fallback");
    make_api_error(json_int(top.value(QStringLiteral("status"))), json_int(top.value(QStringLiteral("code"))),
                   msg_or(top, "x"));

    const QString text = QString::fromUtf8(body);
    const QString address = normalize_server_address(text);
    if (!address.isEmpty()) {
        const QUrl url(address);
        FUZZ_CHECK(url.isValid() && !url.host().isEmpty(), "an accepted address has a host");
        FUZZ_CHECK(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"),
                   "an accepted address is http(s)");
        FUZZ_CHECK(normalize_server_address(address) == address, "normalising twice changes nothing");
    }

    const QByteArray utf8 = text.toUtf8();
    const QByteArray encoded = percent_encode_all(utf8);
    FUZZ_CHECK(QByteArray::fromPercentEncoding(encoded) == utf8, "percent-encoding round-trips");
    QUrl url(QStringLiteral("http://h/p"));
    set_query_items(url, {{QStringLiteral("k"), text}});
    // What goes on the wire is exactly that encoding (decoding it again with
    // QUrlQuery would turn noncharacters such as U+FFFF into U+FFFD).
    FUZZ_CHECK(url.query(QUrl::FullyEncoded).toLatin1() == "k=" + encoded, "the query is sent as encoded");
    return 0;
}
