// The multipart encoder's file name on any path: the file part's header
// stays one header with one quoted name, whatever the name holds, and the
// framing it reports is what the header adds.
#include "transport/api/multipart.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orvane::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QString path = QString::fromUtf8(orvane::fuzz::bytes(data, size));
    path.remove(QChar(0));  // no file name holds NUL
    const QString name = form_file_name(path);
    const QByteArray disposition = file_part_disposition(name);
    FUZZ_CHECK(!disposition.contains('\r') && !disposition.contains('\n'), "one header line");
    FUZZ_CHECK(disposition.count('"') == 4, "the name is one quoted string");
    FUZZ_CHECK(disposition.startsWith("form-data; name=\"file\"; filename=\"") && disposition.endsWith('"'),
               "the header's form");
    QString decoded = name;
    decoded.replace(QLatin1String("%0A"), QLatin1String("\n"));
    decoded.replace(QLatin1String("%0D"), QLatin1String("\r"));
    decoded.replace(QLatin1String("%22"), QLatin1String("\""));
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (!last.contains(QLatin1Char('%')))
        FUZZ_CHECK(decoded == last, "the name decodes to the file's own name");

    QHttpMultiPart* multipart = make_form_multipart();
    QHttpPart part;
    const qint64 framing = set_file_part_headers(multipart, part, name);
    FUZZ_CHECK(framing == multipart->boundary().size() + 21 + disposition.size() + 14 + 24 + 10,
               "the framing counts the header");
    delete multipart;
    return 0;
}
