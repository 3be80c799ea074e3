// Internal side of the rich-text item (the exported class is in include/tolva/rtitem.h):
// owned heap texts, the constant default option texts, the hooks through which the session
// and the record layer reach items, and the small steps that several item operations share.
#pragma once

#include <cstddef>

#include "platform/types.h"
#include "records/layouts.h"
#include "tolva/rtitem.h"

// The library's constant default option texts. An option field that points at one of these
// is not freed; any other text in an option field is a heap copy owned by the item.
extern const char kItemTextBlue[];                 // "BLUE"
extern const char kItemTextBlueBold[];             // "BLUE +BOLD"
extern const char kItemTextBlueUnderline[];        // "BLUE +UNDERLINE"
extern const char kItemTextDarkGreenUnderline[];   // "DARKGREEN +UNDERLINE"
extern const char kItemTextDefaultCd[];            // "default.cd"
extern const char kItemTextHighlight[];            // "Highlight"
extern const char kItemTextRedBold[];              // "RED +BOLD"

// True when `text` is one of the constant default texts above (by identity).
bool IsConstantItemText(const char* text);

// A heap copy of the first `length` bytes of `text` and a NUL (null text: null). Released with
// FreeItemText.
char* CopyItemText(const char* text, size_t length);
char* CopyItemText(const char* text);
// Frees a heap text made by CopyItemText and clears the pointer; null does nothing.
void FreeItemText(char*& text);
// Frees an option text unless it is a constant default, and clears the pointer.
void FreeOptionText(const char*& text);

// The definition text of the chunk that covers the whole item: every connected item holds one
// such chunk, and the definition language reads and prints it.
constexpr char kWholeItemDefinition[] = "Everything";

// What the item asks of its chunks, which live on higher floors (chunk objects and their parsed
// definitions). The chunk folder installs the table (InstallChunkHooks).
struct ItemChunkHooks {
  // Frees a parsed definition chain. Unset: the chain is left alone (only the chunk folder's
  // parser makes chains, so a program without it has none to free).
  void (*freeDefinition)(chunkdef_info* chain) = nullptr;
  // Lets go of the chunk's item and of everything its definition held. Unset: only the
  // chunk's item is cleared.
  void (*detachChunk)(TolvaRTChunk* chunk) = nullptr;
};
extern ItemChunkHooks gItemChunkHooks;

// Installs the hooks the item fills for the floors below it: the session's reach to items
// (gSessionHooks), the record layer's view of an item (gRecordItemView), the element builders'
// image copy and LMBCS translation (gBuilderHooks) and the inserter's field values
// (gItemHooks). Called once by the library's start-up; later calls do nothing.
void InstallItemHooks();

// The size of an image resource's picture, for FindImageResource (gSessionHooks, installed by
// InstallItemHooks): an item on the note's "$ImageData" and the chunk of its first graphic; a
// width or height still 0 takes the picture's. The note is opened and closed here.
void ImageResourceSize(LSXLsiSession* session, DBHANDLE db, NOTEID id, DWORD* width,
                       DWORD* height);

// Releases what the state block holds for the current connection: style mappings, scratch
// blocks, loaded and output record lists, the parsed definition (step 2 of destruction and of
// CleanupTraces).
void ReleaseItemStateContents(TolvaRTItem* item);

// The item's two layout scratch blocks as the record layer takes them, and the blocks it
// leaves behind put back into the state block: every conversion through the scratch blocks
// takes them with the first and gives them back with the second.
LayoutScratch ItemLayoutScratch(const RTItemState* state);
void KeepItemLayoutScratch(RTItemState* state, const LayoutScratch& scratch);

// Builds the default text style (text-run header, host form) from the item's default text
// fields and copies it into the current text style.
void BuildDefaultTextStyle(TolvaRTItem* item);

// When `item` owns its note: disconnects (CleanupTraces) every other item of the session that
// borrowed the same note and database, before the owner lets the note go.
void DisconnectBorrowers(TolvaRTItem* item);

// Destroys every chunk registered with the item's session whose item is `item`.
void DestroyChunksOfItem(TolvaRTItem* item);

// The answer of connect, create and copy operations: the status word when set, else 257
// when the secondary code is set, else 0.
WORD ItemConnectAnswer(const TolvaRTItem* item);

// Writes the loaded list back and drops it (TolvaRTItem::Commit): 0, 265 for a list whose
// load stopped early (nothing written), or the writer's status (the old values stay). With
// `keepOnFailure` a list that was not written stays loaded (Save keeps cached changes).
STATUS CommitLoadedRecords(TolvaRTItem* item, bool keepOnFailure = false);
// Save with the note-update flags of the caller's choice: Save() forces the update (its
// documented overwrite); a host that must not lose another writer's change passes 0 and gets
// ERR_CONFLICT when the note changed since the item opened it (nothing is written then).
STATUS SaveItem(TolvaRTItem* item, WORD updateFlags);
// Before an edit of the item as rich text: an item its note holds as MIME parts (and that is
// not connected as a MIME container) is no record stream to edit, and rich text written in
// its place would drop the message. It is converted into rich text first, with what the
// message holds (ConvertFromMIMEBackend: the HTML part, else the plain one, its pictures as
// graphics, its other parts as attachments of the note). 0 when the item is no MIME item or
// was converted; else the conversion's status (its messages say why), the item and the note
// as they were, and the edit must not run. The whole-item chunk the conversion makes anew
// keeps being `inUse` when that is the one (a chunk the caller is working with).
STATUS ConvertMimeBeforeEdit(TolvaRTItem* item, TolvaRTChunk* inUse);
// Whether the note holds `name` as MIME parts (the item is then no record stream: its rich text
// is its conversion).
bool IsMimeItem(NOTEHANDLE note, const char* name);

// The rich text of an item its note holds as MIME parts, read without changing that note: the
// note copied in memory and the item converted there (ConvertFromMIMEBackend: its pictures as
// graphics, its other parts as attachments of the copy), for a copy or an insertion to read,
// the copy's attachments travelling as a note's do. The copy goes with this object.
class MimeSourceCopy {
 public:
  MimeSourceCopy() = default;
  ~MimeSourceCopy();
  MimeSourceCopy(const MimeSourceCopy&) = delete;
  MimeSourceCopy& operator=(const MimeSourceCopy&) = delete;
  // 0 with nothing copied when `name` of `note` is no MIME item; 0 with the converted copy;
  // else the conversion's status (its messages say why).
  STATUS Open(LSXLsiSession* session, NOTEHANDLE note, const char* name);
  // The converted copy's note and an item connected to its rich text; 0 and null when nothing
  // was converted.
  NOTEHANDLE note() const { return copy_; }
  TolvaRTItem* item() const { return item_; }

 private:
  NOTEHANDLE copy_ = 0;
  TolvaRTItem* item_ = nullptr;
};
// LSXLsiSession::CreateDesignElement with `updateFlags` for the element's saves: the method
// saves forced (its documented overwrite); a caller that must not lose another writer's change
// passes 0 and gets null with 3613 in the session's status when an element it overwrites or
// refills changed since it was opened (what was saved before stands; run it again).
TolvaRTItem* CreateDesignElementSaving(LSXLsiSession* session, const char* kindName,
                                       const char* server, const char* path,
                                       const char* elementName, const char* properties,
                                       WORD updateFlags);

// An identifier text of the Connect, Create and CopyItem forms: a NoteID (up to 16 hexadecimal
// characters, or 18 beginning with "N") or a 32-character UNID. False for any other length.
bool ParseItemIdText(const char* idStr, bool* isUnid, NOTEID* noteId, UNIVERSALNOTEID* unid);

// Answer of the item operations that need a connected item.
constexpr WORD kStatusNotConnected = 551;

// Secondary codes the item sets.
constexpr WORD kExtendedBadText = 20012;     // empty or over-long text argument
constexpr WORD kExtendedFormula = 20017;     // a formula that does not compile
constexpr WORD kExtendedNotRichText = 20026; // the item is not rich text (not MIME for MIME)

// The sink of the item conversions that have no ActOnText of the caller: the text is
// appended to the session cache "ActOnText" of the chunk's session. Answers 0.
WORD ActOnTextCacheSink(TolvaRTChunk* chunk, const char* text, WORD length);
