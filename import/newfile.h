// New files a conversion writes into a folder it shares with others (a message's pictures and
// files written to disk): each is created exclusively, so nothing already there is
// overwritten, taken for the file or followed (a symbolic link, even one pointing nowhere,
// counts as taken). A file whose bytes the folder already holds under the name it would get
// (or one of the numbered names before the first free one) is that file: a second run over the
// same folder writes nothing new.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Creates a new file in `folder` under `name` or, when the name is taken, under the first free
// "stem-2.ext", "stem-3.ext", ... (platform/files.h NumberedName; a database's side file counts
// as taken) and answers its descriptor (mode 0644 less the umask) with the name used in
// *chosen. The free name comes from one listing of the folder, so thousands of files of the
// name cost one pass, and there is always one while the file system takes a name; -1 when the
// file cannot be made (errno set, the failure recorded with RecordFileFault: a folder that
// cannot be listed, a full disk, a folder the platform holds read-only). A missing folder is
// made first. The file and the folders made for it are noted in the thread's innermost FileRun,
// so that a conversion that fails after writing some of its files takes them away again (files
// it found already there are not its own and stay).
int CreateNewFileIn(const std::string& folder, const std::string& name, std::string* chosen);

// The first of `name`, "stem-2.ext", ... before the first free one that is a regular file
// (never a link) of `size` bytes (any size when negative) whose open descriptor `same` accepts;
// "" when there is none. The folder is listed once; only files of the size are opened.
std::string ExistingCopyIn(const std::string& folder, const std::string& name, long long size,
                           const std::function<bool(int fd)>& same);

// `data` written whole into a new file made so, unless the folder holds it already
// (`ExistingCopyIn` with the same bytes: *chosen names that file). False when it cannot be
// made or written; a file cut short is removed, and the failure is recorded with
// RecordFileFault.
bool WriteNewFileIn(const std::string& folder, const std::string& name, std::string_view data,
                    std::string* chosen);

// Finishes a file CreateNewFileIn opened: closes `fd` and, unless `ok`, removes the file.
// True when the file is whole.
bool FinishNewFile(int fd, const std::string& folder, const std::string& chosen, bool ok);

