// The rich-text item: the exported object that stands for one named rich-text item of one
// note. A host constructs it on a session, connects it to an item (by server, path and note
// id or UNID, by a note handle it holds, by another item's note, or to the body of a design
// element), works on it through chunks and properties, commits and saves it, and destroys it.
//
// Everything else in the library that works on rich text reaches the note, the item name, the
// face table, the record lists and the item's options through this object and its state block
// RTItemState.
//
// The public fields are read and written by host bindings: their order and meaning are fixed.
// On 64-bit Linux the byte sizes differ from a 32-bit build; only order and meaning are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/types.h"
#include "tolva/session.h"

class TolvaRTItem;
class TolvaRTChunk;
class TolvaCollection;
struct RecordList;      // records/records.h
struct chunkdef_info;   // a parsed chunk definition (engine/definition.h)
struct _CDPABDEFEXT;    // a paragraph definition with its extension (item/paragraph.h)
struct ProcessingContext;  // the state of a pass (records/context.h)
struct RecordNode;         // records/records.h
struct DBREPLICAINFO;      // platform/database.h

// Container types of RTItemState::containerType.
constexpr WORD kContainerRichText = 0;  // an item of composite values
constexpr WORD kContainerMime = 3;      // an item of MIME-part values worked on directly

// Sizes of the face table.
constexpr size_t kFaceTableEntries = 255;
constexpr WORD kBuiltInFaces = 8;
constexpr WORD kMaxNoteFaces = 246;
constexpr size_t kFaceNameSize = 32;  // 31 characters and a terminator

// Size of the item's two scratch blocks.
constexpr DWORD kScratchBlockSize = 65406;

// Texts stored in the item (server, path, item name) are at most this long.
constexpr size_t kItemTextMax = 256;

#pragma pack(push, 1)
// One entry of the face table: face id, family (the Windows pitch-and-family value), name.
struct FaceTableEntry {
  BYTE id;
  BYTE family;
  char name[kFaceNameSize];
};
#pragma pack(pop)
static_assert(sizeof(FaceTableEntry) == 34);

// One style mapping, used by the HTML renderer: a font id and the style and face it stands
// for. Flags 2 and 4 are the renderer's; 16 marks a mapping the item made itself.
struct _StyleMapping_Info {
  DWORD fontId;
  BYTE rendererArea1[296];
  char styleName[128];
  char faceName[32];
  BYTE rendererArea2[162];
  WORD flags;
  _StyleMapping_Info* next;
};
constexpr WORD kStyleMappingInternal = 16;

// One node of the MIME attachment list (attachments/mimelist.h builds it): the name MIME text
// uses for the file (first), the attachment's stored LMBCS name (second), both in the output
// character set, and whether a MIME part or link has used the file. The node is 1,036 bytes in
// the 32-bit layout (the last 4 the next pointer).
struct MimeAttachmentNode {
  char firstName[256];
  char secondName[256];
  char convertedFirstName[256];
  char convertedSecondName[256];
  DWORD used;
  MimeAttachmentNode* next;
};

struct HeldAttachmentRemovals;  // attachments/removal.h

// The state block of a rich-text item, from the process heap, owned by the item. Every field
// starts at zero.
struct RTItemState {
  chunkdef_info* definition{};     // parsed definition owned by the item
  DWORD unused1{};
  WORD containerType{};            // kContainerRichText or kContainerMime
  DWORD unused2{};
  DWORD borrowed{};                // 1: the note and database belong to the caller or another item
  memblock_info* scratchBlockA{};  // tracked blocks of kScratchBlockSize bytes
  memblock_info* scratchBlockB{};
  BYTE* scratchA{};                // data of block A; null while it is not in use
  BYTE* scratchB{};                // data of block B; null while it is not in use
  RecordList* loadedList{};        // the item's records while cached between operations
  RecordList* outputList{};        // the list the record emitter fills during a pass
  BYTE unused3[8]{};
  FaceTableEntry faces[kFaceTableEntries]{};  // 0-7 built in, 8 onward the note's $Fonts faces
  WORD faceCount{};                // 8 + faces recorded from $Fonts
  _StyleMapping_Info* styleMappings[2]{};  // list 0 (renderer), list 1 (internal mappings)
  WORD ForceToWindow{};
  BYTE defaultTextStyle[8]{};      // text-run header: 0xFF85, length 8, face, attrib, colour, size
  BYTE currentTextStyle[8]{};
  DWORD designBody{};              // 1: the item is the body of a design element
  WORD imageData{};                // 1: the item is "$ImageData"
  DWORD unused4{};
  DWORD textAppend{};              // set by the record emitter, read and cleared by text appends
  DWORD ClientPreference{};        // 1 "Notes", 0 "Web"
  DWORD loaderOption{};            // while 1 the emitter drops large-paragraph records
  BYTE unused5[128]{};
  MimeAttachmentNode* mimeAttachments{};
  // Attachments a removal took out of the cached records (CacheRecords=1), deleted when those
  // records are committed; null when none are held.
  HeldAttachmentRemovals* heldRemovals{};

  RTItemState();
  ~RTItemState();
  RTItemState(const RTItemState&) = delete;
  RTItemState& operator=(const RTItemState&) = delete;

  // Frees every node of the MIME attachment list and leaves the head null.
  void FreeMimeAttachments();
  // Unlinks and frees the first node whose first or second name is non-empty and equal to
  // `name` (case counts). Nothing happens without a match.
  void RemoveMimeAttachment(const char* name);
};

// One time zone of an iCalendar output (zone name, STANDARD and DAYLIGHT rule lines, each
// ending with LF), chained into a list a host may share across the documents of one calendar
// file: each zone's VTIMEZONE block is written once per list (`written`).
struct timezone_ics_info {
  char zoneName[32];
  char standardRule[256];
  char daylightRule[256];
  int32_t written;
  timezone_ics_info* next;
};

class TolvaRTItem {
 public:
  LSXLsiSession* session;
  TolvaRTItem* nextItem;          // session's item list
  TolvaRTChunk* chunk;            // the whole-item chunk ("Everything"), or null
  char* serverName;               // owned heap texts, or null
  char* filePath;
  char* itemName;
  DBHANDLE hDb;
  DWORD reserved;
  NOTEID noteId;
  NOTEHANDLE hNote;
  NOTEHANDLE subformSourceNote;
  const char* ActionHotspotFont;  // a constant default text or a heap copy
  WORD AutoDecrypt;
  WORD AutoMergeText;
  WORD AutoSave;
  WORD CacheRecords;
  WORD CacheLinkMatching;
  WORD ImportNativeImages;
  const char* URLFont;
  const char* HyperlinkFont;
  const char* HighlightFont;
  const char* PermanentPenFont;
  const char* PopUpFont;
  WORD PermanentPen;
  const char* ImportExportFile;   // name of the temporary CD file
  WORD SuppressMessages;
  BYTE defaultTextSize;           // points
  BYTE defaultTextColor;          // colour index
  BYTE defaultTextAttributes;
  BYTE defaultTextFace;
  WORD DefaultTableWidth;         // twips
  WORD IsConnected;
  WORD Modified;
  WORD status;                    // status word of the last operation
  WORD extendedStatus;            // secondary code 20012-20036
  BYTE decryptKey[19];            // attachment decryption key area
  RTItemState* state;
  // The note whose items, attachments and formulas a rendering reads (the item's note unless
  // an export or a capsule marker switched it); 0 outside a rendering.
  NOTEHANDLE renderNote = 0;
  // Rich text inserted from another note brings the files it shows (under a free name where
  // this note holds the name already, the inserted hotspot then naming that one). An item that
  // only gathers documents for a rendering that reads each document's files from the document
  // itself (a capsule) turns it off: every hotspot keeps its document's own name, and no file
  // is copied only to be read from its document again.
  bool carryAttachments = true;

  explicit TolvaRTItem(LSXLsiSession* session);
  ~TolvaRTItem();
  TolvaRTItem(const TolvaRTItem&) = delete;
  // Member-wise copy, as hosts do with the whole record.
  TolvaRTItem& operator=(const TolvaRTItem&) = default;

  // --- object and state block -------------------------------------------------------------
  // Disconnects the item from its note and drops every derived state; the object stays
  // usable for a new connection.
  void CleanupTraces();
  WORD GetContainerType();
  void CleanupArgBuffer(WORD which);

  // --- properties --------------------------------------------------------------------------
  WORD GetPropertyText(const char* name, char* buffer, WORD size);
  double GetPropertyNumber(const char* name);
  int SetPropertyText(const char* name, const char* value, WORD length);
  WORD SetPropertyNumber(const char* name, double value);
  const char* SetPropertyTextWithDefault(const char* value, WORD length, const char* current,
                                         const char* defaultText);

  // --- commit and save ---------------------------------------------------------------------
  // Writes the loaded records back into the note and drops them. An incomplete list (a load
  // that stopped early) is not written: status 265.
  void Commit();
  WORD Save();
  // Save with the process-wide fix-up mode set to `fixupMode` for this save; the mode it found
  // is put back afterwards.
  WORD Save(int fixupMode);

  // --- fonts and style mappings ------------------------------------------------------------
  STATUS InitialFontTable();
  STATUS RecordFontFaces(const BYTE* fontTable);
  BYTE DefineFont(const char* faceName);
  // The face id, 0 on failure; a "$Fonts" item that is not a font table also leaves 257 in
  // the status word.
  BYTE AddToFontTable(const char* faceName, BYTE family);
  int FindFaceByID(BYTE faceId, char* buffer);
  int ListFontFaces(char* buffer);
  int ListFontFacesAsRTF(char* buffer, WORD* wingdings = nullptr);
  STATUS MergeFontTables(NOTEHANDLE sourceNote);
  STATUS MergeWithCDFONTTABLE(const BYTE* fontTable, WORD unused, WORD length);
  STATUS MapFontTable(void* a, void* b, void* c, void* d);
  void CreateInternalStyleMapping(const char* styleName, const char* faceName, DWORD fontId);
  _StyleMapping_Info* GetStyleMappingByFontID(DWORD fontId, int list);
  void ClearStyleMappings(int list);
  void ClearStyleMappings();

  // --- paragraph-definition strings --------------------------------------------------------
  WORD ParseParagraphString(const char* first, const char* second, _CDPABDEFEXT* pab1,
                            _CDPABDEFEXT* pab2, WORD* flagsSet, WORD* flagsClear,
                            WORD* flags2Set, WORD* flags2Clear, WORD* flags3Set,
                            WORD* flags3Clear, DWORD* listSet1, DWORD* listSet2,
                            DWORD* listClear1, DWORD* listClear2, int32_t* shiftLeftOffset,
                            int32_t* shiftRightOffset, int32_t* shiftLeftPercent,
                            int32_t* shiftRightPercent, int given1[21], int given2[21]);

  // --- connecting --------------------------------------------------------------------------
  WORD Connect(const char* server, const char* filePath, const char* idStr,
               const char* fieldName, int createFlag, const char* properties);
  WORD Connect(const char* server, const char* filePath, NOTEID noteId, const char* fieldName,
               int createFlag, const char* properties);
  WORD Connect(const char* server, const char* filePath, const UNIVERSALNOTEID* unid,
               const char* fieldName, int createFlag, const char* properties);
  WORD ConnectBackend(NOTEHANDLE note, const char* fieldName, int createFlag);
  void ConnectBackendInternal(TolvaRTItem* other, const char* name);
  void ConnectBackendInternalExt(TolvaRTItem* other, const char* name, int mode);
  WORD ConnectMimeBackend(NOTEHANDLE note, const char* name, int unused1, const char* unused2);
  WORD ConnectForm(const char* server, const char* filePath, const char* name,
                   const char* clonedName);
  WORD ConnectFormBody(const char* server, const char* filePath, const char* name,
                       const char* clonedName);
  WORD ConnectSubform(const char* server, const char* filePath, const char* name,
                      const char* clonedName);
  WORD ConnectSubformBody(const char* server, const char* filePath, const char* name,
                          const char* clonedName);
  WORD ConnectPage(const char* server, const char* filePath, const char* name,
                   const char* clonedName);
  WORD ConnectPageBody(const char* server, const char* filePath, const char* name,
                       const char* clonedName);
  WORD ConnectSharedField(const char* server, const char* filePath, const char* name,
                          const char* clonedName);
  WORD ConnectFrameSet(const char* server, const char* filePath, const char* name,
                       const char* clonedName);
  WORD ConnectImageResource(const char* server, const char* filePath, const char* name,
                            const char* clonedName);
  WORD ConnectFileResource(const char* server, const char* filePath, const char* name,
                           const char* clonedName);
  WORD ConnectXPage(const char* server, const char* filePath, const char* name,
                    const char* clonedName);
  WORD ConnectCustomControl(const char* server, const char* filePath, const char* name,
                            const char* clonedName);
  WORD ConnectFormBody(const char* server, const char* filePath, const char* name,
                       const char* clonedName, const char* flagPattern, const char* itemName);
  WORD ConnectFormBodyInDB(DBHANDLE database, const char* name, const char* clonedName,
                           const char* flagPattern, const char* itemName);
  void ReconnectBackendInternal();
  TolvaRTChunk* DefineChunk(const char* definition);

  // --- JSON-RPC scripts (json/) ---------------------------------------------------------------
  // Runs a JSON-RPC 2.0 script (UTF-8) against this item: requests without a prefix address
  // the chunk `definition` (null, empty or "Everything": the item's own chunk). A definition
  // that does not parse runs nothing: null, status 1028. With `saveOnFinish` the item is saved
  // when the script changed it (a failed save leaves its status in `status`). Answers the
  // answers (UTF-8, tracked memory freed with the session's TolvaDeallocPtr), or null.
  char* JSONScript(const char* script, int saveOnFinish, const char* properties);
  char* JSONScript(const char* script, int saveOnFinish, const char* properties,
                   const char* definition);
  // The item's document as JSON (the collection exporter's JSON form): `itemList` null or
  // empty for this item alone, "*" for every item. Tracked memory the host frees with
  // TolvaDeallocPtr; null when nothing was written.
  char* GetJSON(const char* itemList, const char* properties);
  // The members of a JSON text written into the item's document (the object whose "@unid" is
  // the document's, or one without "@unid") and the document saved when anything changed;
  // nothing is written when any member fails. Answers the status.
  WORD UpdateWithJSON(const char* sourceType, const char* source, const char* properties);
  // Labelled fields from a JSON array of names or {"FieldName","Text"} objects appended at the
  // end of the item ("AsTable=" horiz or another value for the table layouts). Answers null,
  // or for a text that does not parse {"@parser":{"@error":"..."}} (tracked memory).
  char* AppendFieldsWithJSON(const char* json, const char* properties, const char* col1Properties,
                             const char* col2Properties);

  // --- create and copy ---------------------------------------------------------------------
  // Connects like Connect, making the item a fresh blank rich-text item when it is missing or
  // `overwrite` is set. Properties are not read.
  WORD Create(const char* server, const char* filePath, const char* idStr, const char* fieldName,
              int overwrite);
  WORD Create(const char* server, const char* filePath, NOTEID noteId, const char* fieldName,
              int overwrite, const char* properties);
  WORD Create(const char* server, const char* filePath, const UNIVERSALNOTEID* unid,
              const char* fieldName, int overwrite, const char* properties);
  WORD CreateBackend(NOTEHANDLE note, const char* fieldName, int overwrite);
  // This item's rich text into `fieldName` of `note` (made when missing; an existing one is
  // replaced only with `overwrite`, once the copied records are in).
  WORD CopyBackend(NOTEHANDLE note, const char* fieldName, int overwrite);
  // `fieldName` of `note` into this item, replacing its rich text once the records are in.
  WORD CopyFromBackend(NOTEHANDLE note, const char* fieldName);
  // CopyBackend into `fieldName` of the note named by (server, filePath, id), which is then
  // saved and closed.
  WORD CopyItem(const char* server, const char* filePath, const char* idStr,
                const char* fieldName, int overwrite);
  WORD CopyItem(const char* server, const char* filePath, NOTEID noteId, const char* fieldName,
                int overwrite);
  WORD CopyItem(const char* server, const char* filePath, const UNIVERSALNOTEID* unid,
                const char* fieldName, int overwrite);

  // --- export and form operations ----------------------------------------------------------
  // Writes the item to a file: the file of a "$FileData" item, else a CD file when the format
  // or the path names ".cd" (no export filter runs here: any other answers 257).
  WORD Export(const char* path, const char* formatOverride);
  // The note's "Form" (at most 63 characters), else the database's default form, with
  // *fromDefault 1. 551 when not connected.
  WORD GetFormName(char* buffer, int* fromDefault);
  // The names of the note's rich-text items (MIME items with `mime`, "$" names with `dollar`),
  // comma-separated, into a buffer of 4,097 bytes. 551 when not connected.
  WORD GetRTFields(char* buffer, int mime, int dollar);
  // "$Header" / "$Footer": one header record with the text in the face and style given
  // (defaults "Default Sans Serif", "Plain Black"; 257 for either over 30 characters).
  WORD SetHeader(const char* text, const char* style, const char* face);
  WORD SetFooter(const char* text, const char* style, const char* face);
  WORD ResetHeaderFooter(int header, const char* text, DWORD fontId, const char* face);
  // The item's checksum text (item/filedata.h); an empty text when not connected.
  WORD CalculateRTItemCRC(char* buffer, WORD lengthWidth, WORD sumWidth);
  // Removes the stored form from the note (through the item conversions; 3603 without them).
  WORD UnstoreForm(const char* properties);
  const char* SuggestOutputFormat(const char* a, const char* b, const char* c);
  WORD ReplaceTextInFileResource(const char* a, const char* b);

  // --- rendering a document through its form (item/render_note.cpp) ---------------------
  // Fills this item with `document` as it looks through its form (found by name in the
  // document's database, then the item's; or the document's "Form", else the default form),
  // and carries the form's page colour, backgrounds and link tables into the item's note.
  // Options: NativeRender= (Yes: the platform renders, which it cannot do here: a blank item,
  // secondary code 20033), FormulaTrue=. Answers the item's status word.
  WORD RenderNoteBackend(NOTEHANDLE document, const char* formName, const char* properties);
  WORD RenderNoteBackend(NOTEHANDLE document, NOTEHANDLE form, const char* properties);
  // On an item connected to a form body: the subforms placed into the body (each subform
  // element replaced by that subform's body), items copied into `second` when given.
  WORD FlattenForm(NOTEHANDLE note);
  WORD FlattenForm(NOTEHANDLE note, NOTEHANDLE second);

  // --- design elements with their dependencies (item/dependencies.cpp) -------------------
  // Copies the design element this item is on into the database `filePath` (an image
  // resource there of the same name is replaced only with Overwrite=Yes), walks its XML
  // source for the elements it refers to (Exclude= leaves some out), and replaces the style
  // sheets of the source's theme that the destination also holds when Overwrite=Yes. Every
  // step is reported ("CwD: ..."). 257 off a design element or without a path; 1283 for the
  // same database or a replica; else the first failing step's status.
  WORD CopyWithDependencies(const char* server, const char* filePath, const char* elementName,
                            const char* properties);
  // The same walk without a destination: the theme and its style sheets reported.
  WORD FindDependencies(const char* properties);

  // Keyword link matching over the whole item (the whole-item chunk's LinkMatching: keys from
  // a view or "SELECT" formula of `filePath`, marked by `variant`, 2386 or 2801-2806). Answers
  // the passes' status, also kept in the item's status word.
  WORD LinkMatching(const char* server, const char* filePath, const char* viewName,
                    const char* fieldName, const char* fieldName2, const char* properties);
  WORD LinkMatching(const char* server, const char* filePath, const char* viewName,
                    const char* fieldName, const char* fieldName2, const char* properties,
                    WORD variant);

  // --- item builders -----------------------------------------------------------------------
  STATUS CreateBlankRichTextItem();
  STATUS CreateFileResourceRichTextItem(const char* extension, const char* path);
  STATUS CreateFileResourceRichTextItemFromBuffer(const char* extension, const void* data,
                                                  DWORD length);
  STATUS SetupAlternateEditor(const char* editorName, const char* fieldName, WORD fieldNameLength,
                              const char* toolbarSet);

  // --- formula items of the note -----------------------------------------------------------
  WORD GetFormulaItem(const char* name, char* buffer);
  STATUS SetFormulaItem(const char* name, const char* text, WORD length);

  // --- stored and host record layouts ------------------------------------------------------
  unsigned short NonCanonicalLength(unsigned short signature, unsigned short length);
  unsigned short CanonicalLength(unsigned short signature, unsigned short length);
  char* ConvertToCanonicalData(char* record, unsigned short signature, unsigned long* length);
  char* ConvertFromCanonicalData(char* record, unsigned short signature, unsigned long* length);

  // --- MIME ---------------------------------------------------------------------------------
  // Turns a MIME item of the note into a rich-text item of the same name. The conversion
  // lives with the item conversions; until they install it (gItemHooks) this answers 3603
  // (not supported) and changes nothing.
  STATUS ConvertFromMIMEBackend(NOTEHANDLE note, const char* name, const char* text1,
                                WORD number1, const char* text2, WORD number2);

  // --- HTML and MIME back into rich text (through gItemHooks; 3603 without them) ----------
  // The HTML held in the note's item `fieldName` (text, or rich text holding HTML as text)
  // imported in place of this item's rich text; `options` are import options (length 0: the
  // text's own), `prefix` a LocalResourcePrefix= value. `note` is not used (the item's own
  // note is). The item is replaced only when the import succeeded: 257 for a field that is
  // missing or cannot be read, else the import's status.
  STATUS ConvertFromHTMLBackend(NOTEHANDLE note, const char* fieldName, const char* options,
                                WORD optionsLength, const char* prefix, WORD prefixLength);
  // The item's MIME message with its pictures and inline attachments written into the
  // folder `basePath` and its HTML part's "cid:" references rewritten to those files, stored
  // back as the HTML part; *converted is 1 when the HTML part was rewritten.
  STATUS ConvertCIDToDisk(const char* basePath, int* converted);
  // Kept for callers of the exported interface: does nothing, answers 0.
  STATUS ConvertFromHTML(const char* text1, const char* text2, DWORD number, const char* text3,
                         const char* text4, WORD number2);
  // The picture source a converted file-attachment icon gets: "/icons/fileatt.gif".
  const char* AddFileImageToMime(const char* source);
  // Told of a picture source the conversion removed: nothing to do, 0.
  STATUS RemoveFileImageFromMime(const char* source);

  // --- HTML, EPUB and iCalendar exports (through gItemHooks; status 3603 without them) ------
  // Results go to the status word and secondary code (20014 with a failure).
  // `format`: "HTML", "XHTML" or "Plain Text"; `options`: rendering and export options with
  // their length (0: the text's own). `queryLinkData` may replace link URLs.
  // The rendered item becomes a rich-text item `fieldName` of the note (the HTML source as
  // text), or with ConvertToHTMLText text items of that name.
  void ConvertToHTML(const char* fieldName, const char* format, const char* options,
                     WORD optionsLength, void* queryLinkData);
  void ConvertToHTMLText(const char* fieldName, const char* format, const char* options,
                         WORD optionsLength, void* queryLinkData);
  // Into the file (default "export.htm"; "<stdout>." writes to standard output).
  void ExportToHTML(const char* fileName, const char* format, const char* options,
                    WORD optionsLength, void* queryLinkData);
  // Into an attachment of the note named `fileName` (IncludeAsField=Yes: a text item "HTML").
  void ExportToHTMLAttachment(const char* fileName, const char* format, const char* options,
                              WORD optionsLength, void* queryLinkData);
  // Into the caller's buffer (the text from buffer + 8, NUL-terminated; bufferLength bytes of
  // room), or into `file`. Without `actOnText` the text also collects in the session cache
  // "ActOnText" (emptied first when callNumber is 0).
  void GenerateHTMLForRTItem(WORD callNumber, const char* format, const char* options,
                             WORD optionsLength, char* buffer, DWORD* bufferLength,
                             void* actOnText, void* queryLinkData, FILE* file,
                             WORD* attachmentCount, WORD* imageCount);
  void GenerateHTMLForRTItem(WORD callNumber, const char* format, const char* options,
                             WORD optionsLength, char* buffer, DWORD* bufferLength,
                             void* actOnText, void* queryLinkData, WORD* attachmentCount,
                             WORD* imageCount);
  // The worker of the HTML doors (15 arguments; the 14-argument form has no file).
  void SaveAsHTMLInternal(const char* target, const char* format, const char* options,
                          WORD optionsLength, char* buffer, DWORD* bufferLength, int toFile,
                          TolvaCollection* collection, void* actOnText, void* queryLinkData,
                          const ORIGINATORID* originatorId, WORD documentIndex, FILE* file,
                          WORD* attachmentCount, WORD* imageCount);
  void SaveAsHTMLInternal(const char* target, const char* format, const char* options,
                          WORD optionsLength, char* buffer, DWORD* bufferLength, int toFile,
                          TolvaCollection* collection, void* actOnText, void* queryLinkData,
                          const ORIGINATORID* originatorId, WORD documentIndex,
                          WORD* attachmentCount, WORD* imageCount);
  // The item with its document as an EPUB 2 book (default "export.epub").
  void ExportToEPub(const char* fileName, const char* format, const char* options,
                    WORD optionsLength, void* queryLinkData);
  // The item's calendar document as iCalendar text into `file` (without one: the session
  // cache "ActOnText"). `first` (the VCALENDAR head is written while it is nonzero, then
  // cleared), `zones` (a shared zone list, may be null) and `last` (END:VCALENDAR) let a host
  // write many documents into one calendar.
  // The first and the last text are accepted and not used.
  void GenerateICSForRTItem(const char* text1, const char* options, WORD optionsLength,
                            const char* text3, WORD length3, void* actOnText,
                            void* queryLinkData, FILE* file, int* first,
                            timezone_ics_info* zones, int last);
  // The mail memo header (HTML) of the note into `out` (`size` bytes); with `file` the text
  // is written there and the buffer zeroed over it. The logo and spacer images are written
  // beside `basePath`. Answers 0; 1033 when the header does not fit.
  WORD WrapMailFields(const char* basePath, char* out, DWORD size, FILE* file, int head);
  // The n-th picture of the item (from 1) as base64 lines in the session cache "ActOnText";
  // *length gets the characters. 1 when found, else 0.
  int RetrieveImageForHTML(WORD imageNumber, DWORD* length);

  // --- MIME exports (through gItemHooks; status 3603 without them) ---------------------------
  // `htmlHeaders` and `textHeaders`: the header lines of the HTML and the plain-text part
  // (empty: the default HTML header, no plain-text part); `format` the HTML part's rendering;
  // `options` the MIME options, `htmlOptions` the rendering options, with their lengths.
  // In place: the message replaces item `fieldName` of the note as MIME part items
  // (Overwrite=Yes to replace an existing item); with `file` it goes to that open file.
  void ConvertToMIME(const char* fieldName, const char* htmlHeaders, const char* textHeaders,
                     const char* format, const char* options, WORD optionsLength,
                     const char* htmlOptions, WORD htmlOptionsLength, void* queryLinkData,
                     WORD forceMixed, FILE* file);
  void ConvertToMIME(const char* fieldName, const char* htmlHeaders, const char* textHeaders,
                     const char* format, const char* options, WORD optionsLength,
                     const char* htmlOptions, WORD htmlOptionsLength, void* queryLinkData);
  // Into the file (a mail for .eml and .mbox, else a web archive; "<stdout>." standard output).
  void ExportToMIME(const char* fileName, const char* htmlHeaders, const char* textHeaders,
                    const char* format, const char* options, WORD optionsLength,
                    const char* htmlOptions, WORD htmlOptionsLength, void* queryLinkData);
  // Into the caller's buffer (*bufferLength bytes of room in, bytes not handed on out), or
  // `file`: callNumber 0 the whole message, N one part (the page, and picture N - 3). Without
  // `actOnText` and a collection the text also collects in the session cache "ActOnText"
  // (emptied first when callNumber is 0).
  void GenerateMIMEForRTItem(int callNumber, const char* htmlHeaders, const char* textHeaders,
                             const char* format, const char* options, WORD optionsLength,
                             const char* htmlOptions, WORD htmlOptionsLength, char* buffer,
                             DWORD* bufferLength, void* actOnText, void* queryLinkData,
                             FILE* file, WORD* attachmentCount, WORD* imageCount);
  void GenerateMIMEForRTItem(int callNumber, const char* htmlHeaders, const char* textHeaders,
                             const char* format, const char* options, WORD optionsLength,
                             const char* htmlOptions, WORD htmlOptionsLength, char* buffer,
                             DWORD* bufferLength, void* actOnText, void* queryLinkData,
                             WORD* attachmentCount, WORD* imageCount);
  void GenerateMIMEForRTItem(int callNumber, const char* htmlHeaders, const char* textHeaders,
                             const char* format, const char* options, WORD optionsLength,
                             const char* htmlOptions, WORD htmlOptionsLength, char* buffer,
                             DWORD* bufferLength, TolvaCollection* collection, void* actOnText,
                             void* queryLinkData, FILE* file, WORD* attachmentCount,
                             WORD* imageCount);
  // The worker of the MIME doors (21 arguments; the 19-argument form has no ForceMixed and
  // file, the 17-argument form no counters either).
  void SaveAsMimeInternal(const char* target, const char* htmlHeaders, const char* textHeaders,
                          const char* format, const char* options, WORD optionsLength,
                          const char* htmlOptions, WORD htmlOptionsLength, char* buffer,
                          DWORD* bufferLength, int htmlPart, int toFile,
                          TolvaCollection* collection, void* actOnText, void* queryLinkData,
                          const ORIGINATORID* originatorId, WORD documentIndex, WORD forceMixed,
                          FILE* file, WORD* attachmentCount, WORD* imageCount);
  void SaveAsMimeInternal(const char* target, const char* htmlHeaders, const char* textHeaders,
                          const char* format, const char* options, WORD optionsLength,
                          const char* htmlOptions, WORD htmlOptionsLength, char* buffer,
                          DWORD* bufferLength, int htmlPart, int toFile,
                          TolvaCollection* collection, void* actOnText, void* queryLinkData,
                          const ORIGINATORID* originatorId, WORD documentIndex,
                          WORD* attachmentCount, WORD* imageCount);
  void SaveAsMimeInternal(const char* target, const char* htmlHeaders, const char* textHeaders,
                          const char* format, const char* options, WORD optionsLength,
                          const char* htmlOptions, WORD htmlOptionsLength, char* buffer,
                          DWORD* bufferLength, int htmlPart, int toFile,
                          TolvaCollection* collection, void* actOnText, void* queryLinkData,
                          const ORIGINATORID* originatorId, WORD documentIndex);
};

// Services of later parts of the library that the item calls. A null entry means the part is
// not linked in; the item then takes the documented fallback.
struct ItemHooks {
  // MIME item -> rich-text item of the same name (item conversions). Fallback: 3603.
  STATUS (*convertFromMime)(TolvaRTItem* item, NOTEHANDLE note, const char* name,
                            const char* text1, WORD number1, const char* text2,
                            WORD number2) = nullptr;
  // An item's HTML converted in place of the item, and a MIME item's pictures written to a
  // folder (HTML import). Fallback: 3603.
  STATUS (*convertFromHtml)(TolvaRTItem* item, const char* fieldName, const char* options,
                            WORD optionsLength, const char* prefix, WORD prefixLength) = nullptr;
  STATUS (*convertCidToDisk)(TolvaRTItem* item, const char* basePath, int* converted) = nullptr;
  // For exports, which leave the note as it is (HTML import). Fallback: 3603.
  // The MIME item's HTML part written to `out` with its pictures and files written into
  // `folder` and its "cid:" references rewritten to them; nothing stored back.
  STATUS (*writeCidPage)(TolvaRTItem* item, const char* folder, FILE* out) = nullptr;
  // The MIME item replaced by its rich text, no attachment added to or removed from the note
  // (for an item of a private copy of its note); with `filesFolder` the message's files are
  // written there and "cid:" links to them lead to `filesReference` + "/" + the file's name
  // (percent-encoded, or as a content id's word under a "cid:" reference; the name alone for
  // an empty or null reference).
  STATUS (*convertMimeForExport)(TolvaRTItem* item, const char* options, const char* filesFolder,
                                 const char* filesReference) = nullptr;
  // Brings the database's design collection up to date after a design note was saved
  // (databases and collections). Fallback: nothing to refresh, 0.
  STATUS (*refreshDesignCollection)(DBHANDLE database) = nullptr;
  // The text of the note's value of the field a field record names, formatted by the field's
  // number and time formats, into the session's returnBuffer (returnLength) (field values as
  // text). Fallback: 3603; the record inserter then cannot render a document's fields.
  STATUS (*itemValueToText)(LSXLsiSession* session, ProcessingContext* context, NOTEHANDLE note,
                            RecordNode* field, RecordNode* extField, RecordNode* ext2Field,
                            RecordNode* control, int flag) = nullptr;
  // Removes the stored-form, script and design items of a note; "RemoveFields='yes' " in the
  // properties removes the form's fields too (item conversions). Fallback: 3603.
  STATUS (*removeStoredFormFields)(LSXLsiSession* session, NOTEHANDLE note,
                                   const char* properties, int flags) = nullptr;
  // Walks a design element's XML source for the elements it refers to and copies them into
  // `destination` (reports them only when it is 0) (HTML import). Fallback: 3603.
  STATUS (*processXmlBuffer)(LSXLsiSession* session, DBHANDLE source, DBHANDLE destination,
                             const DBREPLICAINFO* sourceReplica, const TIMEDATE* destinationId,
                             const DBREPLICAINFO* destinationReplica, const char* xml,
                             DWORD length, const char* properties) = nullptr;
  // The HTML, EPUB and iCalendar workers and the memo header (item conversions). Fallback:
  // the item's status 3603, secondary code 20014.
  void (*saveAsHTML)(TolvaRTItem* item, const char* target, const char* format,
                     const char* options, WORD optionsLength, char* buffer, DWORD* bufferLength,
                     int toFile, TolvaCollection* collection, void* actOnText,
                     void* queryLinkData, const ORIGINATORID* originatorId, WORD documentIndex,
                     FILE* file, WORD* attachmentCount, WORD* imageCount) = nullptr;
  void (*saveAsEPub)(TolvaRTItem* item, const char* fileName, const char* options,
                     WORD optionsLength, void* queryLinkData) = nullptr;
  void (*saveAsICS)(TolvaRTItem* item, const char* fileName, const char* options,
                    WORD optionsLength, int useDefaultName, void* actOnText, FILE* file,
                    int* first, timezone_ics_info* zones, int last) = nullptr;
  WORD (*wrapMailFields)(TolvaRTItem* item, const char* basePath, char* out, DWORD size,
                         FILE* file, int head) = nullptr;
  int (*retrieveImageForHTML)(TolvaRTItem* item, WORD imageNumber, DWORD* length) = nullptr;
  // The MIME worker (item conversions), TolvaRTItem::SaveAsMimeInternal's arguments after the
  // item. Fallback: the item's status 3603, secondary code 20014.
  void (*saveAsMime)(TolvaRTItem* item, const char* target, const char* htmlHeaders,
                     const char* textHeaders, const char* format, const char* options,
                     WORD optionsLength, const char* htmlOptions, WORD htmlOptionsLength,
                     char* buffer, DWORD* bufferLength, int htmlPart, int toFile,
                     TolvaCollection* collection, void* actOnText, void* queryLinkData,
                     const ORIGINATORID* originatorId, WORD documentIndex, WORD forceMixed,
                     FILE* file, WORD* attachmentCount, WORD* imageCount) = nullptr;
};
extern ItemHooks gItemHooks;
