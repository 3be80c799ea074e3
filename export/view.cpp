// The HTML view format: a table laid out like a view, one row per document and one cell per
// column, styled from the view's columns, with the document link in the link column and the
// categories of the first column standing in rows of their own.
//
// The markup is valid HTML 4.01 Transitional and, as the table alone (EmbeddedView=Yes),
// valid XHTML 1.0 Transitional inside a page: every cell and row is closed, attributes are
// quoted and escaped, and no end tag comes before the first row.
#include <cstdio>
#include <cstring>
#include <string>

#include "collections/entries.h"
#include "export/formulas.h"
#include "export/run.h"
#include "item/fieldtext.h"
#include "platform/database.h"
#include "platform/formula/formula.h"
#include "platform/status.h"
#include "session/colour.h"
#include "session/propstring.h"

namespace exporter {

namespace {

constexpr size_t kCategoryCompare = 63;

std::string Rgb(DWORD value) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF,
                (value >> 16) & 0xFF);
  return text;
}
std::string Rgb(const VIEW_COLOR& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}
DWORD Palette(BYTE index) { return index < kColorPaletteSize ? ColorPalette[index] : 0; }

float Inches(const ViewColumn* c) { return static_cast<float>(c->width) * 8.0f / 1440.0f; }
int PointSize(const ViewColumn* c) { return c->font[3]; }
const char* Bold(const ViewColumn* c) { return (c->font[1] & 1) ? "font-weight:bold;" : ""; }
const char* Italic(const ViewColumn* c) { return (c->font[1] & 2) ? "font-style: italic;" : ""; }
std::string Colour(const ViewColumn* c) {
  const DWORD v = Palette(c->font[2]);
  char text[40];
  std::snprintf(text, sizeof text, "rgb(%u,%u,%u)", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
  return text;
}

// An empty cell of `width` in the style of `style` (size, colour); bold and italic of `width`.
void EmptyCell(ExportRun* run, const ViewColumn* width, const ViewColumn* style) {
  PutF(run, "<td style=\"width: %4.2fin;font-size:%dpt;color:%s;%s%s\">&nbsp;</td>",
       static_cast<double>(Inches(width)), PointSize(style), Colour(style).c_str(), Bold(width),
       Italic(width));
}

const std::string& RowColour(ExportRun* run) {
  const bool alternateRows = run->view.haveInfo && (run->view.info.tableFlags & 0x80);
  return run->view.rowColours[alternateRows && run->view.alternate ? 1 : 0];
}

// Starts the next table row of the document after its category row.
void NextRow(ExportRun* run) {
  PutF(run, "<tr bgcolor=\"%s\">", RowColour(run).c_str());
  run->view.alternate = !run->view.alternate;
  ++run->rowsWritten;
}

void Advance(ExportRun* run) {
  if (run->view.current) run->view.current = run->view.current->next;
}

// The end of a category cell (the first column): a category equal to the previous one is
// replaced by an empty cell; a new one stays alone in its row and the document's row goes on
// under it, with empty cells up to this column.
void FinishCategory(ExportRun* run) {
  ViewState& v = run->view;
  const ViewColumn* col = v.current;
  if (!v.categoryTextSet || run->Offset() < v.categoryTextStart ||
      v.categoryTextStart < run->handedOn) {
    Put(run, "</td>");
    v.categoryMarkSet = v.categoryTextSet = false;
    return;
  }
  const size_t start = v.categoryTextStart - run->handedOn;
  const std::string text(run->block + start, run->pos - start);
  const std::string head = text.substr(0, kCategoryCompare);
  const bool same = v.categoryMarkSet && (text.size() < 64 ? text == v.previousCategory
                                                           : head == v.previousCategory);
  if (same && CutBack(run, v.categoryMark)) {
    EmptyCell(run, col, col);
  } else {
    v.previousCategory = head;
    Put(run, "</td></tr>");
    NextRow(run);
    for (const ViewColumn* c = v.columns; c; c = c->next) {
      EmptyCell(run, c, col);
      if (c == col) break;
    }
  }
  v.categoryMarkSet = v.categoryTextSet = false;
}

// The document as a Notes web server answers for it, its database named by replica id: the
// table's own files hold no page of it (LinkExtension= names pages the caller provides).
std::string ServerForm(ExportRun* run) {
  DBREPLICAINFO info{};
  const DBHANDLE db = run->entryDatabase ? run->entryDatabase : run->database;
  if (db) NSFDbReplicaInfoGet(db, &info);
  char text[96];
  std::snprintf(text, sizeof text, "/__%08X%08X.nsf/0/%s?OpenDocument", static_cast<unsigned>(info.ID.Innards[1]),
                static_cast<unsigned>(info.ID.Innards[0]), run->unidText);
  return text;
}

void CloseCell(ExportRun* run) {
  ViewState& v = run->view;
  if (!v.cellOpen) return;
  if (v.current && v.current->category) FinishCategory(run);
  else Put(run, "</td>");
  Advance(run);
  v.cellOpen = false;
}

}  // namespace

// --- set-up ------------------------------------------------------------------------------------

void SetUpView(ExportRun* run) {
  ViewState& v = run->view;
  v.name = run->secondList;
  v.restrictToCategory = OptionText(run, "RestrictToCategory=", 63);
  const std::string extension = OptionText(run, "LinkExtension=", 7);
  if (!extension.empty()) v.linkExtension = extension;
  std::memset(&v.reader, 0, sizeof v.reader);
  // Documents come in the view's order; a view that cannot be read leaves the collection's.
  if (run->database &&
      OpenViewEntries(run->session, &v.reader, run->database, v.name.c_str(),
                      v.restrictToCategory.c_str(), run->collection->MaxToAdd) == NOERROR)
    v.fromView = true;
}

void SetUpViewColumns(ExportRun* run) {
  ViewState& v = run->view;
  if (run->database && !v.name.empty()) {
    v.columns = ReadViewColumns(run->session, run->database, v.name.c_str(), &v.info, 0,
                                v.restrictToCategory.empty() ? 0 : 1);
    v.haveInfo = v.columns != nullptr;
  }
  // The link column: the first column marked for links, where a column 0 gives way to a
  // later marked one.
  for (ViewColumn* c = v.columns; c; c = c->next) {
    if (c->index > 0) c->category = 0;  // only the first column holds categories
    if (c->link && v.linkColumn == 0) v.linkColumn = c->index;
  }
  if (run->fieldTitles) WriteViewHeaderRow(run);
  if (v.haveInfo) {
    if (v.info.coloursPresent) {
      v.rowColours[0] = Rgb(v.info.background);
      v.rowColours[1] = Rgb(v.info.alternate);
    } else {
      v.rowColours[0] = Rgb(Palette(static_cast<BYTE>(v.info.backgroundIndex)));
      v.rowColours[1] = Rgb(Palette(static_cast<BYTE>(v.info.alternateIndex)));
    }
  }
  // The view's selection formula: documents it does not select are left out.
  if (run->database && !v.name.empty()) {
    std::string compiled(65406, '\0');
    if (GetViewFormula(run->database, v.name.c_str(), compiled.data(),
                       static_cast<WORD>(compiled.size()), 0) == NOERROR &&
        NSFComputeStart(0, compiled.data(), &v.selection) != NOERROR)
      v.selection = 0;
  }
}

bool ViewSelectsNote(ExportRun* run) {
  if (!run->view.selection) return true;
  // The view's own verdict, as its index takes it: its SELECT, or without one (a view made
  // from a sample holds its columns alone) every document. The value of such a formula is its
  // last column's, which says nothing about the selection.
  BOOL matches = FALSE;
  return NSFComputeEvaluate(run->view.selection, run->note, nullptr, nullptr, &matches, nullptr, nullptr) ==
             NOERROR &&
         matches;
}

void WriteViewHeaderRow(ExportRun* run) {
  ViewState& v = run->view;
  if (!v.columns) return;  // a row needs cells
  const bool header = v.info.coloursPresent && (v.info.header.flags & 1);
  PutF(run, "<tr bgcolor=\"%s\">", header ? Rgb(v.info.header).c_str() : "#f0f0f0");
  for (const ViewColumn* c = v.columns; c; c = c->next) {
    const bool blank = !c->title[0] || (c->category && c->index <= 2);
    PutF(run, "<td style=\"width: %4.2fin;font-size:%dpt;font-weight:bold;\">%s</td>",
         static_cast<double>(Inches(c)), PointSize(c),
         blank ? "&nbsp;" : MarkupText(run, c->title, std::strlen(c->title)).c_str());
  }
  Put(run, "</tr>");
}

// --- rows and cells ------------------------------------------------------------------------------

void OpenViewRow(ExportRun* run) {
  ViewState& v = run->view;
  if (v.rowOpen) EndViewDocument(run);
  HandOnDocument(run);
  NextRow(run);
  v.rowOpen = true;
  v.linkPending = true;
  v.current = v.columns;
}

void OpenViewCell(ExportRun* run) {
  ViewState& v = run->view;
  CloseViewLink(run);
  CloseCell(run);
  const ViewColumn* c = v.current;
  if (c && c->category) {
    int n = 0;
    for (const ViewColumn* k = c; k; k = k->next) ++n;
    if (c->index == 0) {
      v.categoryMark = run->Offset();
      v.categoryMarkSet = true;
    }
    PutF(run, "<td style=\"font-size:%dpt;color:%s;%s%s\"", PointSize(c), Colour(c).c_str(), Bold(c),
         Italic(c));
    if (n >= 2) PutF(run, " colspan=\"%d\">", n);
    else Put(run, ">");
  } else if (c) {
    PutF(run, "<td style=\"width: %4.2fin;font-size:%dpt;color:%s;%s%s\">",
         static_cast<double>(Inches(c)), PointSize(c), Colour(c).c_str(), Bold(c), Italic(c));
  } else {
    Put(run, "<td>");
  }
  v.cellOpen = true;
  if (v.linkPending) {
    const bool link = !c || (c->link && !c->category) || (!c->category && c->index >= v.linkColumn);
    if (link) {
      const std::string unid = MarkupText(run, run->unidText, std::strlen(run->unidText));
      if (!run->linkBase.empty())
        PutF(run, "<a href=\"%s%s\">", MarkupText(run, run->linkBase.c_str(), run->linkBase.size()).c_str(),
             unid.c_str());
      else if (!v.linkExtension.empty())
        PutF(run, "<a href=\"%s.%s\">", unid.c_str(),
             MarkupText(run, v.linkExtension.c_str(), v.linkExtension.size()).c_str());
      else
        PutF(run, "<a href=\"%s\">", ServerForm(run).c_str());
      v.linkOpen = true;
      v.linkPending = false;
      v.linkTextStart = run->Offset();
    }
  }
  if (c && c->category && c->index == 0) {
    v.categoryTextStart = run->Offset();
    v.categoryTextSet = true;
  }
}

void CloseViewLink(ExportRun* run) {
  ViewState& v = run->view;
  if (!v.linkOpen) return;
  if (run->Offset() == v.linkTextStart) Put(run, "[Link]");
  Put(run, "</a>");
  v.linkOpen = false;
}

void EndViewValue(ExportRun* run) {
  CloseViewLink(run);
  CloseCell(run);
}

void CloseViewCellEmpty(ExportRun* run) {
  ViewState& v = run->view;
  CloseViewLink(run);
  if (!v.cellOpen) return;
  Put(run, "</td>");
  v.categoryMarkSet = v.categoryTextSet = false;
  Advance(run);
  v.cellOpen = false;
}

void EndViewDocument(ExportRun* run) {
  ViewState& v = run->view;
  CloseViewLink(run);
  if (v.cellOpen) {
    Put(run, "</td>");
    v.categoryMarkSet = v.categoryTextSet = false;
    Advance(run);
    v.cellOpen = false;
  }
  if (v.rowOpen) {
    Put(run, "</tr>");
    v.rowOpen = false;
    HandOnViewRow(run);
  }
}

void CloseViewTable(ExportRun* run) {
  EndViewDocument(run);
  // A table holds at least one row.
  if (run->rowsWritten == 0 && !(run->fieldTitles && run->view.columns)) Put(run, "<tr><td></td></tr>");
  Put(run, "</table>");
  if (!run->view.embedded) Put(run, "</body></html>\n");
  ReleaseView(run);
}

void ReleaseView(ExportRun* run) {
  ViewState& v = run->view;
  if (v.columns) {
    FreeViewColumns(run->session, v.columns);
    v.columns = nullptr;
  }
  v.current = nullptr;
  if (v.selection) {
    NSFComputeStop(v.selection);
    v.selection = 0;
  }
  if (v.fromView) {
    CloseViewEntries(&v.reader);
    v.fromView = false;
  }
}

}  // namespace exporter
