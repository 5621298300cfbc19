#pragma once

#include <QString>
#include <QUrl>

namespace orvane::transport {

// Service addresses, read once at first use. Each comes from the
// environment ("ORVANE_API_ORIGIN", "ORVANE_REALTIME_ORIGIN",
// "ORVANE_FILE_ORIGIN"), else from the default settings store
// ("service/apiOrigin", "service/realtimeOrigin", "service/fileOrigin"),
// else from the built-in loopback defaults.
QUrl api_origin();
QUrl realtime_origin();  // default: https, port 443, on the API host
QUrl default_file_origin();
QUrl sign_in_url();      // the API origin resolved with "/api/clientUser/register"

// The nine sign characters (upper-case letters and digits) shared with the
// service: "ORVANE_SMS_SIGN_ALPHABET", else "service/smsSignAlphabet", else
// the built-in value. A configured value of another form is not used.
QByteArray sms_sign_alphabet();

// Adds the certificates of "ORVANE_EXTRA_CA_FILE" (or "service/extraCaFile")
// to the process's default TLS configuration, once, so every TLS connection
// of the process trusts them. Verification itself is never relaxed.
void install_service_trust();
// Adds the PEM certificates of one file to the default TLS configuration;
// false when the file holds none.
bool trust_extra_ca_file(const QString& path);

}  // namespace orvane::transport
