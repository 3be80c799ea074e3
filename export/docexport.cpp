// The HTML and MIME family of the document exporters: every document of a collection as its
// own page, web archive or mail file, or all of them in one capsule file, with contents pages
// before them. The walk plans the documents first (exclusions, resumption, databases, notes
// that open, view form restrictions), so the contents and the capsule's navigation know them
// all; then each document is rendered into an item and handed to the one-item writers.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "convert/epub.h"
#include "convert/mail/dates.h"
#include "convert/mail/headerwords.h"
#include "convert/mime/message.h"
#include "convert/mime/stored.h"
#include "convert/mimeview.h"
#include "convert/pagerefs.h"
#include "export/docrun.h"
#include "export/export.h"
#include "export/mhtstream.h"
#include "export/texts.h"
#include "import/mimeimport.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "render/pictures.h"
#include "session/design.h"
#include "session/formulatext.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/rtchunk.h"

namespace docexport {

constexpr const char* kDashes = "--------------------------------------------------";
constexpr WORD kExportFlag = 42;
constexpr DWORD kScratchBlock = 65406;

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string UnidText(const UNIVERSALNOTEID& unid) {
  char text[40];
  return UNIDText(unid, text);
}

bool Option(const std::string& options, const char* name, std::string* value) {
  std::vector<char> v(kPropertyValueSize, 0);
  if (!GetPropertyValue(options.c_str(), name, v.data())) return false;
  *value = v.data();
  return true;
}
std::string Option(const std::string& options, const char* name) {
  std::string v;
  Option(options, name, &v);
  return v;
}

const char* MimeRun::TargetName() const {
  return mode == 0 ? "HTML" : mode == 2 ? "Mail Archive (.eml)" : "Web Archive (.mht)";
}

void LogLine(MimeRun* run, int level, const char* format, ...) {
  if (!run->log || run->logLevel < level) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(run->log, format, args);
  va_end(args);
  std::fflush(run->log);
}

namespace {

// Whether a document's file of this stem would be a contents page's: the contents pages are
// "tocN" beside the documents (a document of a subfolder lies apart from them), and a document
// written there would take a page's place. A file system that folds case would make "TOC1" the
// same file.
bool NamesContentsPage(const MimeRun* run, const std::string& stem) {
  if (run->subdir && !run->base.empty()) return false;
  if (stem.size() < 4 || strncasecmp(stem.c_str(), "toc", 3) != 0) return false;
  return std::all_of(stem.begin() + 3, stem.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

namespace {

// The bytes of a UNID's text (32 hex digits, as UnidText writes them), the key of its name;
// false for any other text.
bool UnidKeyOf(const std::string& text, std::array<BYTE, 16>* key) {
  if (text.size() != 32) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  for (size_t i = 0; i < 16; ++i) {
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*key)[i] = static_cast<BYTE>(high * 16 + low);
  }
  return true;
}

MimeRun::DocName& NameOf(MimeRun* run, const std::string& unidText) {
  std::array<BYTE, 16> key{};
  UnidKeyOf(unidText, &key);
  return run->names[key];
}

// Whether a document's page has the stem already: a document's own UNID text is taken by the
// document of that UNID when it has it as its stem.
bool StemTaken(const MimeRun* run, const std::string& stem) {
  if (run->usedStems.count(stem)) return true;
  std::array<BYTE, 16> key{};
  if (!UnidKeyOf(stem, &key)) return false;
  const auto name = run->names.find(key);
  return name != run->names.end() && name->second.named && name->second.stem.empty();
}

}  // namespace

std::string StemOf(MimeRun* run, NOTEHANDLE note, const std::string& unidText) {
  MimeRun::DocName& name = NameOf(run, unidText);
  if (name.named) return name.stem.empty() ? unidText : name.stem;
  std::string stem;
  if (run->toFile && !run->uniqueIdFormula.empty() && note) {
    std::vector<char> result(257, 0);
    if (EvaluateFormulaAsText(run->s, note, run->uniqueIdFormula.c_str(),
                              static_cast<WORD>(run->uniqueIdFormula.size()), 0, nullptr,
                              result.data(), static_cast<WORD>(result.size()), 0, 0, 0) == NOERROR)
      // File names are UTF-8; nothing, "." and ".." leave the UNID.
      stem = SafeBaseName(Utf8FromLmbcs(result.data()), unidText);
  }
  // A blank in a file name breaks the links of the older readers; the rest stays as given.
  for (char& ch : stem)
    if (ch == ' ') ch = '_';
  stem = Utf8Prefix(stem, 63);
  if (stem.empty()) stem = unidText;
  std::string unique = stem;
  for (int n = 2; StemTaken(run, unique) || NamesContentsPage(run, unique); ++n)
    unique = stem + "_" + std::to_string(n);
  name.named = true;
  if (unique != unidText) {
    run->usedStems.insert(unique);
    name.stem = unique;
  }
  return unique;
}

std::string DocumentFileName(const MimeRun* run, const std::string& stem) {
  if (run->base.empty()) return stem + run->ext;
  return run->base + (run->subdir ? "/" : "_") + stem + run->ext;
}

namespace {

const char* ExportedDocumentRef(const TolvaCollection* c, const UNIVERSALNOTEID* unid) {
  const MimeRun* run = c ? static_cast<const MimeRun*>(c->exportRun) : nullptr;
  if (!run || !unid) return nullptr;
  const std::string unidText = UnidText(*unid);
  std::array<BYTE, 16> key{};
  UnidKeyOf(unidText, &key);
  const auto name = run->names.find(key);
  if (name == run->names.end()) return nullptr;
  if (name->second.place) {
    run->ref = "#capsuleDoc" + std::to_string(name->second.place);
  } else if (name->second.page) {
    // Every document's page lies in one folder: the link names the file alone.
    std::string file = DocumentFileName(run, name->second.stem.empty() ? unidText : name->second.stem);
    if (run->subdir) file = file.substr(file.rfind('/') + 1);
    run->ref = PercentEncodedPath(file);
  } else {
    return nullptr;
  }
  return run->ref.c_str();
}

bool ExportedFile(const TolvaCollection* c, const char* id, std::string* name, std::string* path) {
  const MimeRun* run = c ? static_cast<const MimeRun*>(c->exportRun) : nullptr;
  if (!run || !id) return false;
  const std::string text = id;
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  const auto folder = run->mailFolders.find(text.substr(0, slash));
  if (folder == run->mailFolders.end()) return false;
  *name = ContentIdNameDecoded(text.substr(slash + 1));
  if (name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..") return false;
  *path = JoinPath(folder->second, *name);
  struct stat st;
  return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void NameDocuments(MimeRun* run) {
  for (size_t i = 0; i < run->docs.size(); ++i) {
    const PlannedDoc& d = run->docs[i];
    const std::string unidText = UnidText(d.unid);
    if (run->capsule == 1) {
      // The first of a UNID's documents is the one its links lead to.
      MimeRun::DocName& name = NameOf(run, unidText);
      if (!name.place && !name.page) name.place = static_cast<DWORD>(i + 1);
      continue;
    }
    if (!run->path) continue;
    // The formula of the stem reads the document.
    NOTEHANDLE note = 0;
    if (!run->uniqueIdFormula.empty() && run->toFile && run->c->handles[d.slot])
      NSFNoteOpenByUNID(run->c->handles[d.slot], &d.unid, 0, &note);
    StemOf(run, note, unidText);
    if (note) NSFNoteClose(note);
    MimeRun::DocName& name = NameOf(run, unidText);
    if (!name.place) name.page = true;
  }
}

namespace {
bool ExportedPage(const TolvaCollection* c, const char* path);
}  // namespace

ExportedRefs::ExportedRefs(MimeRun* run) : c_(run->c), run_(c_->exportRun) {
  c_->exportRun = run;
  c_->exportedDocumentRef = ExportedDocumentRef;
  c_->exportedFile = ExportedFile;
}
ExportedRefs::~ExportedRefs() {
  c_->exportedDocumentRef = nullptr;
  c_->exportedFile = nullptr;
  c_->exportRun = run_;
}

RunPages::RunPages(MimeRun* run) : c_(run->c), run_(c_->exportRun) {
  c_->exportRun = run;
  c_->exportedPage = ExportedPage;
}
RunPages::~RunPages() {
  c_->exportedPage = nullptr;
  c_->exportRun = run_;
}

std::string ContentsFileName(const MimeRun* run, int n) {
  if (n == 0) return run->base + run->ext;
  return run->base + (run->base.empty() ? "" : "_") + "toc" + std::to_string(n) + run->ext;
}

std::string MailFilesLeftOut(NOTEHANDLE doc, const std::string& unidText, const char* what) {
  WORD type = 0;
  if (NSFItemInfo(doc, "Body", 4, nullptr, &type, nullptr, nullptr) != NOERROR || type != TYPE_MIME_PART) return {};
  MimeEntity tree;
  if (ReadStoredMimeTree(doc, "Body", true, &tree) != NOERROR) return {};
  std::vector<std::pair<const MimeEntity*, std::string>> parts;
  FlattenParts(tree, &parts);
  std::string names;
  for (const auto& [e, parent] : parts) {
    if (e->IsContainer() || (e->role != MimeRole::kAttachment && e->role != MimeRole::kOther)) continue;
    if (strncasecmp(e->Header("Content-Type").c_str(), "message/", 8) == 0) continue;
    std::string headers;
    for (const auto& [name, value] : e->headers) headers += name + ": " + value + "\r\n";
    const std::string name = MimePartFileName(headers);
    if (name.empty() && e->role != MimeRole::kAttachment) continue;
    names += (names.empty() ? "'" : ", '") + (name.empty() ? std::string("an unnamed file") : name) + "'";
  }
  if (names.empty()) return {};
  return "Document " + unidText + ": the mail's attached files " + LmbcsFromUtf8(names) + " are not in " + what +
         " (an eml export keeps them)";
}

bool MailPage::Holds(NOTEHANDLE doc, const char* name) {
  WORD type = 0;
  return NSFItemInfo(doc, name, static_cast<WORD>(std::strlen(name)), nullptr, &type, nullptr, nullptr) == NOERROR &&
         type == TYPE_MIME_PART;
}

STATUS MailPage::Open(LSXLsiSession* session, NOTEHANDLE doc, const char* name, const std::string& options,
                      const std::string& folder, const std::string& reference) {
  mail_ = std::make_unique<TolvaRTItem>(session);
  if (const WORD st = mail_->ConnectMimeBackend(doc, name, 0, nullptr)) return st;
  if (!mail_->IsConnected) return ERR_ITEM_NOT_FOUND;
  return view_.Open(mail_.get(), options, folder, reference);
}

bool RenderDocument(TolvaRTItem* item, NOTEHANDLE doc, NOTEHANDLE scratch, NOTEHANDLE form,
                    const std::string& options, bool epubBody) {
  if (form && scratch) {
    NSFItemDelete(scratch, "Body", 4);
    if (item->CreateBackend(scratch, "Body", 1) == 0 && item->IsConnected) {
      item->RenderNoteBackend(doc, form, options.c_str());
      item->renderNote = doc;
      return item->IsConnected != 0;
    }
    item->CleanupTraces();
  }
  const char* name = epubBody && NSFItemIsPresent(doc, "BodyEpub", 8) ? "BodyEpub" : "Body";
  item->ConnectBackend(doc, name, 1);
  return item->IsConnected != 0;
}

// Hands the run's text to ActOnText (in pieces its length word can carry) and empties it.
static void HandOver(MimeRun* run) {
  for (DWORD at = 0; at < run->used;) {
    const DWORD n = std::min<DWORD>(run->used - at, 32000);
    run->actOnText(run->c, run->output + at, static_cast<WORD>(n));
    at += n;
  }
  run->used = 0;
  if (run->capacity) run->output[0] = 0;
}

// Appends a page's text to the run's text; false when some of it was lost.
static bool AppendOutput(MimeRun* run, const char* text, size_t n) {
  while (n) {
    const DWORD room = run->capacity > run->used + 1 ? run->capacity - 1 - run->used : 0;
    const size_t take = std::min<size_t>(n, room);
    std::memcpy(run->output + run->used, text, take);
    run->used += static_cast<DWORD>(take);
    run->output[run->used] = 0;
    text += take;
    n -= take;
    if (!n) break;
    if (!run->actOnText || run->used == 0) {
      run->overflow = true;
      return false;
    }
    HandOver(run);
  }
  return true;
}

static bool AppendFile(MimeRun* run, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> block(kScratchBlock);
  bool ok = true;
  for (size_t n; ok && (n = std::fread(block.data(), 1, block.size(), f)) > 0;) ok = AppendOutput(run, block.data(), n);
  std::fclose(f);
  return ok;
}

namespace {

// Whether `path` (lexically normal) is a page the run writes: a document's (its stem taken by a
// document of the run) or a contents page, written later perhaps, but there when the run ends.
// The run's own path holds a page only when it writes its contents there (a capsule setting
// other than 0 and IncludeTOC=), or the capsule; the group pages only with category groups.
bool NamesRunPage(const MimeRun* run, const std::string& path) {
  const std::string folder = std::filesystem::path(run->folder.empty() ? "./" : run->folder).lexically_normal().string();
  std::string rel = path;
  if (!run->folder.empty() || rel.rfind("./", 0) == 0) {
    if (rel.compare(0, folder.size(), folder) != 0) return false;
    rel.erase(0, folder.size());
  }
  if (rel.size() <= run->ext.size() || rel.compare(rel.size() - run->ext.size(), run->ext.size(), run->ext) != 0)
    return false;
  rel.resize(rel.size() - run->ext.size());
  const bool contentsWritten = run->capsule != 0 && run->toc != 0;
  if (rel == run->base) return contentsWritten || run->capsule == 1;
  const std::string contents = run->base + (run->base.empty() ? "" : "_") + "toc";
  if (contentsWritten && run->capsule != 1 && run->c->firstGroup && rel.size() > contents.size() &&
      rel.compare(0, contents.size(), contents) == 0 &&
      std::all_of(rel.begin() + static_cast<long>(contents.size()), rel.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return true;
  const std::string prefix = run->base.empty() ? "" : run->base + (run->subdir ? "/" : "_");
  if (rel.compare(0, prefix.size(), prefix) != 0) return false;
  return StemTaken(run, rel.substr(prefix.size()));
}

// A written page's relative links and pictures that name no file the export holds, nor a page
// it writes: the links a page taken in from a file kept as it wrote them, to the pages beside
// it (no folder is known to resolve them by), files nothing wrote. Each loses its target and
// keeps its words (a picture its alt text), so no reader of the export is sent after nothing.
// A path from a server's root ("/folder/page.html") stays: an address as absolute as a URL.
void TakeOutReferencesToNothing(const MimeRun* run, const std::string& pagePath) {
  struct stat st;
  if (::stat(pagePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string page;
  if (FILE* f = std::fopen(pagePath.c_str(), "rb")) {
    std::vector<char> block(kScratchBlock);
    for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;) page.append(block.data(), n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return;
  }
  const std::string folder = pagePath.substr(0, pagePath.rfind('/') + 1);
  if (!::TakeOutReferencesToNothing(&page, folder, [run](const std::string& path) { return NamesRunPage(run, path); }))
    return;
  if (FILE* f = std::fopen(pagePath.c_str(), "wb")) {
    std::fwrite(page.data(), 1, page.size(), f);
    std::fclose(f);
  }
}

// The page a relative reference of a page of the run names (exportedPage): one the run writes.
bool ExportedPage(const TolvaCollection* c, const char* path) {
  const MimeRun* run = static_cast<const MimeRun*>(c->exportRun);
  return run && path && NamesRunPage(run, path);
}

}  // namespace

bool WriteItem(MimeRun* run, TolvaRTItem* item, const std::string& relative,
               const std::string& options, const ORIGINATORID* originator) {
  TolvaCollection* c = run->c;
  item->SuppressMessages = 1;
  gSuppressMessages = 1;
  if (!item->chunk) item->chunk = item->DefineChunk("Everything");
  if (item->chunk) item->chunk->ConvertBitmaps("");
  c->RaiseActOnResult(item);
  item->SuppressMessages = 1;
  const std::string target = run->path ? (relative.empty() ? std::string(run->path) : run->Path(relative)) : "0";
  // The one-item writers fill a buffer from its start (HTML after an 8-byte head) and leave its
  // length word at 0, so each page is written alone and then appended to the run's text; with
  // a path the page goes to its file, which the run's text then takes whole.
  std::vector<char> page(run->output && !run->path ? kScratchBlock : 0, 0);
  DWORD room = static_cast<DWORD>(page.size());
  char* buffer = page.empty() ? nullptr : page.data();
  DWORD* length = page.empty() ? nullptr : &room;
  // A writer may hand a long page to ActOnText itself: what came before goes first.
  if (buffer && run->actOnText) HandOver(run);
  const WORD slot = static_cast<WORD>(c->currentSlot + 1);
  const WORD optionsLength = static_cast<WORD>(options.size() > 0xFFFF ? 0xFFFF : options.size());
  item->status = 0;
  if (run->mode == 0) {
    item->SaveAsHTMLInternal(target.c_str(), run->format.c_str(), options.c_str(), optionsLength,
                             buffer, length, run->path ? 1 : 0, c,
                             reinterpret_cast<void*>(run->actOnText),
                             reinterpret_cast<void*>(run->queryLinkData), nullptr, slot, nullptr,
                             nullptr);
  } else {
    const WORD mimeLength =
        static_cast<WORD>(run->mimeOptions.size() > 0xFFFF ? 0xFFFF : run->mimeOptions.size());
    item->SaveAsMimeInternal(target.c_str(), run->headers, nullptr, run->format.c_str(),
                             run->mimeOptions.c_str(), mimeLength, options.c_str(), optionsLength,
                             buffer, length, 1, run->path ? 1 : 0, c,
                             reinterpret_cast<void*>(run->actOnText),
                             reinterpret_cast<void*>(run->queryLinkData), originator, slot);
  }
  if (item->status != 0) return false;
  if (run->mode == 0 && run->path && run->toFile) TakeOutReferencesToNothing(run, target);
  if (!run->output) return true;
  if (run->path) return AppendFile(run, target);
  const char* text = run->mode == 0 ? page.data() + 8 : page.data();
  return AppendOutput(run, text, strnlen(text, page.data() + page.size() - text));
}

// --- the walk ------------------------------------------------------------------------------------

static bool SameUnid(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

static bool FormMatches(const tolva_collection* e, const std::string& form) {
  const ViewNavigationState* st = e->ViewState();
  if (!st || !st->form[0]) return true;
  return strcasecmp(st->form, form.c_str()) == 0;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string NoteText(NOTEHANDLE note, const char* name, WORD limit) {
  std::vector<char> text(limit + 1u, 0);
  NSFItemGetText(note, name, text.data(), static_cast<WORD>(limit + 1));
  return text.data();
}

void PlanDocuments(MimeRun* run) {
  TolvaCollection* c = run->c;
  // One entry per document, held to the run's end: no room to spare past them.
  run->docs.reserve(static_cast<size_t>(c->Count));
  for (tolva_collection* e = c->firstEntry ? c->firstEntry->FetchNext(1, 1) : nullptr; e;
       e = e->FetchNext(0, 1)) {
    const UNIVERSALNOTEID unid = e->link.noteUnid;
    bool skip = false;
    for (const UNIVERSALNOTEID& x : run->excluded) skip = skip || SameUnid(x, unid);
    if (skip) continue;
    if (run->resumePending) {
      if (SameUnid(unid, run->resume)) run->resumePending = false;
      continue;
    }
    const DWORD row = ++run->rows;
    if (!c->GetAvailableDatabase(&e->link.replicaId, 1) || !c->handles[c->currentSlot]) continue;
    NOTEHANDLE note = 0;
    if (const STATUS st = NSFNoteOpenByUNID(c->handles[c->currentSlot], &unid, 0, &note)) {
      if (st == ERR_NOTE_NOT_FOUND) continue;
      run->unreadable = st;
      run->unreadableUnid = unid;
      const std::string text = exporter::UnreadableDocumentText(unid, st);
      gSuppressMessages = 0;
      ShowUserMessage(text.c_str());
      AddInLogMessageText("%s", st, text.c_str());
      return;
    }
    PlannedDoc d;
    d.replica = e->link.replicaId;
    d.unid = unid;
    d.slot = c->currentSlot;
    d.indent = e->indentLevel;
    d.row = row;
    d.form = NoteText(note, "Form", 131);
    if (!FormMatches(e, d.form)) {
      NSFNoteClose(note);
      continue;
    }
    if (const EntrySortKey* key = e->SortKey()) {
      d.title = key->titleKey;
      d.linked = key->linkSource != nullptr;
      d.group = key->group;
    }
    // A title of blanks shows nothing: it counts as none (a page's title and a contents entry
    // need words).
    if (IsBlank(d.title)) d.title = NoteText(note, "Title", 63);
    if (IsBlank(d.title)) d.title = NoteText(note, "Subject", 63);
    if (IsBlank(d.title)) d.title.clear();
    NSFNoteClose(note);
    run->docs.push_back(std::move(d));
  }
}


ItemPieces::ItemPieces(MimeRun* run, TolvaRTChunk* target) : run_(run), target_(target) {}

ItemPieces::~ItemPieces() { pieces_.clear(); }

ItemPieces::Piece::~Piece() {
  item.reset();
  if (note) NSFNoteClose(note);
}

TolvaRTChunk* ItemPieces::Open(bool* fresh) {
  *fresh = false;
  auto p = std::make_unique<Piece>();
  if (NSFNoteCreate(run_->db, &p->note) != NOERROR) p->note = 0;
  if (p->note) {
    p->item = std::make_unique<TolvaRTItem>(run_->s);
    // A piece follows the page it is gathered for (a capsule reads each document's files from
    // the document: nothing is carried into its pieces either).
    if (target_->item) p->item->carryAttachments = target_->item->carryAttachments;
  }
  if (!p->note || p->item->CreateBackend(p->note, "Body", 1) || !p->item->IsConnected ||
      !(p->item->chunk = p->item->DefineChunk("Everything"))) {
    // Without a piece the text goes to the target itself, after what was gathered so far.
    Finish();
    return target_;
  }
  pieces_.push_back(std::move(p));
  *fresh = true;
  return pieces_.back()->item->chunk;
}

void ItemPieces::Close() {
  while (pieces_.size() >= 2 && pieces_[pieces_.size() - 2]->weight == pieces_.back()->weight) MergeLast();
}

void ItemPieces::Finish() {
  while (pieces_.size() >= 2) MergeLast();
  if (!pieces_.empty())
    if (const WORD st = target_->AppendRTItem(pieces_.front()->item.get()); st && !status_) status_ = st;
  pieces_.clear();
}

void ItemPieces::MergeLast() {
  std::unique_ptr<Piece> last = std::move(pieces_.back());
  pieces_.pop_back();
  Piece& into = *pieces_.back();
  if (const WORD st = into.item->chunk->AppendRTItem(last->item.get()); st && !status_) status_ = st;
  into.weight += last->weight;
}

namespace {

// --- options ---------------------------------------------------------------------------------

bool IsWord(const std::string& value, const char* word) { return strcasecmp(value.c_str(), word) == 0; }

// Capsule=: No 0, Yes 1, else its number (above 2: 2; a word such as "chapter" reads 0).
WORD CapsuleSetting(const std::string& value) {
  if (IsWord(value, "No")) return 0;
  if (IsWord(value, "Yes")) return 1;
  const long n = std::strtol(value.c_str(), nullptr, 10);
  return static_cast<WORD>(n < 0 ? 0 : n > 2 ? 2 : n);
}

DWORD DataImageLimit(const std::string& value) {
  if (value.empty() || IsWord(value, "No")) return 0;
  if (IsWord(value, "Yes")) return 8192;
  if (strncasecmp(value.c_str(), "Max", 3) == 0) return 0xFFFFFFFFu;
  const long n = std::strtol(value.c_str(), nullptr, 10);
  return n < 256 ? 256 : static_cast<DWORD>(n);
}

void ReadExclusions(MimeRun* run) {
  const std::string list = Option(run->options, "ExcludeUNIDs=");
  size_t at = 0;
  while (at <= list.size() && run->excluded.size() < 50) {
    const size_t comma = list.find(',', at);
    const std::string piece = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    UNIVERSALNOTEID unid;
    if (ParseUNIDText(&unid, piece.c_str(), 0, 0, 0)) run->excluded.push_back(unid);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
}


// --- the log -----------------------------------------------------------------------------------

std::string NowRfc822() {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  char text[kDateTextSize] = "";
  return FormatRFC822Date(&now, text) ? std::string(text) : std::string();
}

void OpenLog(MimeRun* run) {
  std::string level;
  if (!run->toFile || !run->path || !Option(run->options, "Logging=", &level) || level.empty() ||
      IsWord(level, "None"))
    return;
  run->logLevel = FindNoCase(level.c_str(), "Error") ? 1 : 2;
  std::string logPath = run->path;
  const size_t slash = logPath.find_last_of("/\\");
  const size_t dot = logPath.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) logPath.resize(dot);
  while (!logPath.empty() && (logPath.back() == '/' || logPath.back() == '\\')) logPath.pop_back();
  logPath += ".log";
  const size_t folderEnd = logPath.find_last_of("/\\");
  if (folderEnd != std::string::npos && folderEnd > 0) CreateDirectoryPath(logPath.substr(0, folderEnd).c_str());
  const bool append = IsWord(Option(run->options, "AppendLog="), "Yes") || run->resumePending;
  run->log = std::fopen(logPath.c_str(), append ? "a" : "w");
  if (!run->log) {
    ShowUserMessageF(run->s, "Failed to open log file '%s' for %s", logPath.c_str(), run->TargetName());
    AddInLogMessageText("%s", ERR_FAILURE, run->s->messageArea);
    return;
  }
  ShowUserMessageF(run->s, append ? "Re-Opened log file '%s' for %s" : "Opened log file '%s' for %s",
                   logPath.c_str(), run->TargetName());
  const std::string when = NowRfc822();
  if (!when.empty())
    std::fprintf(run->log, "Opened log file '%s' for export to %s at %s\n%s\n", logPath.c_str(),
                 run->TargetName(), when.c_str(), kDashes);
  else
    std::fprintf(run->log, "Opened log file '%s' for export to %s\n%s\n", logPath.c_str(),
                 run->TargetName(), kDashes);
}

void CloseLog(MimeRun* run, bool closingLines) {
  if (!run->log) return;
  if (closingLines) {
    const std::string when = NowRfc822();
    if (!when.empty()) std::fprintf(run->log, "%s\nCompleted processing: %s\n", kDashes, when.c_str());
    else std::fprintf(run->log, "%s\nCompleted processing\n", kDashes);
  }
  std::fclose(run->log);
  run->log = nullptr;
}

// --- naming --------------------------------------------------------------------------------------

bool MakeFolder(const std::string& folder) {
  if (folder.empty()) return true;
  CreateDirectoryPath(folder.c_str());
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK) == 0;
}

// The extension, folder and base name of the run's files; false when the folders cannot be
// made or written.
bool SetUpNaming(MimeRun* run) {
  if (run->mode == 1) run->ext = ".mht";
  else if (run->mode == 2) run->ext = ".eml";
  else if (!run->path) run->ext = ".html";
  else {
    run->ext = ".html";
    for (const char* e : {".html", ".xhtml", ".htm"})
      if (FindNoCase(run->path, e)) {
        run->ext = e;
        break;
      }
  }
  if (!run->path) return true;
  std::string path = run->path;
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  const size_t slash = path.rfind('/');
  run->folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string prefix;
  if (Option(run->options, "CollectionPrefix=", &prefix)) {
    run->base = SafeBaseName(prefix, "");
  } else {
    const size_t dot = file.rfind('.');
    run->base = dot == std::string::npos ? file : file.substr(0, dot);
  }
  if (!MakeFolder(run->folder.empty() ? "." : run->folder)) return false;
  // The subfolder holds the documents' own files; in a capsule they are one file, at the path.
  if (run->subdir && run->capsule != 1 && !run->base.empty() && !MakeFolder(run->folder + run->base)) return false;
  return true;
}

void Progress(MimeRun* run, DWORD row, const std::string& form, bool summary) {
  TolvaCollection* c = run->c;
  const ViewNavigationState* st = c->firstEntry ? c->firstEntry->ViewState() : nullptr;
  char line[1024];
  if (st && (st->key[0] || st->form[0]) && c->EntriesProcessed < c->Count) {
    std::snprintf(line, sizeof line,
                  "%lu of %lu rows in view, %lu documents rendered to %s. Only those matching %s were exported.",
                  static_cast<unsigned long>(row), static_cast<unsigned long>(c->Count),
                  static_cast<unsigned long>(c->EntriesProcessed), run->TargetName(), st->key[0] ? "key" : "form");
  } else if (summary) {
    std::snprintf(line, sizeof line, "%lu of %lu documents rendered to %s", static_cast<unsigned long>(row),
                  static_cast<unsigned long>(c->Count), run->TargetName());
  } else {
    const double now = Now();
    std::snprintf(line, sizeof line,
                  "%lu of %lu documents rendered to %s after %3.2f total seconds, %3.2f seconds this interval [form: %s]",
                  static_cast<unsigned long>(row), static_cast<unsigned long>(c->Count), run->TargetName(),
                  now - run->runStart, now - run->intervalStart, form.c_str());
    run->intervalStart = now;
  }
  ShowUserMessage(line);
  AddInLogMessageText("%s", NOERROR, line);
}

// The form a document is rendered with (0: its own rich text).
NOTEHANDLE FormOf(MimeRun* run, NOTEHANDLE doc, char* colour, char* background) {
  TolvaCollection* c = run->c;
  std::string form = NoteText(doc, "Form", 131);
  const bool pattern = c->renderFormText && *c->renderFormText;
  if (form.empty() && !pattern) {
    // The default form of the document's database, looked up once per run.
    auto known = run->defaultForms.find(c->currentSlot);
    if (known == run->defaultForms.end()) {
      char title[256] = "";
      if (GetDefaultFormTitle(c->handles[c->currentSlot], title) != NOERROR) title[0] = 0;
      known = run->defaultForms.emplace(c->currentSlot, title).first;
    }
    if (known->second.empty()) return 0;
    form = known->second;
  }
  static const char* const kSuffix[] = {"-HTML", "-MHT", "-EML"};
  return c->RenderFormHandle(form.c_str(), run->exact ? "" : kSuffix[run->mode <= 2 ? run->mode : 1],
                             colour, background);
}

std::string Background(const std::string& options, const char* colour, const char* background) {
  std::string o = options;
  if (std::strlen(colour) == 7 && strcasecmp(colour, "#ffffff") != 0) o += std::string(" bgcolor='") + colour + "'";
  if (background && *background) o += std::string(" BackgroundImgNoteID='") + background + "'";
  return o;
}

// Notes what went wrong, when it is the run's first fault.
void NoteFault(MimeRun* run, const std::string& text) {
  if (run->firstFault.empty()) run->firstFault = text;
}

std::string StatusWords(STATUS st) {
  char text[201];
  OSLoadString(0, st, text, sizeof text);
  return text;
}

void Catastrophe(MimeRun* run, const std::string& unidText) {
  run->c->exportFaultCode = kExportFlag;
  gSuppressMessages = 0;
  const char* what = run->mode == 0 ? "HTML" : "MIME";
  NoteFault(run, "Document " + unidText + " could not be rendered to " + what);
  AddInLogMessageText("%s: Catastrophic error while generating %s for rendered document. Operation aborted. [Line %d]",
                      ERR_FAILURE, run->s->programName, what, __LINE__);
  AddInLogMessageText("[INF]UNID: %s", NOERROR, unidText.c_str());
  LogLine(run, 1, "%s: Catastrophic error while rendering %s.\n", unidText.c_str(), what);
}

void DocumentLogLine(MimeRun* run, const std::string& unidText) {
  const int level = run->c->exportFaultCode ? 1 : 2;
  const char* state = run->c->exportFaultCode ? "processed with errors" : "processed";
  const double now = Now();
  char timing[64] = "";
  if (now - run->docStart > 2.0) std::snprintf(timing, sizeof timing, " %3.2f seconds this interval", now - run->docStart);
  TIMEDATE td;
  OSCurrentTIMEDATE(&td);
  char when[kDateTextSize] = "";
  if (FormatLogTime(&td, when)) LogLine(run, level, "%s (%s): %s%s\n", unidText.c_str(), when, state, timing);
  else LogLine(run, level, "%s: %s%s\n", unidText.c_str(), state, timing);
  run->docStart = now;
}

// --- the capsule ---------------------------------------------------------------------------------

std::string OpeningMarker(const MimeRun* run, DBHANDLE db, const std::string& unidText, int n, int count) {
  char head[96];
  std::snprintf(head, sizeof head, "[<!--$hDB=%lu$unid=%s-->", static_cast<unsigned long>(db), unidText.c_str());
  std::string m = head;
  const std::string& end = run->tagEnd;
  const std::string N = std::to_string(n);
  if (n >= 2) m += "<hr width='100%'" + end + ">";
  m += "<a name='capsuleDoc" + N + "'></a>";
  const std::string& b64 = CapsuleNavBarBase64();
  const std::string counter = std::to_string(n) + " / " + std::to_string(count);
  if (b64.size() <= run->dataLimit)
    m += "<img src=\"data:image/jpeg;base64," + b64 + "\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' usemap=\"#capsulemap" +
         N + "\"" + end + "><span style=\"font-size: 16pt; font-family: Arial;\">" + counter + "</span>";
  else
    m += std::string("<img src=\"") + (run->mode == 0 ? kCapsuleNavBarName : "cid:_a_capsulenavbar") +
         "\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' usemap=\"#capsulemap" + N + "\"" + end +
         "><span style=\"font-size: 16pt; font-family: Arial; \">" + counter + "</span>";
  const int p = n < 2 ? 1 : n - 1, q = n >= count ? count : n + 1;
  const std::string P = std::to_string(p), Q = std::to_string(q), C = std::to_string(count);
  m += "<map name=\"capsulemap" + N + "\" id=\"capsulemap" + N + "\">";
  m += "<area shape=\"rect\" coords=\"3,4,24,20\" alt=\"#1 (first)\" href=\"#capsuleDoc1\"" + end + ">";
  m += "<area shape=\"rect\" coords=\"25,4,46,20\" alt=\"#" + P + "\" href=\"#capsuleDoc" + P + "\"" + end + ">";
  m += "<area shape=\"rect\" coords=\"47,4,68,20\" alt=\"#" + Q + "\" href=\"#capsuleDoc" + Q + "\"" + end + ">";
  m += "<area shape=\"rect\" coords=\"69,4,90,20\" alt=\"#" + C + " (last)\" href=\"#capsuleDoc" + C + "\"" + end + ">";
  m += "</map><div id='DcapsuleDoc" + N + "'>]";
  return m;
}


// A value for a property string, in a quote character it does not hold.
std::string Quoted(const std::string& value) {
  for (char q : {'\'', '"', '~', '|'})
    if (value.find(q) == std::string::npos) return q + value + q;
  return "'" + value + "'";
}

// A page's pictures lie in the folder named after the page (its name without the extension);
// its attached files go there too, so two documents' "notes.txt" stay two files, each beside
// its own page's pictures. A caller's own placing of the files stands. The capsule's page is
// the path itself, whatever its extension; its documents' files share its folder, the renderer
// naming each by its document's UNID.
std::string SideFolderOptions(const MimeRun* run, const std::string& file, bool capsule = false) {
  if (run->mode != 0 || !run->path || !run->toFile) return "";
  const size_t slash = file.rfind('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::string folder = run->folder + (slash == std::string::npos ? "" : file.substr(0, slash + 1));
  const size_t dot = capsule ? name.rfind('.') : name.size() - run->ext.size();
  const std::string sub = SafeBaseName(name.substr(0, dot));
  const std::string& o = run->options;
  std::string extra;
  if (!FindNoCase(o.c_str(), "DefaultSubdirectory=")) extra += " DefaultSubdirectory=" + Quoted(sub);
  if (!FindNoCase(o.c_str(), "AttachmentDirectory=") && !FindNoCase(o.c_str(), "AttachmentURLDirectory=") &&
      !FindNoCase(o.c_str(), "DefaultURLDirectory="))
    extra += " AttachmentDirectory=" + Quoted(folder + sub) +
             " AttachmentURLDirectory=" + Quoted(PercentEncodedPath(sub));
  return extra;
}

// Where a mail's attached files go on this run, and what its page's links to them start with
// ("" folder: the road cannot carry them). Pages: the folder the page's own files go to (the
// caller's AttachmentDirectory= and its URL directory, else the page's side folder), so a
// mail's files lie where a rich-text document's attachments do. A web archive: a private folder
// for the document, linked by "cid:" names the archive gives its parts. `pageOptions`: the
// page's options, its side folder's among them.
std::pair<std::string, std::string> MailFilesPlace(MimeRun* run, const std::string& unidText, const std::string& page,
                                                   const std::string& pageOptions) {
  if (run->mode == 1) {
    if (!run->mailScratch) run->mailScratch = std::make_unique<epubparts::ScratchFolder>();
    if (run->mailScratch->path.empty()) return {};
    const std::string prefix = "mailfiles." + unidText;
    const std::string folder = JoinPath(run->mailScratch->path, unidText);
    run->mailFolders[prefix] = folder;
    return {folder, "cid:" + prefix};
  }
  if (run->mode != 0 || !run->path || !run->toFile) return {};
  std::string folder = Option(pageOptions, "AttachmentDirectory="), reference;
  if (!Option(pageOptions, "AttachmentURLDirectory=", &reference)) reference = Option(pageOptions, "DefaultURLDirectory=");
  if (folder.empty()) {
    const size_t slash = page.rfind('/');
    folder = run->folder + (slash == std::string::npos ? "" : page.substr(0, slash + 1));
    if (folder.empty()) folder = "./";
  }
  while (reference.size() > 1 && reference.back() == '/') reference.pop_back();
  return {folder, reference == "/" ? std::string() : reference};
}

// A mail's files written aside for a web archive that has taken them as its parts.
void ForgetMailFiles(MimeRun* run, const std::string& unidText) {
  const auto folder = run->mailFolders.find("mailfiles." + unidText);
  if (folder == run->mailFolders.end()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder->second, ec);
  run->mailFolders.erase(folder);
}

// --- the run -------------------------------------------------------------------------------------

void Fail(MimeRun* run, WORD status, WORD secondary) {
  run->c->status = status;
  run->c->error = secondary;
}

// A document could not be written or copied into the capsule: what it held is missing, so the
// run fails; the log says `logged` and the user's message `shown`, each with the status.
void GatherFailed(MimeRun* run, const std::string& logged, const std::string& shown, WORD st) {
  ++run->failed;
  run->c->exportFaultCode = kExportFlag;
  LogLine(run, 1, "%s (status %u)\n", logged.c_str(), static_cast<unsigned>(st));
  gSuppressMessages = 0;
  ShowUserMessageF(run->s, "%s (status %u)", shown.c_str(), static_cast<unsigned>(st));
  NoteFault(run, run->s->messageArea);
}

// Writes every planned document (or gathers them into the capsule, or into the archive
// `stream` writes as it goes).
void WriteDocuments(MimeRun* run, TolvaRTItem* capsule, ArchiveStream* stream) {
  TolvaCollection* c = run->c;
  const int count = static_cast<int>(run->docs.size());
  int n = 0;
  std::unique_ptr<ItemPieces> pieces;
  if (capsule && !stream) pieces = std::make_unique<ItemPieces>(run, capsule->chunk);
  for (const PlannedDoc& d : run->docs) {
    c->currentSlot = d.slot;
    if (!c->GetAvailableDatabase(&d.replica, 1) || !c->handles[c->currentSlot]) continue;
    const DBHANDLE db = c->handles[c->currentSlot];
    run->docStart = Now();
    NOTEHANDLE doc = 0;
    if (const STATUS st = NSFNoteOpenByUNID(db, &d.unid, 0, &doc)) {
      // Planned, so it was there: a document that cannot be read now is one the run lost.
      const std::string text = exporter::UnreadableDocumentText(d.unid, st);
      GatherFailed(run, text, text, st);
      continue;
    }
    const std::string unidText = UnidText(d.unid);
    const std::string stem = StemOf(run, doc, unidText);
    if (stem != unidText) LogLine(run, 2, "%s: About to process as '%s'\n", unidText.c_str(), stem.c_str());
    else LogLine(run, 2, "%s: About to process\n", unidText.c_str());
    ++c->EntriesProcessed;
    ReportExportProgress(d.row, static_cast<unsigned long>(c->Count));
    // Every n-th row, and every row past the collection's count (rows the count does not know).
    if (run->report && (d.row % run->report == 0 || d.row > c->Count))
      Progress(run, d.row, d.form.substr(0, 63), false);
    char colour[32] = "", background[32] = "";
    const NOTEHANDLE form = FormOf(run, doc, colour, background);
    const std::string options = Background(run->options, colour, background);
    ORIGINATORID oid{};
    NSFNoteGetInfo(doc, _NOTE_OID, &oid);
    ++n;
    const std::string file = DocumentFileName(run, stem);
    // The page's options with its folder of files (the capsule's, for a capsule's document).
    const std::string path = run->path ? run->path : "";
    const std::string pageOptions = options + (capsule ? SideFolderOptions(run, path.substr(path.rfind('/') + 1), true)
                                                       : SideFolderOptions(run, file));
    // A mail rendered from its own body goes with its attached files, as a page of it alone
    // does; one the road cannot carry them for is named (read before the rendering, which
    // takes the mail's body as rich text).
    std::unique_ptr<MailPage> mail;
    std::string filesLeftOut;
    if (run->mode != 2 && MailPage::Holds(doc, "Body")) {
      const auto [folder, reference] =
          form ? std::pair<std::string, std::string>() : MailFilesPlace(run, unidText, capsule ? "" : file, pageOptions);
      if (!folder.empty()) {
        mail = std::make_unique<MailPage>();
        if (mail->Open(run->s, doc, "Body", "", folder, reference) != NOERROR) mail.reset();
      }
      if (!mail) filesLeftOut = MailFilesLeftOut(doc, unidText, run->mode == 0 ? "its page" : "the archive");
    }
    try {
      auto item = std::make_unique<TolvaRTItem>(run->s);
      TolvaRTItem* page = mail ? mail->Item() : item.get();
      if (!mail && !RenderDocument(item.get(), doc, run->work, form, options, false)) {
        // Its body cannot be read (a message that does not convert): the set would lack it.
        const STATUS converted = MimeConversionStatus(run->s, doc, "Body");
        GatherFailed(run, unidText + ": its body cannot be read as rich text",
                     "Document " + unidText + " could not be written: its body cannot be read as rich text",
                     converted ? converted : item->status ? item->status : ERR_FAILURE);
        NSFNoteClose(doc);
        continue;
      }
      if (stream) {
        const std::string close = "[</div><!--capsuleDoc" + std::to_string(n) + "-->]";
        if (const WORD st = stream->AddDocument(page, OpeningMarker(run, db, unidText, n, count), close, n == count))
          GatherFailed(run, unidText + ": not gathered into the capsule",
                       "Document " + unidText + " could not be gathered into the capsule", st);
        if (!filesLeftOut.empty()) ShowWarningOnce(run->s, filesLeftOut);
      } else if (capsule) {
        bool fresh = false;
        TolvaRTChunk* chunk = pieces->Open(&fresh);
        const std::string open = OpeningMarker(run, db, unidText, n, count);
        if (!fresh) chunk->AppendParagraph(kMarkerParagraph, kListFont, nullptr, 0);
        chunk->AppendText(open.c_str(), static_cast<WORD>(open.size()), kListFont);
        // A capsule without one of its documents is no capsule: the run fails naming it.
        if (const WORD st = chunk->AppendRTItem(page))
          GatherFailed(run, unidText + ": not gathered into the capsule",
                       "Document " + unidText + " could not be gathered into the capsule", st);
        const std::string close = "[</div><!--capsuleDoc" + std::to_string(n) + "-->]";
        chunk->AppendParagraph(kMarkerParagraph, kListFont, nullptr, 0);
        chunk->AppendText(close.c_str(), static_cast<WORD>(close.size()), kListFont);
        pieces->Close();
        if (!filesLeftOut.empty()) ShowWarningOnce(run->s, filesLeftOut);
      } else {
        if (WriteItem(run, page, file, pageOptions, &oid)) {
          ++run->written;
          if (!filesLeftOut.empty()) ShowWarningOnce(run->s, filesLeftOut);
        } else {
          ++run->failed;
          c->exportFaultCode = kExportFlag;
          LogLine(run, 1, "%s: %s (status %u)\n", unidText.c_str(), "not written", static_cast<unsigned>(page->status));
          NoteFault(run, "Document " + unidText + " could not be written: " + StatusWords(page->status) + " (status " +
                             std::to_string(page->status) + ")");
        }
        DocumentLogLine(run, unidText);
      }
    } catch (...) {
      Catastrophe(run, unidText);
      if (!capsule) DocumentLogLine(run, unidText);
    }
    // An archive written as it is made holds the mail's files once its page is in: their folder
    // goes, and its name with it.
    if (stream && mail) {
      mail.reset();
      ForgetMailFiles(run, unidText);
    }
    NSFNoteClose(doc);
  }
  if (pieces) {
    pieces->Finish();
    if (const WORD st = pieces->status()) {
      const std::string what = "The documents could not be gathered into the capsule";
      GatherFailed(run, what, what, st);
    }
  }
}

// The capsule, once every document is in: front pages first, end pages last, each rendered
// with its own note (its fields, links and pictures), as every document is with its own.
void WriteCapsule(MimeRun* run, TolvaRTItem* capsule, ArchiveStream* stream) {
  TolvaRTChunk* chunk = capsule->chunk;
  std::string options = run->options;
  try {
    capsule->renderNote = run->work;
    if (run->front && run->front->IsConnected) {
      chunk->InsertParagraph(kListParagraph, kListFont, nullptr, 0);
      chunk->InsertRTItem(run->front);
      capsule->renderNote = run->front->hNote;
    }
    if (run->end && run->end->IsConnected) {
      chunk->AppendNewLines(0, 1);
      const std::string marker = "[<!--$hNote=" + std::to_string(run->end->hNote) + "-->]";
      chunk->AppendText(marker.c_str(), static_cast<WORD>(marker.size()), "Plain 10pt");
      chunk->AppendRTItem(run->end);
      options += " CapsuleEndNote='" + std::to_string(run->end->hNote) + "'";
    }
    const std::string path = run->path ? run->path : "";
    options += SideFolderOptions(run, path.substr(path.rfind('/') + 1), true);
    if (stream ? !(capsule->status = stream->Finish()) : WriteItem(run, capsule, "", options, nullptr)) {
      ++run->written;
    } else {
      ++run->failed;
      NoteFault(run, "The capsule could not be written: " + StatusWords(capsule->status) + " (status " +
                         std::to_string(capsule->status) + ")");
    }
  } catch (...) {
    run->c->exportFaultCode = kExportFlag;
    ++run->failed;
    NoteFault(run, "The capsule could not be written");
    gSuppressMessages = 0;
    AddInLogMessageText("%s: Catastrophic error while writing the capsule. Operation aborted. [Line %d]", ERR_FAILURE,
                        run->s->programName, __LINE__);
    LogLine(run, 1, "Catastrophic error while writing the capsule.\n");
  }
}

}  // namespace
}  // namespace docexport

using namespace docexport;

void SaveAsMIMEDocuments(TolvaCollection* c, const char* path, WORD mode, const char* headers,
                         const char* format, const char* mimeOptions, WORD mimeOptionsLength,
                         const char* options, WORD optionsLength, char* output,
                         DWORD* outputLength, int toFile, ActOnTextCallback actOnText,
                         QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages,
                         TolvaRTItem* endPages) {
  // The folders and files the run makes stay when it succeeds (a document that fails takes its
  // own side files with it); a run that writes nothing leaves nothing, not even its folders.
  FileRun madeFiles;
  madeFiles.KeepWhenClear(&c->status);
  ClearFileFault();
  MimeRun r;
  MimeRun* run = &r;
  run->c = c;
  run->s = c->session;
  run->mode = mode <= 2 ? mode : 1;
  run->path = path && *path ? path : nullptr;
  run->headers = headers;
  if (!options) options = "", optionsLength = 0;
  run->options.assign(options, optionsLength ? strnlen(options, optionsLength) : std::strlen(options));
  if (mimeOptions)
    run->mimeOptions.assign(mimeOptions, mimeOptionsLength ? strnlen(mimeOptions, mimeOptionsLength)
                                                           : std::strlen(mimeOptions));
  else
    run->mimeOptions = run->options;
  run->format = format && *format ? format : "HTML";
  // A page is in the character set it declares: UTF-8, said in its head, unless the caller
  // names a set (pass-through HTML is written in the page's set as it stands).
  std::string named;
  if (run->mode == 0 && !Option(run->options, "Charset=", &named) && !Option(run->options, "CharsetNum=", &named))
    run->options = epubparts::kPageCharsetOptions + run->options;
  if (IsWord(run->format, "xhtml")) run->tagEnd = " /";
  if (queryLinkData) c->QueryLinkData = queryLinkData;
  else queryLinkData = c->QueryLinkData;
  if (actOnText) c->ActOnText = actOnText;
  else actOnText = c->ActOnText;
  run->actOnText = actOnText;
  run->queryLinkData = queryLinkData;
  if (!actOnText)
    for (std::string* o : {&run->options, &run->mimeOptions}) {
      RemoveProperty(o->data(), "OutputToEvent=");
      RemoveProperty(o->data(), "OutputAllToEvent=");
      o->resize(std::strlen(o->c_str()));
    }
  run->toFile = toFile;
  run->front = frontPages;
  run->end = endPages;
  ReadExclusions(run);
  run->dataLimit = DataImageLimit(Option(run->options, "DataImages="));
  run->runStart = run->intervalStart = run->docStart = Now();
  c->EntriesProcessed = 0;
  {
    std::string resume;
    run->resumePending = Option(run->options, "ResumeAfterUNID=", &resume) &&
                         ParseUNIDText(&run->resume, resume.c_str(), 0, 0, 0);
  }
  if (IsWord(Option(run->options, "NativeRender="), "Yes")) {
    // Documents rendered by the Notes run time have no form here: nothing is written.
    Fail(run, ERR_NOT_SUPPORTED, kNothingWritten);
    ShowUserMessage("NativeRender=Yes is not supported: no document was written");
    return;
  }
  OpenLog(run);
  if (output && outputLength && *outputLength) {
    run->output = output;
    run->capacity = *outputLength;
    run->outputLength = outputLength;
    output[0] = 0;
  } else if (!toFile) {
    run->scratch.assign(kScratchBlock, 0);
    run->output = run->scratch.data();
    run->capacity = kScratchBlock;
    run->outputLength = outputLength;
  }
  // A run that ends early has given the caller nothing.
  if (run->outputLength) *run->outputLength = 0;
  c->SortCollection(nullptr, nullptr, nullptr, run->options.c_str());
  run->subdir = IsWord(Option(run->mimeOptions, "UseSubdirectory="), "Yes");
  std::string capsule;
  if (!Option(run->options, "Capsule=", &capsule)) {
    run->options += " Capsule='2'";
    run->capsule = 2;
  } else {
    run->capsule = CapsuleSetting(capsule);
  }
  {
    std::string toc;
    run->toc = run->capsule == 0 ? 1 : 0;
    if (Option(run->options, "IncludeTOC=", &toc) && !toc.empty()) {
      if (IsWord(toc, "No")) run->toc = 0;
      else if (IsWord(toc, "Yes")) run->toc = 1;
      else if (std::strtol(toc.c_str(), nullptr, 10) >= 1) {
        const long n = std::strtol(toc.c_str(), nullptr, 10);
        run->toc = static_cast<DWORD>(n) > c->Count ? 0 : static_cast<DWORD>(n);
      }
    }
  }
  auto nothing = [&](bool closing) {
    CloseLog(run, closing);
    Fail(run, ERR_FAILURE, kNothingWritten);
    if (run->outputLength) *run->outputLength = 0;
  };
  if (!c->firstEntry || !c->GetAvailableDatabase(&c->firstEntry->link.replicaId, 1) ||
      !c->handles[c->currentSlot])
    return nothing(false);
  run->db = c->handles[c->currentSlot];
  run->report = static_cast<DWORD>(std::strtoul(Option(run->options, "ReportInterval=").c_str(), nullptr, 10));
  {
    std::string rwf;
    if (Option(run->options, "RenderWithForm=", &rwf)) {
      if (IsWord(rwf, "Exact")) run->exact = true;
      else if (!IsWord(rwf, "Yes") && !IsWord(rwf, "No")) {
        delete[] c->renderFormText;
        c->renderFormText = new char[rwf.size() + 1];
        std::memcpy(c->renderFormText, rwf.c_str(), rwf.size() + 1);
      }
    }
  }
  if (run->toFile) run->uniqueIdFormula = Option(run->options, "UniqueIDFormula=");
  if (!SetUpNaming(run)) {
    ShowUserMessageF(run->s, "The output folder of '%s' cannot be written", path);
    return nothing(false);
  }
  run->options += " PreserveSpaces='yes' CollectionPrefix='" + run->base + "' Extension='" + run->ext + "'";
  run->intervalStart = run->docStart = Now();
  PlanDocuments(run);
  if (run->unreadable) {
    CloseLog(run, false);
    Fail(run, run->unreadable, kNothingWritten);
    return;
  }
  if (run->docs.empty()) return nothing(true);
  NameDocuments(run);
  c->currentSlot = run->docs.front().slot;
  run->db = c->handles[c->currentSlot] ? c->handles[c->currentSlot] : run->db;
  // The pages of the run (contents pages too) keep their links to one another.
  const RunPages pages(run);
  if (run->capsule != 0 && run->toc != 0 && !WriteContents(run)) return;
  // From here the documents' pages (and the capsule) name one another as the run writes them.
  const ExportedRefs refs(run);
  if (NSFNoteCreate(run->db, &run->work) != NOERROR) {
    ShowUserMessage("RenderWithForm: the work note could not be created");
    c->CloseAllDatabases();
    CloseLog(run, false);
    Fail(run, kNoteNotCreated, kNothingWritten);
    return;
  }
  std::unique_ptr<TolvaRTItem> capsuleItem;
  NOTEHANDLE capsuleNote = 0;
  if (run->capsule == 1) {
    capsuleItem = std::make_unique<TolvaRTItem>(run->s);
    // Each document's pictures and files are read from the document itself (its marker names
    // it), under the names its own rich text gives them: nothing is carried into the capsule.
    capsuleItem->carryAttachments = false;
    if (NSFNoteCreate(run->db, &capsuleNote) != NOERROR || capsuleItem->CreateBackend(capsuleNote, "Body", 1) ||
        !capsuleItem->IsConnected || !(capsuleItem->chunk = capsuleItem->DefineChunk("Everything"))) {
      capsuleItem.reset();
      if (capsuleNote) NSFNoteClose(capsuleNote);
      NSFNoteClose(run->work);
      ShowUserMessage("RenderWithForm: the capsule could not be opened");
      c->CloseAllDatabases();
      CloseLog(run, false);
      Fail(run, kNoteNotCreated, kNothingWritten);
      return;
    }
  }
  if (capsuleItem && run->toc) AppendCapsuleContents(run, capsuleItem->chunk);
  // A web archive's capsule goes to its file document by document, its page opened first.
  std::unique_ptr<ArchiveStream> stream;
  if (capsuleItem && ArchiveStream::Suits(run)) stream = std::make_unique<ArchiveStream>(run);
  if (stream && !stream->Ready()) stream.reset();
  if (stream) {
    if (const WORD st = stream->Begin(capsuleItem.get(), run->options)) {
      const std::string what = "The capsule could not be written";
      GatherFailed(run, what, what + ": " + StatusWords(st), st);
      stream.reset();
      capsuleItem.reset();
      if (capsuleNote) NSFNoteClose(capsuleNote);
      NSFNoteClose(run->work);
      CloseLog(run, true);
      Fail(run, st, kNothingWritten);
      return;
    }
  }
  WriteDocuments(run, capsuleItem.get(), stream.get());
  if (run->report) Progress(run, run->rows, "", true);
  if (capsuleItem) WriteCapsule(run, capsuleItem.get(), stream.get());
  stream.reset();
  capsuleItem.reset();
  if (capsuleNote) NSFNoteClose(capsuleNote);
  NSFNoteClose(run->work);
  CloseLog(run, true);
  // Text that did not fit is no result: the caller gets nothing and the status says why.
  if (run->overflow) {
    run->used = 0;
    if (run->capacity) run->output[0] = 0;
    Fail(run, ERR_NOT_FIT, kNothingWritten);
  } else if (run->actOnText && run->output && run->output == run->scratch.data()) {
    HandOver(run);
  }
  if (run->outputLength) *run->outputLength = run->used;
  if (run->toFile && run->written == 0) Fail(run, ERR_FAILURE, kNothingWritten);
  // A run that failed ends with the message of its first fault (later documents may have
  // shown messages of their own, which are not why it failed).
  if (!run->firstFault.empty() && (c->exportFaultCode || c->status)) {
    gSuppressMessages = 0;
    ShowUserMessage(run->firstFault.c_str());
  }
}
