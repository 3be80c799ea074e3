// The soundness check of a record stream: what every road that saves rich text runs over the
// records it is about to write.
//
// A stream is sound when
// - every element it opens is closed, innermost first: BEGIN/END brackets (221/222, any
//   bracketed type: sections, hotspots, layers, fields, pre-tables, text), hotspots (0xFFA9
//   ended by 170, 0xFFAD by 174; a 0xFFA9 right after a 0xFFAD belongs to it and either end
//   closes the pair) and tables (163 ... 165, 207 ... 209). An end that names the begin's type
//   or its end form (0xFFAD / 174, 0xFFA9 / 170, 0xFF7E / 127) closes it; a bracket's END has
//   its BEGIN's version;
// - a table holds a cell (164 in a 163 table, 208 in a 207 table) before anything else, and
//   what a cell opens is closed before the next cell of its table or the table's end: no
//   element's begin/end pair is cut by a cell, a table end or another element's end;
// - a hotspot holds no other hotspot (a section may hold hotspots, but no hotspot holds a
//   section), and a table begin never follows a table begin directly;
// - a table's cells are numbered as they stand: the first is row 1 column 1, each next one is a
//   later column of the same row or the first column of the next row; where a pre-table record
//   (0xFFFB) counts the table's rows and columns, the cells fill exactly that many;
// - a paragraph reference (131) names a paragraph definition (0xFF82) of a record before it;
// - every record is at least the fixed size of its signature's structure, and the lengths it
//   holds (names, texts, hints, coordinates) stay inside it.
//
// The check reads each record once and keeps only what is open: its time is in proportion to
// the stream's length. A problem names the record by its number in the stream (from 1) and
// what it concerns; an element cut short is taken as closed where it was cut, so one fault
// gives one problem where it happens, and the ends that follow it give their own.
//
// An item that was already unsound when it was read may still be edited: the writing roads
// refuse only records that break a rule the records they replace did not break as often (see
// RefuseUnsoundRecords).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/types.h"
#include "records/records.h"

enum class StreamFault : BYTE {
  kShortRecord,       // shorter than its signature's fixed structure
  kLengthsPastEnd,    // the lengths it holds describe more bytes than it has
  kBeforeFirstCell,   // inside a table before the table's first cell
  kNoBegin,           // an end, or a cell, with nothing of its kind open
  kWrongEnd,          // an end of another kind or version than the begin it closes
  kCut,               // an end or cell while an element begun inside the one it closes is open
  kTableWithoutCell,  // a table that ends without a cell
  kNotClosed,         // an element still open where the stream ends
  kHotspotInHotspot,  // a hotspot (or section) begun while a hotspot is open
  kTableInTableBegin, // a table begin right after a table begin
  kCellNumber,        // a cell whose row and column do not follow the cell before it
  kTableSize,         // a table whose rows or columns differ from its pre-table record's count
  kUndefinedParagraph,  // a paragraph reference to a definition no record before it made
};

enum class StreamElement : BYTE { kNone, kBracket, kHotspot, kSection, kTable };

struct StreamProblem {
  StreamFault fault;
  DWORD record = 0;     // number of the record (from 1); kNotClosed: the record that opened it
  WORD signature = 0;   // that record's signature
  // The element the record closes or belongs to (kind, its type: the bracketed signature, or
  // the hotspot or table begin's signature, and the record that opened it).
  StreamElement element = StreamElement::kNone;
  WORD type = 0;
  DWORD opened = 0;
  // kCut: the element left open inside it; kWrongEnd: the begin's version in `innerType`.
  StreamElement inner = StreamElement::kNone;
  WORD innerType = 0;
  DWORD innerOpened = 0;
  // kShortRecord, kLengthsPastEnd: the record's length and the size required. kCellNumber:
  // the cell's row and column (from 1) in `length` and `required`, the row and column of the
  // cell before it in `counts` (0: it is the table's first), and the columns the pre-table
  // record counts in `counts[2]` when the cell lies past them; kTableSize: the rows and
  // columns the cells fill in `length` and `required`, the pre-table record's counts in
  // `counts`; kUndefinedParagraph: the id in `length`.
  DWORD length = 0;
  DWORD required = 0;
  DWORD counts[3] = {};
};

// One line, for the trace and tests: "record 14 (0x00AE): ends the section begun by record 5
// while the bracket 0xFFFB (table) begun by record 10 is open".
std::string DescribeStreamProblem(const StreamProblem& problem);
// The same in the terms of the elements a user edits, no records named: "the edit would cut a
// hotspot (a link, button or popup) in two with a cell of a table".
std::string DescribeStreamProblemForUser(const StreamProblem& problem);

// The check, fed one record at a time in stream order.
class RecordStreamCheck {
 public:
  // `record` is the whole record in stored form (header included), `signature` normalised.
  void Add(const BYTE* record, WORD signature, DWORD length);
  // Ends the stream: each element still open is a problem. Answers every problem found.
  const std::vector<StreamProblem>& Finish();
  const std::vector<StreamProblem>& Problems() const { return problems_; }
  // Elements open after the records added so far.
  size_t OpenCount() const { return open_.size(); }

 private:
  struct Open {
    StreamElement kind;
    WORD type;     // bracketed signature, hotspot or table begin signature
    WORD version;  // brackets
    DWORD record;
    bool cell;     // tables: a cell came
    bool paired;   // hotspots: a 0xFFA9 joined this 0xFFAD
    // Tables: the last cell's row and column (from 0), the most columns a row had, and the
    // rows and columns the pre-table record counts (0: none counted).
    int row = -1, column = -1, columns = 0;
    int countedRows = 0, countedColumns = 0;
  };
  static DWORD Key(StreamElement kind, WORD type) {
    return (static_cast<DWORD>(kind) << 16) | type;
  }
  void Push(const Open& open);
  void Pop();
  // Makes the innermost open element of `kind` and `type` (hotspots: any type) the innermost
  // open element: true when one was open (else a kNoBegin problem). Elements open inside it
  // are cut (one problem naming the outermost of them) and taken as closed; the element
  // itself stays open.
  bool UncoverInnermost(StreamElement kind, WORD type, WORD signature);
  // A problem of the current record, about `element` (may be null); more fields to fill.
  StreamProblem& Problem(StreamFault fault, WORD signature, const Open* element);
  // The structure rules of a cell record and of a table's end.
  void CheckCell(const BYTE* record, WORD signature, DWORD length, Open& table);
  void CheckTableSize(WORD signature, const Open& table);

  std::vector<Open> open_;
  std::unordered_map<DWORD, DWORD> openCounts_;  // Key(kind, type) -> elements open
  DWORD openHotspots_ = 0;                      // hotspots open that are not sections
  std::vector<bool> definedParagraphs_;         // by paragraph-definition id
  // The counts of the last pre-table record, until the table begin it belongs to (0: none).
  int preTableRows_ = 0, preTableColumns_ = 0;
  std::vector<StreamProblem> problems_;
  DWORD number_ = 0;
  WORD previous_ = 0;
  bool finished_ = false;
};

// The whole check over the nodes of a list (every node, in chain order).
std::vector<StreamProblem> CheckRecordList(const RecordList* list);
// The same over composite values as stored (each starting with its type word); a value's
// records are read up to the first header that does not fit in it.
std::vector<StreamProblem> CheckCompositeRecords(const BYTE* const* values, const DWORD* sizes,
                                                 size_t count);
// The stored values of a note's composite item `name`, read in place.
std::vector<StreamProblem> CheckStoredItem(NOTEHANDLE note, const char* name);

// The first problem of `after` that `before` does not have as often (problems are compared by
// fault and the signatures and elements they name, not by record numbers); null when there is
// none.
const StreamProblem* FirstNewStreamProblem(const std::vector<StreamProblem>& after,
                                           const std::vector<StreamProblem>& before);

// The rule of every road that saves rich text: records about to be written in place of an
// item's records are refused when they are unsound and `before` (the problems of the records
// they replace, asked only then; null: nothing was there) does not account for every problem.
// Refused: the message "Rich text item 'NAME' would be unsound, nothing was changed: <the
// first new problem, in the user's terms>" is shown (the records it concerns go to the
// trace), *extended (when given) becomes 20022, and 1027 is answered.
// While FixupMode is set nothing is refused, as with the emitter's rules.
using StreamBaseline = std::vector<StreamProblem> (*)(const void* argument);
STATUS RefuseUnsoundRecords(const std::vector<StreamProblem>& after, StreamBaseline before,
                            const void* argument, const char* itemName, WORD* extended);
// The same for a list replacing `before` (null: nothing).
STATUS RefuseUnsoundRecords(const RecordList* after, const RecordList* before,
                            const char* itemName, WORD* extended);
