/*
 * Fills a new database with numbered documents whose contents follow from their number alone, so a
 * test can work out what document i holds. Make creates the database, writes documents 1 to n,
 * then adds a categorized view over them. The small text functions supply each document's values.
 * A failing status skips the remaining steps, but handles already opened are still closed.
 */
#include "makedocs_lib.h"

#include <cstdio>
#include <cstring>

#include "collections/viewdesign.h"
#include "platform/notes.h"

namespace makedocs {

namespace {

constexpr const char* kWords[7] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};

// A sorted column of the view definition.
void Column(ViewDefinitionColumn* c, const char* title, const char* item, WORD flags,
            ViewDefinitionColumn* next) {
  std::memset(c, 0, sizeof *c);
  c->title = const_cast<char*>(title);
  // The item name doubles as the column formula, so the column shows that item's value.
  c->itemName = const_cast<char*>(item);
  c->formula = const_cast<char*>(item);
  c->format.signature = 0x4356;
  c->format.flags1 = flags;
  c->format.titleSize = static_cast<WORD>(std::strlen(title));
  c->format.formulaSize = 1;  // store the compiled formula
  c->format.displayWidth = 20;
  c->format.fontId[0] = 1;
  c->format.fontId[3] = 10;
  c->format.listSeparator = 0x3004;
  c->next = next;
}

}  // namespace

// i must not be negative, or the index falls before the array. Document 1 gets "bravo" and
// document 7 "alpha".
const char* Word(int i) { return kWords[i % 7]; }

// Zero padding keeps text order equal to number order up to 99999; 8 gives "Doc 00008 bravo".
std::string Subject(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "Doc %05d %s", i, Word(i));
  return text;
}

// Cycles through Cat00 to Cat12: document 12 gets Cat12, 13 gets Cat00.
std::string Category(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "Cat%02d", i % 13);
  return text;
}

STATUS MakeByCategoryView(DBHANDLE db, NOTEID* viewId) {
  ViewDefinitionColumn subject, category;
  Column(&subject, "Subject", "Subject", VCF_SORTED, nullptr);
  // Category links to subject and heads the list, so documents group by category, then sort by
  // subject.
  Column(&category, "Category", "Category", VCF_SORTED | VCF_CATEGORIZED, &subject);
  ViewDefinition def{};
  def.title = const_cast<char*>("By Category");
  def.selection = const_cast<char*>("SELECT @All");
  def.tableFormat.version = 1;
  def.tableFormat.flags = 0x001A;
  def.tableFormat2.length = sizeof def.tableFormat2;
  def.firstColumn = &category;
  NOTEHANDLE note = 0;
  if (STATUS s = NSFNoteCreate(db, &note)) return s;
  STATUS s = CreateViewNote(note, &def);
  // viewId may be null, and is left untouched when creating the view fails.
  if (!s && viewId) NSFNoteGetInfo(note, _NOTE_ID, viewId);
  NSFNoteClose(note);
  return s;
}

STATUS Make(const char* path, int n, bool withForm, int bodyBytes) {
  if (STATUS s = NSFDbCreate(path, DBCLASS_NOTEFILE, TRUE)) return s;
  DBHANDLE db = 0;
  if (STATUS s = NSFDbOpen(path, &db)) return s;
  STATUS s = NOERROR;
  for (int i = 1; i <= n && !s; ++i) {
    NOTEHANDLE note = 0;
    if ((s = NSFNoteCreate(db, &note))) break;
    const std::string subject = Subject(i), category = Category(i);
    const double number = i;
    if (withForm) s = NSFItemSetText(note, "Form", IsMemo(i) ? "Memo" : "Reply", MAXWORD);
    if (!s) s = NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
    if (!s) s = NSFItemSetText(note, "Category", category.c_str(), MAXWORD);
    if (!s) s = NSFItemSetNumber(note, "Number", &number);
    DHANDLE body = 0;
    if (!s) s = CompoundTextCreate(note, "Body", &body);
    if (!s) {
      char text[96];
      std::snprintf(text, sizeof text, "Generated body of record %d.\nSecond line.", i);
      s = CompoundTextAddTextExt(body, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, text, MAXDWORD, "\n",
                                 COMP_PRESERVE_LINES, nullptr);
      // Paragraphs of filler up to about `bodyBytes`, the size of a page of documentation.
      static const std::string filler =
          "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt "
          "ut labore et dolore magna aliqua; ut enim ad minim veniam, quis nostrud exercitation.";
      // Whole paragraphs of 175 bytes: 1000 requested gives 6, or 1050 bytes, besides the two
      // opening lines.
      for (int written = 0; !s && written < bodyBytes; written += int(filler.size()))
        s = CompoundTextAddParagraphExt(body, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, filler.c_str(),
                                        DWORD(filler.size()), nullptr);
      // Closes the body even after a failed add, keeping the earlier error. It must precede the
      // update so the saved note has its Body.
      STATUS c = CompoundTextClose(body, nullptr, nullptr, nullptr, 0);
      if (!s) s = c;
    }
    if (!s) s = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }
  if (!s) s = MakeByCategoryView(db, nullptr);
  NSFDbClose(db);
  return s;
}

}  // namespace makedocs
