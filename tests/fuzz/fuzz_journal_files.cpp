// The journal read back from hostile files: the input is split into a
// record file and a cursor plus data file pair, which are then read and
// drained. Nothing may crash; a drain that succeeds leaves only records
// that read back whole.
#include "app/platform/diagnostic_journal.h"
#include "app/platform/event_record.h"
#include "tests/fuzz/fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

using namespace orvane::platform;

namespace {

void write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir root;
    const QByteArray input = orvane::fuzz::bytes(data, size);
    // Every input gets a folder of its own (record files and drain positions
    // are kept by path), all with one name, so that the named locks are few.
    const QString folder = root.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + "/run");
    QDir().mkpath(folder);
    const int cut = input.isEmpty() ? 0 : static_cast<unsigned char>(input[0]) % 17;
    write(QDir(folder).filePath("runtime-events-v1.cursor"), input.mid(1, cut));
    write(QDir(folder).filePath("runtime-events-v1.data"), input.mid(1 + cut));
    const QString record = QDir(folder).filePath("event-hostile.record");
    write(record, input);
    read_event_record(record);
    if (drain_diagnostic_journal(folder)) {
        for (const QString& name : QDir(folder).entryList({"event-*.record"}, QDir::Files))
            if (name != QLatin1String("event-hostile.record"))
                FUZZ_CHECK(!read_event_record(QDir(folder).filePath(name)).isEmpty(), "merged records read back");
    }
    QDir(QFileInfo(folder).path()).removeRecursively();
    return 0;
}
