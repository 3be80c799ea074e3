// libFuzzer target over the zip reader: arbitrary bytes as an archive in memory, opened,
// listed, every entry found by its own name and extracted; then the same bytes as a file, read
// from disk, listed alike and extracted whole into a fresh folder that holds a link to a
// folder outside it. Nothing may crash or leak, an entry marked as holding data must hold its
// size in bytes, both readers must list the same members, and nothing may be written outside
// the target folder, through the link, or be left there as a temporary file, a link of its own
// or anything but plain files and folders.
// Built and run by scripts/fuzz; not part of the test build.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "platform/notes.h"
#include "session/memory.h"
#include "session/session.h"
#include "zip/reader.h"
#include "zip/zipstorage.h"

namespace fs = std::filesystem;

namespace {

using tolva_fuzz::FuzzEnv;

LSXLsiSession* gSession = nullptr;
std::string gBox;      // holds the target folder, the folder its link points at, the input
std::string gOut;      // the target folder
std::string gAway;     // outside the target: must stay empty
std::string gLink;     // gOut/up, a link to gAway
std::string gArchive;  // the input as a file

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "zip_fuzz: %s %s\n", what, detail.c_str());
  __builtin_trap();
}

// Everything below the environment's root, except the target folder's own contents.
std::vector<std::string> Outside() {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(FuzzEnv::Get().root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string p = it->path().string();
    if (p.compare(0, gOut.size() + 1, gOut + "/") == 0) continue;
    if (p == gArchive) continue;
    // The log grows as the reader reports what it refuses.
    if (p.size() >= 10 && p.compare(p.size() - 10, 10, "/tolva.log") == 0) continue;
    out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> gOutsideBefore;

void CheckTarget() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(gOut, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::file_status st = it->symlink_status();
    if (it->path().string() == gLink && fs::is_symlink(st)) continue;
    if (!fs::is_regular_file(st) && !fs::is_directory(st))
      Fail("extraction made something other than a file or folder:", it->path().string());
    if (it->path().filename().string().rfind(".tolva-", 0) == 0)
      Fail("extraction left a temporary file:", it->path().string());
  }
  if (Outside() != gOutsideBefore) Fail("extraction wrote outside its folder");
}

std::vector<std::string> Names(const zipentry* head) {
  std::vector<std::string> names;
  for (const zipentry* e = head; e; e = e->next) names.push_back(e->name);
  return names;
}

void FreshTarget() {
  std::error_code ec;
  fs::remove_all(gOut, ec);
  fs::create_directories(gOut);
  fs::create_directory_symlink(gAway, gLink, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  gBox = FuzzEnv::Get().root + "/box";
  gOut = gBox + "/out";
  gAway = gBox + "/away";
  gLink = gOut + "/up";
  gArchive = gBox + "/input.zip";
  fs::create_directories(gAway);
  FreshTarget();
  gSession = new LSXLsiSession();
  gOutsideBefore = Outside();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const DWORD inUse = TrackedBlocksInUse(gSession);
  std::vector<std::string> listed;
  bool opened = false;
  {
    zipstorage z(gSession);
    if (SetZipBuffer(&z, data, DWORD(size)) != NOERROR) Fail("buffer not taken");
    if (OpenZipReader(&z) == 0) {
      opened = true;
      z.firstEntry = ListZipEntries(&z, 0);
      listed = Names(z.firstEntry);
      for (zipentry* e = z.firstEntry; e; e = e->next) {
        if (!e->name) Fail("entry without a name");
        char ref[kZipListNameSize + 8];
        std::snprintf(ref, sizeof ref, "%s", e->name);
        FindZipEntry(&z, ref, 0);
        if (LocateAndExtractZipEntry(&z, e, 0, 1) == 0) {
          if (!(e->flags & kZipEntryHasData)) Fail("extracted entry without the data flag");
          if (e->size && !e->data) Fail("extracted entry without its bytes");
          // Every byte of the claimed size must be readable.
          volatile BYTE sink = 0;
          for (DWORD i = 0; i < e->size; ++i) sink = sink ^ e->data[i];
        }
        e->ReleaseData();
      }
      CloseZipReader(&z);
    }
  }
  {
    std::FILE* f = std::fopen(gArchive.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
      Fail("input file not written");
    zipstorage z(gSession);
    const bool fromDisk = OpenZipFileReader(&z, gArchive.c_str()) == 0;
    if (fromDisk != opened) Fail("the disk reader and the memory reader disagree on opening");
    if (fromDisk) {
      z.firstEntry = ListZipEntries(&z, 0);
      if (Names(z.firstEntry) != listed) Fail("the disk reader lists other members");
      ExtractAllZipEntries(&z, 1, gOut.c_str());
      CheckTarget();
      CloseZipReader(&z);
    }
    if (z.file) Fail("the archive's file was left open");
  }
  FreshTarget();
  if (TrackedBlocksInUse(gSession) != inUse) Fail("tracked memory left in use");
  return 0;
}
