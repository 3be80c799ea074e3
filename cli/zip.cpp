// tolva zip pack / unpack / list: zip archives of folders, written and read straight on disk
// through the library's zip writer and reader (no archive is held in memory). Names cross this
// edge as UTF-8; the library carries them as LMBCS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/host.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/notes.h"
#include "session/session.h"
#include "zip/directory.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace fs = std::filesystem;

namespace {

// The library's start-up and tear-down around one command, and its session.
struct Runtime {
  STATUS status = NotesInit(nullptr);
  std::unique_ptr<LSXLsiSession> session;
  Runtime() {
    if (status == NOERROR) session = std::make_unique<LSXLsiSession>();
  }
  ~Runtime() {
    session.reset();
    if (status == NOERROR) NotesTerm();
  }
};

int Fail(const char* command, const std::string& what) {
  return tolva_cli::Failure(std::string("zip ") + command + ": " + what);
}

// A failed write of the archive: the file and the reason the writer recorded (its temporary
// file stands for the archive the user named), else `what`.
int WriteFail(const ReplacingFile& archive, const std::string& archivePath, const std::string& what) {
  const FileFault fault = LastFileFault();
  if (fault.error && !fault.path.empty())
    return tolva_cli::FileFailure(fault.path == archive.TemporaryPath() ? archivePath : fault.path,
                                  fault.error);
  return Fail("pack", what);
}

// Folders and plain files below `folder` (links to files count as files), as member names
// relative to it, the file system's own bytes, sorted so that a folder comes before what it
// holds. What is neither (a link to a folder or to nothing, a pipe, a socket, a device) goes
// into `skipped` with what it is.
bool CollectMembers(const std::string& folder, std::vector<std::pair<std::string, bool>>* out,
                    std::vector<std::pair<std::string, std::string>>* skipped, std::string* problem) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    std::error_code kind;
    const bool link = it->is_symlink(kind);
    if (it->is_directory(kind) && !link)
      out->emplace_back(relative + "/", true);
    else if (it->is_regular_file(kind))
      out->emplace_back(relative, false);
    else if (link)
      skipped->emplace_back(relative, it->exists(kind) ? "a link to a folder" : "a link to nothing");
    else if (it->is_fifo(kind))
      skipped->emplace_back(relative, "a named pipe");
    else if (it->is_socket(kind))
      skipped->emplace_back(relative, "a socket");
    else
      skipped->emplace_back(relative, "a device");
  }
  if (ec) {
    *problem = folder + ": " + ec.message();
    return false;
  }
  std::sort(out->begin(), out->end());
  return true;
}

int Pack(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const std::string& archivePath = args[0];
  const std::string& folder = args[1];
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (ec) return tolva_cli::Failure("zip pack: cannot read " + tolva_cli::ShownPath(folder) + ": " + ec.message());
    return tolva_cli::Failure("zip pack: cannot read " + tolva_cli::ShownPath(folder) + ": " + std::strerror(ENOTDIR));
  }
  std::vector<std::pair<std::string, bool>> members;
  std::vector<std::pair<std::string, std::string>> skipped;
  std::string problem;
  if (!CollectMembers(folder, &members, &skipped, &problem)) return Fail("pack", problem);
  // The files packed are the command's inputs: an archive that is one of them (packed into
  // itself, then replaced) is refused before anything is written.
  if (fs::exists(archivePath, ec))
    for (const auto& [name, isFolder] : members)
      if (!isFolder) tolva_cli::NoteInput("the file " + folder + "/" + name + " it packs", folder + "/" + name);
  tolva_cli::OutputPlace place;
  if (int rc = place.File(archivePath)) return rc;
  Runtime runtime;
  if (runtime.status) return tolva_cli::Failure("start-up failed", runtime.status);
  LSXLsiSession& session = *runtime.session;
  // The archive is written beside its name and takes it only when whole: a failure leaves an
  // archive already there as it was.
  ReplacingFile archive;
  if (archive.Open(archivePath)) return tolva_cli::FileFailure(archivePath, archive.Error());
  zipstorage z(&session);
  // Member names are the file system's names, bytes and all: a name in another character set
  // than UTF-8, or one holding a "\", unpacks as it was.
  z.fileSystemNames = 1;
  // A device (/dev/null) is written where it is: it has no temporary file beside it.
  const std::string writeTo = archive.TemporaryPath().empty() ? archivePath : archive.TemporaryPath();
  if (OpenZipWriter(&z, kZipCreate, writeTo.c_str()) != 0)
    return WriteFail(archive, archivePath, "cannot create " + archivePath);
  int result = 0;
  for (const auto& [name, isFolder] : members) {
    const std::string path = folder + "/" + name;
    ClearFileFault();
    if (isFolder || fs::file_size(path, ec) == 0)
      result = AddZipData(&z, name.c_str(), "", 0, 1, 1, 0);
    else
      result = AddFileToZip(&session, &z, name.c_str(), path.c_str());
    if (const FileFault fault = LastFileFault(); result != 0 && fault.error && fault.path == path) {
      // The file to pack could not be read: that is why, not the archive.
      Fail("pack", "cannot add " + tolva_cli::ShownPath(name) + " to " + tolva_cli::ShownPath(archivePath) +
                       ": cannot read " + tolva_cli::ShownPath(path) + ": " + std::strerror(fault.error));
      break;
    }
    if (result != 0) {
      WriteFail(archive, archivePath, "cannot add " + name + " to " + archivePath + " (zip error " +
                                          std::to_string(result) + ")");
      break;
    }
  }
  const int closed = CloseZipWriter(&z);
  if (result != 0) return 1;
  if (closed != 0) return WriteFail(archive, archivePath, "cannot finish " + archivePath);
  if (archive.Commit()) return tolva_cli::FileFailure(archivePath, archive.Error());
  place.Keep();
  // Only files and folders are packed: what else the folder holds is named, so that no one
  // takes the archive for the whole folder.
  for (const auto& [name, what] : skipped)
    std::fprintf(stderr, "tolva: zip pack: skipped %s: %s (only files and folders are packed)\n",
                 tolva_cli::ShownPath(folder + "/" + name).c_str(), what.c_str());
  return 0;
}

// The most bytes of an archive that cannot seek that are copied into a temporary file: a pipe
// that never ends (/dev/zero) stops there, rather than filling the temporary folder.
constexpr uint64_t kPipeCopyLimit = uint64_t(1) << 30;

// The archive as a file that can be read at any offset. A pipe (`zip list <(cat x.zip)`),
// standard input ("-") or a device cannot seek: its bytes are copied into a temporary file in
// the library's temporary folder first (kPipeCopyLimit at most), which goes when the command
// ends (or a signal ends it).
class SeekableArchive {
 public:
  ~SeekableArchive() {
    if (!copy_.empty()) ::unlink(copy_.c_str());
  }
  // The path to read; "" once the failure is told.
  std::string Prepare(const char* command, const std::string& path) {
    struct stat st {};
    const bool stdinput = path == "-";
    if (!stdinput && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    int error = 0;
    if (CreateUniqueTempFile("", ".tolva-zip-", ".zip", &copy_, &guard_) != NOERROR) {
      error = LastFileFault().error;
      copy_.clear();
    }
    const int in = error ? -1 : stdinput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!error && in < 0) error = errno;
    const int out = error ? -1 : ::open(copy_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (!error && out < 0) error = errno;
    std::vector<char> piece(error ? 0 : 1 << 16);
    uint64_t copied = 0;
    bool endless = false;
    while (!error && !endless) {
      const ssize_t n = ::read(in, piece.data(), piece.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno != EINTR) error = errno;
        continue;
      }
      endless = copied + uint64_t(n) > kPipeCopyLimit;
      if (!endless && !WriteAllBytes(out, piece.data(), size_t(n))) error = errno ? errno : EIO;
      copied += uint64_t(n);
    }
    if (out >= 0 && ::close(out) != 0 && !error) error = errno;
    if (in >= 0 && !stdinput) ::close(in);
    if (!error && !endless) return copy_;
    const std::string through = "cannot read " + tolva_cli::ShownPath(path) +
                                " (it cannot seek, so it is read through a temporary file)";
    if (endless)
      Fail(command, through + ": it goes on past 1 GiB, the most such a copy takes (save the archive to a file "
                              "and name that)");
    else
      Fail(command, through + ": " + std::strerror(error));
    return {};
  }

 private:
  std::string copy_;
  LeftoverGuard guard_;
};

// Opens the archive file for reading; false (with the message) when it cannot be read.
bool OpenArchive(const char* command, zipstorage& z, const std::string& path, SeekableArchive& input) {
  const std::string readable = input.Prepare(command, path);
  if (readable.empty()) return false;
  if (OpenZipFileReader(&z, readable.c_str()) == 0) return true;
  Fail(command, tolva_cli::ShownPath(path) + " is not a zip archive that can be read");
  return false;
}

// The files unpacked are the command's change once kept: a signal no longer takes them away.
void KeepUnpacked(tolva_cli::OutputPlace* place, const std::vector<std::string>& args) {
  SignalsHeld held;
  place->Keep();
  tolva_cli::SavedChange("the files of " + args[0] + " in " + args[1]);
}

int Unpack(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  if (int rc = tolva_cli::CheckInputFile(args[0])) return rc;
  tolva_cli::OutputPlace place;
  if (int rc = place.Folder(args[1])) return rc;
  Runtime runtime;
  if (runtime.status) return tolva_cli::Failure("start-up failed", runtime.status);
  zipstorage z(runtime.session.get());
  SeekableArchive input;
  if (!OpenArchive("unpack", z, args[0], input)) return 1;
  // A member that would take the archive's own place (the archive unpacked into its own
  // folder, holding a member of its name) is refused before anything is written.
  for (const ZipMember& m : z.directory->members)
    if (!m.nulInName && !m.path.empty() && m.path.back() != '/')
      if (int rc = tolva_cli::OutputIsInput(JoinPath(args[1], m.path))) {
        CloseZipReader(&z);
        return rc;
      }
  ZipExtractReport report;
  const int result = ExtractAllZipEntries(&z, 1, args[1].c_str(), &report);
  CloseZipReader(&z);
  // A file or folder that could not be written is named with the system's reason; the
  // extraction has then left the folder as it was.
  if (const FileFault fault = LastFileFault(); result != 0 && fault.error && !fault.path.empty())
    return tolva_cli::FileFailure(fault.path, fault.error);
  if (result != 0 && !report.refusal.empty())
    return Fail("unpack", "nothing extracted from " + args[0] + ": " + report.refusal);
  // Members passed over (an unsafe name, damaged data) are named each with its reason; the
  // good members stay extracted, and the command still fails so that a script sees it.
  if (result != 0 && !report.stopped && !report.skipped.empty()) {
    for (const ZipSkippedMember& skip : report.skipped)
      Fail("unpack", "skipped " + tolva_cli::ShownPath(skip.path) + " from " + tolva_cli::ShownPath(args[0]) +
                         ": " + skip.reason);
    KeepUnpacked(&place, args);
    return 1;
  }
  if (result != 0) {
    return Fail("unpack", "extraction into " + args[1] + " failed (" + std::to_string(result) +
                              "; the log says why)");
  }
  KeepUnpacked(&place, args);
  return 0;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  if (int rc = tolva_cli::CheckInputFile(args[0])) return rc;
  Runtime runtime;
  if (runtime.status) return tolva_cli::Failure("start-up failed", runtime.status);
  zipstorage z(runtime.session.get());
  SeekableArchive input;
  if (!OpenArchive("list", z, args[0], input)) return 1;
  for (const ZipMember& m : z.directory->members)
    // The name as it unpacks: its own bytes, a name holding a line break quoted (one line a
    // member).
    std::printf("%12llu  %s\n", static_cast<unsigned long long>(m.unpacked),
                tolva_cli::ShownPath(m.path).c_str());
  const int error = z.directory->error;
  CloseZipReader(&z);
  if (error != 0)
    return Fail("list", "the archive's directory is damaged (" + std::to_string(error) + ")");
  return 0;
}

// Each command answers 2 for wrong usage through its table entry.
int RunPack(const std::vector<std::string>& args);
int RunUnpack(const std::vector<std::string>& args);
int RunList(const std::vector<std::string>& args);

const tolva_cli::Command kPack = {"zip", "pack", "ARCHIVE FOLDER",
                                  "write a zip archive of the folder's files and folders",
                                  RunPack};
const tolva_cli::Command kUnpack = {"zip", "unpack", "ARCHIVE FOLDER",
                                    "extract every member of the archive below the folder",
                                    RunUnpack};
const tolva_cli::Command kList = {"zip", "list", "ARCHIVE",
                                  "print each member's size and name", RunList};

int RunPack(const std::vector<std::string>& args) {
  const int r = Pack(args);
  return r == 2 ? tolva_cli::UsageError(kPack) : r;
}
int RunUnpack(const std::vector<std::string>& args) {
  const int r = Unpack(args);
  return r == 2 ? tolva_cli::UsageError(kUnpack) : r;
}
int RunList(const std::vector<std::string>& args) {
  const int r = List(args);
  return r == 2 ? tolva_cli::UsageError(kList) : r;
}

const tolva_cli::CommandRegistrar kRegisterPack(kPack);
const tolva_cli::CommandRegistrar kRegisterUnpack(kUnpack);
const tolva_cli::CommandRegistrar kRegisterList(kList);

}  // namespace
