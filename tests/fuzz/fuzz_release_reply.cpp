// The release check's reply on any body: read, judged as the update service
// judges it, and turned into the names the download uses. A package that is
// accepted is an https URL on one of the service's hosts with a real digest
// and size, its version names a folder directly inside the update folder and
// its file name is one plain name.
#include "tests/fuzz/fuzz_support.h"
#include "update/release_reply.h"
#include "update/release_rules.h"

#include <QUrl>

using namespace orvane::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QStringList hosts = package_hosts(QUrl(QStringLiteral("https://127.0.0.1:8443")),
                                                   QStringLiteral(" Files.Example ,, cdn.example"));
    const QByteArray body = orvane::fuzz::bytes(data, size);
    const ReleaseReply reply = read_release_reply(body);
    FUZZ_CHECK(reply.size >= 0, "a size is never negative");
    FUZZ_CHECK(reply.sha256 == reply.sha256.toLower(), "the digest is kept lower-case");

    const QString problem = package_problem(reply, hosts);
    if (problem.isEmpty()) {
        const QUrl url(reply.url);
        FUZZ_CHECK(url.scheme() == QLatin1String("https"), "an accepted package comes over https");
        FUZZ_CHECK(hosts.contains(url.host().toLower()), "an accepted package comes from an allowed host");
        FUZZ_CHECK(is_hex_digest(reply.sha256) && reply.size > 0, "an accepted package has a digest and a size");
        FUZZ_CHECK(reply.kind == QLatin1String("full") || reply.kind == QLatin1String("patch"), "a known kind");
        const QString name = package_file_name(url);
        FUZZ_CHECK(!name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
                       name != QLatin1String("..") && name != QLatin1String("."),
                   "the package file name is one plain name");
    }

    // Redirect targets: the body's text as a URL, against the same hosts.
    const QUrl target(QString::fromUtf8(body));
    if (is_allowed_package_url(target, hosts))
        FUZZ_CHECK(target.scheme() == QLatin1String("https") && hosts.contains(target.host().toLower()),
                   "a redirect is allowed only to https on an allowed host");

    if (is_release_folder_name(reply.version)) {
        const QString folder = release_folder(QStringLiteral("/srv/update"), reply.version);
        FUZZ_CHECK(folder.startsWith(QLatin1String("/srv/update/")) &&
                       folder.indexOf(QLatin1Char('/'), 12) < 0 && !read_version(reply.version).isNull(),
                   "a release folder lies directly in the update folder");
    }
    return 0;
}
