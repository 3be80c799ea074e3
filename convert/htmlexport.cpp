// The HTML export of one item: targets (a file or stream, the caller's buffer, a new rich-text
// item, text items, one raw text record), the MIME shortcut, and the picture retrieval.
#include "convert/htmlexport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "convert/mail/mimeitems.h"
#include "convert/mimeview.h"
#include "platform/files.h"
#include "platform/heldnames.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/base64.h"
#include "session/caches.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kConversionCode = 20014;
constexpr DWORD kWorkBlock = 65406;
constexpr WORD kTextRecord = 0xFF85;
constexpr WORD kPassthruBegin = 0xFFCC;
constexpr WORD kPassthruEnd = 0xFFCD;
constexpr WORD kGraphicRecord = 153;
constexpr WORD kHotspotBegin = 0xFFA9;

void Fail(TolvaRTItem* item, STATUS status) {
  item->status = static_cast<WORD>(status);
  item->extendedStatus = kConversionCode;
}

std::string Option(const std::string& options, const char* name, bool* given = nullptr) {
  std::vector<char> value(4096);
  const bool found = GetPropertyValue(options.c_str(), name, value.data()) != 0;
  if (given) *given = found;
  return found ? std::string(value.data()) : std::string();
}

bool OptionIs(const std::string& options, const char* name, const char* word) {
  return strcasecmp(Option(options, name).c_str(), word) == 0;
}

}  // namespace

NOTEHANDLE EvalHandle(const std::string& options) {
  bool given = false;
  const std::string text = Option(options, "EvalHandle=", &given);
  if (!given || text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (errno || !end || *end || value == 0 || value > 0xFFFFFFFFul) return 0;
  const NOTEHANDLE note = static_cast<NOTEHANDLE>(value);
  NOTEID id = 0;
  return NSFNoteGetInfo(note, _NOTE_ID, &id) == NOERROR ? note : 0;
}

namespace {

bool EnsureRecords(TolvaRTItem* item) {
  if (!item->state) return false;
  if (item->state->loadedList && item->CacheRecords) item->Commit();
  if (!item->state->loadedList)
    item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  return item->state->loadedList != nullptr;
}

// The item's whole-item chunk, made when it has none.
TolvaRTChunk* WholeChunk(TolvaRTItem* item) {
  if (!item->chunk && item->IsConnected) item->chunk = item->DefineChunk("Everything");
  return item->chunk;
}

// Picture and attachment counts of the records.
void CountRecords(TolvaRTItem* item, WORD* attachments, WORD* images) {
  const RecordList* list = item->state ? item->state->loadedList : nullptr;
  for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next) {
    if (n->signature == kGraphicRecord) ++*images;
    if (n->signature == kHotspotBegin && n->length >= 12) {
      const WORD type = ReadWordLE(n->bytes, 4);
      const WORD dataLength = ReadWordLE(n->bytes, 10);
      if ((type == 4 || type == 10) && dataLength > 0) ++*attachments;
    }
  }
}

// The item value of the raw route: a text record (the item's default text header, padded to
// even), framed as pass-through HTML with `passthru`.
std::vector<BYTE> RawValue(TolvaRTItem* item, const char* text, size_t n, bool passthru) {
  std::vector<BYTE> v;
  auto word = [&v](WORD w) {
    v.push_back(static_cast<BYTE>(w & 0xFF));
    v.push_back(static_cast<BYTE>(w >> 8));
  };
  if (passthru) {
    word(kPassthruBegin);
    word(8);
    v.insert(v.end(), 4, 0);
  }
  const size_t at = v.size();
  v.insert(v.end(), item->state->defaultTextStyle, item->state->defaultTextStyle + 8);
  if (ReadWordLE(&v[at], 0) != kTextRecord) {
    v[at] = kTextRecord & 0xFF;
    v[at + 1] = kTextRecord >> 8;
  }
  WriteWordLE(&v[at], 2, static_cast<WORD>(n + 8));
  v.insert(v.end(), text, text + n);
  if ((n + 8) % 2) v.push_back(0);
  if (passthru) {
    word(kPassthruEnd);
    word(8);
    v.insert(v.end(), 4, 0);
  }
  return v;
}

// The MIME shortcut: the text/html body of the item's parts, to the stream or the cache. With
// a stream and a folder for them (BasePathname=, else the named file's own folder) the
// message's pictures and files are written into that folder and the page refers to them.
void MimeShortcut(TolvaRTItem* item, const std::string& options, FILE* stream,
                  const std::string& pageFolder, DWORD* bufferLength) {
  LSXLsiSession* s = item->session;
  if (stream) {
    const std::string base = Option(options, "BasePathname=");
    if (!base.empty()) {
      // The memo's images beside the base path; the header text itself is not wanted.
      std::vector<char> scratch(16384);
      WrapMailFieldsWorker(item, base.c_str(), scratch.data(), scratch.size(), nullptr, 0);
    }
    const std::string folder = base.empty() ? pageFolder : base;
    // The page with its "cid:" references resolved on disk; the stored message keeps its
    // own. A message whose pictures cannot be converted goes out as it stands.
    STATUS st = ERR_NOT_SUPPORTED;
    if (!folder.empty() && gItemHooks.writeCidPage) st = gItemHooks.writeCidPage(item, folder.c_str(), stream);
    if (st) {
      s->returnBuffer[0] = 0;
      st = WriteMimeItemsByName(s, item->hNote, item->itemName, stream, 1);
    }
    if (st) Fail(item, st);
    std::fflush(stream);
  } else {
    const STATUS st = CacheMimeItemsByName(s, item->hNote, item->itemName, 1);
    if (st) Fail(item, st);
  }
  if (bufferLength) *bufferLength = 0;
}

// The folder of a named file, with its closing separator ("./" for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Every item `name` of `from` appended to `to` in order (type, value and flags).
STATUS CopyItems(NOTEHANDLE from, NOTEHANDLE to, const char* name) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(from, name, MAXWORD, &item, &type, &value, &length);
  for (; st == NOERROR; st = NSFItemInfoNext(from, item, name, MAXWORD, &item, &type, &value, &length)) {
    WORD flags = 0;
    NSFItemQuery(from, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    const BYTE* p = OSLockBlock(BYTE, value);
    if (!p || length < 2) {
      if (p) OSUnlockBlock(value);
      continue;
    }
    const STATUS appended = NSFItemAppend(to, flags, name, MAXWORD, type, p + 2, length - 2);
    OSUnlockBlock(value);
    if (appended) return appended;
  }
  return NOERROR;
}

struct TrackedBlock {
  LSXLsiSession* s;
  char* data;
  explicit TrackedBlock(LSXLsiSession* session, DWORD size)
      : s(session), data(static_cast<char*>(TOLVA_ALLOC(session, size, 1))) {}
  ~TrackedBlock() {
    if (data) TOLVA_FREE(s, data);
  }
};

}  // namespace

namespace {

// The lines of the item route. Each piece of the rendering it stores ends a line (the next
// text item, the next paragraph), and HTML reads a line end as a blank: the text waits until
// kHold bytes are there, and a line then ends only where the text has a line end (which it
// then stands for) or a blank (of the text, or between a tag's attributes), the last one there
// is; never inside a word, a quoted attribute value, a script or a style sheet. A run without
// any such point goes on up to kLongestLine bytes, past which it goes as it is; what waits at
// the end of the rendering goes last. Plain text ends its lines at any line end or blank.
class PieceLines {
 public:
  explicit PieceLines(bool html) : html_(html) {}
  // The line the piece completes, without the line end it ends at (none when it completes
  // none); valid until the next call.
  std::optional<std::string_view> Take(std::string_view piece) {
    held_.append(piece);
    auto breakAfter = [&](size_t at) {
      lastBreak_ = at + 1;
      lastIsLineEnd_ = held_[at] == '\n';
    };
    size_t i = scanned_;
    for (; i < held_.size(); ++i) {
      const char ch = held_[i];
      const bool blank = ch == ' ' || ch == '\t' || ch == '\n';
      if (!html_) {
        if (blank) breakAfter(i);
        continue;
      }
      if (quote_) {
        if (ch == quote_) quote_ = 0;
        continue;
      }
      if (!rawEnd_.empty() || comment_) {
        // The end of a script, style sheet or comment; one that the piece cuts short is
        // read again with the text after it.
        const std::string_view end = comment_ ? std::string_view("-->") : std::string_view(rawEnd_);
        if (ch != end[0]) {
          if (comment_ && blank) breakAfter(i);
          continue;
        }
        if (held_.size() - i < end.size()) break;
        if (strncasecmp(held_.c_str() + i, end.data(), end.size()) != 0) continue;
        if (comment_) {
          comment_ = false;
          i += end.size() - 1;
          continue;
        }
        rawEnd_.clear();
      }
      if (naming_) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
          if (name_.size() < 8) name_ += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          continue;
        }
        naming_ = false;
      }
      if (tag_) {
        if (ch == '>') {
          tag_ = false;
          if (name_ == "script" || name_ == "style") rawEnd_ = "</" + name_;
        } else if ((ch == '"' || ch == '\'') && (i == 0 || held_[i - 1] == '=' || held_[i - 1] == ' ')) {
          quote_ = ch;  // (a line starts after a blank)
        } else if (blank) {
          breakAfter(i);
        }
        continue;
      }
      if (ch == '<') {
        if (held_.size() - i < 4) break;  // a comment's opening is read whole
        if (held_.compare(i, 4, "<!--") == 0) {
          comment_ = true;
          i += 3;
          continue;
        }
        tag_ = true;
        naming_ = true;
        name_.clear();
      } else if (blank) {
        breakAfter(i);
      }
    }
    scanned_ = i;
    if (held_.size() < kHold || (lastBreak_ == 0 && held_.size() < kLongestLine)) return std::nullopt;
    const size_t cut = lastBreak_ ? lastBreak_ : held_.size();
    // A line end the line ends at is the one the store puts there.
    size_t keep = cut;
    if (lastBreak_ && lastIsLineEnd_) {
      --keep;
      if (keep && held_[keep - 1] == '\r') --keep;
    }
    line_.assign(held_, 0, keep);
    held_.erase(0, cut);
    scanned_ -= std::min(scanned_, cut);
    lastBreak_ = 0;  // the last one there was
    return std::string_view(line_);
  }
  // What waits at the end of the rendering.
  const std::string& Rest() const { return held_; }

 private:
  // Text items and text records hold at most 64 KB.
  static constexpr size_t kHold = 32768;
  static constexpr size_t kLongestLine = 60000;
  bool html_;
  std::string held_, line_, name_, rawEnd_;
  size_t scanned_ = 0, lastBreak_ = 0;
  bool lastIsLineEnd_ = false;
  bool tag_ = false, naming_ = false, comment_ = false;
  char quote_ = 0;
};

// Stores one line of the item route: a paragraph of the target chunk, else one more text item
// (a line longer than either holds goes in parts).
void StoreLine(sessionglobals_info* g, TolvaRTChunk* chunk, std::string_view line) {
  constexpr size_t kLongest = 65535;
  for (; line.size() > kLongest; line.remove_prefix(kLongest)) StoreLine(g, chunk, line.substr(0, kLongest));
  if (g->appendTargetChunk) {
    if (line.empty() || g->appendTargetChunk->AppendText(line.data(), static_cast<WORD>(line.size()), nullptr) == 0)
      g->appendTargetChunk->AppendNewLines(0, 1);
    return;
  }
  if (g->appendTextItemName[0] && chunk && chunk->item && chunk->item->hNote)
    NSFItemAppend(chunk->item->hNote, 1, g->appendTextItemName, 0, TYPE_TEXT, line.data(),
                  static_cast<DWORD>(line.size()));
}

}  // namespace

WORD AppendToTargetSink(TolvaRTChunk* chunk, const char* text, WORD length) {
  if (!chunk || !chunk->session || !chunk->session->globals || !text || length == 0) return 0;
  sessionglobals_info* g = chunk->session->globals;
  const std::string_view piece(text, length);
  auto* lines = static_cast<PieceLines*>(g->appendPieceLines);
  if (!lines) StoreLine(g, chunk, piece);
  else if (const auto line = lines->Take(piece)) StoreLine(g, chunk, *line);
  return 0;
}

void SaveAsHTMLInternalWorker(TolvaRTItem* item, const char* target, const char* format,
                              const char* options, WORD optionsLength, char* buffer,
                              DWORD* bufferLength, int toFile, TolvaCollection* collection,
                              void* actOnText, void* queryLinkData,
                              const ORIGINATORID* originatorId, WORD documentIndex, FILE* file,
                              WORD* attachmentCount, WORD* imageCount) {
  (void)documentIndex;
  if (!item || !item->session || !item->session->globals) return;
  LSXLsiSession* s = item->session;
  sessionglobals_info* g = s->globals;
  // The status says how this export went: the page is written only when it stays clear.
  item->status = 0;
  item->extendedStatus = 0;
  if (attachmentCount) *attachmentCount = 0;
  if (imageCount) *imageCount = 0;
  // A caller's buffer without room is no buffer.
  if (buffer && (!bufferLength || *bufferLength <= 8)) buffer = nullptr;
  std::string name = target ? target : "";
  if (name.empty()) name = toFile ? "export.htm" : (item->itemName ? item->itemName : "");
  if (name.empty()) return Fail(item, ERR_ITEM_NOT_FOUND);
  std::string opts;
  if (options) opts.assign(options, optionsLength ? strnlen(options, optionsLength) : std::strlen(options));
  NOTEHANDLE evalNote = EvalHandle(opts);
  if (!evalNote) evalNote = item->hNote;
  if (!item->IsConnected || !item->hNote) return Fail(item, ERR_MEMORY);
  const bool stdoutTarget = strncasecmp(name.c_str(), "<stdout>.", 9) == 0;
  // The files of the export: the page, and beside it its pictures, icons and saved
  // attachments. A failed export removes the side files and folders it made, and the page
  // replaces a file of its name only when it is whole.
  FileRun sideFiles;
  sideFiles.KeepWhenClear(&item->status);
  ReplacingFile page;
  // The page's own name is no name for a file written beside it (a mail's "page.html").
  std::optional<HeldOutputName> pageName;
  if (toFile && !stdoutTarget && !file && !buffer) pageName.emplace(name);
  // The stream: the caller's file, else the named file or standard output with toFile.
  FILE* stream = file;
  bool ownStream = false;
  auto openStream = [&]() -> bool {
    if (stream || !toFile) return true;
    if (stdoutTarget) {
      stream = stdout;
      return true;
    }
    if (page.Open(name) != NOERROR || !(stream = page.Stream())) {
      stream = nullptr;
      ShowUserMessageF(s, "QUARN: Export to HTML filename '%s' invalid", name.c_str());
      Fail(item, ERR_ITEM_NOT_FOUND);
      return false;
    }
    ownStream = true;
    return true;
  };
  // Flushes a stream the export does not own; commits the page when everything succeeded, else
  // leaves the target as it was.
  auto closeStream = [&]() {
    if (!stream) return;
    if (ownStream) {
      if (item->status) page.Discard();
      else if (page.Commit() != NOERROR) Fail(item, ERR_FILE);
    } else if (std::fflush(stream) != 0 && !item->status) {
      Fail(item, ERR_FILE);
    }
    stream = nullptr;
  };
  // The item route: neither a file nor a buffer; the rendering is stored in the note.
  const bool itemRoute = !toFile && !buffer && !file;
  // The rich text rendered: the item's own, or a MIME message's converted in a private copy.
  TolvaRTItem* source = item;
  MimeRichTextView view;
  if (IsMimeItem(item)) {
    // An HTML page asked of a stored MIME body with an HTML part is that part as it stands:
    // into the stream (the named file with toFile), else into the cache. XHTML and plain text
    // are rendered from the converted message like any rich text: the part is neither. A
    // rendering stored in the note goes through the converted message too, which the item
    // route stores like any other.
    const bool html = !format || !*format || strcasecmp(format, "HTML") == 0;
    if (html && !itemRoute && MimeItemsHaveHtmlBody(item->hNote, item->itemName)) {
      if (!openStream()) return;
      MimeShortcut(item, opts, stream, ownStream ? FolderOf(name) : std::string(), bufferLength);
      closeStream();
      return;
    }
    // Otherwise the message converted (its HTML part, else its plain one) and rendered like
    // rich text, to whichever target was asked. A page written to its own file has the
    // message's files beside it (BasePathname='s folder, else the page's), linked as the
    // page's other files are.
    std::string filesFolder, filesReference;
    if (toFile && !buffer && !file && !stdoutTarget) {
      const std::string base = Option(opts, "BasePathname=");
      filesFolder = base.empty() ? FolderOf(name) : base;
      if (!base.empty()) {
        std::string last = base;
        while (last.size() > 1 && (last.back() == '/' || last.back() == '\\')) last.pop_back();
        const size_t slash = last.find_last_of("/\\");
        const bool own = base.back() == '/' || base.back() == '\\';
        filesReference = own ? std::string() : slash == std::string::npos ? last : last.substr(slash + 1);
      }
    }
    if (STATUS st = view.Open(item, opts, filesFolder, filesReference)) return Fail(item, st);
    source = view.Item();
  }
  if (!EnsureRecords(source)) return Fail(item, ERR_MEMORY);
  TolvaRTChunk* chunk = WholeChunk(source);
  if (!chunk) return Fail(item, ERR_MEMORY);
  // MarkDelimitedHTML=Yes: "[<" and ">]" highlighted so the renderer passes what lies between
  // them through as HTML.
  if (OptionIs(opts, "MarkDelimitedHTML=", "Yes")) {
    const WORD merge = source->AutoMergeText;
    const char* font = source->HighlightFont;
    source->AutoMergeText = 0;
    source->HighlightFont = "Bold Black";
    chunk->HighlightText("[<", 2);
    chunk->HighlightText(">]", 2);
    source->AutoMergeText = merge;
    source->HighlightFont = font;
    if (!source->state->loadedList) EnsureRecords(source);
  }
  bool rawRoute = false;
  std::unique_ptr<TolvaRTItem> created;
  TolvaRTChunk* targetChunk = nullptr;
  void* sink = actOnText;
  const bool passthruGiven = [&] {
    bool given = false;
    Option(opts, "PassthruHTML=", &given);
    return given;
  }();
  const std::string passthru = Option(opts, "PassthruHTML=");
  if (itemRoute) {
    if (NSFItemIsPresent(evalNote, name.c_str(), 0) && !OptionIs(opts, "Overwrite=", "Yes"))
      return Fail(item, 260);
    if (g->appendTextItemName[0]) {
      NSFItemDelete(evalNote, name.c_str(), 0);
      // The sink writes into the note of the rendered item: a converted message's copy.
      if (source != item) NSFItemDelete(source->hNote, g->appendTextItemName, 0);
      sink = reinterpret_cast<void*>(&AppendToTargetSink);
    } else {
      // The old item goes whichever it is, the item's own field too: its records are loaded
      // already, and the rendering takes its place.
      NSFItemDelete(evalNote, name.c_str(), 0);
      if (item->state) item->state->containerType = kContainerRichText;
      if (OptionIs(opts, "CreateRTItem=", "No")) {
        rawRoute = true;
        sink = nullptr;
      } else {
        created = std::make_unique<TolvaRTItem>(s);
        if (created->CreateBackend(evalNote, name.c_str(), 1) != 0) return Fail(item, created->status ? created->status : ERR_MEMORY);
        targetChunk = created->chunk ? created->chunk : created->DefineChunk("Everything");
        if (!created->chunk) created->chunk = targetChunk;
        if (!targetChunk) return Fail(item, ERR_MEMORY);
        created->CacheRecords = 1;
        g->appendTargetChunk = targetChunk;
        sink = reinterpret_cast<void*>(&AppendToTargetSink);
      }
    }
  }
  if (!openStream()) {
    g->appendTargetChunk = nullptr;
    return;
  }
  // The append sink takes every piece of the rendering, the last one too: first among the
  // options, where the renderer's index (the first 40 names) always reads them.
  if (itemRoute && sink && !rawRoute) opts = "OutputToEvent=Yes OutputAllToEvent=Yes " + opts;
  // The sink's lines end between words; the text still waiting when the rendering ends is the
  // last line.
  std::optional<PieceLines> lines;
  struct LinesLent {
    sessionglobals_info* g;
    ~LinesLent() { g->appendPieceLines = nullptr; }
  } lent{g};
  if (itemRoute && sink && !rawRoute) {
    lines.emplace(!format || strcasecmp(format, "Plain Text") != 0);
    g->appendPieceLines = &*lines;
  }
  // The output buffer: the caller's (after an 8-byte head unless a stream takes the text),
  // else a work block whose whole room the renderer gets.
  TrackedBlock work(s, buffer ? 0 : kWorkBlock);
  char* out = nullptr;
  DWORD room = 0;
  if (buffer) {
    const DWORD skip = (toFile && stream) ? 0 : 8;
    out = buffer + skip;
    room = *bufferLength - skip;
  } else if (!(toFile && stream)) {
    if (!work.data) {
      g->appendTargetChunk = nullptr;
      Fail(item, ERR_MEMORY);
      return closeStream();
    }
    // The raw route keeps room for its record header, the pad byte and the closing record.
    out = work.data + 16;
    room = kWorkBlock - 16 - 16;
  }
  if (attachmentCount && imageCount) CountRecords(source, attachmentCount, imageCount);
  const NOTEHANDLE savedRenderNote = source->renderNote;
  if (evalNote != item->hNote) source->renderNote = evalNote;
  char workName[64] = "";
  DWORD iconUse[4] = {};
  DWORD fifth = 0;
  DWORD length = room;
  constexpr WORD kExportRun = 2;  // tags the renderer's temporary files of this export
  chunk->GenerateHTMLToMime(0, 0, format ? format : "HTML", opts.c_str(),
                            static_cast<WORD>(opts.size()), out, out ? &length : nullptr, kExportRun,
                            workName, stream, name.c_str(), collection, sink, queryLinkData,
                            iconUse, &fifth, nullptr, originatorId, 0);
  source->renderNote = savedRenderNote;
  const STATUS renderStatus = chunk->Status;
  g->appendPieceLines = nullptr;
  if (lines && !renderStatus && !lines->Rest().empty()) StoreLine(g, chunk, lines->Rest());
  if (renderStatus == ERR_MEMORY && out) Fail(item, ERR_NOT_FIT);
  else if (renderStatus) Fail(item, renderStatus);
  if (stream) closeStream();
  if (itemRoute && rawRoute && out && !renderStatus) {
    const size_t n = strnlen(out, room);
    const bool frame = passthruGiven && strcasecmp(passthru.c_str(), "No") != 0;
    const std::vector<BYTE> value = RawValue(source, out, n, frame);
    const STATUS st = NSFItemAppend(evalNote, 0, name.c_str(), 0, TYPE_COMPOSITE, value.data(),
                                    static_cast<DWORD>(value.size()));
    if (st) Fail(item, st);
  } else if (itemRoute && created) {
    if (strcasecmp(passthru.c_str(), "ALL") == 0) {
      targetChunk->SetPropertyNumber("PassthruHTML", -1);
    } else if (strcasecmp(passthru.c_str(), "Text") == 0) {
      std::unique_ptr<TolvaRTChunk> text(created->DefineChunk("NonBlankText 1"));
      if (text) {
        text->SetPropertyNumber("PassthruHTML", -1);
        while (text->GetNextTarget(1)) text->SetPropertyNumber("PassthruHTML", -1);
      }
    }
    created->Commit();
    if (created->status && !item->status) Fail(item, created->status);
  } else if (itemRoute && source != item && g->appendTextItemName[0]) {
    // The text items the sink made in the converted message's copy go to the note.
    const STATUS st = CopyItems(source->hNote, evalNote, g->appendTextItemName);
    if (st && !item->status) Fail(item, st);
  }
  g->appendTargetChunk = nullptr;
  if (bufferLength) *bufferLength = 0;
}

int RetrieveImageForHTMLWorker(TolvaRTItem* item, WORD imageNumber, DWORD* length) {
  if (length) *length = 0;
  if (!item || !item->session) return 0;
  LSXLsiSession* s = item->session;
  s->CleanUpCachedStuff("ActOnText");
  if (imageNumber == 0) return 0;
  if (IsMimeItem(item)) {
    // A mail's pictures are counted in its message converted to rich text.
    MimeRichTextView view;
    if (STATUS st = view.Open(item, "")) {
      Fail(item, st);
      return 0;
    }
    const int found = RetrieveImageForHTMLWorker(view.Item(), imageNumber, length);
    if (view.Item()->status) Fail(item, view.Item()->status);
    return found;
  }
  if (!item->IsConnected || !EnsureRecords(item)) {
    Fail(item, ERR_MEMORY);
    return 0;
  }
  WORD seen = 0;
  for (const RecordNode* n = item->state->loadedList->first; n; n = n->next) {
    if (n->signature != kGraphicRecord || ++seen != imageNumber) continue;
    const RecordNode* header = n->next;
    while (header && header->signature != SIG_CD_IMAGEHEADER && header->signature != kGraphicRecord &&
           header->signature != SIG_CD_END)
      header = header->next;
    if (!header || header->signature != SIG_CD_IMAGEHEADER) return 1;
    DWORD written = 0;
    Base64EncodeImageToBuffer(s, "ActOnText", header, 2, true, &written);
    if (length) *length = written;
    return 1;
  }
  return 0;
}
