// The web archive of a capsule written as it is made (see mhtstream.h).
#include "export/mhtstream.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/mail/mimeitems.h"
#include "convert/mime/message.h"
#include "platform/files.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/records.h"
#include "records/signatures.h"
#include "render/elements.h"
#include "render/pictures.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace docexport {

namespace {

// The line length a MIME rendering wraps its page to when no option says otherwise.
constexpr size_t kPageLineLength = 512;

// A paragraph that stands for what follows a piece of the capsule: an item's last paragraph
// renders otherwise than one with more after it (its closing line break shows no blank line),
// so each piece but the capsule's last is rendered with this paragraph after it, which is
// then cut off the page with everything after it.
constexpr const char* kContinues = "[<!--tolva:capsule-continues-->]";
constexpr std::string_view kContinuesPage = "<!--tolva:capsule-continues-->";
constexpr std::string_view kContinuesMark = "tolva:capsule-continues";

// Appends the continuation paragraph to a capsule's rich text.
void AppendContinuation(TolvaRTChunk* chunk) {
  chunk->AppendParagraph(kMarkerParagraph, kListFont, nullptr, 0);
  chunk->AppendText(kContinues, static_cast<WORD>(std::strlen(kContinues)), kListFont);
}

// The page without the continuation paragraph and what follows it; false when the rendering
// does not hold it as it should. The paragraph keeps what its style leaves unsaid from the
// paragraph before it (after a mail's paragraphs, which have space above, it opens with a top
// margin), so its opening tag is taken as the page gives it: the cut is where that tag starts,
// with nothing but the tag between it and the paragraph's text.
bool CutContinuation(std::string* page) {
  const size_t text = page->rfind(kContinuesPage);
  if (text == std::string::npos || text == 0 || (*page)[text - 1] != '>') return false;
  const size_t open = page->rfind("<div", text);
  if (open == std::string::npos || page->find('<', open + 1) != text) return false;
  page->resize(open);
  return true;
}

// Options that change the page's lines, its part's encoding or the message's shape: a run
// with any of them is written the whole way.
constexpr const char* kWholeWayOptions[] = {
    "MaxLineLength=", "AddNewlines=",     "ContentTransferEncoding=", "QuotedPrintable=", "JSON=",
    "charset=",       "UseMailFields=",   "Envelope=",                "CacheJournalHeader=",
    "UseAttachedFile=", "UseCachedFile=", "AttachedFile=",            "SkipHTML=",        "AltMimeField=",
    "MultiPart=",     "UseAttachedImages=", "NewlineOnParagraph="};

bool Has(const std::string& options, const char* name) { return FindNoCase(options.c_str(), name) != nullptr; }

// The value of a header in a block of header lines (CR LF), "" when it has none.
std::string HeaderValue(std::string_view block, std::string_view name) {
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find("\r\n", at);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(at, end - at);
    if (line.size() > name.size() && line[name.size()] == ':' && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string value(line.substr(name.size() + 1));
      // Folded continuation lines.
      for (size_t next = end + 2; next < block.size() && (block[next] == ' ' || block[next] == '\t');) {
        size_t e = block.find("\r\n", next);
        if (e == std::string_view::npos) e = block.size();
        value.append(block.substr(next, e - next));
        next = e + 2;
        end = e;
      }
      const size_t first = value.find_first_not_of(' ');
      return first == std::string::npos ? std::string() : value.substr(first);
    }
    at = end + 2;
  }
  return {};
}

// Quoted-printable text (CR LF lines) decoded; its hard line ends as LF.
std::string FromQuotedPrintable(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '=' && i + 1 < text.size()) {
      if (text[i + 1] == '\n') {
        i += 1;
        continue;
      }
      if (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
        i += 2;
        continue;
      }
      if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
        out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool Write(FILE* f, std::string_view text) { return text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size(); }

// Copies a spool file to `out`; false when a read or a write failed.
bool Copy(FILE* spool, FILE* out) {
  if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) return false;
  std::vector<char> block(1 << 16);
  for (size_t n; (n = std::fread(block.data(), 1, block.size(), spool)) > 0;)
    if (std::fwrite(block.data(), 1, n, out) != n) return false;
  return !std::ferror(spool);
}

// Copies `length` bytes of a spool file from `at` to `out`; false when a read or a write failed.
bool CopyRange(FILE* spool, long at, size_t length, FILE* out) {
  if (std::fseek(spool, at, SEEK_SET) != 0) return false;
  std::vector<char> block(std::min<size_t>(length, 1 << 16));
  while (length) {
    const size_t n = std::fread(block.data(), 1, std::min(length, block.size()), spool);
    if (!n || std::fwrite(block.data(), 1, n, out) != n) return false;
    length -= n;
  }
  return true;
}

bool BuiltInPicture(const std::string& id) {
  return id == kCapsuleNavBarContentId || !MimeBuiltInPictureBytes(id).empty();
}

}  // namespace

// One rendering read back: the head, the page part, and the other parts (each as the message
// text holds it, without its delimiter line).
struct ArchiveStream::Message {
  std::string head;         // up to and with the first delimiter line
  std::string boundary;
  std::string pageHeaders;  // with the blank line after them
  std::string page;         // the page, decoded
  std::vector<std::string> parts;
  // The rich text's records before the continuation paragraph: what the piece adds to the
  // numbering of the whole capsule's records, with the opening every rendering has.
  DWORD records = 0;
};

bool ArchiveStream::Suits(const MimeRun* run) {
  if (run->mode != 1 || run->capsule != 1 || !run->path || !run->toFile || run->output || run->actOnText ||
      run->front || run->end || (run->headers && *run->headers) || run->c->ActOnResult)
    return false;
  const std::string path = run->path;
  if (!FindNoCase(path.c_str(), ".mht") || FindNoCase(path.c_str(), ".eml") || FindNoCase(path.c_str(), ".mbox") ||
      strncasecmp(path.c_str(), "<stdout>.", 9) == 0)
    return false;
  for (const char* name : kWholeWayOptions)
    if (Has(run->options, name) || Has(run->mimeOptions, name)) return false;
  return true;
}

ArchiveStream::ArchiveStream(MimeRun* run) : run_(run), wrapper_(kPageLineLength) {
  rendered_ = OpenScratchFile();
  page_ = OpenScratchFile();
  pictures_ = OpenScratchFile();
  files_ = OpenScratchFile();
  mailFiles_ = OpenScratchFile();
}

ArchiveStream::~ArchiveStream() {
  for (FILE* f : {rendered_, page_, pictures_, files_, mailFiles_})
    if (f) std::fclose(f);
}

WORD ArchiveStream::Render(TolvaRTItem* item, Message* message) {
  if (!rendered_) return ERR_FILE;
  TolvaCollection* c = run_->c;
  item->SuppressMessages = 1;
  gSuppressMessages = 1;
  if (!item->chunk) item->chunk = item->DefineChunk("Everything");
  if (!item->chunk) return ERR_MEMORY;
  item->chunk->ConvertBitmaps("");
  item->renderNote = run_->work;
  if (std::fflush(rendered_) != 0 || ::ftruncate(fileno(rendered_), 0) != 0) return ERR_FILE;
  std::rewind(rendered_);
  // Unwrapped: the page's lines are wrapped once its pieces stand together.
  const std::string options = options_ + " MaxLineLength='zero'";
  const WORD optionsLength = static_cast<WORD>(options.size() > 0xFFFF ? 0xFFFF : options.size());
  const WORD mimeLength = static_cast<WORD>(run_->mimeOptions.size() > 0xFFFF ? 0xFFFF : run_->mimeOptions.size());
  // The capsule is written once its last document is in: its pictures come from that pool slot.
  const WORD slot = static_cast<WORD>((run_->docs.empty() ? c->currentSlot : run_->docs.back().slot) + 1);
  item->status = 0;
  // The piece goes on with the numbering of the pieces before it.
  carry_.item = item;
  if (!run_->s->globals) return ERR_MEMORY;
  run_->s->globals->renderCarry = &carry_;
  item->SaveAsMimeInternal(run_->path, nullptr, nullptr, run_->format.c_str(), run_->mimeOptions.c_str(), mimeLength,
                           options.c_str(), optionsLength, nullptr, nullptr, 1, 1, c, nullptr,
                           reinterpret_cast<void*>(run_->queryLinkData), nullptr, slot, 0, rendered_, nullptr,
                           nullptr);
  run_->s->globals->renderCarry = nullptr;
  carry_.item = nullptr;
  // The records the page keeps: those before the continuation paragraph (its paragraph record
  // opens it), every one when it has none.
  DWORD records = 0, paragraph = 0, continuation = 0;
  for (const RecordNode* n = item->state && item->state->loadedList ? item->state->loadedList->first : nullptr; n;
       n = n->next) {
    ++records;
    if (n->signature == SIG_CD_PARAGRAPH) paragraph = n->number;
    else if (n->bytes && std::string_view(reinterpret_cast<const char*>(n->bytes), n->length).find(kContinuesMark) !=
                             std::string_view::npos)
      continuation = paragraph;
  }
  message->records = continuation ? continuation - 1 : records;
  if (item->status) return item->status;
  if (std::fflush(rendered_) != 0) return ERR_FILE;
  const long size = std::ftell(rendered_);
  if (size < 0 || std::fseek(rendered_, 0, SEEK_SET) != 0) return ERR_FILE;
  std::string text(static_cast<size_t>(size), '\0');
  if (size && std::fread(text.data(), 1, text.size(), rendered_) != text.size()) return ERR_FILE;

  // The head ends with the blank line; the root's boundary names the parts.
  const size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string::npos) return ERR_FILE;
  const std::string type = HeaderValue(std::string_view(text).substr(0, headEnd + 2), "Content-Type");
  const size_t b = type.find("boundary=\"");
  if (strncasecmp(type.c_str(), "multipart/related", 17) != 0 || b == std::string::npos) return ERR_FILE;
  message->boundary = type.substr(b + 10, type.find('"', b + 10) - b - 10);
  const std::string delimiter = "--" + message->boundary + "\r\n";
  const std::string next = "\r\n--" + message->boundary;
  size_t at = text.find(delimiter, headEnd);
  if (at == std::string::npos) return ERR_FILE;
  at += delimiter.size();
  message->head = text.substr(0, at);
  bool pageFound = false;
  while (at < text.size()) {
    const size_t end = text.find(next, at);
    if (end == std::string::npos) return ERR_FILE;
    std::string part = text.substr(at, end - at);
    const size_t blank = part.find("\r\n\r\n");
    const std::string headers = part.substr(0, blank == std::string::npos ? part.size() : blank + 2);
    if (!pageFound && strncasecmp(HeaderValue(headers, "Content-Type").c_str(), "text/html", 9) == 0) {
      // Written back quoted-printable, as the page was.
      if (blank == std::string::npos ||
          strcasecmp(HeaderValue(headers, "Content-Transfer-Encoding").c_str(), "quoted-printable") != 0)
        return ERR_FILE;
      pageFound = true;
      message->pageHeaders = part.substr(0, blank + 4);
      message->page = FromQuotedPrintable(std::string_view(part).substr(blank + 4));
    } else {
      message->parts.push_back(std::move(part));
    }
    at = end + next.size();
    if (text.compare(at, 2, "--") == 0) break;
    if (text.compare(at, 2, "\r\n") != 0) return ERR_FILE;
    at += 2;
  }
  return pageFound ? 0 : ERR_FILE;
}

// A rendering's pictures and files: the built-in pictures are kept by their content id (they
// lead the pictures, in the order of their ids), the others go to their spool files in the
// order they come, each once.
WORD ArchiveStream::AddParts(const Message& message) {
  for (const std::string& part : message.parts) {
    const size_t blank = part.find("\r\n\r\n");
    const std::string headers = part.substr(0, blank == std::string::npos ? part.size() : blank + 2);
    std::string id = HeaderValue(headers, "Content-ID");
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    const bool picture = strncasecmp(HeaderValue(headers, "Content-Disposition").c_str(), "inline", 6) == 0;
    if (picture && BuiltInPicture(id)) {
      builtIns_.emplace(id, part);
      continue;
    }
    if (!id.empty() && !written_.insert(id).second) continue;
    const bool mailFile = !picture && run_->mailFolders.count(id.substr(0, id.find('/')));
    FILE* spool = picture ? pictures_ : mailFile ? mailFiles_ : files_;
    const long at = spool ? std::ftell(spool) : -1;
    if (at < 0 || !Write(spool, "--" + boundary_ + "\r\n") || !Write(spool, part) || !Write(spool, "\r\n"))
      return ERR_FILE;
    if (mailFile) mailFileParts_[id] = {at, static_cast<size_t>(std::ftell(spool) - at)};
  }
  return 0;
}

// Quoted-printable text of the wrapped page, whole lines at a time (an encoded line depends
// on its own characters only).
WORD ArchiveStream::EncodeLines(const std::string& lines, bool last) {
  line_ += lines;
  const size_t cut = last ? line_.size() : line_.rfind('\n') == std::string::npos ? 0 : line_.rfind('\n') + 1;
  if (!cut) return 0;
  const std::string encoded = WithCrLf(QuotedPrintable(std::string_view(line_).substr(0, cut)));
  line_.erase(0, cut);
  return page_ && Write(page_, encoded) ? 0 : ERR_FILE;
}

WORD ArchiveStream::AddPage(const std::string& html) { return EncodeLines(wrapper_.Add(html), false); }

WORD ArchiveStream::Begin(TolvaRTItem* capsule, const std::string& options) {
  options_ = options;
  if (!page_ || !pictures_ || !files_) return ERR_FILE;
  // What every rendering of a capsule opens with: an empty capsule's rendering.
  {
    NOTEHANDLE note = 0;
    if (NSFNoteCreate(run_->db, &note) != NOERROR) return kNoteNotCreated;
    WORD st = 0;
    {
      TolvaRTItem empty(run_->s);
      empty.carryAttachments = false;
      Message m;
      if (empty.CreateBackend(note, "Body", 1) || !empty.IsConnected || !(empty.chunk = empty.DefineChunk("Everything")))
        st = kNoteNotCreated;
      else AppendContinuation(empty.chunk);
      if (!st) st = Render(&empty, &m);
      if (!st && !CutContinuation(&m.page)) st = ERR_FILE;
      opening_ = m.page;
      openingRecords_ = m.records;
    }
    NSFNoteClose(note);
    if (st) return st;
  }
  Message m;
  if (!capsule->chunk && !(capsule->chunk = capsule->DefineChunk("Everything"))) return ERR_MEMORY;
  // The capsule's own item is no more written whole: it ends with the continuation.
  AppendContinuation(capsule->chunk);
  if (const WORD st = Render(capsule, &m)) return st;
  if (!CutContinuation(&m.page) || m.page.compare(0, opening_.size(), opening_) != 0 || m.records < openingRecords_)
    return ERR_FILE;
  // The documents' records follow the capsule's own, which stand where each piece's opening does.
  carry_.recordBase = m.records - openingRecords_;
  head_ = m.head;
  boundary_ = m.boundary;
  pageHeaders_ = m.pageHeaders;
  if (const WORD st = AddParts(m)) return st;
  return AddPage(m.page);
}

WORD ArchiveStream::AddDocument(TolvaRTItem* document, const std::string& open, const std::string& close,
                                bool last) {
  // The document as the capsule holds it: a piece of its own (the opening marker in its first
  // paragraph, the document, the closing marker in a paragraph of its own) appended to a
  // capsule of its own, so that it begins a new paragraph as it does after the documents
  // before it.
  NOTEHANDLE capsuleNote = 0, pieceNote = 0;
  if (NSFNoteCreate(run_->db, &capsuleNote) != NOERROR) return kNoteNotCreated;
  if (NSFNoteCreate(run_->db, &pieceNote) != NOERROR) {
    NSFNoteClose(capsuleNote);
    return kNoteNotCreated;
  }
  WORD st = 0;
  {
    TolvaRTItem one(run_->s), piece(run_->s);
    one.carryAttachments = piece.carryAttachments = false;
    if (one.CreateBackend(capsuleNote, "Body", 1) || !one.IsConnected || !(one.chunk = one.DefineChunk("Everything")) ||
        piece.CreateBackend(pieceNote, "Body", 1) || !piece.IsConnected ||
        !(piece.chunk = piece.DefineChunk("Everything"))) {
      st = kNoteNotCreated;
    } else {
      piece.chunk->AppendText(open.c_str(), static_cast<WORD>(open.size()), kListFont);
      st = piece.chunk->AppendRTItem(document);
      piece.chunk->AppendParagraph(kMarkerParagraph, kListFont, nullptr, 0);
      piece.chunk->AppendText(close.c_str(), static_cast<WORD>(close.size()), kListFont);
      if (!st) st = one.chunk->AppendRTItem(&piece);
      if (!st && !last) AppendContinuation(one.chunk);
      Message m;
      if (!st) st = Render(&one, &m);
      if (!st && !last && !CutContinuation(&m.page)) st = ERR_FILE;
      if (!st && (m.page.compare(0, opening_.size(), opening_) != 0 || m.records < openingRecords_)) st = ERR_FILE;
      if (!st) carry_.recordBase += m.records - openingRecords_;
      if (!st) st = AddParts(m);
      if (!st) st = AddPage(m.page.substr(opening_.size()));
    }
  }
  NSFNoteClose(pieceNote);
  NSFNoteClose(capsuleNote);
  return st;
}

WORD ArchiveStream::Finish() {
  if (const WORD st = EncodeLines(wrapper_.Finish(), true)) return st;
  ReplacingFile file;
  FILE* out = nullptr;
  if (file.Open(run_->path) || !(out = file.Stream())) {
    ShowUserMessageF(run_->s, "QUARN: Export to MIME filename '%s' invalid", run_->path);
    return ERR_ITEM_NOT_FOUND;
  }
  bool ok = Write(out, head_) && Write(out, pageHeaders_) && Copy(page_, out) && Write(out, "\r\n");
  for (const auto& [id, part] : builtIns_)
    ok = ok && Write(out, "--" + boundary_ + "\r\n") && Write(out, part) && Write(out, "\r\n");
  ok = ok && Copy(pictures_, out) && Copy(files_, out) && std::fflush(mailFiles_) == 0;
  for (const auto& [id, place] : mailFileParts_)
    ok = ok && CopyRange(mailFiles_, place.first, place.second, out);
  ok = ok && Write(out, "--" + boundary_ + "--\r\n");
  if (!ok || std::fflush(out) != 0) {
    file.Discard();
    return ERR_FILE;
  }
  return file.Commit() ? ERR_FILE : 0;
}

}  // namespace docexport
