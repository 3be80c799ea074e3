// The chunk's cell methods: SetCellBorders, MergeCells, SplitCells, GetCellBorder; each one
// engine pass.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "engine/actions.h"
#include "engine/answers.h"
#include "platform/status.h"
#include "tolva/rtchunk.h"

namespace {

// One side's character: "N" no change, "1"/"2"/"0" for Single, Double, None (or that digit),
// a lone digit as it is.
char BorderCharacter(const char* side) {
  if (!side) return 'N';
  // Words match by their beginning and without regard to case, so "SINGLE line" gives '1'. A
  // leading digit 0, 1 or 2 is enough by itself: "10" also gives '1'.
  if (strncasecmp(side, "Single", 6) == 0 || side[0] == '1') return '1';
  if (strncasecmp(side, "Double", 6) == 0 || side[0] == '2') return '2';
  if (strncasecmp(side, "None", 4) == 0 || side[0] == '0') return '0';
  // Other digits count only when they stand alone: "3" gives '3', but "35" falls through to 'N'.
  if (std::isdigit(static_cast<unsigned char>(side[0])) && side[1] == 0) return side[0];
  return 'N';
}

}  // namespace

void TolvaRTChunk::SetCellBorders(const char* top, const char* bottom, const char* left,
                                  const char* right) {
  // The order is top, bottom, left, right: "Single", null, "none" and "4" make the text "1N04".
  const char text[5] = {BorderCharacter(top), BorderCharacter(bottom), BorderCharacter(left),
                        BorderCharacter(right), 0};
  Status = 0;
  AlterRichText(action::kSetCellBorders, 0, 0, 0, 0, text, nullptr, nullptr, nullptr);
}

int TolvaRTChunk::MergeCells(WORD top, WORD left, WORD bottom, WORD right) {
  Status = 0;
  AlterRichText(action::kMergeCellsPrepass, top, left, bottom, right, nullptr, nullptr, nullptr,
                nullptr);
  // Whatever the first pass reported is dropped here, so the answer depends on the merging pass
  // alone.
  Status = 0;
  AlterRichText(action::kMergeCells, top, left, bottom, right, nullptr, nullptr, nullptr, nullptr);
  return Status == 0;
}

WORD TolvaRTChunk::SplitCells() {
  Status = 0;
  AlterRichText(action::kSplitCells, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return Status;
}

// The result points into the session's return buffer, so a caller must copy it before another call
// reuses that buffer.
const char* TolvaRTChunk::GetCellBorder(const char* edge) {
  ExtendedCode = 0;
  if (!session) return "";
  session->returnBuffer[0] = 0;
  session->returnLength = 0;
  DWORD code = 0;
  // Only the first letter counts, in either case: "left" and "L" both give 1. A null or unknown
  // edge keeps code 0, and the pass still runs.
  switch (edge ? std::toupper(static_cast<unsigned char>(edge[0])) : 0) {
    case 'L': code = 1; break;
    case 'R': code = 2; break;
    case 'T': code = 3; break;
    case 'B': code = 4; break;
    default: break;
  }
  AlterRichText(action::kGetCellBorder, code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return session->returnBuffer;
}
