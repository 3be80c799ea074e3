#include "engine/choicelist.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kSigControlAfterKeyword = SIG_CD_PLACEHOLDER;

// The part of a choice shown: the text before its first "|", trailing blanks dropped. A text
// without a bar, or whose bar stands first or second, is shown whole.
std::string_view DisplayPart(std::string_view choice) {
  size_t bar = choice.find('|');
  if (bar == std::string_view::npos || bar < 2) return choice;
  std::string_view shown = choice.substr(0, bar);
  while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
  return shown;
}

}  // namespace

STATUS FormatChoiceListText(ProcessingContext* c, RecordNode* keyword, int, int selectionKind) {
  bool current = keyword == nullptr;
  RecordNode* node = keyword ? keyword : c ? c->currentNode : nullptr;
  if (!c || !node || !node->bytes || node->length < 14) return ERR_FAILURE;
  const BYTE* r = node->bytes;
  const DWORD length = node->length;

  RecordNode* next = NextLiveNode(node);
  RecordNode* previous = PreviousLiveNode(node);
  bool controlForm = (next && next->signature == kSigControlAfterKeyword) ||
                     (previous && previous->signature == SIG_CD_V4HOTSPOTBEGIN);

  WORD count = ReadWordLE(r, 8);
  WORD flags = ReadWordLE(r, 10);
  size_t columns = ((flags >> 1) & 7) + 1;
  const size_t selectionAt = 12, lengthsAt = 14 + size_t{count};
  size_t textAt = 14 + 3 * size_t{count};
  if (textAt > length) count = 0;  // a list that claims more choices than it holds shows none

  std::string out;
  size_t onLine = 0;
  size_t written = 0, toWrite = 0;
  // Which choices are written, for the line rule of selection kind 2.
  auto selected = [&](WORD i) { return r[selectionAt + i] == '1'; };
  auto shown = [&](WORD i) {
    if (!controlForm) return true;
    if (current && selectionKind >= 2) return true;
    return selected(i);
  };
  for (WORD i = 0; i < count; ++i)
    if (ReadWordLE(r, lengthsAt + 2 * i) > 0 && shown(i)) ++toWrite;

  size_t at = textAt;
  for (WORD i = 0; i < count; ++i) {
    size_t choiceLength = ReadWordLE(r, lengthsAt + 2 * i);
    if (at + choiceLength > length) break;
    std::string_view choice(reinterpret_cast<const char*>(r + at), choiceLength);
    at += choiceLength;
    if (!choiceLength || !shown(i)) continue;
    std::string_view part = DisplayPart(choice);
    std::string piece;
    if (!controlForm) {
      piece = (flags & 1) ? "(" : "[";
      piece += selected(i) ? "x" : " ";
      piece += (flags & 1) ? ") " : "] ";
      piece.append(part);
      piece += "  ";
    } else {
      piece.assign(part);
      piece += ' ';
    }
    std::string breakBefore;
    if (onLine > 0 && (columns < 2 || onLine % columns == 0)) {
      breakBefore.push_back('\0');
      onLine = 0;
    }
    if (out.size() + breakBefore.size() + piece.size() > kEmitterMaxText) break;
    out += breakBefore;
    out += piece;
    ++onLine;
    ++written;
    if (selectionKind == 2 && written < toWrite) {
      out.push_back('\0');
      onLine = 0;
    }
  }
  if (out.empty()) return 0;

  BYTE header[8];
  std::memcpy(header, c->chunk->item->state->currentTextStyle, sizeof header);
  std::memcpy(header + 4, r + 4, 4);
  std::memcpy(c->chunk->item->state->currentTextStyle + 4, r + 4, 4);
  STATUS st = EmitTextRecord(out.data(), static_cast<DWORD>(out.size()), header, &c->writer);
  if (st == 0) MarkModified(c);
  return st;
}
