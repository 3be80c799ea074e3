// The session: the root object every host creates first and hands to every database,
// document, collection, rich-text item, chunk and comparison it makes. It owns the state
// block shared by all internal routines, the tracked memory, the named caches, the cached
// rendering options, the loaded zip package and the cached link-matching entry, and it keeps
// a registry of the items, chunks and collections alive on it so that its destructor can
// destroy whatever the host left behind.
//
// The public fields below are read and written by host bindings: their order and meaning are
// fixed. On 64-bit Linux the byte sizes differ from a 32-bit build (pointers, alignment); only
// the order and meaning are kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

class LSXLsiSession;
class TolvaRTItem;
class TolvaRTChunk;
class TolvaCollection;
struct linkmatch_info;  // cached link-matching entry (link matching)
struct zipstorage;      // zip package loaded for import (zip packages)
struct RenderContext;   // cached rendering-options block (renderer)
struct NLS_INFO;        // character-set information (platform/nls.h)

// Sizes of the session's fixed buffers.
constexpr size_t kSessionReturnBufferSize = 65342;  // text return slot 0
constexpr size_t kSessionStartupLineSize = 512;
constexpr size_t kSessionTextSlotSize = 4096;       // text return slots 1 to 3
constexpr size_t kSessionProgramNameSize = 32;
constexpr size_t kOneSegment = 65406;               // one Notes segment
constexpr size_t kSessionQueuedRecordsMax = 1000;

// One tracked memory block (see session/memory.h).
struct memblock_info {
  DWORD size;            // capacity (the request's size class); 0: the block got no storage
  DWORD useCount;        // times handed out; never decreases
  WORD line;             // caller's line of the current assignment; 0 while free
  WORD kind;             // 1, 2: memory handle of that kind; 3 heap; 4 the constant block
  char tag[10];          // caller's source tag; empty while the block is free
  WORD pristine;         // 1: the storage is still as the allocator made it (all zero)
  DWORD isSegment;       // 1 when size is at most one segment
  LSXLsiSession* session;
  DWORD handle;          // memory handle (kinds 1 and 2), else 0
  void* data;            // the block's memory; null while a handle block is unlocked
  memblock_info* next;   // next block of the session's list (largest first)
};

// One segment of a named cache (see session/caches.h).
struct cachedstuff_info {
  DWORD capacity;          // bytes in buffer
  DWORD used;              // bytes filled
  DWORD closed;            // 1: nothing more is appended to this segment
  WORD mode;               // 0 text; nonzero a whole entry stored in one piece
  char name[16];           // cache name (15 characters at most); "n/a" when made without one
  char* buffer;            // tracked memory of capacity bytes; null when allocation failed
  cachedstuff_info* next;  // next segment of the session's cache list
};

// One row of an exported class's property table. A null name ends a table.
struct PropertyAccessDef {
  const char* name;
  WORD dataType;     // 0x0300 number, 0x0500 text
  WORD returnKind;   // session text rows: the text return slot 0 to 3
  WORD propertyId;
  WORD queryAction;  // action that computes the value; 0 none
  WORD setAction;    // action or method that sets it; 0 none
  DWORD readOnly;
  DWORD flagWord;
  DWORD enabled;
};

// The session's state block: working values that many parts of the library share through the
// session. Allocated zero-filled at construction, never moved, freed at teardown.
struct sessionglobals_info {
  NLS_INFO* charsetInfo;              // LMBCS character-set information
  DWORD outputCharsetTable;           // output character-set table; 0: output stays LMBCS
  linkmatch_info* linkMatchEntry;     // cached link-matching entry, owned
  int32_t linkMatchLock;              // set while link matching holds the entry
  WORD cachedSelectionHandle;         // collection handle kept for reuse
  char linkMatchKey1[256];
  char linkMatchKey2[256];
  char linkMatchKey3[256];
  char linkMatchKey4[64];
  char linkMatchKey5[64];
  WORD linkMatchCount;
  BYTE linkMatchSaved[28];
  int64_t linkMatchTime;              // when the cached entry was built
  RenderContext* renderOptions;       // cached rendering options (tracked block), owned
  char workBuffer[kOneSegment];       // the record emitter's one-segment work buffer
  char oneSegBuffer[kOneSegment];     // handed to the host by GetOneSegBuffer
  WORD colorIndex;
  WORD faceRemapCount;
  BYTE faceRemapFrom[255];
  BYTE faceRemapTo[255];
  WORD chunkResult;
  WORD chunkWord1;
  WORD chunkWord2;
  WORD chunkWord3;
  DWORD chunkLong1;
  char* currentProperties;            // property string of the operation in progress
  DWORD chunkLong2;
  DWORD linkMatchResultFormula;
  DWORD linkMatchOptionsFormula;
  DWORD colorValue;
  BYTE tableWork1[1280];
  BYTE tableWork2[1280];
  BYTE tableSums[24];
  char* tableTexts[64];
  TIMEDATE zeroTime;
  DBHANDLE designDatabase;
  BYTE designDatabaseReplica[20];
  NOTEHANDLE lookupNote;
  WORD parsedColorIndex;
  DWORD parsedColorValue;
  WORD parsedColorIndex2;
  DWORD parsedColorValue2;
  char outputBuffer[kOneSegment];     // the renderer's flush buffer
  WORD engineCounter;
  void* enginePointer;
  DWORD queryResult1;
  DWORD queryResult2;
  WORD queryWord;
  DWORD engineFlag;
  DWORD oldMemoryModel;               // 1: new handle blocks are of the first kind
  DWORD keepBlocksLocked;             // 1: released handle blocks stay locked
  BYTE* queuedRecords[kSessionQueuedRecordsMax];  // 90-byte blocks queued by the engine
  DWORD queuedCount;
  BYTE savedLinkData[80];
  BYTE linkMatchSavedCopy[28];
  memblock_info* constantBlock;       // the shared one-byte block
  DWORD htmlExportState;
  void* htmlExportData;
  cachedstuff_info* cacheList;        // every segment of every named cache, oldest first
  zipstorage* zipPackage;             // zip package loaded for import, owned
  memblock_info* blockList;           // every tracked block, largest first
  char* nameSpaceBuffer;              // lent by the host, first part (3,300 bytes)
  WORD nameSpaceCount;
  char nameSpaceText[256];
  char* nameSpaceSecond;              // second part (4,096 bytes), 3,300 bytes into the buffer
  char exportLine[kOneSegment];       // the collection exporter's line buffer
  char* exportLinePos;
  // The append sink of the HTML export of an item: the chunk that receives rendered text, or
  // the name of the text items it is appended to (both empty outside such an export).
  TolvaRTChunk* appendTargetChunk;
  char appendTextItemName[256];
  // The lines that sink stores, which end between words (convert/htmlexport.cpp's PieceLines,
  // lent by the export; null otherwise).
  void* appendPieceLines;
  // The warnings about objects a command carried without (a set of their texts, owned by
  // session/messages.cpp): each is shown once.
  void* shownWarnings;
  // The numbering one rendering hands on to the next when the renderings of pieces make one
  // page (a RenderCarry of the renderer, lent by the caller; null otherwise).
  void* renderCarry;
};

class LSXLsiSession {
 public:
  WORD extendedStatus;   // secondary code for the host
  WORD status;           // status word of the last session-level operation
  int32_t ready;         // 1 once start-up has completed
  double version;        // 5.75
  WORD returnLength;     // length of the text in returnBuffer
  char returnBuffer[kSessionReturnBufferSize];  // text return slot 0
  char startupLine[kSessionStartupLineSize];
  char messageArea[kSessionTextSlotSize];       // text return slot 1; message building area
  char textSlot2[kSessionTextSlotSize];         // text return slot 2
  char textSlot3[kSessionTextSlotSize];         // text return slot 3
  char programName[kSessionProgramNameSize];    // "Quarn"
  DWORD renderCount;       // renderings that counted improvements (LogImprovements=)
  DWORD renderCountLarge;  // of those, the ones that counted more than five
  TolvaRTItem* itemList;              // registered items, newest first
  TolvaRTChunk* chunkList;            // registered chunks, newest first
  TolvaCollection* collectionList;    // registered collections, newest first
  DWORD reserved;
  sessionglobals_info* globals;       // the state block, owned; null when it could not be had

  // The constructor lives with the library's start-up (startup/): it installs every folder's
  // hook tables, then runs StartUp.
  LSXLsiSession();
  ~LSXLsiSession();
  LSXLsiSession(const LSXLsiSession&) = delete;
  LSXLsiSession& operator=(const LSXLsiSession&) = delete;

  // Start-up, re-initialisation, clean-up. StartUp fills a new session's fields and state block
  // (the constructor's work once the hooks are in).
  void StartUp();
  void InitializeGlobalVariables();
  void CleanupAfterError();
  void CleanupCachedLinkMatching();

  // Registry of the objects alive on the session.
  void AddToRTITEMList(TolvaRTItem* item);
  void AddToRTCHUNKList(TolvaRTChunk* chunk);
  void AddToCOLLList(TolvaCollection* collection);
  void RemoveFromRTITEMList(TolvaRTItem* item);
  void RemoveFromRTCHUNKList(TolvaRTChunk* chunk);
  void RemoveFromCOLLList(TolvaCollection* collection);

  char* GetOneSegBuffer();
  int CopyFromOneSegBuffer(WORD length, void* destination);
  int RenderingImproved(NOTEHANDLE note, const char* options, DWORD counters[25], int countOnce);

  // Design elements that carry rich text, each answered as a new item connected to the
  // element's body ("$Body", "$ImageData" or "$FileData"), or null. Made by the item class.
  TolvaRTItem* CreateForm(const char* server, const char* path, const char* name,
                          const char* properties);
  TolvaRTItem* CreatePage(const char* server, const char* path, const char* name,
                          const char* properties);
  TolvaRTItem* CreateSubform(const char* server, const char* path, const char* name,
                             const char* properties);
  TolvaRTItem* CreateSharedField(const char* server, const char* path, const char* name,
                                 const char* properties);
  TolvaRTItem* CreateImageResource(const char* server, const char* path, const char* name,
                                   const char* properties);
  TolvaRTItem* CreateFileResource(const char* server, const char* path, const char* name,
                                  const char* properties);
  TolvaRTItem* CreateDesignElement(const char* kind, const char* server, const char* path,
                                   const char* name, const char* properties);

  // Runs a JSON-RPC 2.0 script (UTF-8; one request or a batch) against the database
  // `filePath` on `server` and one of its notes (`note`: 32 hexadecimal digits of a UNID, or
  // a decimal note id; empty: the database alone; a path beginning with a blank: neither).
  // Requests naming an item or chunk method work on the note's rich-text field ("Body" unless
  // a request's "rtitem" names another). With `saveOnFinish` the note is saved when the script
  // changed it. Answers the answers (UTF-8, tracked memory the host frees with
  // TolvaDeallocPtr), or null when there are none or the database or note cannot be opened
  // (`status` says why).
  char* JSONScript(const char* server, const char* filePath, const char* note, const char* script,
                   int saveOnFinish, const char* properties);

  // JSON sources (UTF-8) written into the database `filePath` on `server`. Source types: null
  // or "" and "FILE" (the source is the JSON text itself), "BodyContext", anything beginning
  // with "IN"; "URL" and "NONE" build nothing; any other word is refused (0, or 1028).
  // "Package=" in the properties loads the session's zip package (none: it is dropped).
  //
  // Documents, one per JSON object, written whole or not at all: answers the count, or 0 with
  // `status` saying why (257 for a text that does not parse).
  DWORD AddDocsWithJSON(const char* server, const char* filePath, const char* sourceType,
                        const char* source, const char* properties);
  // The documents each object's "@unid" names, all or none; answers the status.
  WORD UpdateWithJSON(const char* server, const char* filePath, const char* sourceType,
                      const char* source, const char* properties);
  // A view whose columns follow the members of a sample object: 1 when created, else 0 with
  // `status` saying why (1028 for a name that exists).
  int AddViewWithJSON(const char* server, const char* filePath, const char* viewName,
                      const char* sourceType, const char* source, const char* properties);
  // Sum, average, maximum and minimum of the numbers found in JSON (each output may be null);
  // answers how many values were taken.
  DWORD CalculateFromJSON(const char* sourceType, const char* source, const char* item,
                          double* sum, double* average, double* maximum, double* minimum,
                          const char* properties);

  // Tracked memory for the host.
  void* TolvaAllocPtr(DWORD line, const char* file, DWORD size, int zero);
  void TolvaDeallocPtr(void* pointer);

  // Named caches.
  cachedstuff_info* CreateCachedStuff(DWORD size, const char* name);
  DWORD CopyToCachedStuff(DWORD length, const char* name, const char* text, WORD mode);
  DWORD CopyFromCachedStuff(DWORD maximum, const char* name, char* destination);
  DWORD CopyFromCachedStuff(DWORD maximum, const char* name, char* destination, DWORD offset);
  DWORD CopyFromCachedStuffToField(const char* name, NOTEHANDLE note, const char* itemName);
  int CachedStuffExists(const char* name);
  DWORD LengthOfCachedStuff(const char* name);
  cachedstuff_info* GetNextCache(const char* name, cachedstuff_info* segment);
  cachedstuff_info* GetCacheBuffer(DWORD size, const char* name);
  void CleanUpCachedStuff(const char* name);
  void CleanUpPartialCachedStuff(cachedstuff_info* segment);
  void RenameCachedStuff(const char* oldName, const char* newName);
  void ReplaceTrailingStringCachedStuff(const char* name, const char* tail,
                                        const char* replacement, int append);
  int MultibyteCharactersInCachedStuff(const char* name, int includeEntries);
  DWORD TranslateFromCachedStuff(DWORD maximum, const char* name, char* destination,
                                 WORD charsetId);

  // Rendering options of a RenderContext: read once into its options part (Preprocess),
  // the render state cleared for reuse (Reset), everything released (Cleanup; a null context
  // means the session's cached one, which is then given back). Defined by the renderer
  // (render/), so that the session itself calls nothing above the platform.
  void PreprocessXMLProperties(RenderContext* context, int reserved, int mime, const char* format,
                               const char* options, WORD length, int fileGiven,
                               const char* outputPath);
  void ResetXMLProperties(RenderContext* context);
  void CleanupXMLProperties(RenderContext* context);

  // Properties and small text services.
  double GetPropertyNumber(const char* name);
  WORD GetPropertyText(const char* name, char* destination, WORD maximum);
  WORD SetPropertyNumber(const char* name, double value);
  int SetPropertyText(const char* name, const char* value, WORD length);
  char* GetProperty(const char* properties, const char* name);
  char* GetDefaultForm(const char* server, const char* path);
  void SetKRNameSpace(char* buffer);
  void ClearKRNameSpace();
  void UnsetKRNameSpace();
};
