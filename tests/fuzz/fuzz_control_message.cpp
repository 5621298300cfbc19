// The control-message encoder on any text: the message always parses as
// JSON and gives the text back (for valid UTF-8; the device reads bytes).
#include "core/control_messages.h"
#include "tests/fuzz/fuzz_support.h"

#include <QJsonObject>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const std::string text = input.toStdString();
    for (const std::string& message : {core::text_message(text), core::paste_message(text, size % 2 == 0)}) {
        if (!fuzz::valid_utf8(input) || input.contains('\0'))
            continue;
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(message), &error);
        FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject(), "the message is a JSON object");
        FUZZ_CHECK(document.object().value(QStringLiteral("text")).toString().toUtf8() == input,
                   "the message gives the text back");
    }
    return 0;
}
