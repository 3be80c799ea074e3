/*
 * Builds, disconnects and destroys the rich-text item, and gives the session and record layers
 * their way to it through hook tables. The constructor allocates the state block, fills in
 * defaults and built-in faces, and joins the session's item list. CleanupTraces drops a connection
 * but keeps the object for another one; the destructor drops it for good. Both release the state's
 * contents first, and close the note and database only when the state is not marked borrowed,
 * after disconnecting the items that share them.
 */
#include "item/rtitem.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "attachments/removal.h"
#include "item/fonts.h"
#include "item/fieldtext.h"
#include "item/inserter.h"
#include "item/scans.h"
#include "records/builder_support.h"
#include "session/charset.h"
#include "platform/database.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "records/layouts.h"
#include "records/records.h"
#include "session/colour.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/session.h"
#include "tolva/rtchunk.h"

const char kItemTextBlue[] = "BLUE";
const char kItemTextBlueBold[] = "BLUE +BOLD";
const char kItemTextBlueUnderline[] = "BLUE +UNDERLINE";
const char kItemTextDarkGreenUnderline[] = "DARKGREEN +UNDERLINE";
const char kItemTextDefaultCd[] = "default.cd";
const char kItemTextHighlight[] = "Highlight";
const char kItemTextRedBold[] = "RED +BOLD";

ItemHooks gItemHooks;
ItemChunkHooks gItemChunkHooks;

namespace {

// The built-in faces, entries 0-7 of every face table.
struct BuiltInFace {
  BYTE id;
  const char* name;
};
// An id is not the entry's position: entry 3 has id 4 and entry 4 has id 3. Ids also repeat, as
// "Default Monospace" and "COURIER" share 4, so a search by id finds more than one name.
constexpr BuiltInFace kBuiltInFaceTable[kBuiltInFaces] = {
    {0, "Default Serif"},        {1, "Default Sans Serif"}, {2, "Default MultiLingual"},
    {4, "Default Monospace"},    {3, "Default User Interface"},
    {4, "COURIER"},              {0, "Roman"},              {1, "Swiss"},
};

// The view borrows from the item. It holds the addresses of the list heads, so its user can
// replace the lists themselves, and it must not be used after the item is disconnected or
// destroyed. False, with the view untouched, when the item has no state block.
bool FillRecordItemView(TolvaRTItem* item, RecordItemView* view) {
  if (!item || !item->state || !view) return false;
  RTItemState* s = item->state;
  view->session = item->session;
  view->note = item->hNote;
  view->noteId = item->noteId;
  view->itemName = item->itemName;
  view->containerType = s->containerType;
  view->imageData = s->imageData;
  view->loaderOption = s->loaderOption;
  view->defaultTextStyle = s->defaultTextStyle;
  view->loadedList = &s->loadedList;
  view->outputList = &s->outputList;
  view->textAppend = &s->textAppend;
  view->autoMergeText = &item->AutoMergeText;
  return true;
}

// Takes the head by reference and clears it, so a second release, as when an item is destroyed
// after CleanupTraces, finds nothing to free.
void FreeList(LSXLsiSession* session, RecordList*& list) {
  if (!list) return;
  FreeRecordList(session, list);
  list = nullptr;
}

}  // namespace

bool IsConstantItemText(const char* text) {
  // Addresses are compared, not characters: a heap copy that also reads "BLUE" is not constant and
  // must be freed.
  return text == kItemTextBlue || text == kItemTextBlueBold || text == kItemTextBlueUnderline ||
         text == kItemTextDarkGreenUnderline || text == kItemTextDefaultCd ||
         text == kItemTextHighlight || text == kItemTextRedBold;
}

// Copies exactly `length` bytes, embedded NULs included, so the source must have that many. A null
// answer means either a null text or no memory.
char* CopyItemText(const char* text, size_t length) {
  if (!text) return nullptr;
  char* copy = new (std::nothrow) char[length + 1];
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

char* CopyItemText(const char* text) {
  return text ? CopyItemText(text, std::strlen(text)) : nullptr;
}

void FreeItemText(char*& text) {
  delete[] text;
  text = nullptr;
}

void FreeOptionText(const char*& text) {
  if (text && !IsConstantItemText(text)) delete[] text;
  text = nullptr;
}

void InstallItemHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Hands out the address of the link, not its value, so the session can relink its list through
  // it.
  gSessionHooks.itemNext = [](TolvaRTItem* i) { return &i->nextItem; };
  gSessionHooks.destroyItem = [](TolvaRTItem* i) { delete i; };
  gRecordItemView = FillRecordItemView;
  gSessionHooks.countRenderingFeatures = CountRenderingFeatures;
  gSessionHooks.imageResourceSize = ImageResourceSize;
  gBuilderHooks.insertRecordsFromSource = InsertImageResourceRecords;
  gItemHooks.itemValueToText = ItemValueToText;
  gBuilderHooks.convertFromLMBCS = [](LSXLsiSession* session, const char* text, WORD length,
                                      char* dest, WORD size, WORD charset) -> WORD {
    return ConvertFromLMBCS(session, text, length, dest, size, charset, 0);
  };
}

// Run this again after changing a default text field, or the styles keep the old values; it also
// overwrites the current style. Bytes 4 to 7 are the font. With the constructor's defaults they
// are face 1, attributes 0, colour 0 and size 10.
void BuildDefaultTextStyle(TolvaRTItem* item) {
  if (!item->state) return;
  BYTE* style = item->state->defaultTextStyle;
  style[0] = 0x85;
  style[1] = 0xFF;
  style[2] = 8;
  style[3] = 0;
  style[4] = item->defaultTextFace;
  style[5] = item->defaultTextAttributes;
  style[6] = item->defaultTextColor;
  style[7] = item->defaultTextSize;
  std::memcpy(item->state->currentTextStyle, style, 8);
}

LayoutScratch ItemLayoutScratch(const RTItemState* state) {
  if (!state) return LayoutScratch{};
  return LayoutScratch{state->scratchBlockA, state->scratchBlockB, state->scratchA,
                       state->scratchB};
}

void KeepItemLayoutScratch(RTItemState* state, const LayoutScratch& scratch) {
  if (!state) return;
  state->scratchBlockA = scratch.blockA;
  state->scratchBlockB = scratch.blockB;
  state->scratchA = scratch.dataA;
  state->scratchB = scratch.dataB;
}

// Frees the contents but keeps the state block, and sets the pointers it frees to null, so it can
// run at disconnection and again at destruction.
void ReleaseItemStateContents(TolvaRTItem* item) {
  RTItemState* s = item->state;
  if (!s) return;
  item->ClearStyleMappings(0);
  item->ClearStyleMappings(1);
  LayoutScratch scratch = ItemLayoutScratch(s);
  if (scratch.dataA) ReleaseLayoutScratchA(item->session, &scratch);
  scratch.blockA = nullptr;
  scratch.dataA = nullptr;
  FreeList(item->session, s->loadedList);
  FreeList(item->session, s->outputList);
  DropHeldAttachments(s);  // the records it belonged to are gone unwritten
  if (scratch.dataB) ReleaseLayoutScratchB(item->session, &scratch);
  scratch.blockB = nullptr;
  scratch.dataB = nullptr;
  // Puts the cleared pointers back. `scratch` is a copy, so without this the state would go on
  // pointing at released blocks.
  KeepItemLayoutScratch(s, scratch);
  if (s->definition && gItemChunkHooks.freeDefinition)
    gItemChunkHooks.freeDefinition(s->definition);
  s->definition = nullptr;
}

void DisconnectBorrowers(TolvaRTItem* item) {
  // Only an owner has borrowers to disconnect. The check also keeps this from nesting:
  // CleanupTraces on a borrower does not come back here.
  if (!item->session || !item->hNote || !item->state || item->state->borrowed) return;
  for (TolvaRTItem* other = item->session->itemList; other; other = other->nextItem) {
    if (other == item || !other->state || !other->state->borrowed) continue;
    // Borrowers are found by equal handles, so this must run before the owner's hNote and hDb are
    // cleared. CleanupTraces leaves the other item in the session's list, so the walk can go on
    // from it.
    if (other->hNote == item->hNote && other->hDb == item->hDb) other->CleanupTraces();
  }
}

void DestroyChunksOfItem(TolvaRTItem* item) {
  if (!item->session) return;
  // Destroying a chunk unlinks it from the list: start again from the head after each one.
  for (;;) {
    TolvaRTChunk* victim = nullptr;
    for (TolvaRTChunk* c = item->session->chunkList; c; c = c->nextChunk)
      if (c->item == item) {
        victim = c;
        break;
      }
    if (!victim) return;
    delete victim;
  }
}

WORD ItemConnectAnswer(const TolvaRTItem* item) {
  if (item->status) return item->status;
  if (item->extendedStatus) return ERR_FAILURE;
  return 0;
}

// --- RTItemState ---------------------------------------------------------------------------

RTItemState::RTItemState() = default;

// Attachments still held are dropped here too, for a state block deleted without
// ReleaseItemStateContents having run.
RTItemState::~RTItemState() {
  FreeMimeAttachments();
  DropHeldAttachments(this);
}

void RTItemState::FreeMimeAttachments() {
  while (mimeAttachments) {
    MimeAttachmentNode* next = mimeAttachments->next;
    delete mimeAttachments;
    mimeAttachments = next;
  }
}

void RTItemState::RemoveMimeAttachment(const char* name) {
  if (!name) return;
  // Walks the links rather than the nodes, so removing the first node needs no case of its own.
  MimeAttachmentNode** link = &mimeAttachments;
  while (*link) {
    MimeAttachmentNode* node = *link;
    // A node's empty name matches nothing, so an empty `name` removes no node. Either name is
    // enough, and only the first matching node goes.
    bool match = (node->firstName[0] && std::strcmp(node->firstName, name) == 0) ||
                 (node->secondName[0] && std::strcmp(node->secondName, name) == 0);
    if (match) {
      *link = node->next;
      delete node;
      return;
    }
    link = &node->next;
  }
}

// --- TolvaRTItem ----------------------------------------------------------------------------

TolvaRTItem::TolvaRTItem(LSXLsiSession* s)
    : session(s),
      nextItem(nullptr),
      chunk(nullptr),
      serverName(nullptr),
      filePath(nullptr),
      itemName(nullptr),
      hDb(0),
      reserved(0),
      noteId(0),
      hNote(0),
      subformSourceNote(0),
      ActionHotspotFont(kItemTextDarkGreenUnderline),
      AutoDecrypt(1),
      AutoMergeText(1),
      AutoSave(0),
      CacheRecords(0),
      CacheLinkMatching(1),
      ImportNativeImages(0),
      URLFont(kItemTextBlueUnderline),
      HyperlinkFont(kItemTextBlueUnderline),
      HighlightFont(kItemTextRedBold),
      PermanentPenFont(kItemTextBlueBold),
      PopUpFont(kItemTextHighlight),
      PermanentPen(0),
      ImportExportFile(kItemTextDefaultCd),
      SuppressMessages(1),
      defaultTextSize(10),
      defaultTextColor(0),
      defaultTextAttributes(0),
      defaultTextFace(1),
      DefaultTableWidth(8640),
      IsConnected(0),
      Modified(0),
      status(0),
      extendedStatus(0),
      decryptKey{},
      state(nullptr) {
  // The allocation may fail without an exception. The item then exists with a null state, which is
  // why the methods here test it before use.
  state = new (std::nothrow) RTItemState();
  if (state) {
    state->ClientPreference = 1;
    state->loaderOption = 0;
  }
  // The assignments in the body override the initialisers above: a new item has AutoMergeText 0
  // and ImportNativeImages 1, and its loaderOption ends at 1.
  AutoMergeText = 0;
  ImportNativeImages = 1;
  BuildDefaultTextStyle(this);
  // This is a global, so constructing any item sets it to that item's initial value, 1, for the
  // others as well.
  gSuppressMessages = SuppressMessages;
  if (state) state->ClientPreference = 1;
  UseNotesColorNames = 1;
  if (state) {
    for (WORD i = 0; i < kBuiltInFaces; ++i) {
      FaceTableEntry& e = state->faces[i];
      e.id = kBuiltInFaceTable[i].id;
      e.family = 0;
      std::memset(e.name, 0, sizeof e.name);
      // Copies at most one byte less than the field holds; the memset before it leaves the closing
      // NUL.
      std::strncpy(e.name, kBuiltInFaceTable[i].name, sizeof e.name - 1);
    }
    state->faceCount = kBuiltInFaces;
    state->loaderOption = 1;
  }
  // Done last, so that code walking the session's list meets an item whose fields are all set.
  if (session) session->AddToRTITEMList(this);
}

TolvaRTItem::~TolvaRTItem() {
  FreeItemText(serverName);
  FreeItemText(filePath);
  FreeItemText(itemName);
  if (state) {
    ReleaseItemStateContents(this);
    state->faceCount = kBuiltInFaces;
  }
  FreeOptionText(ActionHotspotFont);
  FreeOptionText(URLFont);
  FreeOptionText(HyperlinkFont);
  FreeOptionText(HighlightFont);
  FreeOptionText(PermanentPenFont);
  FreeOptionText(PopUpFont);
  FreeOptionText(ImportExportFile);

  // Without a state block ownership is unknown, so the handles are then cleared without being
  // closed.
  bool owns = state && !state->borrowed;
  if (hNote && owns) {
    // Items that borrowed this note lose it with us.
    DisconnectBorrowers(this);
    NSFNoteClose(hNote);
  }
  hNote = 0;
  // The database goes after the note that was opened from it.
  if (hDb && owns) NSFDbClose(hDb);
  hDb = 0;

  if (chunk) {
    TolvaRTChunk* whole = chunk;
    // The member is cleared first, so code run by the delete finds no whole-item chunk on the
    // item. Chunks still registered for the item are destroyed next, while its state block still
    // exists.
    chunk = nullptr;
    delete whole;
  }
  DestroyChunksOfItem(this);

  delete state;
  state = nullptr;
  subformSourceNote = 0;
  // The item stays in the session's list until here, as the steps above still work through the
  // session.
  if (session) session->RemoveFromRTITEMList(this);
}

// Takes the item back to its unconnected form. The option texts, default text fields, state block
// and place in the session's list all stay.
void TolvaRTItem::CleanupTraces() {
  // Must come before DefineChunk below, which relies on the item no longer counting as connected.
  IsConnected = 0;
  FreeItemText(serverName);
  FreeItemText(filePath);
  if (state) ReleaseItemStateContents(this);
  FreeItemText(itemName);
  bool owns = state && !state->borrowed;
  if (hNote && owns) {
    // As when the item is destroyed: a borrower must not keep a note that is closed now.
    DisconnectBorrowers(this);
    NSFNoteClose(hNote);
  }
  if (hDb && owns) NSFDbClose(hDb);
  // Cleared for a borrower too, which gives up its handles without closing them.
  hNote = 0;
  hDb = 0;

  if (!chunk) {
    chunk = DefineChunk(kWholeItemDefinition);  // not connected: yields none
  } else if (chunk->item) {
    // The whole-item chunk outlives the connection. Once its item is cleared, DestroyChunksOfItem
    // no longer matches it; still attached, it would be deleted there and `chunk` would be left
    // dangling.
    if (gItemChunkHooks.detachChunk)
      gItemChunkHooks.detachChunk(chunk);
    else
      chunk->item = nullptr;
  }
  DestroyChunksOfItem(this);
}

WORD TolvaRTItem::GetContainerType() { return state ? state->containerType : 0; }

void TolvaRTItem::CleanupArgBuffer(WORD which) { (void)which; }
