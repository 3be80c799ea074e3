// The action codes of the engine (AlterAction) and what the pass needs to know of each: whether
// it may run at all (a code outside the known ranges is refused), whether it modifies the item,
// and which codes the handlers serve.
//
// Four ranges reach the engine: internal codes 1-95, property ids 2301-2348 and 2601-2659 of the
// chunk's property table (queries), method ids 2351-2449 and 2801-2828 of its method table.
//
// Adding an action family: write its handlers (start/end pieces in engine/handlers.cpp or a file
// of the family, per-record work registered in engine/applier.cpp). Nothing else changes.
#pragma once

#include "platform/types.h"

// Some codes by name.
namespace action {
constexpr WORD kPosition = 1;            // Exists, FirstRecord, LastRecord
constexpr WORD kSetHideFormula = 25;     // the paragraphs' hide-when formula set
constexpr WORD kPrepareAppend = 37;      // highest paragraph id into the answer slot
constexpr WORD kPassthruRead = 47;
constexpr WORD kPassthruSet = 48;
constexpr WORD kPassthruTidy = 49;
constexpr WORD kContainsSomething = 2304;
constexpr WORD kRecordType = 2330;
constexpr WORD kCellIsMerged = 2601;
constexpr WORD kTargetColumn = 2602;
constexpr WORD kTargetRow = 2603;
constexpr WORD kInsideHotspot = 2615;
constexpr WORD kComplexText = 2644;
constexpr WORD kOnlyAttachments = 2647;
constexpr WORD kAppendAnchor = 2351;
constexpr WORD kAppendNewLines = 2354;
constexpr WORD kAppendRtChunk = 2356;
constexpr WORD kAppendRtItem = 2357;
constexpr WORD kAppendTabs = 2360;
constexpr WORD kAppendText = 2361;
constexpr WORD kChangeParagraph = 2364;
constexpr WORD kAppendPageBreak = 2409;
constexpr WORD kAppendParagraph = 2417;
constexpr WORD kAppendRow = 2355;
constexpr WORD kSetCellBorders = 2393;
constexpr WORD kMergeCells = 2405;
constexpr WORD kMergeCellsPrepass = 35;  // the first cell's edges into the answer values
constexpr WORD kSplitCells = 2406;
constexpr WORD kGetCellBorder = 2407;
constexpr WORD kAppendTable = 2359;
constexpr WORD kAppendViewAsTable = 2443;
constexpr WORD kSortKeys = 2;            // a sort's key pass
constexpr WORD kRowSortKeys = 11;        // SortByRow's key pass
constexpr WORD kFitToWindow = 33;        // TableFitToWindow read; 34 sets it
constexpr WORD kCellColor = 38;
constexpr WORD kRowLabel = 41;
constexpr WORD kSetRowLabel = 42;
constexpr WORD kSetCellColor = 2394;
constexpr WORD kSort = 2396;
constexpr WORD kSortRemove = 2397;
constexpr WORD kChangeTable = 2413;
constexpr WORD kGetTableProperties = 2414;
constexpr WORD kGetTargetProperties = 2436;
constexpr WORD kSetTargetProperties = 2437;
constexpr WORD kLinkMatching = 2386;
constexpr WORD kRegexLink = 2819;
}  // namespace action

// The secondary code of a refused code.
constexpr WORD kExtendedBadArgument = 20017;

// True when `code` lies in one of the four ranges.
bool IsKnownActionCode(WORD code);
// True when the code is answered 1028 without a pass: outside the four ranges.
bool IsRefusedActionCode(WORD code);
// Whether a pass with this code (and first number, which two read-only variants use) builds a
// new record list.
bool ActionModifies(WORD code, DWORD arg1);
