// New files a conversion writes into a folder it shares with others (a message's pictures and
// files written to disk): each is created exclusively, so nothing already there is
// overwritten, taken for the file or followed (a symbolic link, even one pointing nowhere,
// counts as taken). A file whose bytes the folder already holds under the name it would get
// (or one of the numbered names before the first free one) is that file: a second run over the
// same folder writes nothing new.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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


// One folder a run writes many new files into (a message's parts): listed once, with what it
// learns of each name's numbered files kept, so that the thousandth file costs what the first
// did (the functions above list the folder, and open the files of a name, on every call).
// Files of the same size are told apart by a hash of their bytes, each file read at most
// once; a file another program adds meanwhile is still never overwritten (each file is made
// exclusively, a name found taken sends it to the next).
class NewFileFolder {
 public:
  explicit NewFileFolder(std::string folder) : folder_(std::move(folder)) {}
  const std::string& Path() const { return folder_; }
  // As CreateNewFileIn, ExistingCopyIn and WriteNewFileIn, in this folder.
  int Create(const std::string& name, std::string* chosen);
  std::string ExistingCopy(const std::string& name, long long size, const std::function<bool(int fd)>& same);
  bool Write(const std::string& name, std::string_view data, std::string* chosen);

 private:
  struct Known {
    std::string name;
    long long size = 0;
  };
  // The numbered files of one name, as far as the first free number.
  struct Chain {
    unsigned long walked = 0;  // numbers 1..walked are taken
    std::vector<Known> files;  // the regular files among them
    std::unordered_map<long long, std::vector<size_t>> unhashed;  // by size: files not read yet
    std::unordered_multimap<uint64_t, size_t> byHash;            // the files read, by hash
  };
  bool List();
  Chain& Walk(const std::string& name);

  std::string folder_;
  bool listed_ = false;
  std::set<std::string> names_;
  std::map<std::string, Chain> chains_;
  std::unordered_map<std::string, uint64_t> written_;  // hashes of the files this run wrote
};
