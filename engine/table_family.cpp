// The table family's content actions: AppendTable (2359) and AppendViewAsTable (2443) write a
// whole new table built by the table builder at the chunk's start or end; AppendRow (2355)
// copies a template row of the chunk's table (its records found by a probe pass, numbered in
// actionArg1 .. actionArg2) as a new row: after a Row chunk (before it for the insert form), or
// as a Table chunk's last row (its first for the insert form); the table's rows are numbered
// again and its pre-table record counts them.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/actions.h"
#include "engine/definition.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/kinds.h"
#include "engine/table_actions.h"
#include "item/inserter.h"
#include "platform/status.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

struct TableState {
  int32_t chunkTableNesting = 0;
  RecordNode* firstNewNode = nullptr;  // the first record of the copied row in the output
  bool rowCopiedAtStart = false;       // the insert form on a Row chunk, done at its start
};

TableState* State(ProcessingContext* c) { return static_cast<TableState*>(c->familyState); }

bool Serves(WORD code) {
  return code == action::kAppendTable || code == action::kAppendViewAsTable ||
         code == action::kAppendRow;
}

STATUS SetUp(ProcessingContext* c) {
  auto* st = new (std::nothrow) TableState();
  if (!st) return ERR_MEMORY;
  c->familyState = st;
  if (c->action == action::kAppendRow) c->writer.appendRowMode = 1;
  return 0;
}

void Release(ProcessingContext* c) {
  delete State(c);
  c->familyState = nullptr;
  c->writer.appendRowMode = 0;
}

bool ChunkEndsWithRow(const ProcessingContext* c) {
  const chunkdef_info* e = c->definitionChain;
  while (e && e->activeNext) e = e->activeNext;
  return e && e->kind == kKindRow;
}

STATUS WriteTable(ProcessingContext* c) {
  if (c->action == action::kAppendViewAsTable) TableHideWhen = 0;
  c->properties = c->actionText1;
  STATUS st = BuildTable(static_cast<WORD>(c->actionArg1), static_cast<WORD>(c->actionArg2), c);
  c->properties = nullptr;
  if (st == 0) MarkModified(c);
  return st;
}

RecordList* OutputList(ProcessingContext* c) {
  return c->chunk->item->state ? c->chunk->item->state->outputList : nullptr;
}

// A copied row that stands before the row whose cells define its paragraphs (a table's rows
// share the first row's definitions): each reference to a definition nothing before it
// defines gets the item's definition of that id right before it, in its cell.
STATUS DefineCopiedReferences(ProcessingContext* c, RecordNode* first) {
  std::vector<bool> defined(65536);
  for (DWORD id = 0; id < 65536; ++id)
    defined[id] = c->writer.definedPabIds[id / 64] >> (id % 64) & 1;
  // The bits already hold the copy's own definitions: take those back as they come.
  for (RecordNode* n = first; n; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6) defined[ReadWordLE(n->bytes, 4)] = false;
  // What was defined before the copy stays defined.
  for (RecordNode* n = first ? first->previous : nullptr; n; n = n->previous)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6) defined[ReadWordLE(n->bytes, 4)] = true;
  RecordNode* const savedNode = c->currentNode;
  for (RecordNode* n = first; n; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6) defined[ReadWordLE(n->bytes, 4)] = true;
    if (n->signature != SIG_CD_PABREFERENCE || n->length < 4) continue;
    const WORD id = ReadWordLE(n->bytes, 2);
    if (defined[id]) continue;
    SelectParagraphDefinition(id, 2 | 8, c);
    const BYTE* d = c->selectedPabdef;
    const WORD length = ReadWordLE(d, 2);
    if (ReadWordLE(d, 4) != id || length < 6 || length > kPabImageSize) continue;
    RecordNode* definition = NewCompactRecordNodeCopy(d, SIG_CD_PABDEFINITION, length);
    if (!definition) return ERR_MEMORY;
    InsertRecordNodeBefore(n, definition);
    defined[id] = true;
  }
  c->currentNode = savedNode;
  return 0;
}

STATUS CopyRow(ProcessingContext* c) {
  RecordList* out = OutputList(c);
  RecordNode* before = out ? out->tail : nullptr;
  InsertRequest request;
  request.attachAfterCheck = true;  // the pass carries the files in after its check
  request.action = kActionAppendRow;
  request.chunk = c->chunk;
  request.firstRecord = c->actionArg1;
  request.lastRecord = c->actionArg2;
  if (STATUS st = InsertTableRows(c, request)) return st;
  RecordNode* copied = out ? (before ? before->next : out->first) : nullptr;
  if (out && !State(c)->firstNewNode) State(c)->firstNewNode = copied;
  return copied ? DefineCopiedReferences(c, copied) : 0;
}

STATUS Record(RecordWork& /*w*/, WORD s, ProcessingContext* c) {
  if (c->action != action::kAppendRow) return 0;
  TableState* st = State(c);
  // The insert form on a Table chunk: the copy becomes the table's first row.
  if (c->chunk->AppendMode == 0) {
    if (!c->actionDone && !st->rowCopiedAtStart && st->chunkTableNesting + 1 == c->tableNesting &&
        (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL)) {
      if (STATUS e = CopyRow(c)) return e;
      c->actionDone = 1;
    }
    return 0;
  }
  // The end of the chunk's table, before which a Table chunk's copy goes. Inside a Row chunk a
  // table's end is that of a table nested in the row (the row's own table ends after the
  // chunk, where TableContentAtEnd copies it): a copy there would put a row in a cell.
  if (IsTableEnd(s) && st->chunkTableNesting == c->tableNesting && !c->actionDone && !ChunkEndsWithRow(c)) {
    if (STATUS e = CopyRow(c)) return e;
    c->actionDone = 1;
    return 0;
  }
  return 0;
}

STATUS Finish(ProcessingContext* c, STATUS status) {
  if (status || c->action != action::kAppendRow || !State(c)) return status;
  return RenumberTableRows(State(c)->firstNewNode, c, false);
}

}  // namespace

STATUS InsertTableRows(ProcessingContext* c, const InsertRequest& request) {
  // A row belongs inside a table: a chunk that only names one (Before Table 1) gets none.
  if (c->writer.tableDepth == 0) return 0;
  WriterTableLevel& level = c->writer.levels[c->writer.tableDepth];
  const WriterTableLevel saved = level;
  level.inTable = 1;
  level.noCellYet = 0;
  const int32_t number = c->recordNumber;
  RecordNode* node = c->currentNode;
  STATUS st = InsertRecordsFromSource(c, 0, request);
  c->recordNumber = number;
  c->currentNode = node;
  level.inTable = saved.inTable;
  level.noCellYet = saved.noCellYet;
  if (st == 0) MarkModified(c);
  return st;
}

STATUS RenumberTableRows(RecordNode* n, ProcessingContext* c, bool wrap) {
  int depth = 0;
  for (n = n ? n->previous : nullptr; n; n = n->previous) {
    if (IsTableEnd(n->signature)) ++depth;
    if (n->signature == SIG_CD_TABLEBEGIN || n->signature == SIG_CD_NESTEDTABLEBEGIN) {
      if (depth == 0) break;
      --depth;
    }
  }
  if (!n) return 0;
  RecordNode* begin = n;
  // A row opens where a cell's row differs from the cell before it, or its column does not
  // come after that cell's (a copied row repeats its template's numbers); the columns are
  // counted again within each row.
  int row = -1, column = -1, columns = 0, lastRow = -1, lastColumn = -1;
  depth = 0;
  for (n = begin->next; n; n = n->next) {
    if (n->signature == SIG_CD_TABLEBEGIN || n->signature == SIG_CD_NESTEDTABLEBEGIN) ++depth;
    if (IsTableEnd(n->signature)) {
      if (depth == 0) break;
      --depth;
    }
    if (depth == 0 && (n->signature == SIG_CD_TABLECELL || n->signature == SIG_CD_NESTEDTABLECELL) &&
        n->length > 3) {
      const int ownRow = n->bytes[2], ownColumn = n->bytes[3];
      if (row < 0 || ownRow != lastRow || ownColumn <= lastColumn) {
        ++row;
        column = -1;
      }
      lastRow = ownRow;
      lastColumn = ownColumn;
      ++column;
      if (column + 1 > columns) columns = column + 1;
      if (row > 255 && !wrap) break;
      n->bytes[2] = static_cast<BYTE>(row & 0xFF);
      n->bytes[3] = static_cast<BYTE>(column & 0xFF);
    }
  }
  const int rows = row + 1;
  if (rows > 255 && wrap) return 0;
  if (rows > 255) {
    c->chunk->ExtendedCode = 20017;
    return ERR_BAD_ARG;
  }
  // The pre-table record, a few records before the table begins.
  int steps = 0;
  for (n = begin->previous; n && steps < 8; n = n->previous, ++steps) {
    if (n->signature == SIG_CD_PRETABLEBEGIN && n->length > 9) {
      n->bytes[8] = static_cast<BYTE>(rows);
      n->bytes[9] = static_cast<BYTE>(columns);
      break;
    }
    if (n->signature == SIG_CD_TABLEEND || n->signature == SIG_CD_TEXT) break;
  }
  return 0;
}

STATUS TableContentAtStart(ProcessingContext* c) {
  TableState* st = State(c);
  if (!st) return 0;
  if (c->action == action::kAppendRow) {
    st->chunkTableNesting =
        ChunkEndsWithRow(c) ? c->tableNesting : (c->tableNesting >= 1 ? c->tableNesting - 1 : 0);
    // The insert form on a Row chunk copies the row here; the cells of a table nested in that
    // row are then no place for another copy (Record).
    if (c->chunk->AppendMode == 0 && st->chunkTableNesting == c->tableNesting) {
      st->rowCopiedAtStart = true;
      return CopyRow(c);
    }
    return 0;
  }
  if (c->chunk->AppendMode != 0) return 0;
  // A table that opens the item follows an empty paragraph of its own.
  if (c->recordNumber == 1) {
    if (STATUS e = EmitRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer)) return e;
    BYTE header[8];
    DefaultTextHeader(c->chunk->item, header);
    if (STATUS e = EmitTextRecord("", 0, header, &c->writer)) return e;
  }
  return WriteTable(c);
}

STATUS TableContentAtEnd(WORD s, ProcessingContext* c) {
  TableState* st = State(c);
  if (!st || c->chunk->AppendMode == 0) return 0;
  if (c->action != action::kAppendRow) return WriteTable(c);
  if (c->actionDone) return 0;
  const bool copy = IsTableEnd(s) ? st->chunkTableNesting == c->tableNesting + 1
                                  : st->chunkTableNesting == c->tableNesting;
  if (!copy) return 0;
  c->actionDone = 1;
  return CopyRow(c);
}

extern const ActionFamily kTableFamily;
const ActionFamily kTableFamily = {Serves, SetUp, Record, Finish, Release};
