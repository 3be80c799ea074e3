// AppendRenderedNote and ConvertInPlaceToHTML: a document rendered through a form at the chunk,
// and the chunk rendered into itself as pass-through HTML.
#include <cstdio>
#include <cstring>

#include "engine/rendered_note.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/loader.h"
#include "session/notesaccess.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {
constexpr char kDefaultDesignOptions[] = "DesignToHTML='inline'";
}  // namespace

WORD TolvaRTChunk::AppendRenderedNote(NOTEHANDLE note, const char* formName, const char*) {
  EventRetshort1 = 0;
  if (!session || !session->globals) return 0;
  sessionglobals_info* g = session->globals;
  DBHANDLE db = 0;
  if (note) NSFNoteGetInfo(note, _NOTE_DB, &db);
  g->designDatabase = db;
  char form[132] = "";
  if (formName && *formName) {
    std::snprintf(form, sizeof form, "%s", formName);
  } else if (note) {
    NSFItemGetText(note, "Form", form, sizeof form);
    if (!form[0] && GetDefaultFormTitle(db, form) == NOERROR) {
      if (char* bar = std::strchr(form, '|')) *bar = 0;
    }
  }
  // The form's body first, its paragraphs numbered above the item's own.
  AppendFormBody(form);
  // Then the document through that form.
  g->lookupNote = note;
  Status = 0;
  AlterRichText(action::kRenderedNote, action::kRenderedNoteVariant, note, 0, 0, form, nullptr,
                nullptr, nullptr);
  return 0;
}

void TolvaRTChunk::ConvertInPlaceToHTML(const char* options) {
  const char* o = options && *options ? options : kDefaultDesignOptions;
  GenerateHTMLForDesignInPlace(o, static_cast<WORD>(std::strlen(o)));
  if (item && item->state && !item->state->loadedList)
    item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
}
