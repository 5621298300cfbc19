#pragma once

#include <cstdint>
#include <string>

namespace orvane::sys {

// The per-user folder that holds the files behind named objects:
// $XDG_RUNTIME_DIR/orvane, else /tmp/orvane-<uid>. It is created 0700 and
// refused (error 5) when another user owns it or it is not a real folder.
// Returns "" and sets the last error on failure.
std::string runtime_dir();

// Makes `path` (its parent must exist) a folder of the calling user that
// nobody else can enter: created 0700, or taken as it is when it is a real
// folder of ours (group and other rights are then taken away). A symbolic
// link, a file or another user's folder is refused with error 5.
bool make_private_folder(const std::string& path);

// Maps an object name such as "Local\Tarvossa.Orvane.Main" to a path in the
// runtime folder, with the kind's suffix (".mutex", ".event", ...). The name
// is encoded so that no name can reach outside the folder; very long names
// are shortened with a hash. Returns "" on failure.
std::string object_path(const std::string& name, const char* kind);

// Hex SHA-256 of some bytes (used to shorten names).
std::string sha256_hex(const std::string& bytes);

}  // namespace orvane::sys
