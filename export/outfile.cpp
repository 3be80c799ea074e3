#include "export/outfile.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "platform/status.h"

namespace exporter {

namespace {

// Copies the file at `path` to the end of `out`; a missing file copies nothing.
bool CopyExisting(const std::string& path, ReplacingFile* out) {
  FILE* old = std::fopen(path.c_str(), "rb");
  if (!old) return errno == ENOENT;
  char buffer[65536];
  size_t n = 0;
  bool ok = true;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, old)) > 0) ok = out->Write(buffer, n) == NOERROR;
  ok = ok && !std::ferror(old);
  std::fclose(old);
  return ok;
}

}  // namespace

STATUS OutputFiles::Open(const std::string& path, bool append) {
  if (stream_) Close();
  auto file = std::make_unique<ReplacingFile>();
  if (STATUS s = file->Open(path)) return s;
  // A device or a pipe is written where it stands: there is nothing of it to keep.
  const bool replacing = !file->TemporaryPath().empty();
  if (!file->Stream() || (append && replacing && !CopyExisting(path, file.get())))
    return ERR_FAILURE;  // the file's destructor removes the temporary file
  stream_ = file->Stream();
  files_.push_back(std::move(file));
  return NOERROR;
}

bool OutputFiles::Write(const char* data, size_t length) {
  if (!stream_) return false;
  if (length && std::fwrite(data, 1, length, stream_) != length) failed_ = true;
  return !failed_;
}

bool OutputFiles::Flush() {
  if (stream_ && std::fflush(stream_) != 0) failed_ = true;
  return !failed_;
}

bool OutputFiles::Close() {
  if (!stream_) return !failed_;
  ReplacingFile& file = *files_.back();
  // What the run has written goes to the disk before any file takes its target's name.
  if (std::fflush(stream_) != 0) failed_ = true;
  if (!file.TemporaryPath().empty() && fsync(file.Descriptor()) != 0) failed_ = true;
  if (file.Close() != NOERROR) failed_ = true;
  stream_ = nullptr;
  return !failed_;
}

bool OutputFiles::Commit() {
  Close();
  if (failed_) {
    Discard();
    return false;
  }
  for (auto& file : files_) {
    if (file->Commit() != NOERROR) {
      // The files not yet renamed go with the list.
      failed_ = true;
      Discard();
      return false;
    }
  }
  files_.clear();
  return true;
}

void OutputFiles::Discard() {
  stream_ = nullptr;
  files_.clear();  // each removes its temporary file
}

}  // namespace exporter
