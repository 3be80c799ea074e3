/*
 * Holds what an import shares while it runs: the item and note being written, the limits on the
 * files a page may name, the edits queued for the note, and the parse tree with its lexer. The
 * accessors look through the current pass and cope with there being none. Page file limits are
 * worked out at the first request and kept in the context. Edits gather in a queue that
 * ApplyNoteEdits plays in order and empties. The parse can be released early, and the destructor
 * releases whatever is left.
 */
#include "import/context.h"

#include <cstring>

#include "attachments/attach.h"
#include "attachments/scanner.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/reports.h"
#include "html/streams.h"
#include "import/records.h"
#include "platform/nls.h"
#include "platform/notes.h"
#include "records/context.h"
#include "render/css.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

// The resource database is closed only when the context opened it itself; a handle merely lent to
// it stays open.
ImportContext::~ImportContext() {
  DropImportRecords(this);
  ReleaseImportParse(this);
  delete stylesheet;
  delete extra_stylesheet;
  if (resource_db_opened && resource_db) NSFDbClose(resource_db);
}

// The writer's item wins over the chunk's; null when there is no pass or neither has one.
TolvaRTItem* ImportItem(const ImportContext* im) {
  if (!im || !im->pass) return nullptr;
  if (im->pass->writer.item) return im->pass->writer.item;
  return im->pass->chunk ? im->pass->chunk->item : nullptr;
}

// The note of the chunk's item comes first, and the pass's own note serves when that handle is
// zero. The writer's item is not consulted here.
NOTEHANDLE ImportNote(const ImportContext* im) {
  if (!im || !im->pass) return 0;
  if (im->pass->chunk && im->pass->chunk->item && im->pass->chunk->item->hNote)
    return im->pass->chunk->item->hNote;
  return im->pass->note;
}

BYTE* CurrentTextHeader(ImportContext* im) {
  // The fallback is one buffer per thread, set up once: what a caller writes into it is still
  // there at the next call without an item state.
  static thread_local BYTE local[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  TolvaRTItem* item = ImportItem(im);
  return item && item->state ? item->state->currentTextStyle : local;
}

const PageFiles& PageFilesOf(ImportContext* im) {
  if (im->page_files_ready) return im->page_files;
  // Marked ready before the work, so the limits are fixed by the first call: a later change to the
  // folder or options has no effect, and a refused root is reported once.
  im->page_files_ready = true;
  // Without a folder nothing is read, and the root stays unread.
  char value[kPropertyValueSize] = "";
  const bool given = !im->page_folder.empty() &&
                     GetPropertyValue(im->options.c_str(), "SiteRoot=", value) == 1 && value[0];
  // A path by its own bytes, as the page's folder (BasePathname=) is: a folder named in Latin-1
  // has no LMBCS form to come back from.
  const std::string root = given ? std::string(value) : std::string();
  std::string refused;
  im->page_files = PageFilesFor(im->page_folder, root, &refused);
  if (!refused.empty() && !im->page_folder.empty())
    ShowUserMessageF(im->session, "%s: SiteRoot=%s is not taken (%s): the page's folder is the limit of the files "
                     "it names", kProgramName, root.c_str(), refused.c_str());
  return im->page_files;
}

PageFileRead ReadPageFileOf(ImportContext* im, const std::string& reference, const char* what,
                            std::vector<BYTE>* bytes) {
  std::string kind;
  const PageFileRead read = ReadPageFile(PageFilesOf(im), reference, bytes, &kind);
  // Only the name shown in messages is cut to 200 bytes; the read above used the whole reference.
  std::string name = reference.size() > 200 ? reference.substr(0, 200) + "..." : reference;
  if (read == PageFileRead::kNotRegular)
    ShowUserMessageF(im->session, "%s: the %s '%s' is %s, not a file: not read", kProgramName, what, name.c_str(),
                     kind.c_str());
  else if (read == PageFileRead::kTooLarge)
    ShowUserMessageF(im->session, "%s: the %s '%s' is larger than %lld MiB: not read", kProgramName, what,
                     name.c_str(), kPageFileLimit >> 20);
  return read;
}

// A failing edit does not stop those after it; the first failure is what the caller gets. With a
// zero note nothing is applied, yet the queue is emptied.
STATUS ApplyNoteEdits(ImportContext* im, NOTEHANDLE note) {
  STATUS first = NOERROR;
  for (const NoteEdit& e : im->note_edits) {
    if (!note) break;
    STATUS st = NOERROR;
    const WORD nameLength = static_cast<WORD>(e.name.size());
    switch (e.kind) {
      case NoteEdit::kSetText:
        st = NSFItemSetText(note, e.name.c_str(), e.text.data(), static_cast<WORD>(e.text.size()));
        break;
      case NoteEdit::kAddTextEntry:
        // Appending needs an existing item, so the first entry creates it as plain text and later
        // ones extend it to a list, duplicates allowed.
        if (NSFItemIsPresent(note, e.name.c_str(), nameLength))
          st = NSFItemAppendTextList(note, e.name.c_str(), e.text.data(),
                                     static_cast<WORD>(e.text.size()), TRUE);
        else
          st = NSFItemSetText(note, e.name.c_str(), e.text.data(), static_cast<WORD>(e.text.size()));
        break;
      case NoteEdit::kSetNumber:
        st = NSFItemSetNumber(note, e.name.c_str(), &e.number);
        break;
      case NoteEdit::kDelete:
        st = NSFItemDelete(note, e.name.c_str(), nameLength);
        // An item already absent is the result wanted, so it counts as success.
        if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
        break;
      case NoteEdit::kAppendRaw:
        st = NSFItemAppend(note, e.flags, e.name.c_str(), nameLength, e.type, e.raw.data(),
                           static_cast<DWORD>(e.raw.size()));
        break;
      case NoteEdit::kRemoveAttachment: {
        std::string name = e.name;
        // The extra byte is a terminating zero that the size passed on includes: "a.gif" goes as 6
        // bytes.
        name.resize(name.size() + 1);
        RemoveAttachmentByName(note, name.data(), name.size(), 0);
        break;
      }
      case NoteEdit::kDeleteNote:
        // Works on the edit's own database and note id, not on the note passed in.
        st = NSFNoteDelete(e.db, e.note_id, 0x0200);
        break;
      case NoteEdit::kCopyAttachment: {
        NOTEHANDLE source = 0;
        st = NSFNoteOpen(e.db, e.note_id, 0, &source);
        if (!st) {
          st = CopyAttachmentAs(e.db, source, note, e.name.c_str(), e.text);
          NSFNoteClose(source);
        }
        break;
      }
      case NoteEdit::kAttachBytes:
        st = AttachBufferAsFile(0, note, e.name.c_str(), e.raw.data(), static_cast<DWORD>(e.raw.size()));
        break;
      case NoteEdit::kDeleteProfile:
        st = NSFProfileDelete(e.db, e.name.data(), nameLength, nullptr, 0);
        if (st == ERR_NOTE_NOT_FOUND) st = NOERROR;
        break;
    }
    if (st && !first) first = st;
  }
  im->note_edits.clear();
  return first;
}

void ReleaseImportParse(ImportContext* im) {
  // A second call finds both pointers null and does nothing, so an explicit release followed by
  // the destructor's is harmless.
  if (!im->lexer && !im->document) return;
  if (im->lexer && !html::ConversionFailed()) html::RunGuarded([&] { html::ErrorSummary(im->lexer); });
  html::FreeNode(im->document);
  im->document = nullptr;
  if (im->lexer) {
    // The stream is reached through the lexer, so its pointer is taken before the lexer is freed.
    html::html_stream* stream = im->lexer->input;
    html::FreeLexer(im->lexer);
    html::FreeInputStream(stream);
  }
  im->lexer = nullptr;
  im->field_cursor.reset();
  im->field_records.clear();
}
