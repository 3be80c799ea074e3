// What the matching families (link, wiki and regular-expression matching) share: text that a
// pass splits into pieces carries its bracket records with it, written output is marked so
// that no later pass matches it again, and a text record is cut into pieces around matches.
#pragma once

#include <string_view>

#include "engine/engine.h"

class TolvaRTChunk;

// Records the matching handler does not work on: text-bracket begins and text effects are
// held back (ProcessingContext::queuedRun) and written around each piece of text; a bracket's
// end is dropped; a text run not worked on is written with its held-back records. Marked
// records are copied marked.
STATUS PassUnmatchedRecord(RecordWork& work, WORD signature, ProcessingContext* context);

// True when the record was written by an earlier matching pass (never matched again).
bool IsMarkedRecord(const ProcessingContext* context);

// True when the output, or the record being read, is inside a link, a popup or another
// hotspot (a section is none): no text there is matched, as a hotspot holds no other.
bool OutputInsideLink(const ProcessingContext* context);

// Writes `text` as a text run shaped by `header` (the record being split: its font id), with
// the held-back bracket records around it; nothing for an empty text.
STATUS EmitPiece(ProcessingContext* context, const BYTE* header, std::string_view text);

// Runs `write` with the output marked.
template <class Write>
STATUS WriteMarked(ProcessingContext* context, Write write) {
  sessionglobals_info* g = context->session->globals;
  DWORD saved = g->engineFlag;
  g->engineFlag = 1;
  STATUS st = write();
  g->engineFlag = saved;
  return st;
}

// A record worked on in which nothing matched: copied as it stands, with its bracket.
STATUS PassUnchangedText(RecordWork& work, WORD signature, ProcessingContext* context);

// The chunk's flag that asks for another pass.
void NoteChange(ProcessingContext* context);

// Appends `text` to the keyword list the action's second text points to (a block of
// kKeywordListSize bytes), after the call's Separator= (default ","), while the list holds
// fewer than kKeywordListLimit characters and the addition fits.
constexpr size_t kKeywordListLimit = 64906;
constexpr size_t kKeywordListSize = 65406;
void AppendToKeywordList(ProcessingContext* context, std::string_view text);

// The value of `name` ("Separator=") in the call's property string, or "".
std::string_view CallOption(ProcessingContext* context, const char* name, char* buffer);
