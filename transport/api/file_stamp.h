#pragma once

#include <QString>
#include <QtGlobal>

namespace orvane::transport {

// What an upload remembers of its file when it hashes it: the size and the
// modification time. A file whose stamp differs later is not the file that
// was hashed.
struct FileStamp {
    qint64 size = -1;  // -1: not taken
    qint64 modified_ms = 0;

    bool taken() const { return size >= 0; }
    bool operator==(const FileStamp& other) const
    {
        return size == other.size && modified_ms == other.modified_ms;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file at `path` now; not taken when it cannot be read.
FileStamp file_stamp(const QString& path);

// The upload's text when its file changed after it was hashed.
inline constexpr const char* kFileChangedText = "文件已更改，请重新上传";

}  // namespace orvane::transport
