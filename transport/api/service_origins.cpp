/*
 * Supplies the service addresses, the SMS sign alphabet and extra TLS certificates from
 * configuration. One lookup helper serves them all, and the results are held in function-local
 * statics, so a change to the environment or settings after first use has no effect until restart.
 * The default settings store depends on the application's organization and name, which must be set
 * before the first call.
 */
#include "transport/api/service_origins.h"

#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <mutex>

namespace orvane::transport {
namespace {

// A blank value counts as unset: an environment variable holding only spaces falls through to the
// settings, and blank settings fall through to the fallback.
QString configured(const char* env, const char* key, const QString& fallback)
{
    const QString from_env = qEnvironmentVariable(env).trimmed();
    if (!from_env.isEmpty())
        return from_env;
    const QString from_settings = QSettings().value(QLatin1String(key)).toString().trimmed();
    return from_settings.isEmpty() ? fallback : from_settings;
}

struct Origins {
    QUrl api;
    QUrl realtime;
    QUrl file;
    QUrl sign_in;
};

const Origins& origins()
{
    static const Origins value = [] {
        Origins o;
        o.api = QUrl(configured("ORVANE_API_ORIGIN", "service/apiOrigin", QStringLiteral("http://127.0.0.1:8080")));
        QUrl realtime_default;
        realtime_default.setScheme(QStringLiteral("https"));
        realtime_default.setHost(o.api.host());
        realtime_default.setPort(443);
        o.realtime = QUrl(configured("ORVANE_REALTIME_ORIGIN", "service/realtimeOrigin", realtime_default.toString()));
        o.file = QUrl(configured("ORVANE_FILE_ORIGIN", "service/fileOrigin", QStringLiteral("https://127.0.0.1")));
        o.sign_in = o.api.resolved(QUrl(QStringLiteral("/api/clientUser/register")));
        return o;
    }();
    return value;
}

}  // namespace

QUrl api_origin() { return origins().api; }
QUrl realtime_origin() { return origins().realtime; }
QUrl default_file_origin() { return origins().file; }
QUrl sign_in_url() { return origins().sign_in; }

QByteArray sms_sign_alphabet()
{
    static const QByteArray value = [] {
        const QByteArray fallback("R7KQ2XM9T");
        const QByteArray configured_value =
            configured("ORVANE_SMS_SIGN_ALPHABET", "service/smsSignAlphabet", QString::fromLatin1(fallback)).toLatin1();
        // A bad value is dropped whole, not repaired: "abc123xyz" has nine characters but fails on
        // its lower-case letters.
        const bool well_formed = configured_value.size() == 9
            && std::all_of(configured_value.begin(), configured_value.end(),
                           [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
        if (!well_formed) {
            qWarning().noquote() << "[api] SMS sign alphabet ignored: not nine upper-case letters or digits";
            return fallback;
        }
        return configured_value;
    }();
    return value;
}

bool trust_extra_ca_file(const QString& path)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.isEmpty()) {
        qWarning().noquote() << "[api] extra CA file holds no certificate path=" << path;
        return false;
    }
    // Starting from the current default keeps certificates that were added earlier.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

void install_service_trust()
{
    // Repeated or concurrent calls load the file once; a file that fails to load is not tried
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        const QString path = configured("ORVANE_EXTRA_CA_FILE", "service/extraCaFile", QString());
        if (!path.isEmpty())
            trust_extra_ca_file(path);
    });
}

}  // namespace orvane::transport
