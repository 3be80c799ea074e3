#include "export/outfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/status.h"

namespace exporter {

namespace {

// The folder part of a path ("." for a bare name) and its base name.
void SplitPath(const std::string& path, std::string* folder, std::string* base) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    *folder = ".";
    *base = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

}  // namespace

STATUS OutputFiles::Open(const std::string& path, bool append) {
  if (current_) Close();
  std::string folder, base;
  SplitPath(path, &folder, &base);
  std::string temporary;
  if (STATUS s = CreateUniqueTempFile(folder, "." + base + ".", ".tmp", &temporary)) return s;
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    std::remove(temporary.c_str());
    return ERR_FAILURE;
  }
  // The file gets the permissions a plain new file would get (or the target's own).
  struct stat existing;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fileno(f), stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0666 & ~mask);
  if (append) {
    if (FILE* old = std::fopen(path.c_str(), "rb")) {
      char buffer[65536];
      size_t n = 0;
      bool ok = true;
      while (ok && (n = std::fread(buffer, 1, sizeof buffer, old)) > 0)
        ok = std::fwrite(buffer, 1, n, f) == n;
      ok = ok && !std::ferror(old);
      std::fclose(old);
      if (!ok) {
        std::fclose(f);
        std::remove(temporary.c_str());
        return ERR_FAILURE;
      }
    } else if (errno != ENOENT) {
      std::fclose(f);
      std::remove(temporary.c_str());
      return ERR_FAILURE;
    }
  }
  current_ = f;
  pending_.push_back({temporary, path});
  return NOERROR;
}

bool OutputFiles::Write(const char* data, size_t length) {
  if (!current_) return false;
  if (length && std::fwrite(data, 1, length, current_) != length) failed_ = true;
  return !failed_;
}

bool OutputFiles::Flush() {
  if (current_ && std::fflush(current_) != 0) failed_ = true;
  return !failed_;
}

bool OutputFiles::Close() {
  if (!current_) return !failed_;
  if (std::fflush(current_) != 0 || fsync(fileno(current_)) != 0) failed_ = true;
  if (std::fclose(current_) != 0) failed_ = true;
  current_ = nullptr;
  return !failed_;
}

bool OutputFiles::Commit() {
  Close();
  if (failed_) {
    Discard();
    return false;
  }
  for (size_t k = 0; k < pending_.size(); ++k) {
    if (std::rename(pending_[k].temporary.c_str(), pending_[k].target.c_str()) != 0) {
      failed_ = true;
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(k));
      Discard();
      return false;
    }
  }
  pending_.clear();
  return true;
}

void OutputFiles::Discard() {
  if (current_) {
    std::fclose(current_);
    current_ = nullptr;
  }
  for (const Pending& p : pending_) std::remove(p.temporary.c_str());
  pending_.clear();
}

}  // namespace exporter
