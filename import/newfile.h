// New files a conversion writes into a folder it shares with others (a message's pictures and
// files written to disk): each is created exclusively, so nothing already there is
// overwritten, taken for the file or followed (a symbolic link, even one pointing nowhere,
// counts as taken).
#pragma once

#include <string>
#include <string_view>


// Creates a new file in `folder` under `name` or, when the name is taken, under the first free
// "stem-2.ext", "stem-3.ext", ... (platform/files.h UnusedName) and answers its descriptor
// (mode 0644 less the umask) with the name used in *chosen; -1 when no name could be had
// (errno set, the failure recorded with RecordFileFault).
int CreateNewFileIn(const std::string& folder, const std::string& name, std::string* chosen);

// `data` written whole into a new file made so. False when it cannot be made or written; a
// file cut short is removed, and the failure is recorded with RecordFileFault.
bool WriteNewFileIn(const std::string& folder, const std::string& name, std::string_view data,
                    std::string* chosen);

// Finishes a file CreateNewFileIn opened: closes `fd` and, unless `ok`, removes the file.
// True when the file is whole.
bool FinishNewFile(int fd, const std::string& folder, const std::string& chosen, bool ok);
