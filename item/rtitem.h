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
