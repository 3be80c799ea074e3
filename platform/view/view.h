// Views: the index of a view note over a database, read by position and navigation.
//
// A view note (class NOTE_CLASS_VIEW) holds $TITLE, $Formula (the selection formula with the
// column formulas merged in as named summary columns), $ViewFormat (the stored table and
// column formats: see the VIEW_* and VCF_* values below) and $Collation (the sort order: one
// descriptor per sorted column). NIFOpenCollection builds the view's index:
//   - rows: the documents its selection formula selects (a folder, whose $Flags holds "F":
//     its members); responses ($REF) go under their parents, one indent level per generation,
//     and a response whose parent is not in the view is left out of a view (a folder shows
//     it at the top);
//   - column values: the composed formula's summary column of the column's item name, else
//     the column's own compiled formula, else the document's item of that name; a missing
//     value is an empty text;
//   - order: the collation descriptors in turn, texts under ICU root order with the
//     descriptor's case and accent flags (none: neither counts), numbers and times by value;
//     empty texts first, then numbers, times, texts; equal keys keep note-id order;
//   - categories: each categorized descriptor adds a level of category rows above the
//     documents, one per distinct value (a document whose categorized value is a list stands
//     under each of its entries).
// The index is kept per view and database and rebuilt when either database changed since it
// was built: documents whose stored note did not change keep their computed row.
//
// Rows as NIFReadEntries hands them out:
//   - a category row has note id NOTEID_CATEGORY | n, an all-zero UNID, note class 0,
//     indent 0, and summary values holding its category in the column of its descriptor
//     (empty texts elsewhere);
//   - a document row has its note id, UNID, note class and its response level as indent
//     (0 for a main document).
// The flat view order is depth first: a category, what is under it, then the next category.
//
// Handles (HCOLLECTION) carry a generation: a closed one answers ERR_HANDLE. The collection
// keeps its own handles on both databases, so the caller may close its database handles
// before the collection.
#pragma once

#include <vector>

#include "platform/types.h"

#pragma pack(push, 1)
// A row of a view: its level (0 = top) and the 1-based place at each level down to it.
// Tumbler[0] = 0 stands before the first row; a place past the last child stands after the
// parent's last descendant. MinLevel is kept by descendant reads (NAVIGATE_DESCENDANTS) so
// that a read continued from their last row stays under the same entry; other reads set it 0.
struct COLLECTIONPOSITION {
  WORD Level;
  BYTE MinLevel;
  BYTE MaxLevel;
  DWORD Tumbler[32];
};
#pragma pack(pop)
static_assert(sizeof(COLLECTIONPOSITION) == 132);

constexpr WORD MAXTUMBLERLEVELS = 32;

// Navigation codes of NIFReadEntries.
constexpr WORD NAVIGATE_CURRENT = 0;      // stay; as a return navigation: rows in view order,
                                          // the position ends after the last one returned
constexpr WORD NAVIGATE_NEXT = 1;         // the next row in flat view order
constexpr WORD NAVIGATE_DESCENDANTS = 17; // the rows under the entry the read starts from

// Read masks: the fields of each returned row, in this order, rows back to back.
constexpr DWORD READ_MASK_NOTEID = 0x0001;         // DWORD
constexpr DWORD READ_MASK_NOTEUNID = 0x0002;       // UNID (16 bytes)
constexpr DWORD READ_MASK_NOTECLASS = 0x0004;      // WORD
constexpr DWORD READ_MASK_INDENTLEVELS = 0x0080;   // WORD
constexpr DWORD READ_MASK_SUMMARYVALUES = 0x2000;  // summary buffer (below)
// Summary buffer: total length WORD (of the whole buffer), count WORD, count x WORD value
// lengths (type word included), then the values in column order.

// Signal bits of NIFReadEntries.
constexpr WORD SIGNAL_MORE_TO_DO = 0x0020;  // the read stopped at the buffer limit; more follow
// Most bytes one read returns.
constexpr DWORD NIF_READ_LIMIT = 65000;

// Find flags of NIFFindByKey / NIFFindByName.
constexpr WORD FIND_PARTIAL = 0x0001;           // the key is a prefix
constexpr WORD FIND_CASE_INSENSITIVE = 0x0002;  // case never counts (accents as the view says)

// Open flags of NIFOpenCollection.
constexpr WORD OPEN_REBUILD_INDEX = 0x0001;  // discard the kept index and build it afresh

// View note items.
constexpr const char* VIEW_TITLE_ITEM = "$TITLE";
constexpr const char* VIEW_FORMULA_ITEM = "$Formula";
constexpr const char* VIEW_VIEW_FORMAT_ITEM = "$ViewFormat";
constexpr const char* VIEW_COLLATION_ITEM = "$Collation";

// Stored view format: the format header's version byte and the first column flag word.
constexpr BYTE VIEW_FORMAT_VERSION = 1;
constexpr WORD VIEW_COLUMN_FORMAT_SIGNATURE = 0x4356;
constexpr WORD VCF_SORTED = 0x0001;
constexpr WORD VCF_CATEGORIZED = 0x0002;
constexpr WORD VCF_DESCENDING = 0x0004;
// Collation header and descriptors. The flag byte of a descriptor: COLLATE_STANDARD is what
// every descriptor carries; the others change the order.
constexpr BYTE COLLATION_SIGNATURE = 0x44;
constexpr BYTE COLLATE_DESCRIPTOR_SIGNATURE = 0x66;
constexpr BYTE COLLATE_DESCENDING = 0x01;
constexpr BYTE COLLATE_CASE_SENSITIVE = 0x02;
constexpr BYTE COLLATE_ACCENT_SENSITIVE = 0x04;
constexpr BYTE COLLATE_STANDARD = 0x08;
constexpr BYTE COLLATE_TYPE_KEY = 0;
constexpr BYTE COLLATE_TYPE_CATEGORY = 7;

// Opens the view `viewId` of `viewDb` over the documents of `dataDb` (the same database, or
// another one), building its index or reusing the kept one when neither database changed
// since. `viewId` NOTE_ID_DESIGN_COLLECTION opens the design collection: every design note of
// `dataDb`, columns $TITLE and $Flags, sorted by title. ERR_NOTE_NOT_FOUND when there is no
// such note, ERR_BAD_ARG when it is no view, ERR_INVALID_DATA for a damaged design,
// ERR_HANDLE for a bad database handle.
STATUS NIFOpenCollection(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewId, WORD flags,
                         HCOLLECTION* hColl);
// Brings the index up to date with the databases (rows read after this see the changes).
STATUS NIFUpdateCollection(HCOLLECTION hColl);
STATUS NIFCloseCollection(HCOLLECTION hColl);

// Reads rows. From *pos, takes `skipCount` steps of `skipNav`, then returns up to
// `returnCount` rows (MAXDWORD: no limit) of `returnNav`, each with the fields of `mask`,
// into a new memory handle *hBuffer (0 when no row came back; the caller frees it) of
// *bufferLen bytes. After NAVIGATE_NEXT or NAVIGATE_DESCENDANTS *pos is the last row
// returned (or where the skip ended when none was); after NAVIGATE_CURRENT it is the row
// after the last one returned. *skipped counts the steps taken, *returned the rows;
// *signal gets SIGNAL_MORE_TO_DO when a read stops at NIF_READ_LIMIT bytes with rows left.
// Outputs may be null. ERR_BAD_ARG for an unknown navigation code or mask bit or a
// position deeper than MAXTUMBLERLEVELS.
STATUS NIFReadEntries(HCOLLECTION hColl, COLLECTIONPOSITION* pos, WORD skipNav, DWORD skipCount,
                      WORD returnNav, DWORD returnCount, DWORD mask, DHANDLE* hBuffer,
                      WORD* bufferLen, DWORD* skipped, DWORD* returned, WORD* signal);

// Finds the first main document row whose value of the view's first sorted column equals
// `key` (`keyLen` bytes; MAXWORD = up to the NUL), texts under that column's collation (case
// never counts with FIND_CASE_INSENSITIVE), numbers by value, times by their text;
// FIND_PARTIAL matches texts that begin with the key; a text list matches by any entry of a
// category and by its first entry otherwise. *pos gets the row; *count the rows from there
// through the last match and the responses under it, so reading *count rows with
// NAVIGATE_NEXT from *pos gives every match. ERR_NOT_FOUND (1028) when nothing matches,
// ERR_FAILURE when the view has no sorted column, ERR_HANDLE for a bad handle.
STATUS NIFFindByKey(HCOLLECTION hColl, const char* key, WORD keyLen, WORD flags,
                    COLLECTIONPOSITION* pos, DWORD* count);
// The same with a NUL-terminated text.
STATUS NIFFindByName(HCOLLECTION hColl, const char* name, WORD flags, COLLECTIONPOSITION* pos,
                     DWORD* count);

namespace platform::view {
// The note ids of the document rows of an open collection, ascending and without repeats
// (for full-text searches restricted to a view).
STATUS CollectionNoteIds(HCOLLECTION hColl, std::vector<NOTEID>* ids);
}  // namespace platform::view

namespace nrt_test {
// Number of times a view index was (re)computed for documents since the process started,
// and documents evaluated (for tests of index reuse).
size_t ViewIndexBuilds();
size_t ViewDocumentsEvaluated();
}  // namespace nrt_test
