#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace orvane::update {

// One program file carried by an update package.
struct ManifestFile {
    QString path;    // package path, "/" separated, relative to the install folder
    qint64 size = 0; // uncompressed size in bytes
    QString sha256;  // lower-case hexadecimal
};

// What an update package's manifest says, once it has been checked.
struct UpdateManifest {
    QString version;
    QString base_version;
    QString kind;  // "full" or "patch"
    QList<ManifestFile> files;
    QStringList remove;
};

// A relative path inside the install folder: 1 to 512 characters, "/"
// separated, no empty, "." or ".." part, no ":" and no "\".
bool is_valid_package_path(const QString& path);

// Reads and checks the header and the manifest. The manifest is filled only on
// success; error (when given) gets the reason on failure.
bool open_update_package(const QString& package_path, UpdateManifest* manifest = nullptr, QString* error = nullptr);

// Inflates every file of the manifest from the package into unpack_folder,
// checking each file's size and digest. One file is in memory at a time.
bool extract_update_package(const QString& package_path, const UpdateManifest& manifest,
                            const QString& unpack_folder, QString* error = nullptr);

}  // namespace orvane::update
