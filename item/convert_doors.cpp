// The item's HTML, EPUB and iCalendar doors: each fills in its defaults and hands the call to
// the item conversions through gItemHooks (which sit on a higher floor). A door whose worker
// is not linked in answers 3603 with the conversions' secondary code.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "platform/item.h"
#include "session/propstring.h"

#include "platform/status.h"
#include "session/caches.h"
#include "session/messages.h"
#include "session/session.h"
#include "item/rtitem.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Reported both when a worker is absent and when ExportToHTMLAttachment fails to store its text,
// so a caller has to read status to tell the two apart.
constexpr WORD kConversionCode = 20014;

// Most doors here return void, so these two fields on the item are how the caller learns that
// nothing was converted.
void NotLinked(TolvaRTItem* item) {
  item->status = static_cast<WORD>(ERR_NOT_SUPPORTED);
  item->extendedStatus = kConversionCode;
}

// Short form for conversions of a single item: it fixes the collection and originator id at null
// and the document index at 0. SaveAsHTMLInternal is the way in when those three must reach the
// worker.
void SaveAsHTML(TolvaRTItem* item, const char* target, const char* format, const char* options,
                WORD optionsLength, char* buffer, DWORD* bufferLength, int toFile,
                void* actOnText, void* queryLinkData, FILE* file, WORD* attachmentCount,
                WORD* imageCount) {
  // The hook is a pointer that may be unset, so it has to be tested before the call. The failure
  // stays on the item, and callers that go on working afterwards must look at status first.
  if (!gItemHooks.saveAsHTML) return NotLinked(item);
  gItemHooks.saveAsHTML(item, target, format, options, optionsLength, buffer, bufferLength,
                        toFile, nullptr, actOnText, queryLinkData, nullptr, 0, file,
                        attachmentCount, imageCount);
}

}  // namespace

// Stands in as the text callback when a caller gives none. It files the text under the same
// "ActOnText" name that call 0 of the generators clears. It is handed over as a void pointer, so
// the compiler will not notice if this signature stops matching what the worker calls. It returns
// 0 even when a null chunk, a missing session or empty text leaves nothing to store.
WORD ActOnTextCacheSink(TolvaRTChunk* chunk, const char* text, WORD length) {
  if (chunk && chunk->session && text && length)
    chunk->session->CopyToCachedStuff(length, "ActOnText", text, 0);
  return 0;
}

// Gives the worker no buffer and no FILE, and toFile is 0, so the field name is the one
// destination it receives.
void TolvaRTItem::ConvertToHTML(const char* fieldName, const char* format, const char* options,
                                WORD optionsLength, void* queryLinkData) {
  GetDebugLevel(session);
  SaveAsHTML(this, fieldName, format, options, optionsLength, nullptr, nullptr, 0, nullptr,
             queryLinkData, nullptr, nullptr, nullptr);
}

// Makes the same worker call as ConvertToHTML, but for its duration the field name also stands in
// the session globals, where code that gets no such argument can read it.
void TolvaRTItem::ConvertToHTMLText(const char* fieldName, const char* format,
                                    const char* options, WORD optionsLength,
                                    void* queryLinkData) {
  GetDebugLevel(session);
  sessionglobals_info* g = session ? session->globals : nullptr;
  // A null field name becomes an empty string, and a name too long for the array is cut to fit
  // with its terminator. Without a session or its globals this step is skipped and the conversion
  // still runs.
  if (g) std::snprintf(g->appendTextItemName, sizeof g->appendTextItemName, "%s",
                       fieldName ? fieldName : "");
  SaveAsHTML(this, fieldName, format, options, optionsLength, nullptr, nullptr, 0, nullptr,
             queryLinkData, nullptr, nullptr, nullptr);
  // The name holds for this one conversion. Left in place, it would still be there for the next
  // one run in the session. An earlier value is emptied, not restored.
  if (g) g->appendTextItemName[0] = 0;
}

// Differs from the ConvertToHTML call in toFile being 1, which makes the target a file name
// instead of a field name. No FILE is passed, so the worker has just the name to go by.
void TolvaRTItem::ExportToHTML(const char* fileName, const char* format, const char* options,
                               WORD optionsLength, void* queryLinkData) {
  SaveAsHTML(this, fileName, format, options, optionsLength, nullptr, nullptr, 1, nullptr,
             queryLinkData, nullptr, nullptr, nullptr);
}

// Converts into a memory block first, then stores the text on the note as an item or as an
// attached file. Nothing is stored if the conversion fails or yields no text.
void TolvaRTItem::ExportToHTMLAttachment(const char* fileName, const char* format,
                                         const char* options, WORD optionsLength,
                                         void* queryLinkData) {
  // The zero fill matters: if the worker succeeds but writes nothing, the text found below is
  // empty and the method returns without storing anything.
  std::vector<char> block(kScratchBlockSize, 0);
  DWORD room = static_cast<DWORD>(block.size());
  // The worker's outcome is read back from status, so a value left from an earlier call would look
  // like a failure of this one and stop the store.
  status = 0;
  extendedStatus = 0;
  SaveAsHTML(this, fileName, format, options, optionsLength, block.data(), &room, 0, nullptr,
             queryLinkData, nullptr, nullptr, nullptr);
  // Also catches the case of no linked worker, since NotLinked sets a nonzero status.
  if (status) return;
  // The text is taken from byte 8 of the block, so the search for its end is limited to the block
  // size less 8. Using the full size would let it run 8 bytes past the end. The length comes from
  // the terminator, not from room.
  const char* text = block.data() + 8;
  const size_t length = strnlen(text, block.size() - 8);
  if (!length) return;
  std::string opts;
  // GetPropertyYesNo is given a terminated string, while options with a length need not have a
  // terminator. A length of 0 means the string ends at its own terminator: "abcdef" with length 3
  // gives "abc", with 0 gives "abcdef". A length beyond the terminator stops at the terminator.
  // Null options leave opts empty.
  if (options) opts.assign(options, optionsLength ? strnlen(options, optionsLength) : std::strlen(options));
  char scratch[16];
  // A separate render note, when set, receives the result in place of the item's own note. Both
  // ways of storing below use this choice.
  const NOTEHANDLE note = renderNote ? renderNote : hNote;
  STATUS st;
  // A yes stores the text in an item named HTML and ignores fileName. Otherwise the text becomes
  // an attachment called fileName, or export.htm when that is null or empty.
  if (GetPropertyYesNo(opts.c_str(), "IncludeAsField=", scratch, false)) {
    st = NSFItemSetText(note, "HTML", text, static_cast<WORD>(length));
  } else {
    const std::string name = fileName && *fileName ? fileName : "export.htm";
    st = AttachBufferAsFile(hDb, note, name.c_str(), text, static_cast<DWORD>(length));
  }
  // On success both fields keep what the conversion left, so a store failure is the one thing that
  // overwrites them here.
  if (st) {
    status = static_cast<WORD>(st);
    extendedStatus = kConversionCode;
  }
}

// Meant to be called with rising call numbers: 0 starts afresh and later numbers carry on with the
// text cached so far. The number takes the place of a field or file name as the worker's target.
void TolvaRTItem::GenerateHTMLForRTItem(WORD callNumber, const char* format, const char* options,
                                        WORD optionsLength, char* buffer, DWORD* bufferLength,
                                        void* actOnText, void* queryLinkData, FILE* file,
                                        WORD* attachmentCount, WORD* imageCount) {
  // Output needs a buffer with a nonzero size, or a FILE. With neither, for example a buffer whose
  // *bufferLength is 0 and a null file, the method returns without touching status, so the caller
  // sees no error.
  if (!((buffer && bufferLength && *bufferLength) || file)) return;
  if (!actOnText) {
    // Clearing on call 0 alone lets text gathered in calls 0, 1 and 2 pile up under one name.
    // Clearing on each call would lose the earlier text. A caller with its own callback leaves the
    // cache as it was.
    if (callNumber == 0) session->CleanUpCachedStuff("ActOnText");
    actOnText = reinterpret_cast<void*>(&ActOnTextCacheSink);
  }
  char number[8];
  // A 16-bit call number has at most five digits, so 65535 and its terminator take 6 of the 8
  // bytes.
  std::snprintf(number, sizeof number, "%u", unsigned(callNumber));
  SaveAsHTML(this, number, format, options, optionsLength, buffer, bufferLength, 0, actOnText,
             queryLinkData, file, attachmentCount, imageCount);
}

// With no FILE to fall back on, the guard in the longer overload now demands a buffer of nonzero
// size.
void TolvaRTItem::GenerateHTMLForRTItem(WORD callNumber, const char* format, const char* options,
                                        WORD optionsLength, char* buffer, DWORD* bufferLength,
                                        void* actOnText, void* queryLinkData,
                                        WORD* attachmentCount, WORD* imageCount) {
  GenerateHTMLForRTItem(callNumber, format, options, optionsLength, buffer, bufferLength,
                        actOnText, queryLinkData, nullptr, attachmentCount, imageCount);
}

// The full-width door: collection, originator id and document index go through as given, and no
// callback is put in for a null actOnText.
void TolvaRTItem::SaveAsHTMLInternal(const char* target, const char* format, const char* options,
                                     WORD optionsLength, char* buffer, DWORD* bufferLength,
                                     int toFile, TolvaCollection* collection, void* actOnText,
                                     void* queryLinkData, const ORIGINATORID* originatorId,
                                     WORD documentIndex, FILE* file, WORD* attachmentCount,
                                     WORD* imageCount) {
  if (!gItemHooks.saveAsHTML) return NotLinked(this);
  gItemHooks.saveAsHTML(this, target, format, options, optionsLength, buffer, bufferLength,
                        toFile, collection, actOnText, queryLinkData, originatorId,
                        documentIndex, file, attachmentCount, imageCount);
}

void TolvaRTItem::SaveAsHTMLInternal(const char* target, const char* format, const char* options,
                                     WORD optionsLength, char* buffer, DWORD* bufferLength,
                                     int toFile, TolvaCollection* collection, void* actOnText,
                                     void* queryLinkData, const ORIGINATORID* originatorId,
                                     WORD documentIndex, WORD* attachmentCount,
                                     WORD* imageCount) {
  SaveAsHTMLInternal(target, format, options, optionsLength, buffer, bufferLength, toFile,
                     collection, actOnText, queryLinkData, originatorId, documentIndex, nullptr,
                     attachmentCount, imageCount);
}

// The unnamed format argument is dropped, so whatever the caller passes there has no effect on the
// result.
void TolvaRTItem::ExportToEPub(const char* fileName, const char*, const char* options,
                               WORD optionsLength, void* queryLinkData) {
  if (!gItemHooks.saveAsEPub) return NotLinked(this);
  gItemHooks.saveAsEPub(this, fileName, options, optionsLength, queryLinkData);
}

// The unnamed arguments are ignored, and the worker gets an empty string and 0 as fixed values.
// The pointers first and zones are passed straight on, so anything the worker writes through them
// reaches the caller.
void TolvaRTItem::GenerateICSForRTItem(const char*, const char* options, WORD optionsLength,
                                       const char*, WORD, void* actOnText, void*, FILE* file,
                                       int* first, timezone_ics_info* zones, int last) {
  if (!gItemHooks.saveAsICS) return NotLinked(this);
  gItemHooks.saveAsICS(this, "", options, optionsLength, 0, actOnText, file, first, zones, last);
}

// A missing worker is reported twice, on the item and as the return value, so a caller may test
// either.
WORD TolvaRTItem::WrapMailFields(const char* basePath, char* out, DWORD size, FILE* file,
                                 int head) {
  if (!gItemHooks.wrapMailFields) {
    NotLinked(this);
    return static_cast<WORD>(ERR_NOT_SUPPORTED);
  }
  return gItemHooks.wrapMailFields(this, basePath, out, size, file, head);
}

int TolvaRTItem::RetrieveImageForHTML(WORD imageNumber, DWORD* length) {
  // Set before the hook is tested, so a caller that reads the length after a 0 return finds 0 and
  // not an old value.
  if (length) *length = 0;
  if (!gItemHooks.retrieveImageForHTML) {
    NotLinked(this);
    return 0;
  }
  return gItemHooks.retrieveImageForHTML(this, imageNumber, length);
}

// --- MIME ----------------------------------------------------------------------------------

void TolvaRTItem::SaveAsMimeInternal(const char* target, const char* htmlHeaders,
                                     const char* textHeaders, const char* format,
                                     const char* options, WORD optionsLength,
                                     const char* htmlOptions, WORD htmlOptionsLength,
                                     char* buffer, DWORD* bufferLength, int htmlPart, int toFile,
                                     TolvaCollection* collection, void* actOnText,
                                     void* queryLinkData, const ORIGINATORID* originatorId,
                                     WORD documentIndex, WORD forceMixed, FILE* file,
                                     WORD* attachmentCount, WORD* imageCount) {
  // The other MIME doors, through one overload or another, end at this test, so they need no check
  // of their own.
  if (!gItemHooks.saveAsMime) return NotLinked(this);
  gItemHooks.saveAsMime(this, target, htmlHeaders, textHeaders, format, options, optionsLength,
                        htmlOptions, htmlOptionsLength, buffer, bufferLength, htmlPart, toFile,
                        collection, actOnText, queryLinkData, originatorId, documentIndex,
                        forceMixed, file, attachmentCount, imageCount);
}

// Fixes forceMixed at 0 and the FILE at null; the counts are still handed back.
void TolvaRTItem::SaveAsMimeInternal(const char* target, const char* htmlHeaders,
                                     const char* textHeaders, const char* format,
                                     const char* options, WORD optionsLength,
                                     const char* htmlOptions, WORD htmlOptionsLength,
                                     char* buffer, DWORD* bufferLength, int htmlPart, int toFile,
                                     TolvaCollection* collection, void* actOnText,
                                     void* queryLinkData, const ORIGINATORID* originatorId,
                                     WORD documentIndex, WORD* attachmentCount,
                                     WORD* imageCount) {
  SaveAsMimeInternal(target, htmlHeaders, textHeaders, format, options, optionsLength,
                     htmlOptions, htmlOptionsLength, buffer, bufferLength, htmlPart, toFile,
                     collection, actOnText, queryLinkData, originatorId, documentIndex, 0,
                     nullptr, attachmentCount, imageCount);
}

// As the overload above, but for callers that do not want the attachment and image counts, which
// go down as null.
void TolvaRTItem::SaveAsMimeInternal(const char* target, const char* htmlHeaders,
                                     const char* textHeaders, const char* format,
                                     const char* options, WORD optionsLength,
                                     const char* htmlOptions, WORD htmlOptionsLength,
                                     char* buffer, DWORD* bufferLength, int htmlPart, int toFile,
                                     TolvaCollection* collection, void* actOnText,
                                     void* queryLinkData, const ORIGINATORID* originatorId,
                                     WORD documentIndex) {
  SaveAsMimeInternal(target, htmlHeaders, textHeaders, format, options, optionsLength,
                     htmlOptions, htmlOptionsLength, buffer, bufferLength, htmlPart, toFile,
                     collection, actOnText, queryLinkData, originatorId, documentIndex, 0,
                     nullptr, nullptr, nullptr);
}

// Passing a FILE also turns toFile on. With a null file and forceMixed 0 this is the same worker
// call as the shorter overload makes.
void TolvaRTItem::ConvertToMIME(const char* fieldName, const char* htmlHeaders,
                                const char* textHeaders, const char* format, const char* options,
                                WORD optionsLength, const char* htmlOptions,
                                WORD htmlOptionsLength, void* queryLinkData, WORD forceMixed,
                                FILE* file) {
  SaveAsMimeInternal(fieldName, htmlHeaders, textHeaders, format, options, optionsLength,
                     htmlOptions, htmlOptionsLength, nullptr, nullptr, 1, file ? 1 : 0, nullptr,
                     nullptr, queryLinkData, nullptr, 0, forceMixed, file, nullptr, nullptr);
}

void TolvaRTItem::ConvertToMIME(const char* fieldName, const char* htmlHeaders,
                                const char* textHeaders, const char* format, const char* options,
                                WORD optionsLength, const char* htmlOptions,
                                WORD htmlOptionsLength, void* queryLinkData) {
  SaveAsMimeInternal(fieldName, htmlHeaders, textHeaders, format, options, optionsLength,
                     htmlOptions, htmlOptionsLength, nullptr, nullptr, 1, 0, nullptr, nullptr,
                     queryLinkData, nullptr, 0);
}

// Here toFile is 1 without a FILE, so the worker gets fileName as its target and no open stream.
// That flag is the one difference from the shorter ConvertToMIME.
void TolvaRTItem::ExportToMIME(const char* fileName, const char* htmlHeaders,
                               const char* textHeaders, const char* format, const char* options,
                               WORD optionsLength, const char* htmlOptions,
                               WORD htmlOptionsLength, void* queryLinkData) {
  SaveAsMimeInternal(fileName, htmlHeaders, textHeaders, format, options, optionsLength,
                     htmlOptions, htmlOptionsLength, nullptr, nullptr, 1, 1, nullptr, nullptr,
                     queryLinkData, nullptr, 0);
}

// This form installs no cache callback: a null actOnText reaches the worker as null, and call 0
// clears nothing. The collection overload below behaves differently on both points.
void TolvaRTItem::GenerateMIMEForRTItem(int callNumber, const char* htmlHeaders,
                                        const char* textHeaders, const char* format,
                                        const char* options, WORD optionsLength,
                                        const char* htmlOptions, WORD htmlOptionsLength,
                                        char* buffer, DWORD* bufferLength, void* actOnText,
                                        void* queryLinkData, FILE* file,
                                        WORD* attachmentCount, WORD* imageCount) {
  if (!((buffer && bufferLength && *bufferLength) || file)) return;
  char number[16];
  // The longest int, -2147483648, takes 11 characters and a terminator, so 16 bytes are enough.
  std::snprintf(number, sizeof number, "%d", callNumber);
  // Unlike the HTML generator, which keeps toFile at 0, this sets it to 1 whenever a FILE is
  // given, even if a usable buffer comes with it.
  SaveAsMimeInternal(number, htmlHeaders, textHeaders, format, options, optionsLength,
                     htmlOptions, htmlOptionsLength, buffer, bufferLength, 1, file ? 1 : 0,
                     nullptr, actOnText, queryLinkData, nullptr, 0, 0, file, attachmentCount,
                     imageCount);
}

void TolvaRTItem::GenerateMIMEForRTItem(int callNumber, const char* htmlHeaders,
                                        const char* textHeaders, const char* format,
                                        const char* options, WORD optionsLength,
                                        const char* htmlOptions, WORD htmlOptionsLength,
                                        char* buffer, DWORD* bufferLength, void* actOnText,
                                        void* queryLinkData, WORD* attachmentCount,
                                        WORD* imageCount) {
  // The null before actOnText is the collection, and it selects the 16-argument overload, which
  // brings the cache callback with it. Without that null the call would have 15 arguments and go
  // to the FILE overload, where no callback is put in.
  GenerateMIMEForRTItem(callNumber, htmlHeaders, textHeaders, format, options, optionsLength,
                        htmlOptions, htmlOptionsLength, buffer, bufferLength, nullptr, actOnText,
                        queryLinkData, nullptr, attachmentCount, imageCount);
}

void TolvaRTItem::GenerateMIMEForRTItem(int callNumber, const char* htmlHeaders,
                                        const char* textHeaders, const char* format,
                                        const char* options, WORD optionsLength,
                                        const char* htmlOptions, WORD htmlOptionsLength,
                                        char* buffer, DWORD* bufferLength,
                                        TolvaCollection* collection, void* actOnText,
                                        void* queryLinkData, FILE* file,
                                        WORD* attachmentCount, WORD* imageCount) {
  // A FILE alone is not enough here: without a buffer of nonzero size the method returns silently,
  // status untouched.
  if (!(buffer && bufferLength && *bufferLength)) return;
  // The cache callback is put in just for a lone item. With a collection, a null actOnText stays
  // null and call 0 leaves the session's cached text alone.
  if (!actOnText && !collection) {
    if (callNumber == 0) session->CleanUpCachedStuff("ActOnText");
    actOnText = reinterpret_cast<void*>(&ActOnTextCacheSink);
  }
  char number[16];
  std::snprintf(number, sizeof number, "%d", callNumber);
  // toFile stays 0 even when a FILE is passed, in contrast to the overload without a collection.
  SaveAsMimeInternal(number, htmlHeaders, textHeaders, format, options, optionsLength,
                     htmlOptions, htmlOptionsLength, buffer, bufferLength, 1, 0, collection,
                     actOnText, queryLinkData, nullptr, 0, 0, file, attachmentCount, imageCount);
}
