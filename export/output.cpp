// The run's output block and the rules by which its text leaves it: for a file, written out
// whole at document boundaries, after HTML view rows of more than 2,048 bytes and while
// values are written once more than 8,192 bytes wait; for ActOnText, raised whole at
// document boundaries (once a piece size is reached, when one is set) and, while values are
// written, cut after the last blank or colon once 8,192 bytes (or the piece size) wait.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "convert/mail/dates.h"
#include "export/run.h"
#include "export/texts.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "session/messages.h"

namespace exporter {

namespace {

constexpr size_t kFlushAfter = 1000;

bool CanHandOn(const ExportRun* run) { return run->files.IsOpen() || run->outputToEvent; }

// The first byte that must stay in the block: a category cell that may yet be cut back.
size_t HoldPoint(const ExportRun* run) {
  if (run->view.categoryMarkSet && run->view.categoryMark >= run->handedOn)
    return std::min(run->pos, run->view.categoryMark - run->handedOn);
  return run->pos;
}

void Raise(ExportRun* run, const char* text, size_t length) {
  while (length > 0) {
    const WORD n = static_cast<WORD>(std::min<size_t>(length, 0xFFF0));
    if (run->actOnText) run->actOnText(run->collection, text, n);
    text += n;
    length -= n;
  }
}

// Hands on the block's first `count` bytes (to the file, else to ActOnText) and moves the rest
// to the block's start.
void HandOnBytes(ExportRun* run, size_t count) {
  if (count == 0) return;
  if (run->files.IsOpen()) {
    if (!run->files.Write(run->block, count)) run->fileFailed = true;
    if (count > kFlushAfter && !run->files.Flush()) run->fileFailed = true;
  } else if (run->outputToEvent) {
    Raise(run, run->block, count);
  } else {
    return;
  }
  const size_t rest = run->pos - count;
  std::memmove(run->block, run->block + count, rest);
  std::memset(run->block + rest, 0, count);
  run->pos = rest;
  run->block[run->pos] = 0;
  run->handedOn += count;
}

// The piece cut: after the last blank or colon before `end`, else all of it.
size_t PieceCut(const ExportRun* run, size_t end) {
  for (size_t k = end; k > 0; --k)
    if (run->block[k - 1] == ' ' || run->block[k - 1] == ':') return k;
  return end;
}

}  // namespace

void Put(ExportRun* run, const char* text, size_t length) {
  if (!run->block || !text || run->discard) return;
  const size_t limit = run->closing ? kBlockSize - 1 : kBlockSize - kClosingRoom - 1;
  while (length > 0) {
    size_t room = limit > run->pos ? limit - run->pos : 0;
    if (length > room) {
      if (!CanHandOn(run)) {
        run->overflow = true;
        return;
      }
      HandOnBytes(run, HoldPoint(run));
      room = limit > run->pos ? limit - run->pos : 0;
      if (room == 0) {
        // Everything left is held for a cut: the held text goes after all.
        HandOnBytes(run, run->pos);
        run->view.categoryMarkSet = false;
        room = limit - run->pos;
      }
    }
    const size_t n = std::min(length, room);
    std::memcpy(run->block + run->pos, text, n);
    run->pos += n;
    run->block[run->pos] = 0;
    text += n;
    length -= n;
  }
}

void Put(ExportRun* run, const std::string& text) { Put(run, text.data(), text.size()); }

void PutF(ExportRun* run, const char* format, ...) {
  char small[1024];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    Put(run, small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  Put(run, big.data(), static_cast<size_t>(n));
}

bool CutBack(ExportRun* run, size_t offset) {
  if (offset < run->handedOn || offset > run->Offset()) return false;
  const size_t at = offset - run->handedOn;
  std::memset(run->block + at, 0, run->pos - at);
  run->pos = at;
  return true;
}

void HandOnDocument(ExportRun* run) {
  if (run->pos == 0) return;
  if (run->files.IsOpen()) {
    HandOnBytes(run, HoldPoint(run));
  } else if (run->outputToEvent && (run->pieceSize == 0 || run->pos >= run->pieceSize)) {
    HandOnBytes(run, HoldPoint(run));
  }
}

void HandOnViewRow(ExportRun* run) {
  if (run->files.IsOpen()) {
    if (run->pos > kViewRowThreshold) HandOnBytes(run, HoldPoint(run));
  } else {
    HandOnDocument(run);
  }
}

void HandOnPiece(ExportRun* run) {
  if (run->files.IsOpen()) {
    if (run->pos > kPieceThreshold) HandOnBytes(run, HoldPoint(run));
    return;
  }
  if (!run->outputToEvent) return;
  const bool due = run->pieceSize ? run->pos >= run->pieceSize : run->pos > kPieceThreshold;
  if (!due) return;
  HandOnBytes(run, PieceCut(run, HoldPoint(run)));
}

void HandOnFinal(ExportRun* run) {
  if (run->files.IsOpen() || run->outputToEvent) HandOnBytes(run, run->pos);
}

// --- messages and the export log ------------------------------------------------------------------

void LogLine(ExportRun* run, const char* format, ...) {
  FILE* log = run->collection->exportLogFile;
  if (!log) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
}

void ShowAndLog(ExportRun* run, STATUS logStatus, const char* format, ...) {
  char* area = run->session->messageArea;
  va_list args;
  va_start(args, format);
  std::vsnprintf(area, sizeof run->session->messageArea, format, args);
  va_end(args);
  ShowUserMessage(area);
  AddInLogMessageText("%s", logStatus, area);
}

void FileFailed(ExportRun* run, const std::string& what) {
  run->stop = true;
  if (run->fileFault) return;  // the first failure is the one told
  run->fileFault = true;
  run->collection->status = ERR_FILE;
  const FileFault fault = LastFileFault();
  if (fault.error)
    ShowAndLog(run, ERR_FILE, "%s: cannot write '%s': %s", what.c_str(), fault.path.c_str(),
               std::strerror(fault.error));
  else
    ShowAndLog(run, ERR_FILE, "%s", what.c_str());
  const std::string told = run->session->messageArea;
  LogLine(run, "%s\n%s\n", "--------------------------------------------------", told.c_str());
}

void DocumentUnreadable(ExportRun* run, const UNIVERSALNOTEID& unid, STATUS status) {
  run->stop = true;
  if (run->documentFault) return;
  run->documentFault = true;
  run->collection->status = status;
  ShowAndLog(run, status, "%s", UnreadableDocumentText(unid, status).c_str());
}

// The time of a result line: the year and the local time with hundredths; empty when the clock's
// value cannot be written, and the line goes out in its form without a time.
std::string LogTime() {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  char text[64] = "";
  return FormatLogTime(&now, text) ? std::string(text) : std::string();
}

}  // namespace exporter
