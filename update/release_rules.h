#pragma once

#include <QString>
#include <QUrl>
#include <QVersionNumber>

namespace orvane::update {

// A version as QVersionNumber reads it (the leading dotted numbers; the
// rest is ignored); null when the text yields no number.
QVersionNumber read_version(const QString& text);

// True when the text may name a release folder inside the update folder:
// it reads as a version, is not "." or "..", and holds no "/", "\", ":"
// or control character. "1.2.3/../../x" reads as 1.2.3 but is refused.
bool is_release_folder_name(const QString& text);

// The package's file name: the URL's last path segment, fully decoded, or
// "update.vkpk" when that is empty, "." or "..", or holds "/", "\", ":" or
// a control character.
QString package_file_name(const QUrl& url);

// `update_folder`/`version` when that is a direct child of the update folder
// (see is_release_folder_name); empty otherwise.
QString release_folder(const QString& update_folder, const QString& version);

// Deletes a release folder (a symbolic link only as a link) when it is a
// direct child of the update folder; false when refused or not removed.
bool remove_release_folder(const QString& update_folder, const QString& version);

}  // namespace orvane::update
