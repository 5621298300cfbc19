// The text sanitizer on any text: a second pass changes nothing, the cap
// holds, and no bearer credential or secret value survives.
#include "app/platform/text_sanitizer.h"
#include "tests/fuzz/fuzz_support.h"

#include <QRegularExpression>

using namespace orvane::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(orvane::fuzz::bytes(data, size));
    const QString redacted = redact_text(text);
    FUZZ_CHECK(redacted.size() <= 2048, "redact_text caps at 2048");
    FUZZ_CHECK(redact_text(redacted) == redacted, "redact_text is idempotent");
    const QString secrets = redact_secrets(text);
    FUZZ_CHECK(redact_secrets(secrets) == secrets, "redact_secrets is idempotent");
    // A "Bearer <value>" or "password=<value>" left with a real value is a leak.
    static const QRegularExpression leak(
        QStringLiteral(R"((?i)\bbearer\s+(?!<redacted>)[A-Za-z0-9._~+/-]{4,}|\bpassword\s*=\s*(?!<redacted>)[A-Za-z0-9]{4,})"));
    FUZZ_CHECK(!leak.match(secrets).hasMatch(), "no secret survives redact_secrets");
    FUZZ_CHECK(!leak.match(redacted).hasMatch(), "no secret survives redact_text");
    message_shape(text);
    return 0;
}
