// Collection properties, host callbacks and the form cache.
#include "collections/properties.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "collections/collection.h"
#include "platform/design.h"
#include "platform/hex.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/colour.h"
#include "session/design.h"
#include "session/messages.h"
#include "session/properties.h"

namespace {

constexpr WORD kIdCount = 2841;
constexpr WORD kIdMaxToAdd = 2842;
constexpr WORD kIdSkipInitial = 2843;
constexpr WORD kIdMaxDocs = 2844;
constexpr WORD kIdEntriesProcessed = 2845;
constexpr STATUS kReadOnlyStatus = 6411;


DWORD* Field(TolvaCollection* c, WORD id) {
  switch (id) {
    case kIdCount: return &c->Count;
    case kIdMaxToAdd: return &c->MaxToAdd;
    case kIdSkipInitial: return &c->SkipInitial;
    case kIdMaxDocs: return &c->MaxDocs;
    case kIdEntriesProcessed: return &c->EntriesProcessed;
    default: return nullptr;
  }
}

WORD Length(const char* text) {
  if (!text) return 0;
  const size_t n = std::strlen(text);
  return static_cast<WORD>(n > 0xFFFF ? 0xFFFF : n);
}

// Reads the open form's colour and, when asked, whether it has a background picture (the
// form's note id as text).
void ReadFormLook(FormCacheEntry* e, char* background) {
  GetBackgroundColorText(e->formNote, e->background, sizeof e->background);
  if (background && (NSFItemIsPresent(e->formNote, "$BackgroundR5", MAXWORD) ||
                     NSFItemIsPresent(e->formNote, "$Background", MAXWORD)))
    std::sprintf(background, "%ld", static_cast<long>(e->formNoteId));
}

// Opens the entry's form note by its id when it is not open yet.
void OpenCachedForm(DBHANDLE db, FormCacheEntry* e, char* background) {
  if (!e->formNoteId || e->formNote) return;
  if (NSFNoteOpen(db, e->formNoteId, 0, &e->formNote) != NOERROR) {
    e->formNote = 0;
    e->formNoteId = 0;
    return;
  }
  ReadFormLook(e, background);
}

}  // namespace

const PropertyAccessDef kCollectionProperties[] = {
    {"Count", 0x0300, 0x11, kIdCount, 0, 0, 1, 0, 1},
    {"EntriesProcessed", 0x0300, 0x11, kIdEntriesProcessed, 0, 0, 1, 0, 1},
    {"MaxDocs", 0x0300, 0x11, kIdMaxDocs, 0, 0, 0, 0, 1},
    {"MaxToAdd", 0x0300, 0x11, kIdMaxToAdd, 0, 0, 0, 0, 1},
    {"SkipInitial", 0x0300, 0x11, kIdSkipInitial, 0, 0, 0, 0, 1},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

void CheckMaxToAdd(TolvaCollection* c, char* text, size_t size) {
  const DWORD sum = c->MaxToAdd + c->Count;
  if (!(sum > c->MaxToAdd)) return;  // an empty collection, or no limit
  if (c->Count >= c->MaxDocs) {
    std::snprintf(text, size, "Collection already has %lu documents set in MaxDocs property",
                  static_cast<unsigned long>(c->MaxDocs));
  } else if (sum >= c->MaxDocs) {
    c->MaxToAdd = c->MaxDocs - c->Count;
    std::snprintf(text, size, "Adjusting MaxToAdd to %lu due to your MaxDocs limit of %lu",
                  static_cast<unsigned long>(c->MaxToAdd), static_cast<unsigned long>(c->MaxDocs));
  } else {
    return;
  }
  ShowUserMessage(text);
  AddInLogMessageText("%s", NOERROR, text);
}

double TolvaCollection::GetPropertyNumber(const char* name) {
  const PropertyAccessDef* row = FindPropertyRow(kCollectionProperties, name);
  if (!row || !row->enabled) return 0;
  const DWORD* field = Field(this, row->propertyId);
  return field ? static_cast<double>(*field) : 0;
}

WORD TolvaCollection::SetPropertyNumber(const char* name, double value) {
  const PropertyAccessDef* row = FindPropertyRow(kCollectionProperties, name);
  if (!row) return 0;
  if (RefusePropertySet(session, row)) return kReadOnlyStatus;
  DWORD* field = Field(this, row->propertyId);
  if (!field) return 0;
  // Negative values and values past 32 bits have no meaning here: they clamp to the range.
  const double v = std::isnan(value) ? 0 : std::trunc(value);
  *field = v <= 0 ? 0 : v >= 4294967295.0 ? kNoLimit : static_cast<DWORD>(v);
  if (row->propertyId == kIdMaxToAdd && session)
    CheckMaxToAdd(this, session->messageArea, sizeof session->messageArea);
  return 0;
}

void TolvaCollection::SetActOnText(ActOnTextCallback callback) { ActOnText = callback; }

void TolvaCollection::RaiseActOnResult(TolvaRTItem* item) {
  if (ActOnResult && item) ActOnResult(this, item);
}

void TolvaCollection::RaiseActOnText(const char* text, WORD length) {
  if (ActOnText) ActOnText(this, text, length);
}

void TolvaCollection::RaiseQueryExportNames(const char* kind, const char* path, const char* url) {
  if (!QueryExportNames) return;
  // The answer the readers find is always this event's.
  LinkAnswerMode = 0;
  LinkAnswerText1 = LinkAnswerText2 = LinkAnswerText3 = nullptr;
  QueryExportNames(this, kind, path, url);
}

void TolvaCollection::RaiseQueryLinkData(const char* text, WORD value, WORD linkType,
                                         const char* replicaText, const char* viewText,
                                         const char* noteText, const char* comment,
                                         const char* serverHint, const char* anchor) {
  (void)text;
  (void)value;
  if (!QueryLinkData) return;
  TIMEDATE replica{};
  if (replicaText && !std::strchr(replicaText, ':')) {
    const size_t n = std::strlen(replicaText);
    // "__" and 16 digits, as file names made from a replica id begin; or the 16 digits alone.
    const char* digits = n == 16 ? replicaText : (replicaText[0] == '_' && n >= 18) ? replicaText + 2 : nullptr;
    if (digits) {
      // A half that is not all hex digits stays 0.
      HexGroupValue(digits, &replica.Innards[1]);
      HexGroupValue(digits + 8, &replica.Innards[0]);
    }
  }
  UNIVERSALNOTEID view{}, note{};
  if (!ParseUNIDText(&view, viewText, true, true, true)) view = UNIVERSALNOTEID{};
  if (!ParseUNIDText(&note, noteText, true, true, true)) note = UNIVERSALNOTEID{};
  LinkAnswerMode = 0;
  LinkAnswerText1 = LinkAnswerText2 = LinkAnswerText3 = nullptr;
  QueryLinkData(this, linkType, replicaText, Length(replicaText), &replica, &view, &note, comment,
                Length(comment), serverHint, Length(serverHint), anchor, Length(anchor));
}

NOTEHANDLE TolvaCollection::RenderFormHandle(const char* formName, const char* suffix,
                                             char* colour, char* background) {
  if (colour) std::strcpy(colour, "#ffffff");
  const WORD slot = currentSlot;
  if (slot >= kPoolArraySlots || !handles[slot]) return 0;
  const DBHANDLE db = handles[slot];
  const char* form = formName ? formName : "";
  if (!*form && (!renderFormText || !*renderFormText)) return 0;

  // A form is cached under the document's form name and the suffix it was looked up with, so
  // an export with another suffix (or Exact) finds its own form.
  const std::string key = std::string(form) + '\n' + (suffix ? suffix : "") + '\n' +
                          (renderFormText ? renderFormText : "");
  for (FormCacheEntry* e = formCaches[slot]; e; e = e->next) {
    if (strcasecmp(e->formName ? e->formName : "", key.c_str()) != 0) continue;
    OpenCachedForm(db, e, background);
    if (colour) std::memcpy(colour, e->background, sizeof e->background);
    return e->formNote;
  }

  auto* e = new (std::nothrow) FormCacheEntry{};
  if (!e) return 0;
  e->formName = new (std::nothrow) char[key.size() + 1];
  if (!e->formName) {
    delete e;
    return 0;
  }
  std::memcpy(e->formName, key.c_str(), key.size() + 1);
  FormCacheEntry** tail = &formCaches[slot];
  while (*tail) tail = &(*tail)->next;
  *tail = e;

  // The name of the form to use: the document's form with the exporter's suffix, the
  // render-form text with each "*" standing for the document's form, or the text itself (a
  // form name or a form's UNID).
  std::string name;
  if (!renderFormText || !*renderFormText) {
    name = std::string(form) + (suffix ? suffix : "");
  } else if (std::strchr(renderFormText, '*')) {
    for (const char* p = renderFormText; *p; ++p) {
      if (*p == '*') name += form;
      else name += *p;
    }
  } else {
    name = renderFormText;
  }
  UNIVERSALNOTEID unid;
  if (renderFormText && *renderFormText && !std::strchr(renderFormText, '*') &&
      ParseUNIDText(&unid, renderFormText, false, false, true)) {
    if (NSFNoteOpenByUNID(db, &unid, 0, &e->formNote) == NOERROR) {
      NSFNoteGetInfo(e->formNote, _NOTE_ID, &e->formNoteId);
      ReadFormLook(e, background);
    } else {
      e->formNote = 0;
    }
  } else {
    NOTEID id = 0;
    if (FindFormNote(session, db, name.c_str(), &id) || FindFormNote(session, db, form, &id)) {
      e->formNoteId = id;
      OpenCachedForm(db, e, background);
    }
  }
  if (colour) std::memcpy(colour, e->background, sizeof e->background);
  return e->formNote;
}

