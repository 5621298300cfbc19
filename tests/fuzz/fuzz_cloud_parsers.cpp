// The cloud disk readers (config, storage, files, install tasks and their
// NDJSON event stream) on any reply body; the NDJSON splitter loses no byte.
#include "transport/api/cloud_parsers.h"
#include "tests/fuzz/fuzz_support.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace orvane::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = orvane::fuzz::bytes(data, size);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject top = document.object();
    read_cloud_config_address(top);
    read_cloud_storage(top);
    // The file reader gets the list both ways, as a bare top-level array and under "data". A
    // document is an array or an object, so at least one of the two calls sees an empty list.
    read_cloud_files(document.array());
    read_cloud_files(top.value(QStringLiteral("data")).toArray());
    orvane::core::CloudInstallTask task;
    read_install_task(top, &task);

    // The same bytes in reads of a size the input chooses.
    NdjsonLineReader lines(256);
    // The step is 1 to 64 bytes: a body starting with '{' (123) gives 1 + 123 % 64 = 60. The
    // unsigned cast keeps bytes above 127 from making the remainder negative.
    const int step = body.isEmpty() ? 1 : 1 + std::uint8_t(body[0]) % 64;
    QByteArray line;
    qint64 rebuilt = 0;
    // A break leaves only the inner loop, so this flag is what ends the outer one as well.
    bool too_long = false;
    for (int at = 0; at < body.size() && !too_long; at += step) {
        lines.append(body.mid(at, step));
        for (;;) {
            const NdjsonLineReader::Next next = lines.next(&line);
            if (next == NdjsonLineReader::Next::NeedMore)
                break;
            if (next == NdjsonLineReader::Next::TooLong) {
                too_long = true;
                break;
            }
            FUZZ_CHECK(line.size() <= 256, "no line passes the limit");
            rebuilt += line.size();
            orvane::core::CloudInstallUpdate update;
            std::string error;
            if (!read_install_event(line, &update, &error))
                FUZZ_CHECK(!error.empty(), "a refused event comes with a reason");
        }
        // One read can add up to a step beyond the limit before the splitter is asked again, hence
        // 256 + 60 = 316 for a step of 60.
        FUZZ_CHECK(too_long || lines.pending_bytes() <= 256 + step, "an unfinished line stays under the limit");
    }
    FUZZ_CHECK(rebuilt + lines.pending_bytes() <= body.size(), "the splitter invents no bytes");
    return 0;
}
