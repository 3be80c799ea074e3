// The item copier: the rich text of one item (the source) written record by record as the
// rich text of another (the target), which may live in another note or database. What only
// makes sense inside the source note travels with the text: its font faces (merged into the
// target's font table first; records that carry a font take the merged face ids), note links
// that point into its link table (rewritten into self-contained links) and the attachments
// and OLE objects its records show.
//
// The same pass, with other record callbacks, lists the images of a copied text
// (CopyRichTextWithImageList) and collects the named elements a text refers to (scans.h).
#pragma once

#include <memory>
#include <string>

#include "attachments/attachcopy.h"
#include "platform/cd.h"
#include "platform/types.h"
#include "records/context.h"
#include "tolva/rtitem.h"

// One entry of an element-reference list: an embedded image (its URL) or a named element (its
// name). Lists are heap chains owned by whoever asked for them (FreeElementRefs).
struct ElementRef {
  DWORD recordIndex = 0;  // an image: the number of its image header within the walk
  DWORD named = 0;        // 1 for a named element
  DWORD word3 = 0;        // the list owner's
  DWORD word4 = 0;
  std::string text;       // the whole URL, or the name (at most 131 bytes, whole characters)
  WORD kind = 0;          // the element kind the caller of the walk gave
  ElementRef* next = nullptr;
};
constexpr size_t kElementNameMax = 131;
void FreeElementRefs(ElementRef* head);
// Appends an entry at the end of the list; false when memory fails.
bool AppendElementRef(ElementRef** head, DWORD recordIndex, DWORD named, std::string text,
                      WORD kind);

// The state of one copy pass. The writer heads it, as in a ProcessingContext, so the record
// emitter serves both.
struct CopyContext {
  LSXLsiSession* session = nullptr;
  WriterContext writer{};
  TolvaRTItem* source = nullptr;
  TolvaRTItem* target = nullptr;
  DWORD sameNote = 0;      // source and target are one note of one database
  DWORD imageOnly = 0;     // image listing: only image records are copied
  DWORD inGraphic = 0;     // image listing: inside a graphic's records
  DWORD listChanged = 0;   // a callback added to the name list
  ElementRef** list = nullptr;
  std::string urlBase;     // prefix of image URLs
  DWORD recordsSeen = 0;
  DWORD recordsEmitted = 0;
  DWORD bytesEmitted = 0;
  WORD elementKind = 0;
  CdRecordCallback callback = nullptr;  // the pass's record callback
  STATUS callbackStatus = 0;            // what it answered last
  std::unique_ptr<AttachmentTransfer> attachments;
};

// Replaces the target's rich text with the source's. `sameNote` is nonzero when both items are
// in the same note handle of the same database. 0 on success: the target item holds exactly the
// copied records, written into its note (not saved), and its old attachments that the new text
// and the note's other rich text do not show are gone. On failure the target item in the note
// is untouched and the attachments the copy added are removed again (merged font faces stay).
// 257 for a missing item or a source value that is not composite (source secondary code
// 20026), 259 for an item without a note, 265 for a source whose records are broken, or the
// failing status of the emitter, an attachment transfer or the write.
STATUS CopyRichTextItem(TolvaRTItem* source, TolvaRTItem* target, int sameNote);

// The copy pass with `callback` for the records (the copy's own when null); `prepare` fills the
// context's callback fields before the walk. Used by the copy variants.
STATUS RunCopyPass(TolvaRTItem* source, TolvaRTItem* target, int sameNote,
                   CdRecordCallback callback, void (*prepare)(CopyContext*, void*),
                   void* prepareArgument);

// Emits a record through the writer, or a copy re-pointed to its merged face when the
// session's remap table moves its font. The emitter's status, or 263.
STATUS EmitWithMergedFace(const BYTE* record, WORD signature, DWORD length,
                          WriterContext* writer);

// A note link kept as an index into the source note's link table (SIG_CD_LINK2, or a
// resource reference of type 2 without its link stored inline) rewritten as a self-contained
// link (SIG_CD_LINKEXPORT2 / the reference with its NOTELINK inline, anchor text kept) and
// emitted. *handled is false for every other record (nothing is emitted, *lookup is 0). When
// the link table has no usable entry, nothing is emitted, *lookup holds the look-up's status
// (546: no such entry) and 0 is answered. Otherwise the answer is the emitter's status, or 263
// (message shown, writer secondary code 20021).
STATUS EmitSelfContainedLink(const BYTE* record, WORD signature, DWORD length,
                             NOTEHANDLE sourceNote, bool searchLinks, bool searchFormLinks,
                             WriterContext* writer, bool* handled, STATUS* lookup);

// Secondary code of a failed memory request while rebuilding a record.
constexpr WORD kExtendedMemory = 20021;
// Secondary code of an item value that is not composite.
constexpr WORD kExtendedNotComposite = 20026;
