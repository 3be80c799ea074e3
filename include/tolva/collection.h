// The collection: an ordered set of documents drawn from up to fourteen databases. Each entry
// names its document by the replica id of its database and the document's UNID; the
// collection keeps a pool of databases keyed by replica id so that sorting, exporting and the
// host's callbacks reach any document's database again. Entries are document entries (one
// document each) or late-bound view entries (every row of one view, read while the collection
// is walked).
//
// A host creates a collection on its session, registers it with
// LSXLsiSession::AddToCOLLList (the session then destroys it when it ends), fills it with the
// AddBy and AddDoc families, orders it with SortCollection and hands it to the exporters. The
// destructor unregisters the collection from its session, so deleting it first is safe.
//
// The public fields are read and written by host bindings (status words, callbacks, answer
// fields): their order and meaning are fixed. On 64-bit Linux the byte sizes differ from a
// 32-bit build; only order and meaning are kept. Fields after `exportLogLevel` are the
// library's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/types.h"
#include "tolva/session.h"

class TolvaCollection;
class TolvaRTItem;
struct tolva_collection;
struct CategoryGroup;
struct FormCacheEntry;
struct CollectionIndex;  // the UNID index (collections/entries.h)

// Pool arrays hold 15 slots; at most kPoolMaxSlots are ever used.
constexpr int kPoolArraySlots = 15;
constexpr WORD kPoolMaxSlots = 14;

// No limit, for MaxToAdd and MaxDocs.
constexpr DWORD kNoLimit = 0xFFFFFFFF;

// Host callbacks.
using ActOnTextCallback = WORD (*)(TolvaCollection* collection, const char* text, WORD length);
using QueryLinkDataCallback = WORD (*)(TolvaCollection* collection, WORD linkType,
                                       const char* replicaText, WORD replicaLength,
                                       const TIMEDATE* replicaId, const UNIVERSALNOTEID* view,
                                       const UNIVERSALNOTEID* note, const char* comment,
                                       WORD commentLength, const char* serverHint,
                                       WORD serverLength, const char* anchor, WORD anchorLength);
using ActOnResultCallback = void (*)(TolvaCollection* collection, TolvaRTItem* item);
using QueryExportNamesCallback = void (*)(TolvaCollection* collection, const char* kind,
                                          const char* path, const char* url);

// Format word of the collection exporter.
enum ExportFormat : WORD {
  kExportCSV = 1,
  kExportJSON = 2,
  kExportText = 4,
  kExportHTML = 8,
  kExportXML = 16,
  kExportHTMLView = 32,
};

// Mode of the document exporters' MIME family.
enum MimeExportMode : WORD {
  kMimeExportHTML = 0,
  kMimeExportWebArchive = 1,
  kMimeExportMailArchive = 2,
};

#pragma pack(push, 1)
// A document's identity; the layout of one record of a $Links item value.
struct EntryNoteLink {
  TIMEDATE replicaId;            // the database's replica id: the key into the pool
  UNIVERSALNOTEID viewUnid;      // the view a $Links record names; zero otherwise
  UNIVERSALNOTEID noteUnid;      // the document (a view entry: the row it yields now)
};
#pragma pack(pop)
static_assert(sizeof(EntryNoteLink) == 40);

// Entry flags.
constexpr WORD kEntryDocument = 0x01;
constexpr WORD kEntryView = 0x02;
constexpr WORD kEntryHasSortKey = 0x10;

// The per-document sort record used by sorting: title key, group, chain.
struct EntrySortKey {
  char titleKey[64];                 // at most 62 characters and a NUL
  WORD titleKeyCharset;              // 0: LMBCS, markup escaped; else the set it was translated into
  CategoryGroup* group;              // the group the entry belongs to, or null
  tolva_collection* nextInGroup;     // next member of the same group
  tolva_collection* linkSource;      // AddLinked: the entry whose $Links named this one
};

// One cached rendering form of a pooled database.
struct FormCacheEntry {
  char* formName;          // the document form name, suffix and render-form text it was made for, each ended by a line feed (general heap)
  NOTEID formNoteId;       // 0 when none was found or it could not be opened
  char background[8];      // "#rrggbb", empty when no form note was opened
  NOTEHANDLE formNote;     // the open form design note, or 0
  FormCacheEntry* next;
};

// A category group: the entries whose category keys are equal.
struct CategoryGroup {
  char category1[64];
  char category2[64];
  tolva_collection* first;
  tolva_collection* last;
  CategoryGroup* next;
};

// The state of one view reading: a late-bound view entry's, or the view reader's (zero-filled
// before first use).
struct ViewNavigationState {
  HCOLLECTION view;       // the open view collection, 0 when closed
  BYTE position[132];     // COLLECTIONPOSITION
  char key[132];          // view reader: category key, empty for none
  char form[64];          // "RestrictToForm=" of a late-bound entry
  NOTEID viewNoteId;
  DWORD limit;            // view reader: most entries to hand out
  DWORD blockCount;       // view reader: slots of the UNID block; late-bound: its row limit
  DWORD blockIndex;       // view reader: next slot; late-bound: rows fetched since the start
  DWORD handedOut;        // view reader: entries handed out
  UNIVERSALNOTEID block[30];
  WORD signal;
  // The view reader's key range: rows of the match range not read yet, the column that holds
  // the first sorted value and its compare flags.
  DWORD rangeLeft;
  WORD keyColumn;
  WORD keyCompareFlags;
  WORD readStarted;       // a read was made: the next continues after its last row
};

// One entry of a collection. Entries are made with `new` (general heap) and belong to their
// collection once linked.
struct tolva_collection {
  void* record;            // document entry: EntrySortKey or null; view entry: ViewNavigationState
  WORD flags;              // kEntryDocument, kEntryView, kEntryHasSortKey; 0: not built
  EntryNoteLink link;
  DWORD rowCount;          // 1 for a document; the rows a view entry stands for
  WORD indentLevel;        // response level in the view the entry was read from
  tolva_collection* next;
  TolvaCollection* owner;
  NOTEID noteId = 0;       // the document's note id in the database it was found in, when the
                           // builder knew it (a search match); 0 otherwise

  // A document entry for `link`, with an empty sort record when `withSortKey`. Without a
  // link or owner the entry is not built (flags 0) and the caller frees it.
  tolva_collection(TolvaCollection* owner, const EntryNoteLink* link, int withSortKey);
  // A late-bound view entry over the open view `view` (which it owns from now on); `link`
  // carries the view's first row. A view of 0 is not built.
  tolva_collection(TolvaCollection* owner, HCOLLECTION view, const EntryNoteLink* link,
                   const char* form);
  ~tolva_collection();
  tolva_collection(const tolva_collection&) = delete;
  tolva_collection& operator=(const tolva_collection&) = delete;

  // 1 when the entry has a sort record afterwards; 0 for a view entry.
  int EnsureSortKey();
  // The cursor every walker uses: the entry to use next, or null at the end.
  tolva_collection* FetchNext(int first, int single);

  EntrySortKey* SortKey() const {
    return (flags & kEntryHasSortKey) ? static_cast<EntrySortKey*>(record) : nullptr;
  }
  ViewNavigationState* ViewState() const {
    return (flags & kEntryView) ? static_cast<ViewNavigationState*>(record) : nullptr;
  }
};

class TolvaCollection {
 public:
  WORD status;                 // status word
  WORD error;                  // secondary code
  LSXLsiSession* session;
  char* serverNames[kPoolArraySlots];  // pool slot texts (general heap), or null
  char* filePaths[kPoolArraySlots];
  DWORD Count;
  DWORD MaxToAdd;
  DWORD SkipInitial;
  DWORD MaxDocs;
  DWORD EntriesProcessed;
  WORD currentSlot;
  CategoryGroup* firstGroup;
  CategoryGroup* lastGroup;
  DBHANDLE handles[kPoolArraySlots];
  DBHANDLE savedHandles[kPoolArraySlots];
  TIMEDATE replicaIds[kPoolArraySlots];
  WORD slotCount;
  FormCacheEntry* formCaches[kPoolArraySlots];
  char* renderFormText;        // "RenderWithForm=" of the document exporters (general heap)
  WORD LinkAnswerMode;
  char* LinkAnswerText1;
  char* LinkAnswerText2;
  char* LinkAnswerText3;
  tolva_collection* firstEntry;
  tolva_collection* lastEntry;
  ActOnResultCallback ActOnResult;
  ActOnTextCallback ActOnText;
  QueryLinkDataCallback QueryLinkData;
  QueryExportNamesCallback QueryExportNames;
  DWORD exportFaultCode;
  FILE* exportLogFile;
  WORD exportLogLevel;
  // --- the library's own ---------------------------------------------------------------
  TolvaCollection* nextCollection;  // the session's collection list
  CollectionIndex* index;           // UNID index of the entries
  // While a document export writes its pages (set by the exporter, null at any other time):
  // what a link of a rendered page names for the document `unid` of the run (its file beside
  // the page, or its anchor in the capsule), or null for a document the run does not write.
  // A page's links to its own anchors are then bare fragments.
  const char* (*exportedDocumentRef)(const TolvaCollection* c, const UNIVERSALNOTEID* unid);
  // A file the run carries for a document beside the note's own attachments (a mail's attached
  // file, written aside), by the content id its page links it with ("cid:" + id): its name
  // (UTF-8) and where its bytes lie; false for an id the run does not know. A web archive makes
  // each such file its page links a part of its own.
  bool (*exportedFile)(const TolvaCollection* c, const char* id, std::string* name, std::string* path);
  // While a document export runs (its contents pages too): whether `path` (a relative
  // reference of a page resolved against the page's folder, lexically normal) names a page the
  // run writes, now or later; a web archive's page keeps its links to such pages.
  bool (*exportedPage)(const TolvaCollection* c, const char* path);
  const void* exportRun;  // what exportedDocumentRef, exportedFile and exportedPage read

  explicit TolvaCollection(LSXLsiSession* session);
  ~TolvaCollection();
  TolvaCollection(const TolvaCollection&) = delete;
  TolvaCollection& operator=(const TolvaCollection&) = delete;

  // --- database pool ---------------------------------------------------------------------
  int MakeDatabaseAvailable(const TIMEDATE* replicaId);
  int GetAvailableDatabase(const TIMEDATE* replicaId, int open);
  void OpenAllDatabases();
  void CloseAllDatabases();
  void ReopenAllDatabasesInThread();
  void CloseAllDatabasesInThread();

  // --- look-ups --------------------------------------------------------------------------
  tolva_collection* ExistsInCollection(const UNIVERSALNOTEID* unid);
  tolva_collection* ExistsInCollectionOrView(const UNIVERSALNOTEID* unid);

  // --- building --------------------------------------------------------------------------
  unsigned long AddByFormula(const char* server, const char* path, const char* formula,
                             const char* options);
  unsigned long AddByFormulaInternal(DBHANDLE database, const char* formula, const char* options);
  unsigned long AddByFTSearch(const char* server, const char* path, const char* query,
                              const char* options);
  unsigned long AddByView(const char* server, const char* path, const char* view,
                          const char* key, const char* options);
  int AddDoc(const char* server, const char* path, const char* documentId);
  // The documents `documentIds` name (as AddDoc reads one) from the caller's open database, in
  // their order, without opening it again per document; the caller keeps its handle (the pool
  // reopens one of its own). Answers how many were added.
  unsigned long AddDocsInternal(DBHANDLE database, const char* const* documentIds, size_t count);
  int AddDocBackend(NOTEHANDLE note);
  unsigned long AddIDTable(DBHANDLE database, DHANDLE idTable);
  unsigned long AddLinked(const char* options);

  // --- sorting ---------------------------------------------------------------------------
  WORD SetTitleAndCats(const char* title, const char* category1, const char* category2,
                       const char* options);
  int SortCollection(const char* title, const char* category1, const char* category2,
                     const char* options);

  // --- export and generate entry points ----------------------------------------------------
  int ExportToCSV(const char* path, const char* itemList, const char* options,
                  const char* linkedItems);
  int ExportToCSV(const char* path, const char* format, const char* itemList,
                  const char* linkedItems, const char* options, WORD optionsLength,
                  QueryLinkDataCallback queryLinkData);
  int ExportToJSON(const char* path, const char* itemList, const char* options,
                   WORD optionsLength, const char* linkedItems);
  int ExportToJSON(const char* path, const char* format, const char* itemList,
                   const char* linkedItems, const char* options, WORD optionsLength,
                   QueryLinkDataCallback queryLinkData);
  int ExportToXML(const char* path, const char* itemList, const char* options,
                  WORD optionsLength, const char* linkedItems);
  int ExportToXML(const char* path, const char* format, const char* itemList,
                  const char* linkedItems, const char* options, WORD optionsLength,
                  QueryLinkDataCallback queryLinkData);
  char* GenerateCSV(const char* itemList, const char* options, WORD optionsLength,
                    const char* linkedItems);
  char* GenerateJSON(const char* itemList, const char* options, WORD optionsLength,
                     const char* linkedItems);
  char* GenerateXML(const char* itemList, const char* options, WORD optionsLength,
                    const char* linkedItems);
  void GenerateCSV(const char* format, const char* itemList, const char* linkedItems,
                   const char* options, WORD optionsLength, char* output,
                   QueryLinkDataCallback queryLinkData, ActOnTextCallback actOnText);
  void GenerateJSON(const char* format, const char* itemList, const char* linkedItems,
                    const char* options, WORD optionsLength, char* output,
                    QueryLinkDataCallback queryLinkData, ActOnTextCallback actOnText);
  void GenerateXML(const char* format, const char* itemList, const char* linkedItems,
                   const char* options, WORD optionsLength, char* output,
                   QueryLinkDataCallback queryLinkData, ActOnTextCallback actOnText);
  int ExportToHTMLView(const char* path, const char* format, DBHANDLE database,
                       const char* viewName, const char* itemList, const char* options,
                       WORD optionsLength);
  void GenerateHTMLView(const char* format, DBHANDLE database, const char* viewName,
                        const char* itemList, const char* options, WORD optionsLength,
                        char* output, ActOnTextCallback actOnText);
  int ExportAsView(const char* path, const char* viewName, const char* format,
                   const char* itemList, const char* options, WORD optionsLength);
  char* GetDocByUNID(const char* unid, const char* itemList, const char* options,
                     WORD optionsLength);
  char* GetFirstDoc(const char* itemList, const char* options, WORD optionsLength);
  char* GetNextDoc(const char* unid, const char* itemList, const char* options,
                   WORD optionsLength);
  int ExportToEPub(const char* path, const char* options, WORD optionsLength);
  int ExportToEPub(const char* path, const char* format, const char* options, WORD optionsLength,
                   QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                   TolvaRTItem* endPages);
  int ExportToHTML(const char* path, const char* format, const char* options, WORD optionsLength);
  int ExportToHTML(const char* path, const char* format, const char* options, WORD optionsLength,
                   QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                   TolvaRTItem* endPages);
  int ExportToHTMLAttachment(const char* path, const char* format, const char* options,
                             WORD optionsLength, QueryLinkDataCallback queryLinkData,
                             TolvaRTItem* frontPages, TolvaRTItem* endPages);
  int ExportToWebArchive(const char* path, const char* headers, const char* format,
                         const char* renderOptions, WORD renderOptionsLength,
                         const char* options, WORD optionsLength,
                         QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                         TolvaRTItem* endPages);
  int ExportToMailArchive(const char* path, const char* headers, const char* format,
                          const char* renderOptions, WORD renderOptionsLength,
                          const char* options, WORD optionsLength,
                          QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                          TolvaRTItem* endPages);
  int ExportToWebArchiveAttachment(const char* path, const char* headers, const char* format,
                                   const char* renderOptions, WORD renderOptionsLength,
                                   const char* options, WORD optionsLength,
                                   QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                                   TolvaRTItem* endPages);
  void GenerateHTML(const char* format, const char* options, WORD optionsLength, char* output,
                    DWORD* outputLength, QueryLinkDataCallback queryLinkData,
                    TolvaRTItem* frontPages, TolvaRTItem* endPages);
  void GenerateHTML(const char* format, const char* options, WORD optionsLength, char* output,
                    DWORD* outputLength, QueryLinkDataCallback queryLinkData,
                    ActOnTextCallback actOnText, TolvaRTItem* frontPages, TolvaRTItem* endPages);
  void GenerateWebArchive(const char* headers, const char* format, const char* renderOptions,
                          WORD renderOptionsLength, const char* options, WORD optionsLength,
                          char* output, DWORD* outputLength, QueryLinkDataCallback queryLinkData,
                          ActOnTextCallback actOnText, TolvaRTItem* frontPages,
                          TolvaRTItem* endPages);
  DWORD RenderingImproved(const char* options, DWORD* counters[25]);
  int RenderingImproved(const char* filter, DWORD counters[25], int perDocument,
                        DWORD* documentsWithFeatures, DWORD* documentsExamined);

  // The exporters' entry points; the exporters install them (collections/hooks.h). Without
  // one the status word is 3603.
  void SaveAsIterInternal(const char* path, const char* format, const char* itemList,
                          const char* linkedOrView, WORD exportFormat, const char* options,
                          WORD optionsLength, char* output, int toFile,
                          QueryLinkDataCallback queryLinkData, ActOnTextCallback actOnText);
  void SaveAsIterInternal(const char* path, const char* format, const char* itemList,
                          const char* linkedOrView, WORD exportFormat, const char* options,
                          WORD optionsLength, char* output, int toFile,
                          const UNIVERSALNOTEID* unid, QueryLinkDataCallback queryLinkData,
                          ActOnTextCallback actOnText);
  void SaveAsEPubInternal(const char* path, const char* format, const char* options,
                          WORD optionsLength, QueryLinkDataCallback queryLinkData,
                          TolvaRTItem* frontPages, TolvaRTItem* endPages);
  void SaveAsMIMEInternal(const char* path, WORD mode, const char* headers, const char* format,
                          const char* renderOptions, WORD renderOptionsLength,
                          const char* options, WORD optionsLength, char* output,
                          DWORD* outputLength, int toFile, ActOnTextCallback actOnText,
                          QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                          TolvaRTItem* endPages);

  // --- properties, callbacks, forms ------------------------------------------------------
  double GetPropertyNumber(const char* name);
  WORD SetPropertyNumber(const char* name, double value);
  void SetActOnText(ActOnTextCallback callback);
  void RaiseActOnResult(TolvaRTItem* item);
  void RaiseActOnText(const char* text, WORD length);
  void RaiseQueryLinkData(const char* text, WORD value, WORD linkType, const char* replicaText,
                          const char* viewText, const char* noteText, const char* comment,
                          const char* serverHint, const char* anchor);
  void RaiseQueryExportNames(const char* kind, const char* path, const char* url);
  NOTEHANDLE RenderFormHandle(const char* formName, const char* suffix, char* colour,
                              char* background);
};
