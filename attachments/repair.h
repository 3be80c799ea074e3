// Verification and repair of graphic records: segment and byte counts that no longer match the
// data, image segments without their header or with a damaged one, several GIF or PNG pictures
// glued into one image run, bitmaps and metafiles with missing or surplus segments, a lost
// bitmap header.
//
// One call handles the graphic that starts at a graphic header (153) and runs to the first
// text or paragraph record, the next graphic header, its end record (222) or the end of the
// records. The records of that run are copied and every repair works on the copy, so the
// record list the pass reads is never changed. In the repairing mode the run is emitted,
// repaired, through the pass's writer (a run split at a second picture becomes several
// graphics, each with its own header); in the verifying mode nothing is written. The skip mark
// receives the pass's number of the run's last record (the header is `headerNumber`) so that
// the engine copies none of it again.
//
// Sound behaviour kept throughout: a graphic that cannot be repaired is written as it stands
// (never dropped); a graphic shown through a storage link or a resource reference is left
// alone; a graphic without a defect is written byte for byte as it was.
//
// Report: every message goes to the log at the level its scenario names, is shown to the user
// from level 3, and is written as the report line "<unfixable count>) <message>" into the
// report text at the report offset (lines separated by NULs, the offset advancing past each),
// cut where the text the host provided ends.
#pragma once

#include <cstddef>

#include "platform/types.h"

class LSXLsiSession;
struct RecordNode;
struct WriterContext;

struct GraphicRepairPass {
  LSXLsiSession* session = nullptr;
  WriterContext* writer = nullptr;     // where repaired records go (repairing mode)
  NOTEHANDLE note = 0;                 // for the UNID in messages
  bool repair = false;                 // false: verify only
  WORD level = 0;                      // report level
  const RecordNode* graphic = nullptr; // the graphic header (153)
  DWORD headerNumber = 0;              // the pass's number of the graphic header
  DWORD* skipThrough = nullptr;        // skip mark (set; may be null)
  DWORD* defects = nullptr;            // defect counter
  DWORD* unfixable = nullptr;          // unfixable counter
  char* report = nullptr;              // report text (null: no report lines)
  WORD* reportOffset = nullptr;        // where the next line goes
};

// Checks and, in the repairing mode, emits the graphic. 0; 257 when a graphic was given up
// (its records are written as they stand); an emitter status.
STATUS RepairGraphic(GraphicRepairPass& pass);
