/*
 * Sorts the records a matching pass leaves alone and writes the text pieces it makes. A text
 * bracket's begin or a text effect is not copied when it is met but kept in queuedRun, and the
 * next text is written together with it. A handler that has dealt with a record sets its length to
 * 0; a record that keeps its length is copied afterwards as it stands.
 */
#include "engine/textmatch.h"

#include <cstring>
#include <string>
#include <vector>

#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace {

// The word at offset 4 names the record type the bracket encloses, so a record under 6 bytes
// cannot be tested and counts as none.
bool IsTextBracket(const BYTE* r, WORD s, DWORD length) {
  return (s == SIG_CD_BEGIN || s == SIG_CD_END) && length >= 6 &&
         ReadWordLE(r, 4) == SIG_CD_TEXT;
}

}  // namespace

bool IsMarkedRecord(const ProcessingContext* c) {
  return c->currentNode && (c->currentNode->flags & kNodeEngineFlag);
}

bool OutputInsideLink(const ProcessingContext* c) {
  return c->writer.linkOpen || c->writer.popupOpen || c->linksOpen > 0;
}

void NoteChange(ProcessingContext* c) {
  if (c->chunk && c->chunk->state) c->chunk->state->RepeatPass = 1;
}

// The returned view points into `buffer`, so it holds only until the buffer is filled again or
// goes away. A missing option and an empty value look alike to the caller.
std::string_view CallOption(ProcessingContext* c, const char* name, char* buffer) {
  buffer[0] = 0;
  const char* options = c->session->globals->currentProperties;
  if (!options || !*options || !GetPropertyValue(options, name, buffer)) return {};
  return buffer;
}

void AppendToKeywordList(ProcessingContext* c, std::string_view text) {
  char* list = const_cast<char*>(c->actionText2);
  if (!list) return;
  size_t used = std::strlen(list);
  if (used >= kKeywordListLimit) return;
  char option[kSessionTextSlotSize];
  std::string_view separator = CallOption(c, "Separator=", option);
  std::string addition;
  if (used) addition.assign(separator.empty() ? std::string_view(",") : separator);
  addition.append(text);
  // An addition goes in whole or not at all, separator included. With 64905 characters used, 65406
  // - 1 - 64905 leaves 500; the limit test above keeps this subtraction from wrapping.
  if (addition.size() > kKeywordListSize - 1 - used) return;
  std::memcpy(list + used, addition.data(), addition.size());
  list[used + addition.size()] = 0;
}

STATUS EmitPiece(ProcessingContext* c, const BYTE* header, std::string_view text) {
  if (text.empty() || !c->modifies) return 0;
  if (c->queuedRun || text.size() > kEmitterMaxText)
    return EmitTextWithQueuedRecords(text.data(), static_cast<DWORD>(text.size()), header, c);
  // Without held-back records the piece is one text run, built here: a pass may write
  // hundreds of thousands of pieces, and the session's block list is long while the item's
  // records are loaded.
  thread_local std::vector<BYTE> record;
  // Bytes 4 to 7 of the header, the font id, survive; the signature and size are overwritten. Five
  // characters of text give a size of 13.
  record.assign(header, header + 8);
  WriteWordLE(record.data(), 0, SIG_CD_TEXT);
  WriteWordLE(record.data(), 2, static_cast<WORD>(8 + text.size()));
  record.insert(record.end(), text.begin(), text.end());
  return EmitRecord(record.data(), SIG_CD_TEXT, static_cast<WORD>(record.size()), &c->writer);
}

namespace {

bool HoldingBracket(const ProcessingContext* c) {
  return c->queuedRun && c->queuedRun->signature == SIG_CD_BEGIN;
}

// A text bracket whose records reach a text run before its end.
bool BracketHoldsText(const RecordNode* begin) {
  for (const RecordNode* n = NextLiveNode(begin); n; n = NextLiveNode(n)) {
    if (n->signature == SIG_CD_TEXT) return true;
    if (n->signature == SIG_CD_END || n->signature == SIG_CD_BEGIN) return false;
  }
  return false;
}

}  // namespace

STATUS PassUnchangedText(RecordWork& w, WORD s, ProcessingContext* c) {
  if (!c->modifies || !c->queuedRun) return 0;  // the tail copies it
  // Written again with the held-back records around it: the bracket and its colour stay.
  STATUS st = EmitTextWithQueuedRecords(reinterpret_cast<const char*>(w.record) + 8,
                                        w.length - 8, w.record, c);
  (void)s;
  w.length = 0;
  // An effect serves one text only, while a held bracket begin stays for further texts until its
  // end arrives.
  if (c->queuedRun && c->queuedRun->signature == SIG_CD_TEXTEFFECT) c->queuedRun = nullptr;
  return st;
}

STATUS PassUnmatchedRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  if (!c->modifies) return 0;
  // Tested before the bracket rules, so a marked begin or end is copied, not held or dropped, and
  // keeps its mark for later passes.
  if (IsMarkedRecord(c)) {
    STATUS st = WriteMarked(c, [&] { return EmitSourceRecord(c, w.record, s, w.length); });
    w.length = 0;
    return st;
  }
  RecordNode* node = c->currentNode;
  if (s == SIG_CD_TEXT) return w.length >= 8 ? PassUnchangedText(w, s, c) : 0;
  if (s == SIG_CD_BEGIN && IsTextBracket(w.record, s, w.length)) {
    // A begin that is not held keeps its length and is copied; its end then finds no held bracket
    // and is copied too, so the pair stays balanced.
    if (!c->queuedRun && node && BracketHoldsText(node)) {
      c->queuedRun = node;
      w.length = 0;
    }
  } else if (s == SIG_CD_TEXTEFFECT) {
    if (!HoldingBracket(c)) c->queuedRun = node;
    w.length = 0;
  } else if (s == SIG_CD_END && IsTextBracket(w.record, s, w.length)) {
    if (HoldingBracket(c)) {
      c->queuedRun = nullptr;
      w.length = 0;
    }
  } else if (HoldingBracket(c)) {
    // Inside a held bracket every other record is written with the text it surrounds.
    w.length = 0;
  }
  return 0;
}
