// The updater's package reader on hostile bytes: the input is written as a
// package file, opened, and when its manifest is accepted, extracted into a
// fresh folder. Nothing may crash or allocate what a block only claims; an
// accepted manifest lists only paths that pass the path rule, sizes of at
// least 1 and lower-case digests; an extraction that succeeds leaves exactly
// the listed files, each of its listed size and digest, inside the unpack
// folder and nothing anywhere else.
#include "tests/fuzz/fuzz_support.h"
#include "updater/update_package.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

using namespace orvane::update;

namespace {

bool lower_hex(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir root;
    const QString package = root.filePath(QStringLiteral("p.vkpk"));
    const QString unpack = root.filePath(QStringLiteral("unpack"));
    {
        QFile file(package);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(orvane::fuzz::bytes(data, size));
    }
    UpdateManifest manifest;
    QString error;
    if (!open_update_package(package, &manifest, &error)) {
        FUZZ_CHECK(!error.isEmpty(), "a refused package says why");
        return 0;
    }
    FUZZ_CHECK(!manifest.files.isEmpty() && !manifest.version.isEmpty(), "an accepted manifest has files");
    for (const ManifestFile& file : manifest.files) {
        FUZZ_CHECK(is_valid_package_path(file.path), "listed paths pass the path rule");
        FUZZ_CHECK(file.size >= 1, "listed sizes are at least 1");
        FUZZ_CHECK(lower_hex(file.sha256), "listed digests are lower-case hexadecimal");
    }
    for (const QString& path : manifest.remove)
        FUZZ_CHECK(is_valid_package_path(path), "removed paths pass the path rule");

    QDir(unpack).removeRecursively();
    QDir().mkpath(unpack);
    error.clear();
    if (!extract_update_package(package, manifest, unpack, &error)) {
        FUZZ_CHECK(!error.isEmpty(), "a failed extraction says why");
    } else {
        // A path listed twice ends up with its last block.
        QSet<QString> listed;
        for (auto it = manifest.files.crbegin(); it != manifest.files.crend(); ++it) {
            const ManifestFile& file = *it;
            if (listed.contains(QDir(unpack).filePath(file.path)))
                continue;
            QFile out(QDir(unpack).filePath(file.path));
            FUZZ_CHECK(out.open(QIODevice::ReadOnly), "every listed file is written");
            const QByteArray content = out.readAll();
            FUZZ_CHECK(content.size() == file.size, "a written file has its listed size");
            FUZZ_CHECK(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() == file.sha256.toLatin1(),
                       "a written file has its listed digest");
            listed.insert(QDir(unpack).filePath(file.path));
        }
        QDirIterator written(unpack, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (written.hasNext())
            FUZZ_CHECK(listed.contains(written.next()), "nothing but the listed files is written");
    }
    const QStringList beside = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    FUZZ_CHECK(beside == (QStringList{QStringLiteral("p.vkpk"), QStringLiteral("unpack")}),
               "nothing is written outside the unpack folder");
    return 0;
}
