// Paragraph-definition consolidation before a rendering: the definitions that the item's
// records really use are collected in order, definitions that render alike are found, and the
// paragraph-id references of the item's loaded records are rewritten so that all references
// to alike definitions use the first of them. The renderer reads the collected definitions and
// the map of ids; the rewritten ids serve that rendering only.
//
// The loaded list is marked rewritten for rendering (RecordList::rewrittenForRendering) when an
// id changed: merging drops the differences the rules allow (tab positions, default margins),
// so such a list is never written back. WriteRecordsToItem writes nothing for it, and a
// modifying pass reloads the item's records first (RecordListRewrittenForRendering).
//
// Every id changed is noted in the tables, and RestoreParagraphIds writes the item's own ids
// back once the rendering is over: a rendering leaves the loaded records as it found them, so
// the next rendering (with other options) or edit starts from the item's own records.
#pragma once

#include <vector>

#include "platform/types.h"

class LSXLsiSession;
struct ProcessingContext;
struct RecordList;
struct RecordNode;
struct memblock_info;

// The tables a rendering reads; the render context holds one. Zero-filled before first use.
struct ParagraphTables {
  memblock_info* block = nullptr;   // tracked block holding the paragraph array
  RecordNode** paragraphs = nullptr;  // the collected definition nodes, or null (< 2 collected)
  WORD paragraphCount = 0;
  WORD* mapKeys = nullptr;          // tracked arrays of paragraphCount ids each
  WORD* mapValues = nullptr;
  WORD mapCount = 0;
  std::vector<WORD> hideIds;        // ids of the SIG_CD_PABHIDE records (a working list)
  DWORD respectHiddenFormulas = 0;  // the RespectHiddenFormulas= option: hide bits count
  // The ids rewritten in the loaded list, with their own values, until they are restored.
  struct RewrittenId {
    RecordNode* node;
    WORD offset;
    WORD id;
  };
  std::vector<RewrittenId> rewritten;
  RecordList* rewrittenList = nullptr;
};

// Most definitions collected.
constexpr WORD kParagraphArrayMax = 2048;

// Works on the loaded list of the pass's item. Answers 0, or 263 when the array or the map
// cannot be had (tables null, hide list empty, the records unchanged).
STATUS ConsolidateParagraphs(ProcessingContext* context, ParagraphTables* tables);
// The same on a list directly.
STATUS ConsolidateParagraphList(LSXLsiSession* session, RecordList* list,
                                ParagraphTables* tables);
// Releases the array and the map (the next consolidation does it too). The noted ids are
// forgotten, not written back: the list they belong to may be gone.
void ReleaseParagraphTables(LSXLsiSession* session, ParagraphTables* tables);
// Writes the item's own ids back into the records a consolidation rewrote and clears the
// list's rewritten mark. The list must be the one consolidated, still loaded. Null does nothing.
void RestoreParagraphIds(ParagraphTables* tables);
// 1 when the id is in the hide list, with its position in *position (optional); else 0.
int FindNamedStyleParagraph(const ParagraphTables* tables, WORD id, WORD* position);
