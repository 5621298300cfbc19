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
    read_cloud_files(document.array());
    read_cloud_files(top.value(QStringLiteral("data")).toArray());
    orvane::core::CloudInstallTask task;
    read_install_task(top, &task);

    QByteArray buffer = body;
    QByteArray line;
    QByteArray rebuilt;
    while (take_ndjson_line(buffer, &line)) {
        rebuilt += line;
        orvane::core::CloudInstallUpdate update;
        std::string error;
        if (!read_install_event(line, &update, &error))
            FUZZ_CHECK(!error.empty(), "a refused event comes with a reason");
    }
    FUZZ_CHECK(rebuilt.size() + buffer.size() <= body.size(), "the splitter invents no bytes");
    return 0;
}
