// The collection's export and generate entry points, the one-document readers and the
// rendering survey. Each entry point clears the status word and secondary code, checks the
// extension of its path, supplies defaults and a buffer where one is needed, and hands the
// work to the exporter through gCollectionHooks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "collections/collection.h"
#include "collections/viewdesign.h"
#include "platform/database.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/design.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "session/session.h"

namespace {

// The same secondary code is also set when a view's database cannot be opened and when the handles
// for an attachment are rejected, so the code alone does not tell a caller that the extension was
// at fault.
constexpr WORD kBadExtension = 20017;
// Size in bytes of the buffers made here: the array a short Generate form returns, the block a
// one-document reader renders into and the block an attachment export is collected in.
constexpr DWORD kSegment = 65406;
// Rendering format supplied by the short forms that have no format parameter. Forms with such a
// parameter pass the caller's value on unchanged, even when it is null.
constexpr const char* kDefaultFormat = "XHTML";

// Extension lists and messages of the export methods.
struct ExtensionRule {
  // Ends with a null pointer, which is what stops the loop in Refused. Each entry keeps its
  // leading dot, because it is compared with the path's tail starting at the dot.
  const char* const* refused;
  // Format text with exactly one %s, which receives the refused extension including its dot.
  const char* message;
};
// These are lists of what is refused, not of what is accepted: an extension that a list does not
// name passes, and so does a path without any extension. A newly supported output type therefore
// has to be added to the list of each method that must not write it.
const char* const kCsvRefused[] = {".mht", ".eml", ".epub", ".json", ".htm", ".html", ".xhtml", nullptr};
const char* const kJsonRefused[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml", nullptr};
const char* const kXmlRefused[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml", ".json", nullptr};
const char* const kEpubRefused[] = {".mht", ".eml", ".json", ".csv", ".htm", ".html", nullptr};
const char* const kHtmlRefused[] = {".mht", ".eml", ".epub", ".json", ".csv", nullptr};
const char* const kWebRefused[] = {".eml", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv", nullptr};
const char* const kMailRefused[] = {".mht", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv", nullptr};
const char* const kViewRefused[] = {".mht", ".eml", ".epub", ".csv", ".json", nullptr};
const char* const kAsViewRefused[] = {".mht", ".eml", ".epub", ".csv", ".xml", ".json", nullptr};

// Each rule pairs a list with its message, and the methods choose the rule, not the exporter. HTML
// files and HTML attachments share kHtml, and both web archive forms share kWeb.
const ExtensionRule kCsv{kCsvRefused, "QUARN: Invalid extension '%s' for CSV file. Should be '.csv' or '.txt'"};
const ExtensionRule kJson{kJsonRefused, "QUARN: Invalid extension '%s' for JSON file. Should be '.json'"};
const ExtensionRule kXml{kXmlRefused, "QUARN: Invalid extension '%s' for XML file. Should be '.xml'"};
const ExtensionRule kEpub{kEpubRefused, "QUARN: Invalid extension '%s' for EPUB file. Should be '.epub'"};
const ExtensionRule kHtml{kHtmlRefused, "QUARN: Invalid extension '%s' for HTML file."};
const ExtensionRule kWeb{kWebRefused, "QUARN: Invalid extension '%s' for Web Archive file. Should be '.mht'"};
const ExtensionRule kMail{kMailRefused, "QUARN: Invalid extension '%s' for Mail Archive file. Should be '.eml'"};
const ExtensionRule kView{kViewRefused, "QUARN: Invalid extension '%s' for HTML view file. Should be '.html'"};
const ExtensionRule kAsView{kAsViewRefused,
                            "QUARN: Invalid extension '%s' for HTML file. Should be '.htm',  '.html', or  '.xhtml'"};

// Clears the status word and secondary code, as every entry point does first.
void Begin(TolvaCollection* c) {
  // Succeeded looks at the status word alone, so a value left from an earlier call would make a
  // good export report 0. The long forms call this themselves, and the short Export forms that
  // only forward to them rely on that.
  c->status = 0;
  c->error = 0;
}

// True (with the message, status 1028 and secondary code 20017) when the path's extension
// (from its last "." to its end) is one the method refuses.
bool Refused(TolvaCollection* c, const char* path, const ExtensionRule& rule) {
  // A null path counts as having no extension and is accepted. The search does not stop at folder
  // separators: "out.d/list" yields ".d/list", which equals no entry and passes.
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  if (!dot) return false;
  for (const char* const* e = rule.refused; *e; ++e) {
    // The comparison ignores case, so ".HTML" is refused wherever ".html" is. The whole tail must
    // match: ".htm" does not cover ".html", which is why the lists name both.
    if (strcasecmp(dot, *e) != 0) continue;
    ShowUserMessageF(c->session, rule.message, dot);
    // The finished message is passed as an argument to "%s" and not as the format itself, since it
    // contains part of the caller's path and a percent sign there must not be read as a directive.
    AddInLogMessageText("%s", NOERROR, c->session->messageArea);
    c->status = ERR_BAD_ARG;
    c->error = kBadExtension;
    return true;
  }
  // Nothing was refused, so the status word and secondary code stay as Begin left them and the
  // caller goes on to the export.
  return false;
}

// Turns the status word into the 1 or 0 that the Export methods return. The secondary code is not
// consulted.
int Succeeded(const TolvaCollection* c) { return c->status == 0 ? 1 : 0; }

// A new 65,406-byte array of the general heap for a short Generate form (empty text).
char* NewOutput() {
  // The nothrow form makes a failed allocation come back as null instead of an exception. The
  // array passes to the caller of the Generate method and, coming from new[], must be released
  // with delete[]; it is not a block of the session's tracked memory.
  char* out = new (std::nothrow) char[kSegment];
  // The terminator is set before the exporter runs, so a run that writes nothing, such as one
  // without an installed exporter, still returns a valid empty string.
  if (out) out[0] = 0;
  return out;
}

// A handle number given in the options, when it names a handle open in this process.
bool OptionHandle(const char* options, const char* name, DWORD* value) {
  // Only the form and range of the number are checked here; AttachOutput then asks the Notes API
  // about the handles themselves. The value is stored before the check, so it may be used only
  // when the result is true.
  char text[kPropertyValueSize];
  if (!GetPropertyValue(options, name, text) || !text[0]) return false;
  char* end = nullptr;
  // Base 10 is fixed. A value such as "0x1A" stops after its first digit, yields 0 and is rejected
  // below.
  const unsigned long v = std::strtoul(text, &end, 10);
  *value = static_cast<DWORD>(v);
  // Three cases are rejected: no digits at all (end did not move), zero, and a number too large
  // for a DWORD. The upper bound matters where unsigned long has 64 bits: 4294967297 would be cut
  // to 1 by the cast and could name an unrelated handle.
  return end != text && v != 0 && v <= 0xFFFFFFFFul;
}

// Attaches an attachment export's output to the note the options name; 0 when nothing was
// attempted, else 1 when the status word is 0.
int AttachOutput(TolvaCollection* c, const char* path, const char* options, const char* data,
                 DWORD length, bool traceAttach) {
  // Called after the export has run, with the bytes it produced. The path only supplies the
  // attachment's name and the trace text; the content comes from data and length, never from a
  // file on disk.
  LSXLsiSession* s = c->session;
  DWORD dbNumber = 0, noteNumber = 0;
  // The length is tested first, so an empty export does not even look at the options. Both handle
  // numbers must be present and usable; one without the other counts as nothing to attach to.
  const bool both = length > 0 && OptionHandle(options, "AttachDBHandle=", &dbNumber) &&
                    OptionHandle(options, "AttachNoteHandle=", &noteNumber);
  if (!both) {
    TraceLine(1, "%s: failed to attach file '%s' with length %lu at %d in %s", s->programName,
              path ? path : "", static_cast<unsigned long>(length), __LINE__, __FILE__);
    // The status word keeps what the export set, so a 0 returned from here may come with a status
    // of 0. The trace line above is what records this case.
    return 0;
  }
  // Only handles open in this process: a database handle and a note handle of that database.
  DBREPLICAINFO info;
  DBHANDLE noteDb = 0;
  if (NSFDbReplicaInfoGet(dbNumber, &info) != NOERROR ||
      NSFNoteGetInfo(noteNumber, _NOTE_DB, &noteDb) != NOERROR) {
    // From here on the options did name two handle numbers, but the API did not accept them.
    // Unlike the case above this is reported as a bad argument.
    c->status = ERR_BAD_ARG;
    c->error = kBadExtension;
    return 0;
  }
  // The attachment is named by the file's name: the folders of the path the run wrote to are
  // no part of it.
  const char* name = path ? path : "";
  // Both separators count, whatever the platform: "C:\out/week\list.html" moves name past "out/",
  // then past "week\", and ends at "list.html". A null path gives an empty name.
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  STATUS a = gCollectionHooks.attachBufferAsFile
                 ? gCollectionHooks.attachBufferAsFile(dbNumber, noteNumber, name, data, length)
                 : ERR_NOT_SUPPORTED;
  if (traceAttach)
    TraceLine(1, "%s: attached file '%s' with length %lu at %d in %s (status %u)", s->programName,
              path ? path : "", static_cast<unsigned long>(length), __LINE__, __FILE__,
              static_cast<unsigned>(a));
  return Succeeded(c);
}

}  // namespace

// --- the exporters' entry points ---------------------------------------------------------------

void TolvaCollection::SaveAsIterInternal(const char* path, const char* format,
                                         const char* itemList, const char* linkedOrView,
                                         WORD exportFormat, const char* options,
                                         WORD optionsLength, char* output, int toFile,
                                         QueryLinkDataCallback queryLinkData,
                                         ActOnTextCallback actOnText) {
  // The form without a UNID passes null in its place. In this code only the one-document readers
  // use the other overload with a real UNID, to restrict the run to one document.
  SaveAsIterInternal(path, format, itemList, linkedOrView, exportFormat, options, optionsLength,
                     output, toFile, nullptr, queryLinkData, actOnText);
}

// Every CSV, JSON, XML and HTML view run passes through here, as do the one-document readers. The
// parameter linkedOrView has two uses: the list of linked items for CSV, JSON and XML, and the
// view's name for the HTML view. A non-zero toFile goes with a path and a null output, zero with a
// null path and a buffer.
void TolvaCollection::SaveAsIterInternal(const char* path, const char* format,
                                         const char* itemList, const char* linkedOrView,
                                         WORD exportFormat, const char* options,
                                         WORD optionsLength, char* output, int toFile,
                                         const UNIVERSALNOTEID* unid,
                                         QueryLinkDataCallback queryLinkData,
                                         ActOnTextCallback actOnText) {
  // Without an installed exporter the output buffer is left untouched and only the status word
  // tells of it. ReadOneDocument relies on this status to know that its block holds no text.
  if (!gCollectionHooks.saveAsIter) {
    status = ERR_NOT_SUPPORTED;
    return;
  }
  gCollectionHooks.saveAsIter(this, path, format, itemList, linkedOrView, exportFormat, options,
                              optionsLength, output, toFile, unid, queryLinkData, actOnText);
}

// Counterpart of SaveAsIterInternal for EPUB. It has no output buffer, so an EPUB can only be
// written to a path.
void TolvaCollection::SaveAsEPubInternal(const char* path, const char* format,
                                         const char* options, WORD optionsLength,
                                         QueryLinkDataCallback queryLinkData,
                                         TolvaRTItem* frontPages, TolvaRTItem* endPages) {
  if (!gCollectionHooks.saveAsEPub) {
    status = ERR_NOT_SUPPORTED;
    return;
  }
  gCollectionHooks.saveAsEPub(this, path, format, options, optionsLength, queryLinkData,
                              frontPages, endPages);
}

// Shared by HTML, web archive and mail archive, which differ in the mode passed. The callbacks
// stand in the order actOnText, queryLinkData, the reverse of SaveAsIterInternal, so calls cannot
// be copied from one to the other.
void TolvaCollection::SaveAsMIMEInternal(const char* path, WORD mode, const char* headers,
                                         const char* format, const char* renderOptions,
                                         WORD renderOptionsLength, const char* options,
                                         WORD optionsLength, char* output, DWORD* outputLength,
                                         int toFile, ActOnTextCallback actOnText,
                                         QueryLinkDataCallback queryLinkData,
                                         TolvaRTItem* frontPages, TolvaRTItem* endPages) {
  if (!gCollectionHooks.saveAsMIME) {
    status = ERR_NOT_SUPPORTED;
    // Callers may hand in a length that starts as the buffer's size, as ExportMimeToAttachment
    // does. Setting it to 0 keeps them from taking an unwritten buffer for a full one; the
    // attachment path then stops at its test for length 0.
    if (outputLength) *outputLength = 0;
    return;
  }
  gCollectionHooks.saveAsMIME(this, path, mode, headers, format, renderOptions,
                              renderOptionsLength, options, optionsLength, output, outputLength,
                              toFile, actOnText, queryLinkData, frontPages, endPages);
}

// --- CSV, JSON, XML ----------------------------------------------------------------------------

namespace {

// The long Export form of the collection exporter's formats.
int ExportIter(TolvaCollection* c, const ExtensionRule& rule, WORD exportFormat, const char* path,
               const char* format, const char* itemList, const char* linkedItems,
               const char* options, WORD optionsLength, QueryLinkDataCallback queryLinkData) {
  // The order is fixed: the status is cleared first, because Refused sets it, and the extension is
  // checked before the exporter starts, so a refused path is never handed on.
  Begin(c);
  if (Refused(c, path, rule)) return 0;
  c->SaveAsIterInternal(path, format, itemList, linkedItems, exportFormat, options, optionsLength,
                        nullptr, 1, queryLinkData, nullptr);
  return Succeeded(c);
}

// Returns a buffer the caller owns, or null when none could be allocated. The buffer is returned
// whatever the status word says, so a caller that needs to know whether the run succeeded must
// look at the status, not at the pointer.
char* GenerateIterShort(TolvaCollection* c, WORD exportFormat, const char* itemList,
                        const char* options, WORD optionsLength, const char* linkedItems) {
  Begin(c);
  char* out = NewOutput();
  if (!out) return nullptr;
  c->SaveAsIterInternal(nullptr, kDefaultFormat, itemList, linkedItems, exportFormat, options,
                        optionsLength, out, 0, nullptr, nullptr);
  return out;
}

// The caller provides the buffer and nothing is returned; the result is read from the status word.
// No capacity is passed along with output; the short forms give the exporter kSegment bytes in the
// same role.
void GenerateIterLong(TolvaCollection* c, WORD exportFormat, const char* format,
                      const char* itemList, const char* linkedItems, const char* options,
                      WORD optionsLength, char* output, QueryLinkDataCallback queryLinkData,
                      ActOnTextCallback actOnText) {
  Begin(c);
  c->SaveAsIterInternal(nullptr, format, itemList, linkedItems, exportFormat, options,
                        optionsLength, output, 0, queryLinkData, actOnText);
}

}  // namespace

int TolvaCollection::ExportToCSV(const char* path, const char* itemList, const char* options,
                                 const char* linkedItems) {
  // The short and long forms order their arguments differently: here options come before
  // linkedItems, in the long form after them. As these are all plain character pointers, a swap
  // compiles without complaint. This form has no length parameter for the options and passes 0.
  return ExportToCSV(path, kDefaultFormat, itemList, linkedItems, options, 0, nullptr);
}
int TolvaCollection::ExportToCSV(const char* path, const char* format, const char* itemList,
                                 const char* linkedItems, const char* options, WORD optionsLength,
                                 QueryLinkDataCallback queryLinkData) {
  return ExportIter(this, kCsv, kExportCSV, path, format, itemList, linkedItems, options,
                    optionsLength, queryLinkData);
}
int TolvaCollection::ExportToJSON(const char* path, const char* itemList, const char* options,
                                  WORD optionsLength, const char* linkedItems) {
  // The format and the missing callback are filled in here, while clearing the status and checking
  // the path are left to the long form, so both happen once.
  return ExportToJSON(path, kDefaultFormat, itemList, linkedItems, options, optionsLength, nullptr);
}
int TolvaCollection::ExportToJSON(const char* path, const char* format, const char* itemList,
                                  const char* linkedItems, const char* options,
                                  WORD optionsLength, QueryLinkDataCallback queryLinkData) {
  return ExportIter(this, kJson, kExportJSON, path, format, itemList, linkedItems, options,
                    optionsLength, queryLinkData);
}
int TolvaCollection::ExportToXML(const char* path, const char* itemList, const char* options,
                                 WORD optionsLength, const char* linkedItems) {
  return ExportToXML(path, kDefaultFormat, itemList, linkedItems, options, optionsLength, nullptr);
}
int TolvaCollection::ExportToXML(const char* path, const char* format, const char* itemList,
                                 const char* linkedItems, const char* options, WORD optionsLength,
                                 QueryLinkDataCallback queryLinkData) {
  return ExportIter(this, kXml, kExportXML, path, format, itemList, linkedItems, options,
                    optionsLength, queryLinkData);
}
char* TolvaCollection::GenerateCSV(const char* itemList, const char* options, WORD optionsLength,
                                   const char* linkedItems) {
  return GenerateIterShort(this, kExportCSV, itemList, options, optionsLength, linkedItems);
}
char* TolvaCollection::GenerateJSON(const char* itemList, const char* options,
                                    WORD optionsLength, const char* linkedItems) {
  return GenerateIterShort(this, kExportJSON, itemList, options, optionsLength, linkedItems);
}
char* TolvaCollection::GenerateXML(const char* itemList, const char* options, WORD optionsLength,
                                   const char* linkedItems) {
  return GenerateIterShort(this, kExportXML, itemList, options, optionsLength, linkedItems);
}
void TolvaCollection::GenerateCSV(const char* format, const char* itemList,
                                  const char* linkedItems, const char* options,
                                  WORD optionsLength, char* output,
                                  QueryLinkDataCallback queryLinkData,
                                  ActOnTextCallback actOnText) {
  GenerateIterLong(this, kExportCSV, format, itemList, linkedItems, options, optionsLength, output,
                   queryLinkData, actOnText);
}
void TolvaCollection::GenerateJSON(const char* format, const char* itemList,
                                   const char* linkedItems, const char* options,
                                   WORD optionsLength, char* output,
                                   QueryLinkDataCallback queryLinkData,
                                   ActOnTextCallback actOnText) {
  GenerateIterLong(this, kExportJSON, format, itemList, linkedItems, options, optionsLength,
                   output, queryLinkData, actOnText);
}
void TolvaCollection::GenerateXML(const char* format, const char* itemList,
                                  const char* linkedItems, const char* options,
                                  WORD optionsLength, char* output,
                                  QueryLinkDataCallback queryLinkData,
                                  ActOnTextCallback actOnText) {
  GenerateIterLong(this, kExportXML, format, itemList, linkedItems, options, optionsLength, output,
                   queryLinkData, actOnText);
}

// --- HTML view -------------------------------------------------------------------------------

namespace {

// The item list of the view's columns in a tracked 2,048-byte block (the caller frees it), for
// the options' "RestrictToCategory="; null when no block can be had.
char* ViewColumnList(TolvaCollection* c, DBHANDLE db, const char* viewName, const char* options) {
  // The builder is told 2,040 bytes, which leaves the last 8 bytes of the block outside the range
  // it is given.
  char* columns = static_cast<char*>(TOLVA_ALLOC(c->session, 2048, 1));
  if (columns)
    BuildColumnFormula(c->session, db, viewName, columns, 2040,
                       FindNoCase(options, "RestrictToCategory=") != nullptr);
  return columns;
}

}  // namespace

// The database serves only to read the view's columns; the exporter is not given it. When the
// caller supplies an item list, or no view name, the database parameter is ignored and nothing is
// opened.
int TolvaCollection::ExportToHTMLView(const char* path, const char* format, DBHANDLE database,
                                      const char* viewName, const char* itemList,
                                      const char* options, WORD optionsLength) {
  Begin(this);
  if (Refused(this, path, kView)) return 0;
  char* columns = nullptr;
  if ((!itemList || !*itemList) && viewName && *viewName) {
    if (!database) {
      STATUS openStatus = ERR_DB_NOT_FOUND;  // no slot to open: nothing to read the view from
      // The slot number is compared with kPoolArraySlots before each use as an index, since it may
      // lie outside the arrays when no slot is current.
      const WORD slot = currentSlot;
      if (slot < kPoolArraySlots && !handles[slot] && filePaths[slot] && *filePaths[slot]) {
        char net[MAXPATH_NET];
        openStatus = OSPathNetConstruct(nullptr, serverNames[slot], filePaths[slot], net);
        DBHANDLE db = 0;
        // Opening is tried only when the network path could be built; otherwise the error of that
        // step is kept and reported below.
        if (!openStatus) openStatus = OpenDatabaseByName(session, "", net, &db);
        // A database opened here stays in the slot and is not closed by this method, so a later
        // call with the same slot finds the handle and skips the opening. After a failure the slot
        // holds 0, and the next call tries again.
        handles[slot] = openStatus ? 0 : db;
      }
      // Covers both a handle just opened and one the slot already had. In the second case
      // openStatus still holds its initial error, which does no harm because it is read only when
      // no handle was found.
      if (slot < kPoolArraySlots && handles[slot]) database = handles[slot];
      if (!database) {
        status = openStatus;
        error = kBadExtension;
        return 0;
      }
    }
    columns = ViewColumnList(this, database, viewName, options);
    if (!columns) return 0;
    // From here itemList points into the block, so the block may be freed only after the exporter
    // has returned.
    itemList = columns;
  }
  SaveAsIterInternal(path, format, itemList, viewName, kExportHTMLView, options, optionsLength,
                     nullptr, 1, nullptr, nullptr);
  if (columns) TOLVA_FREE(session, columns);
  return Succeeded(this);
}

void TolvaCollection::GenerateHTMLView(const char* format, DBHANDLE database,
                                       const char* viewName, const char* itemList,
                                       const char* options, WORD optionsLength, char* output,
                                       ActOnTextCallback actOnText) {
  Begin(this);
  char* columns = nullptr;
  if ((!itemList || !*itemList) && viewName && *viewName) {
    const WORD slot = currentSlot;
    // Unlike the export form this one never opens a database: it takes the caller's handle or one
    // already open in the current slot. With neither, the run goes ahead with the item list as it
    // was given.
    if (!database && slot < kPoolArraySlots) database = handles[slot];
    if (database) {
      columns = ViewColumnList(this, database, viewName, options);
      if (!columns) {
        status = ERR_MEMORY;
        return;
      }
      itemList = columns;
    }
  }
  SaveAsIterInternal(nullptr, format, itemList, viewName, kExportHTMLView, options, optionsLength,
                     output, 0, nullptr, actOnText);
  if (columns) TOLVA_FREE(session, columns);
}

int TolvaCollection::ExportAsView(const char* path, const char* viewName, const char* format,
                                  const char* itemList, const char* options, WORD optionsLength) {
  (void)viewName;
  (void)format;
  (void)itemList;
  (void)options;
  (void)optionsLength;
  Begin(this);
  if (Refused(this, path, kAsView)) return 0;
  return Succeeded(this);
}

// --- one-document readers ------------------------------------------------------------------------

namespace {

// Renders one entry by running the exporter in its JSON mode, limited to that entry's UNID, into a
// temporary block, and returns a trimmed copy. A null entry gives null, so the three readers can
// pass the result of a lookup directly. The copy comes from new[] and belongs to the caller.
char* ReadOneDocument(TolvaCollection* c, tolva_collection* entry, const char* itemList,
                      const char* options, WORD optionsLength) {
  if (!entry) return nullptr;
  // Copied to a local, so the pointer given to the exporter does not lead into the entry, whose
  // link can change when it is a late-bound view entry.
  const UNIVERSALNOTEID unid = entry->link.noteUnid;
  memblock_info* block = TOLVA_ALLOC_BLOCK(c->session, kSegment, 1);
  if (!block) return nullptr;
  char* text = static_cast<char*>(block->data);
  // A length of 0 with a non-empty text means the caller did not measure it. The limit of 0xFFFF
  // keeps the result within a WORD, so the cast cannot wrap.
  if (options && *options && optionsLength == 0)
    optionsLength = static_cast<WORD>(strnlen(options, 0xFFFF));
  // The readers take no callbacks as parameters, so the collection's own are passed, unlike the
  // short Generate forms, which pass none.
  c->SaveAsIterInternal(nullptr, "HTML", itemList, nullptr, kExportJSON, options, optionsLength,
                        text, 0, &unid, c->QueryLinkData, c->ActOnText);
  char* copy = nullptr;
  if (c->status != ERR_NOT_SUPPORTED) {
    // The search stops one byte before the block's end, so it stays inside the block even if no
    // terminator was written. At most 65,405 characters are found, and with the terminator the
    // copy is never larger than the block.
    const size_t n = strnlen(text, kSegment - 1);
    copy = new (std::nothrow) char[n + 1];
    if (copy) {
      std::memcpy(copy, text, n);
      copy[n] = 0;
    }
  }
  // Reached on every path once the block exists, including a failed copy; an early return added
  // above would have to release the block too.
  ReleaseBlock(c->session, block);
  return copy;
}

// Text that does not parse as a UNID and a UNID that is not in the collection both give null, so
// callers cannot tell the two apart.
tolva_collection* EntryOfUnidText(TolvaCollection* c, const char* text) {
  UNIVERSALNOTEID unid;
  if (!ParseUNIDText(&unid, text, false, false, true)) return nullptr;
  return c->ExistsInCollection(&unid);
}

}  // namespace

char* TolvaCollection::GetDocByUNID(const char* unid, const char* itemList, const char* options,
                                    WORD optionsLength) {
  Begin(this);
  // An empty collection answers null before the UNID text is parsed.
  if (!firstEntry) return nullptr;
  return ReadOneDocument(this, EntryOfUnidText(this, unid), itemList, options, optionsLength);
}

char* TolvaCollection::GetFirstDoc(const char* itemList, const char* options,
                                   WORD optionsLength) {
  Begin(this);
  return ReadOneDocument(this, firstEntry, itemList, options, optionsLength);
}

char* TolvaCollection::GetNextDoc(const char* unid, const char* itemList, const char* options,
                                  WORD optionsLength) {
  Begin(this);
  if (!firstEntry) return nullptr;
  // The UNID names the document before the wanted one, so a caller walks the collection by
  // starting with GetFirstDoc and passing each document's UNID in turn. If several entries carry
  // the UNID, the step is taken from the first in list order. An unknown UNID and the end of the
  // list both give null.
  tolva_collection* e = EntryOfUnidText(this, unid);
  return ReadOneDocument(this, e ? e->FetchNext(0, 1) : nullptr, itemList, options,
                         optionsLength);
}

// --- EPUB and the MIME family ------------------------------------------------------------------

int TolvaCollection::ExportToEPub(const char* path, const char* options, WORD optionsLength) {
  return ExportToEPub(path, kDefaultFormat, options, optionsLength, nullptr, nullptr, nullptr);
}

int TolvaCollection::ExportToEPub(const char* path, const char* format, const char* options,
                                  WORD optionsLength, QueryLinkDataCallback queryLinkData,
                                  TolvaRTItem* frontPages, TolvaRTItem* endPages) {
  Begin(this);
  if (Refused(this, path, kEpub)) return 0;
  // Front and end pages are passed through as given; the short form passes null for both.
  SaveAsEPubInternal(path, format, options, optionsLength, queryLinkData, frontPages, endPages);
  return Succeeded(this);
}

int TolvaCollection::ExportToHTML(const char* path, const char* format, const char* options,
                                  WORD optionsLength) {
  return ExportToHTML(path, format, options, optionsLength, nullptr, nullptr, nullptr);
}

int TolvaCollection::ExportToHTML(const char* path, const char* format, const char* options,
                                  WORD optionsLength, QueryLinkDataCallback queryLinkData,
                                  TolvaRTItem* frontPages, TolvaRTItem* endPages) {
  Begin(this);
  if (Refused(this, path, kHtml)) return 0;
  // A file export passes neither buffer nor length. HTML also has no headers and no separate
  // rendering options, hence the nulls and the 0 that the archive forms fill with the caller's
  // values.
  SaveAsMIMEInternal(path, kMimeExportHTML, nullptr, format, nullptr, 0, options, optionsLength,
                     nullptr, nullptr, 1, nullptr, queryLinkData, frontPages, endPages);
  return Succeeded(this);
}

namespace {

// Common body of the web and mail archive exports, which differ only in the extension rule and the
// mode.
int ExportMimeToFile(TolvaCollection* c, const ExtensionRule& rule, WORD mode, const char* path,
                     const char* headers, const char* format, const char* renderOptions,
                     WORD renderOptionsLength, const char* options, WORD optionsLength,
                     QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                     TolvaRTItem* endPages) {
  Begin(c);
  if (Refused(c, path, rule)) return 0;
  c->SaveAsMIMEInternal(path, mode, headers, format, renderOptions, renderOptionsLength, options,
                        optionsLength, nullptr, nullptr, 1, nullptr, queryLinkData, frontPages,
                        endPages);
  return Succeeded(c);
}

// The attachment forms: the export into a segment, then attached to the note the options
// name.
int ExportMimeToAttachment(TolvaCollection* c, const ExtensionRule& rule, WORD mode, int toFile,
                           bool traceAttach, const char* path, const char* headers,
                           const char* format, const char* renderOptions,
                           WORD renderOptionsLength, const char* options, WORD optionsLength,
                           QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                           TolvaRTItem* endPages) {
  // As in the file forms, the path's extension is checked first, even when the run writes no file,
  // because the path also names the attachment.
  Begin(c);
  if (Refused(c, path, rule)) return 0;
  memblock_info* block = TOLVA_ALLOC_BLOCK(c->session, kSegment, 1);
  if (!block) return 0;
  // Goes in as the size of the block and is expected back as the number of bytes produced.
  DWORD length = kSegment;
  c->SaveAsMIMEInternal(path, mode, headers, format, renderOptions, renderOptionsLength, options,
                        optionsLength, static_cast<char*>(block->data), &length, toFile, nullptr,
                        queryLinkData, frontPages, endPages);
  // The length decides how many bytes AttachOutput reads from the block, so it is cut to the
  // block's size in case a larger total was reported.
  if (length > kSegment) length = kSegment;
  const int r = AttachOutput(c, path, options, static_cast<const char*>(block->data), length,
                             traceAttach);
  // The block is released only after attaching, as AttachOutput reads the data straight from it.
  ReleaseBlock(c->session, block);
  return r;
}

}  // namespace

int TolvaCollection::ExportToHTMLAttachment(const char* path, const char* format,
                                            const char* options, WORD optionsLength,
                                            QueryLinkDataCallback queryLinkData,
                                            TolvaRTItem* frontPages, TolvaRTItem* endPages) {
  // This form passes 1 for toFile along with the buffer and has the attach result traced; the web
  // archive form passes 0 and has no such trace line.
  return ExportMimeToAttachment(this, kHtml, kMimeExportHTML, 1, true, path, nullptr, format,
                                nullptr, 0, options, optionsLength, queryLinkData, frontPages,
                                endPages);
}

int TolvaCollection::ExportToWebArchive(const char* path, const char* headers,
                                        const char* format, const char* renderOptions,
                                        WORD renderOptionsLength, const char* options,
                                        WORD optionsLength, QueryLinkDataCallback queryLinkData,
                                        TolvaRTItem* frontPages, TolvaRTItem* endPages) {
  return ExportMimeToFile(this, kWeb, kMimeExportWebArchive, path, headers, format, renderOptions,
                          renderOptionsLength, options, optionsLength, queryLinkData, frontPages,
                          endPages);
}

int TolvaCollection::ExportToMailArchive(const char* path, const char* headers,
                                         const char* format, const char* renderOptions,
                                         WORD renderOptionsLength, const char* options,
                                         WORD optionsLength, QueryLinkDataCallback queryLinkData,
                                         TolvaRTItem* frontPages, TolvaRTItem* endPages) {
  return ExportMimeToFile(this, kMail, kMimeExportMailArchive, path, headers, format,
                          renderOptions, renderOptionsLength, options, optionsLength,
                          queryLinkData, frontPages, endPages);
}

int TolvaCollection::ExportToWebArchiveAttachment(
    const char* path, const char* headers, const char* format, const char* renderOptions,
    WORD renderOptionsLength, const char* options, WORD optionsLength,
    QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages, TolvaRTItem* endPages) {
  return ExportMimeToAttachment(this, kWeb, kMimeExportWebArchive, 0, false, path, headers, format,
                                renderOptions, renderOptionsLength, options, optionsLength,
                                queryLinkData, frontPages, endPages);
}

void TolvaCollection::GenerateHTML(const char* format, const char* options, WORD optionsLength,
                                   char* output, DWORD* outputLength,
                                   QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                                   TolvaRTItem* endPages) {
  // Adds only the missing text callback; the longer overload clears the status word and runs the
  // export.
  GenerateHTML(format, options, optionsLength, output, outputLength, queryLinkData, nullptr,
               frontPages, endPages);
}

void TolvaCollection::GenerateHTML(const char* format, const char* options, WORD optionsLength,
                                   char* output, DWORD* outputLength,
                                   QueryLinkDataCallback queryLinkData,
                                   ActOnTextCallback actOnText, TolvaRTItem* frontPages,
                                   TolvaRTItem* endPages) {
  Begin(this);
  // There is no path and therefore no extension check. Success is visible only in the status word
  // and in the length the exporter reports.
  SaveAsMIMEInternal(nullptr, kMimeExportHTML, nullptr, format, nullptr, 0, options,
                     optionsLength, output, outputLength, 0, actOnText, queryLinkData, frontPages,
                     endPages);
}

void TolvaCollection::GenerateWebArchive(const char* headers, const char* format,
                                         const char* renderOptions, WORD renderOptionsLength,
                                         const char* options, WORD optionsLength, char* output,
                                         DWORD* outputLength, QueryLinkDataCallback queryLinkData,
                                         ActOnTextCallback actOnText, TolvaRTItem* frontPages,
                                         TolvaRTItem* endPages) {
  Begin(this);
  SaveAsMIMEInternal(nullptr, kMimeExportWebArchive, headers, format, renderOptions,
                     renderOptionsLength, options, optionsLength, output, outputLength, 0,
                     actOnText, queryLinkData, frontPages, endPages);
}

// --- rendering survey ----------------------------------------------------------------------------

DWORD TolvaCollection::RenderingImproved(const char* options, DWORD* counters[25]) {
  char filter[26];
  // A shorter "Filter=" value replaces only the leading positions and the rest stay 'Y': "NN"
  // gives two N followed by 23 Y. A longer value is cut at 25 characters, and an empty one changes
  // nothing. The terminator at index 25 is never overwritten.
  std::memset(filter, 'Y', 25);
  filter[25] = 0;
  char value[kPropertyValueSize];
  if (GetPropertyValue(options, "Filter=", value)) {
    const size_t n = std::min<size_t>(std::strlen(value), 25);
    std::memcpy(filter, value, n);
  }
  DWORD counts[25];
  // The totals start from the caller's values, so repeated calls add up over several collections.
  // Both the array and any of its pointers may be null; such a counter starts at 0 and is not
  // written back.
  for (int k = 0; k < 25; ++k) counts[k] = counters && counters[k] ? *counters[k] : 0;
  DWORD withFeatures = 0, examined = 0;
  // The 1 asks for counting by document. If a caller's counter holds 2 and two documents show that
  // feature 5 times and once, it ends at 4; counting occurrences would give 8. When no document
  // has a feature the result is 0 and the caller's counters are left alone.
  if (RenderingImproved(filter, counts, 1, &withFeatures, &examined) == 1)
    for (int k = 0; k < 25; ++k)
      if (counters && counters[k]) *counters[k] = counts[k];
  return withFeatures;
}

// The counters and both document totals are only added to, never cleared, so the caller must
// initialise them. The return value is taken from documentsWithFeatures: without that pointer it
// is 0 even when features were counted.
int TolvaCollection::RenderingImproved(const char* filter, DWORD counters[25], int perDocument,
                                       DWORD* documentsWithFeatures, DWORD* documentsExamined) {
  if (!firstEntry || !counters) return 0;
  for (tolva_collection* e = firstEntry->FetchNext(1, 1); e; e = e->FetchNext(0, 1)) {
    // The handle is read from the current slot after this call, since each entry may belong to a
    // different database. Entries whose database is not available are passed over, and the survey
    // goes on.
    if (!GetAvailableDatabase(&e->link.replicaId, 1) || !handles[currentSlot]) continue;
    const DBHANDLE db = handles[currentSlot];
    NOTEID id = 0;
    NOTEHANDLE note = 0;
    if (NSFDbGetNoteInfoByUNID(db, &e->link.noteUnid, &id, nullptr, nullptr, nullptr) != NOERROR ||
        NSFNoteOpenExt(db, id, 0x2000000, &note) != NOERROR)
      continue;
    // Fresh zeros for each document, so that one document's features do not count for the next.
    DWORD counts[25] = {};
    if (gSessionHooks.countRenderingFeatures)
      gSessionHooks.countRenderingFeatures(note, filter, counts);
    // Counts the documents that could be opened; those skipped above are not included.
    if (documentsExamined) ++*documentsExamined;
    bool any = false;
    for (int k = 0; k < 25; ++k) {
      if (!counts[k]) continue;
      any = true;
      counters[k] += perDocument ? 1 : counts[k];
    }
    if (any && documentsWithFeatures) ++*documentsWithFeatures;
    // Closes each note before the next entry is fetched. Nothing between opening and here leaves
    // the loop body, and a new early exit would have to close the note as well.
    NSFNoteClose(note);
  }
  return documentsWithFeatures && *documentsWithFeatures > 0 ? 1 : 0;
}
