#include "item/render_note.h"

#include <cstring>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/compound.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/colour.h"
#include "session/design.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

constexpr WORD kFormOpenFlags = 0x100;
constexpr char kWholeItem[] = "Everything";

struct FormulaWord {
  const char* word;
  DWORD bit;
};
constexpr FormulaWord kFormulaWords[] = {{"new", 0x02},  {"load", 0x04},   {"calc", 0x08},
                                         {"comput", 0x08}, {"mail", 0x10}, {"save", 0x20},
                                         {"edit", 0x40}, {"this", 0x80}};

// Copies every item `name` of `from` into `to` unless `to` already has one. With `asValue`
// each value is appended without item flags (the link tables); otherwise the item is copied
// whole.
void CarryItems(NOTEHANDLE from, NOTEHANDLE to, const char* name, bool asValue) {
  const WORD n = static_cast<WORD>(std::strlen(name));
  if (!from || NSFItemIsPresent(to, name, n)) return;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  for (STATUS st = NSFItemInfo(from, name, n, &item, &type, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(from, item, name, n, &item, &type, &value, &length)) {
    if (!asValue) {
      NSFItemCopy(to, item);
      continue;
    }
    const BYTE* bytes = static_cast<const BYTE*>(OSLockBlockAddress(value));
    if (bytes && length >= 2) NSFItemAppend(to, 0, name, n, type, bytes + 2, length - 2);
    if (bytes) OSUnlockBlock(value);
  }
}

// The form's page colour: "$PaperColor" (its index) when it is not white, "$PaperColorEx" (a
// colour record) when the form's colour is an RGB value; neither replaces the note's own.
void CarryPaperColour(NOTEHANDLE form, NOTEHANDLE note) {
  WORD index = 1;
  NotesColorValue colour{};
  if (GetInfoColors(form, &index, &colour) != NOERROR) return;
  if (index != 1 && !NSFItemIsPresent(note, "$PaperColor", 11)) {
    const double number = index;
    NSFItemAppend(note, ITEM_SUMMARY, "$PaperColor", 11, TYPE_NUMBER, &number, sizeof number);
  }
  if ((colour.flags & 1) && !NSFItemIsPresent(note, "$PaperColorEx", 13)) {
    BYTE record[8] = {0xD2, 8};
    std::memcpy(record + 2, &colour, sizeof colour);
    NSFItemAppend(note, 0, "$PaperColorEx", 13, TYPE_COMPOSITE, record, sizeof record);
  }
}

// A new, unsaved note of the form's database holding every item of the form (its font table
// and attachments travel with the body); 0 when none can be made.
NOTEHANDLE FlatCopy(NOTEHANDLE form) {
  DBHANDLE db = 0;
  NSFNoteGetInfo(form, _NOTE_DB, &db);
  NOTEHANDLE copy = 0;
  if (!db || NSFNoteCreate(db, &copy) != NOERROR) return 0;
  if (NSFNoteCopyItems(form, copy, TRUE, 0, 0) != NOERROR) {
    NSFNoteClose(copy);
    return 0;
  }
  return copy;
}

}  // namespace

DWORD FormulaTrueFlags(const char* properties) {
  char value[kPropertyValueSize];
  if (!properties || !GetPropertyValue(properties, "FormulaTrue=", value)) return 0;
  DWORD flags = 1;
  if (FindNoCase(value, "all")) return 0xFF;
  if (FindNoCase(value, "none")) return flags;
  for (const FormulaWord& w : kFormulaWords)
    if (FindNoCase(value, w.word)) flags |= w.bit;
  return flags;
}

WORD TolvaRTItem::RenderNoteBackend(NOTEHANDLE document, const char* formName,
                                    const char* properties) {
  if (!document) return ERR_BAD_ARG;
  if (!formName || !*formName) return RenderNoteBackend(document, NOTEHANDLE(0), properties);
  // The form by name: in the document's database, then in the item's.
  DBHANDLE documentDb = 0;
  NSFNoteGetInfo(document, _NOTE_DB, &documentDb);
  NOTEID id = 0;
  DBHANDLE where = documentDb;
  if (!FindFormNote(session, documentDb, formName, &id)) {
    where = hDb;
    if (!hDb || hDb == documentDb || !FindFormNote(session, hDb, formName, &id))
      return ERR_ITEM_NOT_FOUND;
  }
  NOTEHANDLE form = 0;
  if (STATUS st = NSFNoteOpen(where, id, kFormOpenFlags, &form)) return st;
  const WORD status = RenderNoteBackend(document, form, properties);
  NSFNoteClose(form);
  return status;
}

WORD TolvaRTItem::RenderNoteBackend(NOTEHANDLE document, NOTEHANDLE form,
                                    const char* properties) {
  if (!document) {
    status = ERR_ITEM_NOT_FOUND;
    extendedStatus = 20014;
    return status;
  }
  status = 0;
  bool opened = false;
  if (!form) {
    DBHANDLE db = 0;
    NSFNoteGetInfo(document, _NOTE_DB, &db);
    char name[64] = "";
    NSFItemGetText(document, "Form", name, sizeof name);
    if (!name[0]) {
      if (STATUS st = GetDefaultFormTitle(db, name)) {
        status = st;
        extendedStatus = 20014;
        return status;
      }
    }
    NOTEID id = 0;
    if (!FindFormNote(session, db, name, &id)) {
      status = ERR_ITEM_NOT_FOUND;
      extendedStatus = 20014;
      return status;
    }
    if (STATUS st = NSFNoteOpen(db, id, kFormOpenFlags, &form)) {
      status = st;
      extendedStatus = 20014;
      return status;
    }
    opened = true;
  }

  // The form's body with its subforms placed into it for this document, on a scratch note:
  // the form note, which a caller may hold for further documents, keeps its subform elements
  // (a computed subform may pick another subform for the next document).
  NOTEHANDLE flat = FlatCopy(form);
  TolvaRTItem* body = new TolvaRTItem(session);
  if (body->ConnectBackend(flat ? flat : form, "$Body", 1) == NOERROR) {
    body->FlattenForm(document);
    body->Commit();
  }

  char scratch[kPropertyValueSize];
  if (!GetPropertyYesNo(properties, "NativeRender=", scratch, false)) {
    CopyFromBackend(flat ? flat : form, "$Body");
    ReconnectBackendInternal();
    delete body;
    body = nullptr;
    if (!chunk) chunk = DefineChunk(kWholeItem);
    sessionglobals_info* globals = session->globals;
    if (chunk) {
      // The form's rich-text fields take the document's rich text, then every other field
      // becomes what the document holds for it.
      chunk->Status = 0;
      chunk->AlterRichText(action::kRenderedNote, action::kPourRichTextFields, document, 0, 0,
                           nullptr, nullptr, nullptr, nullptr);
      Commit();
      globals->lookupNote = document;
      chunk->Status = 0;
      chunk->AlterRichText(action::kRenderedNote, action::kRenderedNoteVariant, document,
                           FormulaTrueFlags(properties), 0, nullptr, nullptr, nullptr, nullptr);
      Commit();
    }
  } else {
    DHANDLE context = 0;
    if (STATUS st = CompoundTextCreate(hNote, itemName, &context)) {
      AddInLogMessageText("%s: Failed to create context to render note.", NOERROR,
                          session->programName);
      status = st;
      extendedStatus = kExtendedNativeRender;
    } else {
      if (STATUS st = CompoundTextAddRenderedNote(context, document, form, 0)) {
        status = st;
        extendedStatus = kExtendedNativeRender;
        AddInLogMessageText("%s: Failed to render note.", NOERROR, session->programName);
      }
      if (status) CompoundTextDiscard(context);
      else if (CompoundTextClose(context, nullptr, nullptr, nullptr, 0)) CompoundTextDiscard(context);
    }
    const WORD failed = status;
    if (failed) CreateBlankRichTextItem();
    ReconnectBackendInternal();
    status = failed;
    delete body;
    body = nullptr;
  }

  // The page colour, backgrounds and link tables of the form and the document.
  CarryPaperColour(form, hNote);
  CarryItems(form, hNote, "$BackgroundR5", false);
  CarryItems(form, hNote, "$Background", false);
  if (IsConnected && status == 0 && !NSFItemIsPresent(hNote, "$Links", 6)) {
    CarryItems(document, hNote, "$Links", true);
    CarryItems(form, hNote, "$FormLinks", true);
  }
  if (flat) NSFNoteClose(flat);
  if (opened) NSFNoteClose(form);
  return status;
}

WORD TolvaRTItem::FlattenForm(NOTEHANDLE note) { return FlattenForm(note, 0); }

WORD TolvaRTItem::FlattenForm(NOTEHANDLE note, NOTEHANDLE second) {
  subformSourceNote = note;
  if (chunk) chunk->Fixup(10, "");
  TolvaRTChunk* subform = DefineChunk("Subform 1");
  // Elements come in document order, and a placed body's own elements come right after it, so
  // the bodies still open around the current element form a stack, each with the number of its
  // elements not yet met. A subform open around its own element is not placed again: a subform
  // that holds itself, directly or through others, would never end. Subforms are told apart by
  // their note, so that an alias is the subform it names.
  struct Open {
    NOTEID id;
    std::string name;
    long left;
  };
  std::vector<Open> open;
  // Each round removes the first subform element, so the loop ends with the last one.
  for (int round = 0; subform && subform->Exists() && round < 10000; ++round) {
    while (!open.empty() && open.back().left <= 0) open.pop_back();
    if (!open.empty()) --open.back().left;
    if (second) {
      NSFNoteCopyItems(hNote, second, 1, 0, 0);
      if (note && note != hNote) NSFNoteCopyItems(note, second, 1, 0, 0);
    }
    char name[132] = "";
    subform->GetPropertyText("SubformName", name, sizeof name);
    bool place =
        name[0] && strncasecmp(name, "Formula:", 8) != 0 && strcasecmp(name, "[Formula]") != 0;
    NOTEID id = 0;
    if (place && !FindSubformNote(session, hDb, name, &id)) id = 0;
    for (const Open& o : open)
      if (place && (id ? o.id == id : strcasecmp(o.name.c_str(), name) == 0)) place = false;
    if (place) {
      const long before = chunk ? chunk->GetCount("Subform") : -1;
      // A subform that cannot be found places nothing; its element still goes.
      if (subform->AppendSubformBody(name, 1) == NOERROR && before >= 0) {
        const long after = chunk->GetCount("Subform");
        if (after > before) open.push_back({id, name, after - before});
      }
    }
    if (subform->Remove() != NOERROR) break;
  }
  delete subform;
  subformSourceNote = hNote;
  return 0;
}
