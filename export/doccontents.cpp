// The contents pages of the HTML and MIME family: one page listing every document, or one page
// per category group and an index of the groups. Each page is rich text built in a note of its
// own and written through the same one-item writer as the documents, so it becomes a page, a
// web archive or a mail file like them. Links name the very files the documents are written
// to (one naming rule); in a capsule they name the documents' anchors.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "export/docrun.h"
#include "platform/log.h"
#include "platform/files.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "render/attributes.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/rtchunk.h"

namespace docexport {
namespace {

constexpr const char* kTitleParagraph = "Justify='Center' Below='Double' ";
constexpr const char* kTitleFont = "Bold 14pt";
constexpr const char* kPlainFont = "Plain 10pt";

// A link target as an href: a file name (UTF-8) percent-encoded, so "#", "%" and blanks in a
// name reach the file; an anchor of the capsule as it stands.
std::string Href(const std::string& target) {
  return !target.empty() && target[0] == '#' ? target : PercentEncodedPath(target);
}

// LMBCS text as markup text in ASCII (EscapeMarkupAscii), a control character as a blank, so
// the link's text shows as itself whatever the page's character set and whatever its text holds.
std::string LinkText(const std::string& lmbcs) {
  std::string utf8 = Utf8FromLmbcs(lmbcs);
  for (char& ch : utf8)
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  return EscapeMarkupAscii(utf8);
}

// A contents page under construction.
struct Page {
  MimeRun* run;
  NOTEHANDLE note = 0;
  std::unique_ptr<TolvaRTItem> item;
  TolvaRTChunk* chunk = nullptr;
  DWORD* counter;

  Page(MimeRun* r, DWORD* entries) : run(r), counter(entries) {}
  ~Page() {
    item.reset();
    if (note) NSFNoteClose(note);
  }
  // False when the note or its item cannot be made.
  bool Open() {
    if (NSFNoteCreate(run->db, &note) != NOERROR) {
      ShowUserMessage("RenderWithForm: the contents note could not be created");
      return false;
    }
    item = std::make_unique<TolvaRTItem>(run->s);
    if (item->CreateBackend(note, "Body", 1) != 0 || !item->IsConnected) {
      ShowUserMessage("CreateTOC: the contents item could not be created");
      return false;
    }
    item->SuppressMessages = 1;
    gSuppressMessages = 1;
    chunk = item->chunk ? item->chunk : (item->chunk = item->DefineChunk("Everything"));
    return chunk != nullptr;
  }
  void Title(const std::string& text) {
    if (text.empty()) return;
    chunk->AppendParagraph(kTitleParagraph, kTitleFont, nullptr, 0);
    chunk->AppendText(text.c_str(), static_cast<WORD>(text.size()), kTitleFont);
  }
  void List() { chunk->AppendParagraph(kListParagraph, kListFont, nullptr, 0); }
  void Text(const std::string& text) { AppendPlain(chunk, text); }
  void Link(const std::string& text, const std::string& target) { AppendLink(chunk, text, target); }
  // Every tenth entry ends a paragraph, the others a line.
  void LineEnd() {
    if (*counter % 10 == 0) chunk->AppendNewLines(0, 1);
    else chunk->AppendNewLines(1, 0);
  }

  static void AppendPlain(TolvaRTChunk* into, const std::string& text) {
    into->AppendText(text.c_str(), static_cast<WORD>(text.size()), kPlainFont);
  }
  // A link written as pass-through markup, so relative file names and anchors stay as they
  // are; its text (LMBCS) is markup text of its own.
  static void AppendLink(TolvaRTChunk* into, const std::string& text, const std::string& target) {
    const std::string markup = "<a href=\"" + Href(target) + "\">" + LinkText(text) + "</a>";
    into->AppendPassthruHTML(markup.c_str(), static_cast<WORD>(markup.size()), kListFont);
  }
};

std::string TocTitle(const MimeRun* run) {
  std::string title;
  if (!Option(run->options, "TOCTitle=", &title)) title = "Table of Contents";
  if (title.size() > 95) title.resize(95);
  return title;
}

// The link text of a document (LMBCS): its title, "Link: " before a linked one, "Document n"
// for one without any.
std::string EntryText(const PlannedDoc& d, DWORD counter) {
  std::string t = d.title;
  if (t.empty()) t = "Document " + std::to_string(counter);
  return d.linked ? "Link: " + t : t;
}

std::string Target(MimeRun* run, const PlannedDoc& d, size_t index) {
  if (run->capsule == 1) return "#capsuleDoc" + std::to_string(index + 1);
  NOTEHANDLE note = 0;
  TolvaCollection* c = run->c;
  const std::string unidText = UnidText(d.unid);
  if (c->handles[d.slot]) NSFNoteOpenByUNID(c->handles[d.slot], &d.unid, 0, &note);
  const std::string stem = StemOf(run, note, unidText);
  if (note) NSFNoteClose(note);
  if (stem != unidText) LogLine(run, 2, "%s: About to process as '%s'\n", unidText.c_str(), stem.c_str());
  else LogLine(run, 2, "%s: About to process\n", unidText.c_str());
  return DocumentFileName(run, stem);
}

// The documents of a list, those that came in through a link last, in a paragraph of their
// own; each entry ends a line, every tenth (counted over the run) the paragraph. A list of
// thousands appended entry by entry would rewrite the page each time, so each paragraph is a
// piece (ItemPieces) whose own opening paragraph starts it, and the page takes them at once.
template <typename Wanted>
void ListDocuments(MimeRun* run, Page* page, Wanted wanted) {
  ItemPieces pieces(run, page->chunk);
  TolvaRTChunk* paragraph = nullptr;  // the open paragraph's chunk
  bool any = false;
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < run->docs.size(); ++i) {
      const PlannedDoc& d = run->docs[i];
      if (d.linked != (pass == 1) || !wanted(d)) continue;
      if (!paragraph) {
        bool fresh = false;
        paragraph = pieces.Open(&fresh);
        if (!fresh && !any) page->List();
        else if (!fresh) paragraph->AppendNewLines(0, 1);
      }
      any = true;
      const std::string text = EntryText(d, *page->counter + 1);
      const std::string target = Target(run, d, i);
      if (d.indent) Page::AppendPlain(paragraph, std::string(2u * d.indent, ' '));
      Page::AppendLink(paragraph, text, target);
      if (++*page->counter % 10 != 0) {
        paragraph->AppendNewLines(1, 0);
        continue;
      }
      pieces.Close();
      paragraph = nullptr;
    }
  if (paragraph) pieces.Close();
  pieces.Finish();
  if (!any) page->List();
  else if (!paragraph) page->chunk->AppendNewLines(0, 1);  // the last entry ended a paragraph
}

bool Write(MimeRun* run, Page* page, const std::string& relative) {
  if (WriteItem(run, page->item.get(), relative, run->options, nullptr)) {
    ++run->written;
    return true;
  }
  ++run->failed;
  run->c->exportFaultCode = 42;
  LogLine(run, 1, "Contents page '%s' not written (status %u)\n", relative.c_str(),
          static_cast<unsigned>(page->item->status));
  return false;
}

void EndRun(MimeRun* run) {
  run->c->CloseAllDatabases();
  if (run->log) std::fclose(run->log);
  run->log = nullptr;
  run->c->status = kNoteNotCreated;
  run->c->error = kNothingWritten;
}

// One page listing every document.
bool DocumentList(MimeRun* run) {
  DWORD counter = 0;
  Page page(run, &counter);
  if (!page.Open()) {
    EndRun(run);
    return false;
  }
  if (run->front && run->front->IsConnected) {
    page.chunk->AppendRTItem(run->front);
    page.List();
  }
  page.Title(TocTitle(run));
  ListDocuments(run, &page, [](const PlannedDoc&) { return true; });
  if (run->end && run->end->IsConnected) {
    page.chunk->AppendNewLines(0, 1);
    page.chunk->AppendRTItem(run->end);
  }
  if (Write(run, &page, "")) ++run->c->EntriesProcessed;
  return true;
}

// A page per category group, then the index of the groups at the run's own path.
bool GroupPages(MimeRun* run) {
  DWORD counter = 0;
  int number = 0;
  std::string prefix;
  if (!Option(run->options, "TOCPrefix=", &prefix)) prefix = "Contents - ";
  for (CategoryGroup* g = run->c->firstGroup; g; g = g->next) {
    ++number;
    Page page(run, &counter);
    if (!page.Open()) {
      EndRun(run);
      return false;
    }
    try {
      const std::string one = g->category1[0] ? g->category1 : "[n/a]";
      page.Title(prefix + (g->category2[0] ? one + " / " + g->category2 : one));
      ListDocuments(run, &page, [&](const PlannedDoc& d) { return d.group == g; });
      Write(run, &page, ContentsFileName(run, number));
      LogLine(run, 2, "Completed rendering table of contents.\n");
    } catch (...) {
      run->c->exportFaultCode = 1;
      gSuppressMessages = 0;
      AddInLogMessageText("%s: Catastrophic error while rendering table of contents. Operation aborted. [Line %d]",
                          ERR_FAILURE, run->s->programName, __LINE__);
      LogLine(run, 1, "Catastrophic error while rendering table of contents. Operation aborted.\n");
    }
  }
  counter = 0;
  Page index(run, &counter);
  if (!index.Open()) {
    EndRun(run);
    return false;
  }
  try {
    index.Title(TocTitle(run));
    index.List();
    number = 0;
    std::string previous;
    for (CategoryGroup* g = run->c->firstGroup; g; g = g->next) {
      const std::string target = ContentsFileName(run, ++number);
      // Each key written counts as an entry; each group ends one line (also a group that
      // wrote nothing), so a first category and its first subcategory share a line.
      if (g->category1[0] && previous != g->category1) {
        if (g->category2[0]) index.Text(g->category1);
        else index.Link(g->category1, target);
        ++counter;
        previous = g->category1;
      }
      if (g->category2[0]) {
        index.Text("  ");
        index.Link(g->category2, target);
        ++counter;
      }
      index.LineEnd();
    }
    Write(run, &index, "");
  } catch (...) {
    run->c->exportFaultCode = 42;
    gSuppressMessages = 0;
    AddInLogMessageText("%s: Catastrophic error while rendering table of contents. Operation aborted. [Line %d]",
                        ERR_FAILURE, run->s->programName, __LINE__);
    LogLine(run, 1, "Catastrophic error while rendering table of contents.\n");
  }
  return true;
}

}  // namespace

bool WriteContents(MimeRun* run) {
  // A capsule is one file at the run's path: a contents page there would be overwritten by the
  // capsule, so the capsule carries its own contents (AppendCapsuleContents).
  if (run->capsule == 1) return true;
  return run->c->firstGroup ? GroupPages(run) : DocumentList(run);
}

void AppendCapsuleContents(MimeRun* run, TolvaRTChunk* chunk) {
  DWORD counter = 0;
  Page page(run, &counter);
  page.chunk = chunk;
  page.Title(TocTitle(run));
  ListDocuments(run, &page, [](const PlannedDoc&) { return true; });
}

}  // namespace docexport
