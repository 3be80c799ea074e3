#include "records/emitter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/log.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/context.h"
#include "records/le.h"
#include "records/writer.h"
#include "session/memory.h"
#include "session/messages.h"

WORD LastEmittedSignature = 0;
DWORD FixupMode = 0;

namespace {

constexpr const char kSourceTag[] = "rtproc3";

constexpr DWORD kTableBeginLength = 14;
constexpr DWORD kTableCellLength = 18;
constexpr DWORD kTextHeaderSize = 8;
constexpr DWORD kTableLabelSize = 140;
constexpr DWORD kTableLabelText = 127;

// Paragraph definition fields.
constexpr size_t kPabId = 4;
constexpr size_t kPabLeft = 14;
constexpr size_t kPabRight = 16;
constexpr size_t kPabFirstLine = 18;
constexpr size_t kPabFlags = 62;
constexpr WORD kPabCellFlags = 0x184;
constexpr DWORD kPabClampNeeds = kPabFlags + 2;

// Table cell fields.
constexpr size_t kCellRow = 2;
constexpr size_t kCellColumn = 3;
constexpr size_t kCellLeft = 4;
constexpr size_t kCellRight = 6;
constexpr size_t kCellBorderByte = 10;
constexpr size_t kCellFlags = 11;
constexpr size_t kCellBorderWord = 12;
constexpr size_t kCellColumnSpan = 15;
constexpr BYTE kCellInvisible = 4 | 8;
constexpr BYTE kCellExtendedBorders = 4;

constexpr size_t kTableInset = 8;
constexpr size_t kBracketedSignature = 4;
constexpr size_t kHotspotType = 4;
constexpr size_t kResourceType = 8;

const char kMsgInvalidTableFormat[] = "QUARN: Invalid table format.  Operation failed!";
const char kMsgTableNoCell[] = "QUARN: Table must contain at least one cell. Operation failed!";
const char kMsgTableEndOutside[] = "QUARN: Table end outside of table.  Operation failed!";
const char kMsgFileHotspot[] = "QUARN: Non-nestable file hotspot.  Operation failed!";
const char kMsgLayoutInTable[] = "QUARN: Layout region cannot be inside table.  Operation failed!";

bool IsTextBracket(const BYTE* record, DWORD length) {
  return length >= kBracketedSignature + 2 &&
         ReadWordLE(record, kBracketedSignature) == SIG_CD_TEXT;
}

// A byte-form header keeps its length in byte 1; the fixed-length records whose length byte
// the emitter normalises are rewritten only in that form and only when the record has exactly
// the fixed length, so header and node never disagree.
void NormaliseLengthByte(BYTE* record, DWORD length, DWORD fixed) {
  BYTE high = record[1];
  if (length == fixed && high != 0 && high != 0xFF) record[1] = static_cast<BYTE>(fixed);
}

struct Emission {
  WriterContext* writer;
  RecordItemView view;
  LSXLsiSession* session;
  RecordList* list;
};

// Refuses the record unless FixupMode is set: answers true when the record must not be
// appended.
bool BreakRule(Emission& e, const char* message) {
  if (FixupMode) return false;
  ShowUserMessage(message);
  e.writer->extendedStatus = kExtendedStructure;
  return true;
}

// A node sharing the bytes of the source node the writer names, when `original` are that
// node's bytes and the record leaves unchanged (`bytes`, the work copy, equal to them); null
// otherwise. Only text records share: nothing rewrites a text record once it is emitted.
// Bytes the source owns are lent (SettleSharedRecordBytes settles them); bytes it holds in a
// stored value are shared through a share of that value.
RecordNode* BorrowingNode(Emission& e, const BYTE* original, const BYTE* bytes, WORD signature,
                          DWORD length) {
  RecordNode* source = e.writer->sourceNode;
  if (!source || signature != SIG_CD_TEXT || source->bytes != original ||
      source->signature != signature || source->length != length ||
      std::memcmp(bytes, original, length) != 0)
    return nullptr;
  // Bytes in a stored value: the new node takes a share of that value of its own.
  const bool stored = source->share != nullptr;
  if (!stored && (source->flags & (kNodeOwnsBytes | kNodeLent)) != kNodeOwnsBytes) return nullptr;
  auto* node = new (std::nothrow) RecordNode();
  if (!node) return nullptr;
  node->signature = signature;
  node->length = length;
  node->bytes = source->bytes;
  if (stored) {
    node->share = source->share;
  } else {
    node->flags = kNodeBorrowed;
    source->flags |= kNodeLent;
  }
  return node;
}

STATUS AppendNode(Emission& e, const BYTE* bytes, WORD signature, DWORD length,
                  const BYTE* original = nullptr) {
  RecordList* list = e.list;
  RecordNode* node = original ? BorrowingNode(e, original, bytes, signature, length) : nullptr;
  if (!node) node = NewCompactRecordNodeCopy(bytes, signature, length);
  if (!node) {
    TraceLine(0, "Out of memory at %d in %s", __LINE__, kSourceTag);
    return ERR_MEMORY;
  }
  if (e.session && e.session->globals && e.session->globals->engineFlag)
    node->flags |= kNodeEngineFlag;
  if (signature == SIG_CD_PABDEFINITION && length >= kPabId + 2) {
    const WORD id = ReadWordLE(bytes, kPabId);
    e.writer->definedPabIds[id / 64] |= uint64_t{1} << (id % 64);
  }
  if (!list->first) {
    list->first = node;
    node->number = 1;
  } else {
    if (!list->tail) {
      list->tail = list->first;
      while (list->tail->next) list->tail = list->tail->next;
    }
    InsertRecordNodeAfter(list->tail, node);
    node->number = list->tail->number + 1;
  }
  list->tail = node;
  return NOERROR;
}

// Writes bytes at the writer's write position when they fit in the current segment.
void WriteAtPosition(WriterContext* w, const BYTE* bytes, DWORD length) {
  if (!w->segmentStart || !w->writePosition) return;
  DWORD used = static_cast<DWORD>(w->writePosition - w->segmentStart);
  if (used > w->capacity || w->capacity - used < length) return;
  std::memcpy(w->writePosition, bytes, length);
  w->writePosition += length;
}

// Removes entry i of the session's queued definitions, releasing it; entries after it move
// down and trailing empty entries leave the count.
void RemoveQueued(LSXLsiSession* session, DWORD i) {
  sessionglobals_info* g = session->globals;
  TOLVA_FREE(session, g->queuedRecords[i]);
  DWORD count = std::min<DWORD>(g->queuedCount, kSessionQueuedRecordsMax);
  for (DWORD k = i; k + 1 < count; ++k) g->queuedRecords[k] = g->queuedRecords[k + 1];
  if (count) g->queuedRecords[count - 1] = nullptr;
  if (count) --count;
  while (count && !g->queuedRecords[count - 1]) --count;
  g->queuedCount = count;
}

long FindQueued(LSXLsiSession* session, WORD id) {
  sessionglobals_info* g = session ? session->globals : nullptr;
  if (!g) return -1;
  DWORD count = std::min<DWORD>(g->queuedCount, kSessionQueuedRecordsMax);
  for (DWORD i = 0; i < count; ++i)
    if (g->queuedRecords[i] && ReadWordLE(g->queuedRecords[i], kPabId) == id)
      return static_cast<long>(i);
  return -1;
}

STATUS PabReference(Emission& e, BYTE* w, DWORD length) {
  WriterContext* wr = e.writer;
  WORD id = 0;
  WORD own = length >= 4 ? ReadWordLE(w, 2) : 0;
  if (wr->pendingPabId) {
    id = wr->pendingPabId;
    wr->pendingPabId = 0;
    wr->secondPendingPabId = 0;
  } else if (wr->secondPendingPabId) {
    id = wr->secondPendingPabId;
    wr->secondPendingPabId = 0;
  } else if (own) {
    id = own;
  } else {
    if (wr->pabCounter == 0) wr->pabCounter = 1;
    id = wr->pabCounter;
  }
  WriterTableLevel& level = wr->levels[wr->tableDepth];
  if (wr->tableDepth > 0 && level.inTable) level.cellPabReferenceId = id;
  w[0] = static_cast<BYTE>(SIG_CD_PABREFERENCE);
  w[1] = 4;
  if (length >= 4) WriteWordLE(w, 2, id);

  // A definition queued for this id goes in before its first reference.
  long q = FindQueued(e.session, id);
  if (q >= 0) {
    BYTE* entry = e.session->globals->queuedRecords[q];
    WORD signature = ReadWordLE(entry, 0);
    DWORD entryLength = std::min<DWORD>(ReadWordLE(entry, 2), kPabImageSize);
    STATUS status = AppendNode(e, entry, signature, entryLength);
    if (status) return status;
    WriteAtPosition(wr, entry, entryLength);
    RemoveQueued(e.session, static_cast<DWORD>(q));
  }
  // A reference to the definition in force that nothing written so far defines (a pass that
  // starts from the default definition, over records that never name it) brings it along.
  const bool defined = wr->definedPabIds[id / 64] >> (id % 64) & 1;
  const BYTE* current = wr->currentPabDefinition;
  const DWORD currentLength = std::min<DWORD>(ReadWordLE(current, 2), kPabImageSize);
  if (!defined && ReadWordLE(current, kPabId) == id && currentLength > kPabId + 2) {
    BYTE definition[kPabImageSize];
    std::memcpy(definition, current, currentLength);
    WriteWordLE(definition, 0, SIG_CD_PABDEFINITION);
    if (STATUS status = AppendNode(e, definition, SIG_CD_PABDEFINITION, currentLength))
      return status;
    WriteAtPosition(wr, definition, currentLength);
  }
  return NOERROR;
}

void PabDefinition(Emission& e, BYTE* w, DWORD length) {
  WriterContext* wr = e.writer;
  WORD id = length >= kPabId + 2 ? ReadWordLE(w, kPabId) : 0;
  if (wr->pendingPabId) {
    id = wr->pendingPabId;
    wr->pendingPabId = 0;
  } else if (id == 0) {
    id = ++wr->pabCounter;
  }
  if (length >= kPabId + 2) WriteWordLE(w, kPabId, id);

  WriterTableLevel& level = wr->levels[wr->tableDepth];
  bool inCell = wr->tableDepth > 0 && level.inTable && (!wr->selectiveClamp || level.forceMargins);
  WORD leftTarget = static_cast<WORD>(level.cellLeft + level.cellInset);
  WORD rightTarget = level.cellRight > level.cellInset
                         ? static_cast<WORD>(level.cellRight - level.cellInset)
                         : 0;
  if (inCell && length >= kPabClampNeeds) {
    if (!level.invisibleCell && !level.spannedCell) {
      for (size_t at : {kPabLeft, kPabFirstLine}) {
        WORD v = ReadWordLE(w, at);
        if (v < leftTarget || level.forceMargins) v = leftTarget;
        WriteWordLE(w, at, v);
      }
    }
    if (!level.invisibleCell) {
      WORD v = ReadWordLE(w, kPabRight);
      if (v > rightTarget || level.forceMargins) v = rightTarget;
      WriteWordLE(w, kPabRight, v);
    }
    WriteWordLE(w, kPabFlags, static_cast<WORD>(ReadWordLE(w, kPabFlags) | kPabCellFlags));
  }
  wr->pabCounter = id;

  if (level.needColumnDefinition && level.currentRow == 0 &&
      level.currentColumn < kWriterColumns) {
    BYTE* entry = level.columns[level.currentColumn];
    DWORD n = std::min<DWORD>({ReadWordLE(w, 2), length, static_cast<DWORD>(kPabImageSize)});
    std::memset(entry, 0, kPabImageSize);
    std::memcpy(entry, w, n);
    if (inCell) {
      WriteWordLE(entry, kPabLeft, leftTarget);
      WriteWordLE(entry, kPabRight, rightTarget);
      WriteWordLE(entry, kPabFirstLine, leftTarget);
    }
  }
  level.needColumnDefinition = 0;

  // The definition is now present: a queued copy of it is no longer needed.
  long q = FindQueued(e.session, id);
  if (q >= 0) RemoveQueued(e.session, static_cast<DWORD>(q));
}

// Answers true when the record must be refused.
bool TableBegin(Emission& e, BYTE* w, DWORD length, STATUS* status) {
  WriterContext* wr = e.writer;
  WriterTableLevel& level = wr->levels[wr->tableDepth];
  std::memcpy(level.savedPabDefinition, wr->currentPabDefinition, kPabImageSize);
  std::memcpy(level.savedPabReference, wr->currentPabReference, kPabReferenceSize);
  level.inTable = 1;
  level.noCellYet = 1;
  level.rowCounter = 0;
  level.savedPabCounter = wr->pabCounter;
  level.cellInset = length >= kTableInset + 2 ? ReadWordLE(w, kTableInset) : 0;
  NormaliseLengthByte(w, length, kTableBeginLength);
  if (LastEmittedSignature != SIG_CD_PARAGRAPH && LastEmittedSignature != SIG_CD_END &&
      LastEmittedSignature != SIG_CD_PRETABLEBEGIN) {
    const BYTE paragraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
    WriteAtPosition(wr, paragraph, sizeof paragraph);
    *status = AppendNode(e, paragraph, SIG_CD_PARAGRAPH, sizeof paragraph);
    if (*status) return true;
    LastEmittedSignature = SIG_CD_PARAGRAPH;
  }
  return false;
}

bool TableCell(Emission& e, BYTE* w, DWORD length) {
  WriterContext* wr = e.writer;
  WriterTableLevel& level = wr->levels[wr->tableDepth];
  if (wr->tableDepth == 0 || !level.inTable) {
    if (FixupMode) return false;
    ORIGINATORID oid{};
    NOTEHANDLE note = e.view.note ? e.view.note : wr->note;
    if (note) NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char* text = e.session ? e.session->textSlot2 : nullptr;
    char local[256];
    if (!text) text = local;
    size_t size = e.session ? sizeof e.session->textSlot2 : sizeof local;
    std::snprintf(text, size, "%s: Table cell outside of table. UNID %08lX%08lX%08lX%08lX.  Operation failed!",
                  e.session ? e.session->programName : "Quarn",
                  static_cast<unsigned long>(oid.File.Innards[1]),
                  static_cast<unsigned long>(oid.File.Innards[0]),
                  static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
    ShowUserMessage(text);
    AddInLogMessageText("%s", NOERROR, text);
    wr->extendedStatus = kExtendedStructure;
    return true;
  }
  if (length < kCellColumnSpan + 1) {
    // Too short to hold a cell's fields: nothing to keep but the cell itself.
    level.noCellYet = 0;
    level.needColumnDefinition = 1;
    level.cellPabReferenceId = 0;
    return false;
  }
  BYTE column = w[kCellColumn];
  if (level.noCellYet)
    level.rowCounter = 0;
  else if (column == 0)
    level.rowCounter = static_cast<BYTE>(level.rowCounter + 1);
  level.invisibleCell = (w[kCellFlags] & kCellInvisible) != 0;
  level.spannedCell = w[kCellColumnSpan] >= 2;
  WORD left = ReadWordLE(w, kCellLeft);
  WORD right = ReadWordLE(w, kCellRight);
  if (column < kWriterColumns) {
    BYTE* entry = level.columns[column];
    WORD l = static_cast<WORD>(left + level.cellInset);
    WriteWordLE(entry, kPabLeft, l);
    WriteWordLE(entry, kPabRight, right > level.cellInset
                                      ? static_cast<WORD>(right - level.cellInset)
                                      : 0);
    WriteWordLE(entry, kPabFirstLine, l);
  }
  level.cellLeft = left;
  level.cellRight = right;
  w[kCellRow] = level.rowCounter;
  level.currentColumn = column;
  level.currentRow = w[kCellRow];
  level.noCellYet = 0;
  level.needColumnDefinition = 1;
  level.cellPabReferenceId = 0;
  NormaliseLengthByte(w, length, kTableCellLength);

  // AppendRow: a new row's top borders meet the bottom borders of the row above.
  if (wr->appendRowMode && column < kWriterBorderColumns) {
    bool extended = (w[kCellFlags] & kCellExtendedBorders) != 0;
    WORD stored = wr->columnBottomBorders[column];
    WORD bottom = extended ? static_cast<WORD>((ReadWordLE(w, kCellBorderWord) >> 12) & 0xF)
                           : static_cast<WORD>((w[kCellBorderByte] >> 6) & 0x3);
    wr->columnBottomBorders[column] = bottom;
    if (level.rowCounter > 0) {
      if (extended) {
        WORD word = ReadWordLE(w, kCellBorderWord);
        if (((word >> 8) & 0xF) != stored)
          WriteWordLE(w, kCellBorderWord,
                      static_cast<WORD>((word & ~0x0F00) | ((stored & 0xF) << 8)));
      } else {
        BYTE b = w[kCellBorderByte];
        if (((b >> 4) & 0x3) != stored) {
          BYTE rebuilt = 0;
          for (int shift : {0, 2, 6}) {
            BYTE side = static_cast<BYTE>((b >> shift) & 0x3);
            if (side == 1 || side == 2) rebuilt = static_cast<BYTE>(rebuilt | (side << shift));
          }
          rebuilt = static_cast<BYTE>(rebuilt | ((stored & 0x3) << 4));
          w[kCellBorderByte] = rebuilt;
        }
      }
    }
  }
  return false;
}

bool TableEnd(Emission& e) {
  WriterContext* wr = e.writer;
  WriterTableLevel& level = wr->levels[wr->tableDepth];
  std::memcpy(wr->currentPabDefinition, level.savedPabDefinition, kPabImageSize);
  std::memcpy(wr->currentPabReference, level.savedPabReference, kPabReferenceSize);
  if (level.noCellYet) return BreakRule(e, kMsgTableNoCell);
  if (wr->tableDepth == 0 || !level.inTable) return BreakRule(e, kMsgTableEndOutside);
  level.noCellYet = 0;
  level.inTable = 0;
  level.needColumnDefinition = 0;
  level.cellPabReferenceId = 0;
  wr->afterTable = 1;
  wr->selectiveClamp = 0;
  return false;
}

bool HotspotBegin(Emission& e, WORD signature, const BYTE* w, DWORD length) {
  WriterContext* wr = e.writer;
  WORD type = length >= kHotspotType + 2 ? ReadWordLE(w, kHotspotType) : 0;
  if (type == 12 || (type & (1 | 4 | 8))) {
    wr->hotspotGroupOpen = 1;
    wr->hotspotPabId = wr->pabCounter > 1 ? static_cast<WORD>(wr->pabCounter - 1) : wr->pabCounter;
  }
  if (type == 11) wr->linkOpen = 1;
  if (type == 4 || type == 10) {
    if (signature == SIG_CD_HOTSPOTBEGIN) {
      if (wr->fileHotspotOpen || wr->v4FileHotspotOpen) {
        if (BreakRule(e, kMsgFileHotspot)) return true;
      } else {
        wr->fileHotspotOpen = 1;
      }
    } else {
      if (wr->v4FileHotspotOpen) {
        if (BreakRule(e, kMsgFileHotspot)) return true;
      } else {
        wr->v4FileHotspotOpen = 1;
      }
    }
  }
  if (type == 1 || type == 22) wr->popupOpen = 1;
  return false;
}

// Step 7: bookkeeping and structure rules. Answers true when the record is refused; *status
// then holds what to answer.
bool Bookkeeping(Emission& e, WORD signature, BYTE* w, DWORD length, STATUS* status) {
  WriterContext* wr = e.writer;
  *status = ERR_STRUCTURE;
  switch (signature) {
    case SIG_CD_PARAGRAPH:
      wr->afterTable = 0;
      break;
    case SIG_CD_PABREFERENCE:
      *status = PabReference(e, w, length);
      if (*status) return true;
      break;
    case SIG_CD_PABDEFINITION:
      PabDefinition(e, w, length);
      break;
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      if (TableBegin(e, w, length, status)) return true;
      break;
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
      if (TableCell(e, w, length)) return true;
      break;
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND:
      if (TableEnd(e)) return true;
      break;
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN:
      if (HotspotBegin(e, signature, w, length)) return true;
      break;
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_V4HOTSPOTEND:
      wr->linkOpen = 0;
      wr->fileHotspotOpen = 0;
      wr->v4FileHotspotOpen = 0;
      wr->popupOpen = 0;
      wr->hotspotGroupOpen = 0;
      break;
    case SIG_CD_TABLECELL_HREF2:
    case SIG_CD_HREF2:
    case SIG_CD_TABLECELL_HREF:
    case SIG_CD_HREF:
      if (length >= kResourceType + 2) {
        WORD type = ReadWordLE(w, kResourceType);
        if (type == 1 || type == 2) wr->linkOpen = 1;
      }
      break;
    case SIG_CD_HTMLBEGIN:
      wr->htmlOpen = 1;
      break;
    case SIG_CD_HTMLEND:
      wr->htmlOpen = 0;
      break;
    case SIG_CD_LAYOUT:
      if (wr->tableDepth > 0 && wr->levels[wr->tableDepth].inTable &&
          BreakRule(e, kMsgLayoutInTable))
        return true;
      break;
    default:
      break;
  }
  // A table holds cells before anything else.
  const WriterTableLevel& level = wr->levels[wr->tableDepth];
  if (wr->tableDepth > 0 && level.inTable && level.noCellYet && signature != SIG_CD_TABLEBEGIN &&
      signature != SIG_CD_TABLECELL && signature != SIG_CD_NESTEDTABLEBEGIN &&
      signature != SIG_CD_NESTEDTABLECELL && BreakRule(e, kMsgInvalidTableFormat))
    return true;
  *status = NOERROR;
  return false;
}

}  // namespace

STATUS EmitRecord(const BYTE* record, WORD signature, WORD length, WriterContext* writer) {
  if (!writer) return ERR_FAILURE;
  if (writer->redirectList)
    return writer->redirectAppend
               ? writer->redirectAppend(record, signature, length, writer->redirectList)
               : ERR_FAILURE;
  Emission e{writer, {}, nullptr, nullptr};
  if (!GetRecordItemView(writer->item, &e.view) || !e.view.outputList) return ERR_FAILURE;
  e.session = e.view.session ? e.view.session : writer->session;
  if (!e.session || !e.session->globals) return ERR_FAILURE;
  if (!record || length < 2) return ERR_BAD_ARG;
  if (length > kMaxStoredRecord) return ERR_NOT_FIT;

  BYTE* w = reinterpret_cast<BYTE*>(e.session->globals->workBuffer);
  std::memmove(w, record, length);  // a caller may hand the work buffer itself
  if ((signature == SIG_CD_TABLEBEGIN || signature == SIG_CD_NESTEDTABLEBEGIN) &&
      writer->tableDepth < kWriterMaxTableDepth)
    writer->tableDepth += 1;
  if (writer->tableDepth > kWriterMaxTableDepth) writer->tableDepth = kWriterMaxTableDepth;

  // Records dropped on purpose. A verbatim copy reproduces its source record for record, so
  // it drops nothing and collapses nothing.
  if (!writer->verbatim) {
    if (signature == SIG_CD_TEXT && length == kTextHeaderSize && writer->textState == 1)
      return NOERROR;
    if (signature == SIG_CD_LARGE_PARAGRAPH && e.view.loaderOption) return NOERROR;
    if (e.view.imageData &&
        (signature == SIG_CD_PABREFERENCE || signature == SIG_CD_PABDEFINITION ||
         signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT ||
         ((signature == SIG_CD_BEGIN || signature == SIG_CD_END) && IsTextBracket(w, length))))
      return NOERROR;
  }

  // Consecutive paragraph references collapse into the last one.
  if (signature == SIG_CD_PABREFERENCE && !writer->verbatim) {
    RecordList* list = *e.view.outputList;
    if (list && writer->markOnReference) {
      RecordNode* n = list->tail;
      if (!n)
        for (n = list->first; n && n->next; n = n->next) {
        }
      for (; n; n = n->previous) n->flags |= kNodeMarked;
    }
    if (list && list->tail && list->tail->signature == SIG_CD_PABREFERENCE &&
        list->tail->length >= 4 && length >= 4) {
      WriteWordLE(list->tail->bytes, 2, ReadWordLE(w, 2));
      return NOERROR;
    }
  }

  // Roll the output segment over before it fills (or open the first one).
  if (!writer->segmentStart || !*e.view.outputList) {
    STATUS status = BeginOutputSegment(writer);
    if (status) return status;
  } else {
    DWORD used = static_cast<DWORD>(writer->writePosition - writer->segmentStart);
    if (used + length > writer->capacity - std::min(writer->capacity, kEmitterSegmentReserve)) {
      STATUS status = EndOutputSegment(writer);
      if (!status) status = BeginOutputSegment(writer);
      if (status) return status;
    }
  }
  e.list = *e.view.outputList;
  if (!e.list) return ERR_FAILURE;

  if (!writer->verbatim) {
    STATUS status = NOERROR;
    if (Bookkeeping(e, signature, w, length, &status)) return status;
  }

  // Text-run state.
  if (signature == SIG_CD_TEXT) {
    if (length < kTextHeaderSize + 1) {
      if (writer->textBracketOpen && e.view.textAppend) *e.view.textAppend = 1;
      writer->textState = 1;
    } else {
      writer->textState = 2;
    }
  } else if (signature == SIG_CD_END && IsTextBracket(w, length)) {
    writer->textState = 3;
    writer->textBracketOpen = 0;
  } else if (signature == SIG_CD_BEGIN && IsTextBracket(w, length)) {
    writer->textBracketOpen = 1;
  } else {
    writer->textState = 0;
  }

  if ((signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEEND) &&
      writer->tableDepth > 0) {
    std::memset(writer->levels[writer->tableDepth].columns, 0,
                sizeof writer->levels[writer->tableDepth].columns);
    writer->tableDepth -= 1;
  }
  if (e.view.autoMergeText) *e.view.autoMergeText = 0;

  STATUS status = AppendNode(e, w, signature, length, record);
  if (status) return status;
  LastEmittedSignature = signature;
  return NOERROR;
}

STATUS EmitTextRecord(const char* text, DWORD length, const BYTE* header, WriterContext* writer) {
  if (length > kEmitterMaxText) return ERR_NOT_FIT;
  if (!text && length) return ERR_BAD_ARG;
  LSXLsiSession* session = writer ? writer->session : nullptr;
  RecordItemView view{};
  if (writer && GetRecordItemView(writer->item, &view) && view.session) session = view.session;
  DWORD total = length + kTextHeaderSize;
  auto* record = static_cast<BYTE*>(TOLVA_ALLOC(session, total, 0));
  if (!record) return ERR_MEMORY;
  if (header) {
    std::memcpy(record, header, kTextHeaderSize);
  } else {
    std::memset(record, 0, kTextHeaderSize);
    record[4] = 1;   // face
    record[7] = 10;  // point size
  }
  WriteWordLE(record, 0, SIG_CD_TEXT);
  WriteWordLE(record, 2, static_cast<WORD>(total));
  if (length) std::memcpy(record + kTextHeaderSize, text, length);
  STATUS status = EmitRecord(record, SIG_CD_TEXT, static_cast<WORD>(total), writer);
  TOLVA_FREE(session, record);
  return status;
}

STATUS EmitBeginRecord(WORD bracketed, WORD version, WriterContext* writer) {
  BYTE r[6] = {static_cast<BYTE>(SIG_CD_BEGIN), 6};
  WriteWordLE(r, 2, version);
  WriteWordLE(r, 4, bracketed);
  return EmitRecord(r, SIG_CD_BEGIN, sizeof r, writer);
}

STATUS EmitEndRecord(WORD bracketed, WORD version, WriterContext* writer) {
  BYTE r[6] = {static_cast<BYTE>(SIG_CD_END), 6};
  WriteWordLE(r, 2, version);
  WriteWordLE(r, 4, bracketed);
  return EmitRecord(r, SIG_CD_END, sizeof r, writer);
}

STATUS EmitColorRecord(BYTE signature, DWORD colour, WORD flags, WriterContext* writer) {
  BYTE r[8] = {signature, 8};
  WriteWordLE(r, 2, static_cast<WORD>(flags | 1));
  r[4] = static_cast<BYTE>(colour & 0xFF);
  r[5] = static_cast<BYTE>((colour >> 8) & 0xFF);
  r[6] = static_cast<BYTE>((colour >> 16) & 0xFF);
  r[7] = 0;
  return EmitRecord(r, signature, sizeof r, writer);
}

STATUS EmitDataFlagsRecord(BYTE signature, DWORD flags1, DWORD flags2, WriterContext* writer) {
  BYTE r[18] = {signature, 18};
  WriteWordLE(r, 2, 2);
  WriteWordLE(r, 4, 131);
  WriteDwordLE(r, 6, 0);
  WriteDwordLE(r, 10, flags1);
  WriteDwordLE(r, 14, flags2);
  return EmitRecord(r, signature, sizeof r, writer);
}

STATUS EmitTableLabel(WORD flags, const char* label, WORD length, WriterContext* writer) {
  BYTE r[kTableLabelSize] = {};
  WriteWordLE(r, 0, SIG_CD_TABLELABEL);
  WriteWordLE(r, 2, static_cast<WORD>(kTableLabelSize));
  if (label) {
    // At most 127 bytes, cut where a whole character ends.
    size_t take = LmbcsFitBytes(std::string_view(label, length), kTableLabelText);
    std::memcpy(r + 4, label, take);
    r[4 + take] = 0;
  }
  WriteWordLE(r, 138, flags);
  return EmitRecord(r, SIG_CD_TABLELABEL, sizeof r, writer);
}

STATUS EmitHotspotEnd(ProcessingContext* context, WORD signature, int /*unused*/) {
  if (!context) return ERR_FAILURE;
  // The stored byte is the signature the emitter records: 170 ends a 0xFFA9 hotspot, 174 (any
  // other value asked for) a 0xFFAD one. The bracket around a hotspot names 0x00AE.
  if (signature != SIG_CD_HOTSPOTEND) signature = SIG_CD_V4HOTSPOTEND;
  const BYTE r[2] = {static_cast<BYTE>(signature), 2};
  STATUS status = EmitRecord(r, signature, sizeof r, &context->writer);
  // A refused hotspot end is answered as such; the bracket end is not written without it.
  if (status) return status;
  return EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, &context->writer);
}

STATUS CloseHotspot(ProcessingContext* context, WORD signature, int unused) {
  return EmitHotspotEnd(context, signature, unused);
}

namespace {

STATUS PassNode(ProcessingContext* context, const RecordNode* node) {
  return EmitRecord(node->bytes, node->signature, static_cast<WORD>(node->length),
                    &context->writer);
}

// Passes the queued nodes up to the first SIG_CD_END or SIG_CD_TEXT; answers the node at the
// stop (or null) and whether a SIG_CD_BEGIN was passed.
STATUS PassLeading(ProcessingContext* context, const RecordNode** stop, bool* passedBegin) {
  STATUS status = NOERROR;
  *passedBegin = false;
  const RecordNode* node = context->queuedRun;
  while (node && node->signature != SIG_CD_END && node->signature != SIG_CD_TEXT) {
    if (node->signature == SIG_CD_BEGIN) *passedBegin = true;
    status = PassNode(context, node);
    if (status) break;
    node = node->next;
  }
  *stop = node;
  return status;
}

// Passes nodes from `node` up to and including the first SIG_CD_END; with `skipText` the
// text runs standing at `node` are left out first (the new text takes their place).
STATUS PassToBracketEnd(ProcessingContext* context, const RecordNode* node, bool skipText,
                        STATUS status) {
  if (skipText)
    while (node && node->signature == SIG_CD_TEXT) node = node->next;
  for (; node; node = node->next) {
    status = PassNode(context, node);
    if (status || node->signature == SIG_CD_END) break;
  }
  return status;
}

}  // namespace

STATUS EmitTextWithQueuedRecords(const char* text, DWORD length, const BYTE* header,
                                 ProcessingContext* context) {
  if (!context) return ERR_FAILURE;
  const RecordNode* stop = nullptr;
  bool passedBegin = false;
  STATUS status = PassLeading(context, &stop, &passedBegin);
  if (status) return status;
  status = EmitTextRecord(text, length, header, &context->writer);
  if (status) return status;
  if (context->queuedRun && passedBegin) status = PassToBracketEnd(context, stop, true, status);
  return status;
}

STATUS FlushQueuedRecords(ProcessingContext* context) {
  if (!context) return ERR_FAILURE;
  const RecordNode* stop = nullptr;
  bool passedBegin = false;
  STATUS status = PassLeading(context, &stop, &passedBegin);
  if (status || !stop) return status;
  status = PassNode(context, stop);
  if (status || stop->signature == SIG_CD_END) return status;
  if (passedBegin) status = PassToBracketEnd(context, stop->next, false, status);
  return status;
}
