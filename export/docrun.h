// The document exporters' shared state: a planned document of the collection, the run of the
// HTML and MIME family (pages, web archives, mail files), and the pieces the EPUB book shares
// with it (naming, rendering one document into an item, the log).
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "convert/epub.h"
#include "convert/mimeview.h"
#include "platform/types.h"
#include "tolva/collection.h"
#include "tolva/rtitem.h"

namespace docexport {

constexpr WORD kNothingWritten = 20017;
// The paragraph and font of lists and markers in the rich text the run builds.
constexpr const char* kListParagraph = "Justify='Left' Below='Single' ";
constexpr const char* kListFont = "Plain 10pt Default Sans Serif";
// The paragraph of a capsule's markers: no list item, whatever the document before ended in,
// so its lists close before its end and the next one's start; and shown whatever the document
// hid (a form's last paragraph often holds hidden fields), so no marker is lost with it.
constexpr const char* kMarkerParagraph =
    "Justify='Left' Below='Single' -LIST_TYPE -HIDE_READ -HIDE_PREVIEW_READ -HIDE_EDIT -HIDE_PREVIEW_EDIT "
    "-HIDE_PRINT -HIDE_COPY -HIDE_IF -HIDE_NOTES -HIDE_WEB -HIDE_MOBILE -HIDE_EMBEDDED ";
// A note of the run (work note, contents page) could not be created.
constexpr WORD kNoteNotCreated = 546;

// One document the run writes, found by the walk before anything is written, so the contents
// and the capsule know every document (and their count) first.
struct PlannedDoc {
  TIMEDATE replica{};
  UNIVERSALNOTEID unid{};
  WORD slot = 0;           // the pool slot of its database
  WORD indent = 0;         // response level in the view it was read from
  DWORD row = 0;           // its row number among the entries considered
  bool linked = false;     // it came in through a link
  std::string title;       // the sort title, else Title, else Subject (LMBCS)
  std::string form;        // its "Form" item
  CategoryGroup* group = nullptr;
};

// The run of the HTML and MIME family (one call of SaveAsMIMEInternal).
struct MimeRun {
  TolvaCollection* c = nullptr;
  LSXLsiSession* s = nullptr;
  WORD mode = 0;                 // 0 pages, 1 web archive, 2 mail file
  const char* path = nullptr;    // null: buffer or ActOnText
  const char* headers = nullptr;
  std::string format;
  std::string mimeOptions, options;  // the run's copies; the caller's stay as they were
  // The run's text (Generate and attachment forms): every page, one after the other, from the
  // buffer's start, zero-terminated; a full buffer goes to ActOnText when there is one.
  char* output = nullptr;
  DWORD* outputLength = nullptr;
  DWORD capacity = 0, used = 0;
  bool overflow = false;         // text was lost: it did not fit and no ActOnText took it
  std::vector<char> scratch;     // output block of a Generate run without a caller's buffer
  int toFile = 0;
  ActOnTextCallback actOnText = nullptr;
  QueryLinkDataCallback queryLinkData = nullptr;
  TolvaRTItem* front = nullptr;
  TolvaRTItem* end = nullptr;

  std::string ext, tagEnd;
  std::vector<UNIVERSALNOTEID> excluded;
  UNIVERSALNOTEID resume{};
  bool resumePending = false;
  WORD capsule = 2;
  DWORD toc = 0;
  bool subdir = false, exact = false;
  DWORD dataLimit = 0, report = 0;
  std::string folder;            // the path's folder, "" or ending in "/"
  std::string base;              // the base name of document files ("" none)
  std::string uniqueIdFormula;

  FILE* log = nullptr;
  int logLevel = 0;
  DBHANDLE db = 0;
  NOTEHANDLE work = 0;
  std::vector<PlannedDoc> docs;
  DWORD rows = 0;                // entries considered by the walk
  // What the run names each document by, kept small: a run of many documents holds one entry
  // per document to its end. The stem is "" when it is the document's UNID text (the common
  // case, which then takes nothing more); what a link of a page names the document by (its file
  // beside the page, or "#capsuleDocN" in the capsule; TolvaCollection::exportedDocumentRef
  // reads it) is made from the stem or the place when it is asked for.
  struct DocName {
    std::string stem;
    bool named = false;  // the stem is chosen
    bool page = false;   // a link names its page
    DWORD place = 0;     // its place in the capsule (1 up; 0 none)
  };
  std::map<std::array<BYTE, 16>, DocName> names;  // by the UNID's bytes
  std::set<std::string> usedStems;                // the stems taken that are no UNID's own text
  mutable std::string ref;                        // the reference given last
  std::map<WORD, std::string> defaultForms;  // pool slot -> its database's default form ("" none)
  DWORD written = 0, failed = 0;
  // What went wrong first in a run that fails ("Document ... could not be written: ..."): shown
  // again as the run's last message, so that the failure is told by its own cause and not by
  // a message a later document's rendering showed.
  std::string firstFault;
  // The first document the plan could not read (its status, 0 when none): the run fails.
  STATUS unreadable = 0;
  UNIVERSALNOTEID unreadableUnid{};
  double runStart = 0, intervalStart = 0, docStart = 0;
  // A web archive's mails' attached files, written aside (made with the first mail) until the
  // archive takes them as its parts: each document's folder by the name its page's "cid:"
  // links start with (TolvaCollection::exportedFile reads it).
  std::unique_ptr<epubparts::ScratchFolder> mailScratch;
  std::map<std::string, std::string> mailFolders;

  const char* TargetName() const;
  std::string Path(const std::string& relative) const { return folder + relative; }
};

// Seconds on a steady clock.
double Now();
// The UNID as 32 upper-case digits.
std::string UnidText(const UNIVERSALNOTEID& unid);
// An option of a property string (LMBCS), and whether it is present.
bool Option(const std::string& options, const char* name, std::string* value);
std::string Option(const std::string& options, const char* name);

// The stem of a document's files: UniqueIDFormula='s result (after its last "/" or "\"), made a
// safe base name, else the UNID text; at most 63 characters; a stem taken by another document
// gets "_2", "_3". The same document keeps its stem for the whole run.
std::string StemOf(MimeRun* run, NOTEHANDLE note, const std::string& unidText);
// A document's file name relative to the run's folder: stem.ext, base_stem.ext or
// base/stem.ext; links use it as it stands.
std::string DocumentFileName(const MimeRun* run, const std::string& stem);
// Names the file of every planned document (in the walk's order, so a stem's "_2" goes to the
// same document everywhere) and what the links of the pages name each one by (`names`).
void NameDocuments(MimeRun* run);
// While it lives, the pages the collection's documents render to name the run's documents by
// `names` (TolvaCollection::exportedDocumentRef).
class ExportedRefs {
 public:
  explicit ExportedRefs(MimeRun* run);
  ~ExportedRefs();
  ExportedRefs(const ExportedRefs&) = delete;
  ExportedRefs& operator=(const ExportedRefs&) = delete;

 private:
  TolvaCollection* c_;
  const void* run_;  // the run the collection named before
};
// While the run writes its pages (its contents first): the collection's `exportedPage` answers
// whether a reference names a page of the run, so a web archive's page keeps its links to them.
class RunPages {
 public:
  explicit RunPages(MimeRun* run);
  ~RunPages();
  RunPages(const RunPages&) = delete;
  RunPages& operator=(const RunPages&) = delete;

 private:
  TolvaCollection* c_;
  const void* run_;
};
// The file name of contents page n (0: the index, which is the run's own file).
std::string ContentsFileName(const MimeRun* run, int n);

// A line for the run's log file (level 2 lines only at level 2; 1 lines at both).
void LogLine(MimeRun* run, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Writes a finished item through the mode's one-item writer to `relative` (under the run's
// folder; "" for the run's own path); false when the writer failed.
bool WriteItem(MimeRun* run, TolvaRTItem* item, const std::string& relative,
               const std::string& options, const ORIGINATORID* originator);

// Rich text gathered into one item without making it quadratic: each pass that changes rich
// text reads and rewrites the whole item, so appending piece after piece to the item itself
// costs its size each time. Each piece is an item of its own, in a work note of its own (a
// note's items are found by walking it, and the big pieces are stored as many items); pieces of
// equal weight merge (the later into the earlier) as a binary counter carries, so every record
// is copied about log2(N) times, and the target takes the whole in one pass.
class ItemPieces {
 public:
  ItemPieces(MimeRun* run, TolvaRTChunk* target);
  ~ItemPieces();
  ItemPieces(const ItemPieces&) = delete;
  ItemPieces& operator=(const ItemPieces&) = delete;

  // The chunk the next piece is appended to: a new piece's (`fresh`: it opens with an empty
  // paragraph of its own, which merging keeps apart as a new paragraph), or, when no piece can
  // be made, the target's own after everything gathered so far.
  TolvaRTChunk* Open(bool* fresh);
  // The newest piece is complete: it merges with the ones before it of its weight.
  void Close();
  // Every piece into the target, in order.
  void Finish();
  // The first failed copy of a piece into another (or into the target), 0 when none failed: the
  // gathered text then lacks what that copy held.
  WORD status() const { return status_; }

 private:
  struct Piece {
    NOTEHANDLE note = 0;
    std::unique_ptr<TolvaRTItem> item;
    size_t weight = 1;
    Piece() = default;
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
    ~Piece();
  };
  void MergeLast();

  MimeRun* run_;
  TolvaRTChunk* target_;
  std::vector<std::unique_ptr<Piece>> pieces_;
  WORD status_ = 0;
};

// Renders one document into `item`: through `form` into a fresh "Body" of `scratch`
// (RenderNoteBackend), else the document's own rich text (`epubBody`: "BodyEpub" first, then
// "Body"). The item reads the document's fields and attachments while it is written.
bool RenderDocument(TolvaRTItem* item, NOTEHANDLE doc, NOTEHANDLE scratch, NOTEHANDLE form,
                    const std::string& options, bool epubBody);

// A document whose body is a mail, rendered from that body, is written as a page of it alone is
// (`render --out`): the mail converted in a private copy of the note, its attached files
// written into a folder and linked at the end of its text, each link `reference` + "/" + the
// file's name (percent-encoded). The page road gives the folder beside the page; the web
// archive and the book a private one, from which the archive's parts and the book's members
// are taken.
class MailPage {
 public:
  // Whether `doc`'s item `name` is a mail (MIME parts).
  static bool Holds(NOTEHANDLE doc, const char* name);
  // 0, or the conversion's status (the caller then renders the body as it would any other,
  // and that names the fault).
  STATUS Open(LSXLsiSession* session, NOTEHANDLE doc, const char* name, const std::string& options,
              const std::string& folder, const std::string& reference);
  // The converted rich text, connected to the copy; null before a successful Open.
  TolvaRTItem* Item() { return view_.Item(); }

 private:
  std::unique_ptr<TolvaRTItem> mail_;
  MimeRichTextView view_;
};

// A mail whose attached files a road cannot carry (no folder to write them to, a page made
// through a form): the one warning that names the files of `doc`'s body left out of `what`
// ("its page", "the archive", "the book"), so that none goes without a word; "" for a body
// that is no mail or carries no file. Read before the document is rendered.
std::string MailFilesLeftOut(NOTEHANDLE doc, const std::string& unidText, const char* what);

// Walks the collection and plans the documents: exclusions, resumption, databases that are
// available, notes that open, view form restrictions; counts the rows considered. A note gone
// since the collection was built is passed over; one that is there but cannot be read stops
// the plan (`unreadable`, and it is shown and logged): a run without it would lose it.
void PlanDocuments(MimeRun* run);
// Whether a text holds nothing but blanks, tabs and line ends (or nothing).
bool IsBlank(const std::string& text);
// A text item of a note (at most `limit` bytes), "" when missing.
std::string NoteText(NOTEHANDLE note, const char* name, WORD limit);

// The contents pages (document list or category groups); false when the run must end.
bool WriteContents(MimeRun* run);
// A capsule's own contents at the chunk's end: the documents linked by their anchors.
void AppendCapsuleContents(MimeRun* run, TolvaRTChunk* chunk);

}  // namespace docexport

// The hooks' functions.
void SaveAsMIMEDocuments(TolvaCollection* collection, const char* path, WORD mode,
                         const char* headers, const char* format, const char* mimeOptions,
                         WORD mimeOptionsLength, const char* options, WORD optionsLength,
                         char* output, DWORD* outputLength, int toFile,
                         ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData,
                         TolvaRTItem* frontPages, TolvaRTItem* endPages);
void SaveAsEPubBook(TolvaCollection* collection, const char* path, const char* format,
                    const char* options, WORD optionsLength, QueryLinkDataCallback queryLinkData,
                    TolvaRTItem* frontPages, TolvaRTItem* endPages);
