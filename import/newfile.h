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
// "stem-2.ext", "stem-3.ext", ... (platform/files.h UnusedName) and answers its descriptor
// (mode 0644 less the umask) with the name used in *chosen; -1 when no name could be had
// (errno set, the failure recorded with RecordFileFault).
int CreateNewFileIn(const std::string& folder, const std::string& name, std::string* chosen);

// The first of `name`, "stem-2.ext", ... before the first free one that is a regular file
// (never a link) whose open descriptor `same` accepts; "" when there is none.
std::string ExistingCopyIn(const std::string& folder, const std::string& name,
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

// The files CreateNewFileIn makes on this thread while a journal lives, so that a conversion
// that fails after writing some of its files can take them away again (files it found
// already there are not its own and stay). Journals nest: what an inner one keeps passes to
// the one around it.
class NewFileJournal {
 public:
  NewFileJournal();
  ~NewFileJournal();
  NewFileJournal(const NewFileJournal&) = delete;
  NewFileJournal& operator=(const NewFileJournal&) = delete;

  void Note(const std::string& path) { paths_.push_back(path); }
  // Removes every file noted so far.
  void RemoveAll();

 private:
  std::vector<std::string> paths_;
  NewFileJournal* outer_;
};
