// File-system helpers: building paths, making names that come from data safe, and the
// working folder with its unique temporary files.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

// `dir` and `name` joined by exactly one "/"; "\" in either counts as a separator and
// becomes "/". An empty `dir` gives `name`; an empty `name` gives `dir`.
std::string JoinPath(std::string_view dir, std::string_view name);
// The same into a caller's buffer: ERR_NOT_FIT (and an empty text) when it does not fit.
STATUS JoinPath(char* out, size_t size, const char* dir, const char* name);

// A name that comes from data (attachment, MIME part, zip member, HTML), reduced to a safe
// base name: the part after the last "/" or "\" and any drive prefix, without control
// characters or the characters : * ? " < > |, never "", "." or "..", at most 240 bytes cut
// at a UTF-8 character boundary. `fallback` replaces a name with nothing left.
std::string SafeBaseName(std::string_view name, std::string_view fallback = "file");

// The working folder: notes.ini $QuarnTempDirectory, else TEMP, else TMP, else "/tmp/",
// with "\" turned into "/" and ending in exactly one "/".
std::string WorkingFolder();

// Creates a new, empty file exclusively (mode 0600) in `folder` (the working folder when
// empty) named prefix + random part + suffix, and answers its path in `path`. The file is
// the caller's to delete.
STATUS CreateUniqueTempFile(std::string_view folder, std::string_view prefix,
                            std::string_view suffix, std::string* path);

// The same in the working folder, with the path in a caller's buffer.
STATUS OSCreateTempFile(const char* prefix, char* path, WORD size);

// Sets the modification time of a file (Linux keeps no creation time).
STATUS OSSetFileTimes(const char* path, const struct TIMEDATE* modified);

namespace nrt_test {
// Makes the next `count` calls of CreateUniqueTempFile fail with ERR_FILE, as a full or
// read-only folder would; 0 turns it off.
void FailNextTempFiles(int count);
}  // namespace nrt_test
