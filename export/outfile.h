// Output files written safely: each file is written through a ReplacingFile (a temporary name
// in its target's folder) and renamed over the target only when the whole run succeeded, so a
// failed run (a failed write, flush or close, or an export that stops in its set-up) leaves
// every target as it was. A run may write several files (rotation); each is closed as the run
// moves on and all are renamed together at the end.
//
// Appending (a resumed export) copies the existing target into the temporary file first.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/types.h"

namespace exporter {

class OutputFiles {
 public:
  OutputFiles() = default;
  ~OutputFiles() { Discard(); }
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Opens the next file. Answers 0, or a status when no temporary file could be made (the
  // folder is missing or not writable, or the existing target cannot be read for appending).
  STATUS Open(const std::string& path, bool append);
  bool IsOpen() const { return stream_ != nullptr; }
  // Writes and flushes; false after any failure (which is remembered).
  bool Write(const char* data, size_t length);
  bool Flush();
  // Closes the current file; it waits for Commit.
  bool Close();
  bool failed() const { return failed_; }
  // Renames every waiting file over its target. False (every file not yet renamed removed)
  // when a close or rename fails or a write failed before.
  bool Commit();
  // Removes every temporary file.
  void Discard();

 private:
  std::vector<std::unique_ptr<ReplacingFile>> files_;  // the run's files; the last is current
  FILE* stream_ = nullptr;                             // the current file's, while open
  bool failed_ = false;
};

}  // namespace exporter
