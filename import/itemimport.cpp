// The MIME and HTML conversions of an item's own note content into its rich text, and the
// message's pictures written to disk. See itemimport.h.
#include "import/itemimport.h"

#include <algorithm>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/attach.h"
#include "attachments/attachcopy.h"
#include "attachments/scanner.h"
#include "convert/mail/mimeitems.h"
#include "convert/mime/message.h"
#include "import/cidrewrite.h"
#include "import/context.h"
#include "import/drivers.h"
#include "import/mimeimport.h"
#include "import/newfile.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/charset.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

constexpr char kAsideItem[] = "$TolvaImportAside";
constexpr WORD kConversionCode = 20014;
constexpr char kPageDoctype[] = "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">";

std::string Option(const char* options, const char* name) {
  char value[4096] = "";
  if (!options || !GetPropertyValue(options, name, value)) return {};
  return value;
}

std::vector<BLOCKID> ItemsOf(NOTEHANDLE note, const char* name) {
  std::vector<BLOCKID> out;
  BLOCKID item{};
  if (NSFItemInfo(note, name, MAXWORD, &item, nullptr, nullptr, nullptr) != NOERROR) return out;
  do {
    out.push_back(item);
  } while (NSFItemInfoNext(note, item, name, MAXWORD, &item, nullptr, nullptr, nullptr) == NOERROR);
  return out;
}

// One item value copied out (type word first) with its flags.
struct ValueCopy {
  WORD flags = 0;
  std::vector<BYTE> bytes;
};

std::vector<ValueCopy> CopyValues(NOTEHANDLE note, const char* name) {
  std::vector<ValueCopy> out;
  for (const BLOCKID& item : ItemsOf(note, name)) {
    WORD flags = 0, type = 0, nameLength = 0;
    BLOCKID value{};
    DWORD length = 0;
    char buffer[2];
    NSFItemQuery(note, item, buffer, sizeof buffer, &nameLength, &flags, &type, &value, &length);
    const BYTE* p = OSLockBlock(BYTE, value);
    if (!p) continue;
    ValueCopy v;
    v.flags = flags;
    v.bytes.assign(p, p + length);
    OSUnlockBlock(value);
    out.push_back(std::move(v));
  }
  return out;
}

STATUS AppendValues(NOTEHANDLE note, const char* name, const std::vector<ValueCopy>& values) {
  for (const ValueCopy& v : values) {
    if (v.bytes.size() < 2) continue;
    const WORD type = static_cast<WORD>(v.bytes[0] | (v.bytes[1] << 8));
    if (const STATUS st = NSFItemAppend(note, v.flags, name, MAXWORD, type, v.bytes.data() + 2,
                                        static_cast<DWORD>(v.bytes.size() - 2)))
      return st;
  }
  return NOERROR;
}

// Replaces every item `name` by `values`. The old ones go in one pass (one by one, each would
// move the note's later items: a message of many parts would take time in the square of its
// parts); when a new one cannot be added, the old ones come back from their copies.
STATUS ReplaceItems(NOTEHANDLE note, const char* name, const std::vector<ValueCopy>& values) {
  const std::vector<ValueCopy> old = CopyValues(note, name);
  NSFItemDelete(note, name, MAXWORD);
  const STATUS st = AppendValues(note, name, values);
  if (st) {
    NSFItemDelete(note, name, MAXWORD);
    AppendValues(note, name, old);
  }
  return st;
}

// The new rich text of a conversion, built in a scratch item of the item's note.
class Aside {
 public:
  explicit Aside(TolvaRTItem* target) : target_(target), scratch_(target->session) {}
  ~Aside() { Drop(); }
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

  STATUS Open() {
    NSFItemDelete(target_->hNote, kAsideItem, MAXWORD);  // a leftover of an interrupted run
    opened_ = true;
    const WORD st = scratch_.ConnectBackend(target_->hNote, kAsideItem, 1);
    if (st) return st;
    if (!scratch_.IsConnected || !scratch_.chunk) return ERR_FAILURE;
    return NOERROR;
  }
  TolvaRTItem& Item() { return scratch_; }
  TolvaRTChunk* Chunk() { return scratch_.chunk; }

  // The attachment names the new rich text refers to (file hotspots).
  std::set<std::string> ReferencedFiles() {
    std::set<std::string> names;
    RecordList* list = LoadRichTextRecords(&scratch_, nullptr, 0, nullptr, 0);
    for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next) {
      if (n->signature != SIG_CD_HOTSPOTBEGIN || n->length <= 12) continue;
      const WORD type = static_cast<WORD>(n->bytes[4] | (n->bytes[5] << 8));
      if (type != 4 && type != 10) continue;
      const char* at = reinterpret_cast<const char*>(n->bytes) + 12;
      names.insert(std::string(at, strnlen(at, n->length - 12)));
    }
    FreeRecordList(scratch_.session, list);
    return names;
  }

  // The built rich text replaces the target's item `name`.
  STATUS SwapInto(const std::string& name) {
    const std::vector<ValueCopy> values = CopyValues(target_->hNote, kAsideItem);
    if (values.empty()) return ERR_FAILURE;
    if (STATUS st = ReplaceItems(target_->hNote, name.c_str(), values)) return st;
    Drop();
    return NOERROR;
  }

  void Drop() {
    if (!opened_) return;
    opened_ = false;
    NSFItemDelete(target_->hNote, kAsideItem, MAXWORD);
  }

 private:
  TolvaRTItem* target_;
  TolvaRTItem scratch_;
  bool opened_ = false;
};

// The target item connected to its new rich text.
void Reattach(TolvaRTItem* item) {
  if (item->state) {
    if (item->state->loadedList) {
      FreeRecordList(item->session, item->state->loadedList);
      item->state->loadedList = nullptr;
    }
    item->state->containerType = kContainerRichText;
  }
  item->IsConnected = 1;
  item->InitialFontTable();
  if (!item->chunk) item->chunk = item->DefineChunk("Everything");
}

void Failed(TolvaRTItem* item, STATUS st) {
  item->status = static_cast<WORD>(st);
  item->extendedStatus = kConversionCode;
}


std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool InSynchList(NOTEHANDLE note, const std::string& name) {
  const WORD n = NSFItemGetTextListEntries(note, "$AFSynchAtt");
  for (WORD i = 0; i < n; ++i) {
    char entry[1024] = "";
    const WORD length = NSFItemGetTextListEntry(note, "$AFSynchAtt", i, entry, sizeof entry);
    if (length == name.size() && strncasecmp(entry, name.c_str(), length) == 0) return true;
  }
  return false;
}

void RemoveAttachment(NOTEHANDLE note, const std::string& name) {
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  RemoveAttachmentByName(note, buffer.data(), buffer.size(), 0);
}

// A file name as a relative URL: bytes outside the unreserved set and "/" percent-encoded.
std::string PercentEncoded(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The character-set options of the text, then the caller's.
std::string ImportOptions(const std::string& charsetOptions, const char* options) {
  std::string out = charsetOptions;
  if (options && *options) {
    if (!out.empty() && out.back() != ' ') out += ' ';
    out += options;
  }
  return out;
}

}  // namespace

namespace {

// The message's files its text does not lead to (a mail's attached files), linked at the end
// of its body, where a mail reader lists them: each link leads to the file written beside the
// page (`reference` + "/" + its name, its name alone for an empty reference), or without a
// reference names the file by "cid:" (its content id, else its name) for the conversion to
// lead where the file went. The files' names are UTF-8, as the text is.
void LinkUnlinkedFiles(std::string* text, const ImportMimeParts& files, const std::string* reference) {
  // What follows each "cid:" of the text, as long as the longest id, looked up by prefix: one
  // pass over the text however many files the message carries.
  size_t longest = 0;
  for (const ImportMimePart& f : files) longest = std::max({longest, f.content_id.size(), f.file_name.size()});
  std::vector<std::string_view> named;
  for (size_t at = text->find("cid:"); at != std::string::npos; at = text->find("cid:", at + 4))
    named.push_back(std::string_view(*text).substr(at + 4, longest));
  std::sort(named.begin(), named.end());
  auto namedInText = [&named](const std::string& id) {
    const auto it = std::lower_bound(named.begin(), named.end(), std::string_view(id));
    return it != named.end() && it->substr(0, id.size()) == id;
  };
  std::string links;
  for (const ImportMimePart& f : files) {
    const std::string& id = f.content_id.empty() ? f.file_name : f.content_id;
    if (id.empty() || namedInText(id)) continue;
    if (!f.content_id.empty() && !f.file_name.empty() && namedInText(f.file_name)) continue;
    std::string shown;
    for (const char c : f.file_name.empty() ? id : f.file_name) {
      if (c == '<') shown += "&lt;";
      else if (c == '>') shown += "&gt;";
      else if (c == '&') shown += "&amp;";
      else shown += c;
    }
    std::string href;
    const std::string target = !reference       ? "cid:" + id
                               : reference->empty() ? PercentEncoded(f.file_name)
                                                    : *reference + "/" + PercentEncoded(f.file_name);
    for (const char c : target) {
      if (c == '"') href += "&quot;";
      else if (c == '&') href += "&amp;";
      else href += c;
    }
    if (f.file_name.empty()) continue;
    links += (links.empty() ? "" : "<br>") + std::string("<a href=\"") + href + "\">" + shown + "</a>";
  }
  if (links.empty()) return;
  links = "<p>" + links + "</p>";
  // Before the end of the body when the text is a whole page; else after the text.
  size_t end = std::string::npos;
  for (size_t at = text->size(); at-- > 0;)
    if ((*text)[at] == '<' && strncasecmp(text->c_str() + at, "</body", 6) == 0) {
      end = at;
      break;
    }
  text->insert(end == std::string::npos ? text->size() : end, links);
}

}  // namespace

STATUS ConvertFromMimeWorker(TolvaRTItem* item, const char* name, const char* options, bool changeFiles,
                             const char* filesFolder, const char* filesReference) {
  if (!item || !item->hNote) return ERR_NO_INPUT;
  RefreshTraceLevel(item->session);
  const std::string field = name && *name ? name : item->itemName ? item->itemName : "";
  const std::string target = item->itemName ? item->itemName : field;
  if (field.empty()) return ERR_BAD_ARG;
  LSXLsiSession* session = item->session;
  const NOTEHANDLE note = item->hNote;

  // The character set of a text part that names none.
  WORD csid = 0;
  if (const std::string v = Option(options, "CSID="); !v.empty()) csid = static_cast<WORD>(std::atoi(v.c_str()));
  if (csid == 0) csid = CharsetIdFromName(Option(options, "charset=").c_str(), NLS_CS_UTF8);
  char allow[8] = "";
  const bool allowRemote = !(options && GetPropertyValueN(options, "AllowRemoteImages=", allow, 7) &&
                             strncasecmp(allow, "No", 2) == 0);

  // The text: the HTML part, else (none, or its remote pictures refused) the plain part.
  std::string text, charsetOptions;
  MimeBodyTaken body;
  STATUS st = ImportMimeText(note, field.c_str(), "text/html", allowRemote, &text, &charsetOptions, csid, true,
                             &body.part, session);
  if (st == kRemoteImageRefused || (st == NOERROR && !HtmlHoldsContent(text))) {
    // An empty HTML part (nothing but markup and blanks) stands when there is no plain part
    // to take instead.
    std::string plain, plainCharset;
    size_t plainPart = kNoMimePart;
    const STATUS again =
        ImportMimeText(note, field.c_str(), "text/plain", true, &plain, &plainCharset, csid, true, &plainPart, session);
    if (again == NOERROR && (!plain.empty() || st != NOERROR)) {
      text = std::move(plain);
      charsetOptions = std::move(plainCharset);
      body.part = plainPart;
      st = NOERROR;
    } else if (st != NOERROR) {
      st = again;
    }
  }
  if (st == kRemoteImageRefused) st = ERR_FAILURE;

  // A message of several inline parts (a text and its footer, a picture between texts, a
  // forwarded message) shows them all in order; one without any text (a file, a calendar)
  // is its headers with an empty body, its parts its files.
  MimeBodyComposition composed;
  if (ComposeMimeBody(note, field.c_str(), allowRemote, csid, &composed, session) == NOERROR) {
    const bool noText = st == ERR_BAD_ARG || st == ERR_ITEM_NOT_FOUND;
    if (composed.pieces > 1 || composed.more_than_text || (noText && composed.pieces > 0)) {
      text = composed.html;
      charsetOptions = "Charset='UTF-8' ";
      body.part = kNoMimePart;
      body.placed = &composed.placed;
      body.carried = &composed.carried;
      st = NOERROR;
    } else if (noText) {
      text.clear();
      charsetOptions.clear();
      body.part = kNoMimePart;
      body.placed = &composed.placed;
      st = NOERROR;
    }
  }

  // The message's files (every one but the body) and the pictures, then the trial parse.
  body.text = text;
  ImportMimeParts parts;
  const bool besideOutput = !changeFiles && filesFolder && *filesFolder;
  if (st == NOERROR && besideOutput) {
    // The files written beside an export's output: links to them lead there.
    ImportMimeParts written;
    st = ImportMimeAttachments(note, field.c_str(), filesFolder, &parts, &written, &body, session);
    const std::string reference = filesReference && *filesReference ? std::string(filesReference) + "/" : "";
    // The files the text does not lead to (attached to the mail) get links of their own.
    LinkUnlinkedFiles(&text, written, nullptr);
    body.text = text;  // the links may have moved the text: the pictures are looked for in it as it is now
    // A "cid:" reference names parts of a message: the name goes as a content id's word,
    // which the link and the part's Content-ID hold alike.
    const bool contentId = strncasecmp(reference.c_str(), "cid:", 4) == 0;
    for (ImportMimePart& w : written) {
      w.link = reference + (contentId ? ContentIdName(w.file_name) : PercentEncoded(w.file_name));
      parts.push_back(std::move(w));
    }
  } else if (st == NOERROR) {
    st = ImportMimeAttachments(note, field.c_str(), "", &parts, nullptr, &body, session);
    if (st == NOERROR && changeFiles) {
      // Each file the message carries becomes an attachment of the note under a free name;
      // those its text does not lead to are linked at the end of the body, where the pages
      // list them, as file hotspots.
      AttachmentNameChooser names(note);
      ImportMimeParts files;
      for (ImportMimePart& p : parts) {
        if (p.type != kMimeImageNone) continue;
        p.attachment_name = p.from_file ? p.file_name : names.Choose(p.file_name);
        files.push_back(p);
        // The parts name their files in LMBCS, the text is UTF-8: a link names a file as the
        // page shows it (the import reads the name back and finds the part by it).
        files.back().file_name = Utf8FromLmbcs(p.file_name);
      }
      LinkUnlinkedFiles(&text, files, nullptr);
      body.text = text;
    }
  }
  if (st == NOERROR) st = ImportMimeImages(session, note, field.c_str(), &parts, &body);
  // No trial parse is needed before anything changes: the import below writes into a scratch
  // item, and a refusal there (deep tables, a damaged tree) leaves the note as it was.
  const std::string importOptions = ImportOptions(charsetOptions, options);
  if (st) {
    // A refused picture and a damaged part were named by their readers, which say more.
    if (st != kContentRefused && st != ERR_INVALID_DATA)
      ShowUserMessageF(session, "%s: Unable to convert from named MIME field", session ? session->programName : "");
    return st;
  }

  // The rich text, built aside.
  if (item->chunk) {
    delete item->chunk;
    item->chunk = nullptr;
  }
  Aside aside(item);
  st = aside.Open();
  if (st == NOERROR && !text.empty()) {
    aside.Chunk()->state->MimeParts = &parts;
    st = aside.Chunk()->AppendHTML("IN", text.c_str(), importOptions.c_str());
    aside.Chunk()->state->MimeParts = nullptr;
  }
  if (st) {
    aside.Drop();
    return st;
  }
  if (!changeFiles) {
    // Only the rich text: the note's attachments are neither added nor removed.
    st = aside.SwapInto(target);
    if (st) return st;
    Reattach(item);
    return NOERROR;
  }

  const std::set<std::string> referenced = aside.ReferencedFiles();

  // Swapped in: the message's inline attachments attached, the item replaced, then what the
  // new rich text does not need removed.
  std::vector<std::string> attached;
  std::set<std::string> keep;
  for (const ImportMimePart& p : parts) {
    if (p.type != kMimeImageNone) continue;
    if (p.from_file) {
      keep.insert(p.file_name);  // the message's file, already an attachment of the note
      continue;
    }
    const std::string& chosen = p.attachment_name;
    st = AttachBufferAsFile(item->hDb, note, chosen.c_str(), p.data.data(), static_cast<DWORD>(p.data.size()));
    if (st) break;
    attached.push_back(chosen);
  }
  if (st == NOERROR) st = aside.SwapInto(target);
  if (st) {
    for (const std::string& a : attached) RemoveAttachment(note, a);
    return st;
  }
  keep.insert(attached.begin(), attached.end());
  for (const std::string& r : referenced) keep.insert(r);
  // What the note's other rich text shows is theirs, not the message's leftovers.
  for (const std::string& r : AttachmentsShownByOtherItems(note, target.c_str())) keep.insert(r);
  // Attachment names compare without regard to ASCII case.
  std::set<std::string> kept;
  for (const std::string& k : keep) kept.insert(AsciiLower(k));
  for (const ImportMimePart& p : parts)
    if (!p.replaced_attachment.empty() && !kept.count(AsciiLower(p.replaced_attachment)))
      RemoveAttachment(note, p.replaced_attachment);
  for (const std::string& a : AttachmentNames(note)) {
    if (strcasecmp(a.c_str(), "mime.htm") == 0) {
      RemoveAttachment(note, a);
      continue;
    }
    if (kept.count(AsciiLower(a))) continue;
    if (InSynchList(note, a)) {
      TraceLine(1, "ConvertFromMIMEBackend: found attachment '%s' in synch list", a.c_str());
      continue;
    }
    TraceLine(1, "ConvertFromMIMEBackend: about to remove attachment '%s' as unreferenced", a.c_str());
    RemoveAttachment(note, a);
  }
  Reattach(item);
  return NOERROR;
}

STATUS ConvertFromHtmlWorker(TolvaRTItem* item, const char* fieldName, const char* options,
                             WORD optionsLength, const char* prefix, WORD prefixLength) {
  if (!item || !item->hNote || !fieldName || !*fieldName) {
    if (item) Failed(item, ERR_FAILURE);
    return ERR_FAILURE;
  }
  RefreshTraceLevel(item->session);
  const NOTEHANDLE note = item->hNote;
  const std::string target = item->itemName ? item->itemName : fieldName;
  // The options: the caller's (cut to their length), with the resource prefix.
  std::string opts;
  if (options) opts = optionsLength ? std::string(options, strnlen(options, optionsLength)) : std::string(options);
  if (prefix && prefixLength) {
    const std::string p(prefix, strnlen(prefix, prefixLength));
    opts = opts.empty() ? "LocalResourcePrefix='" + p + "'" : opts + " LocalResourcePrefix='" + p + "'";
  }

  // The source, read whole before anything is replaced (it may be the item itself).
  WORD type = 0;
  BLOCKID value{};
  DWORD length = 0;
  if (NSFItemInfo(note, fieldName, MAXWORD, nullptr, &type, &value, &length) != NOERROR) {
    Failed(item, ERR_FAILURE);
    return ERR_FAILURE;
  }
  std::string html;
  RecordList* records = nullptr;
  std::unique_ptr<TolvaRTItem> source;
  if (type == TYPE_TEXT || type == TYPE_TEXT_LIST) {
    std::vector<char> buffer(65535);
    const WORD n = NSFItemConvertToText(note, fieldName, buffer.data(), static_cast<WORD>(buffer.size()), '\n');
    html = Utf8FromLmbcs(std::string_view(buffer.data(), n));
    // The text is UTF-8 now, whatever the page says of itself.
    if (Option(opts.c_str(), "CharEncoding=").empty() && Option(opts.c_str(), "Charset=").empty())
      opts = opts.empty() ? "CharEncoding='utf8'" : "CharEncoding='utf8' " + opts;
  } else if (type == TYPE_COMPOSITE) {
    source = std::make_unique<TolvaRTItem>(item->session);
    source->ConnectBackendInternal(item, fieldName);
    if (source->IsConnected) records = LoadRichTextRecords(source.get(), nullptr, 0, nullptr, 0);
    if (!records || RecordListIncomplete(records)) {
      FreeRecordList(item->session, records);
      Failed(item, ERR_FAILURE);
      return ERR_FAILURE;
    }
  } else {
    Failed(item, ERR_FAILURE);
    return ERR_FAILURE;
  }

  if (item->chunk) {
    delete item->chunk;
    item->chunk = nullptr;
  }
  Aside aside(item);
  STATUS st = aside.Open();
  if (st == NOERROR) {
    if (records) {
      aside.Chunk()->state->SourceRecords = records;
      st = aside.Chunk()->AppendHTML("BodyContext", nullptr, opts.c_str());
      aside.Chunk()->state->SourceRecords = nullptr;
    } else {
      st = aside.Chunk()->AppendHTML("INLINE", html.c_str(), opts.c_str());
    }
  }
  FreeRecordList(item->session, records);
  source.reset();
  if (st == NOERROR) st = aside.SwapInto(target);
  if (st) {
    aside.Drop();
    Reattach(item);  // the item as it was
    Failed(item, st);
    return st;
  }
  Reattach(item);
  return NOERROR;
}

namespace {

// The page's declaration replaced by `doctype` (put in front when it has none).
void SetDoctype(std::string* page, const std::string& doctype) {
  const std::string current = DoctypeDeclaration(*page);
  if (current.empty()) {
    page->insert(0, doctype + "\n");
    return;
  }
  page->replace(page->find(current), current.size(), doctype);
}

// The message's HTML part with its pictures and files written into `folder` and the
// references rewritten (attachment icons through the item's doors with `icons`); *lifted gets
// the files that could not be written there; *htmlPart (when given) the HTML part read.
STATUS CidPage(TolvaRTItem* item, const std::string& folder, bool icons, std::string* rewritten,
               ImportMimeParts* lifted, std::string* ownDoctype = nullptr, bool htmlPage = false,
               size_t* htmlPart = nullptr) {
  if (!item || !item->hNote || !item->itemName) return ERR_NO_INPUT;
  RefreshTraceLevel(item->session);
  const NOTEHANDLE note = item->hNote;
  const std::string name = item->itemName;
  ImportMimeParts pictures, written;
  std::string text, charsetOptions;
  MimeBodyTaken body;
  STATUS st =
      ImportMimeText(note, name.c_str(), "text/html", true, &text, &charsetOptions, NLS_CS_UTF8, false, &body.part,
                     item->session);
  if (st == NOERROR && text.empty()) st = ERR_BAD_ARG;
  if (htmlPart) *htmlPart = body.part;
  body.text = text;
  if (st == NOERROR)
    st = ImportMimeAttachments(note, name.c_str(), folder, lifted, &written, &body, item->session);
  if (st == NOERROR) st = ImportMimeImages(item->session, note, name.c_str(), &pictures, &body);
  if (st) return st;
  if (ownDoctype) *ownDoctype = DoctypeDeclaration(text);
  // A page shows the message's attached files as links too (a note's stored message keeps
  // its text as it came).
  if (htmlPage) {
    // Named as the page's other references to its files are: the folder's last component
    // before the name, the name alone in the page's own folder (given with its separator).
    std::string reference = folder;
    const bool own = !reference.empty() && (reference.back() == '/' || reference.back() == '\\');
    while (reference.size() > 1 && (reference.back() == '/' || reference.back() == '\\')) reference.pop_back();
    const size_t slash = reference.find_last_of("/\\");
    if (slash != std::string::npos) reference = reference.substr(slash + 1);
    if (own || reference == "/" || reference == ".") reference.clear();
    LinkUnlinkedFiles(&text, written, &reference);
  }
  // File names on disk are UTF-8.
  for (ImportMimePart& p : pictures) p.file_name = Utf8FromLmbcs(p.file_name);
  bool changed = false;
  st = RewriteAttachmentLinks(text.data(), static_cast<DWORD>(text.size()), folder, pictures, rewritten, &changed,
                              &written, icons ? item : nullptr, htmlPage);
  if (st > 2) return st;
  if (st == 2 || rewritten->empty()) return ERR_FAILURE;
  return NOERROR;
}

}  // namespace

STATUS ConvertCidToDiskWorker(TolvaRTItem* item, const char* folder, int* converted) {
  if (converted) *converted = 0;
  ImportMimeParts lifted;
  std::string rewritten;
  // Every file is written before the note changes: a file that could not be written fails
  // the call, the stored message keeps its own references and the files this run made go.
  FileRun made;
  const bool toDisk = folder && *folder;
  ClearFileFault();
  size_t htmlPart = kNoMimePart;
  STATUS st = CidPage(item, folder ? folder : "", true, &rewritten, &lifted, nullptr, false, &htmlPart);
  // With a folder, a file is lifted when it could not be written there (or, kept in a note
  // attachment, when that is missing): the message's files belong in the folder the caller
  // named, not in the note.
  if (!st && toDisk)
    for (const ImportMimePart& p : lifted)
      if (!p.from_file || !LastFileFault().path.empty()) st = ERR_FILE;
  if (st) {
    made.Undo();
    if (item) Failed(item, st);
    return st;
  }
  const NOTEHANDLE note = item->hNote;
  // Attachments that could not be written as files go into the note, and go again when the
  // page cannot be stored.
  std::vector<std::string> attached;
  AttachmentNameChooser names(note);
  for (const ImportMimePart& p : lifted) {
    if (p.from_file) continue;
    const std::string chosen = names.Choose(p.file_name);
    st = AttachBufferAsFile(item->hDb, note, chosen.c_str(), p.data.data(), static_cast<DWORD>(p.data.size()));
    if (st) break;
    attached.push_back(chosen);
  }
  // The rewritten page goes back into the part it was read from.
  if (!st) st = ReplaceMimeHtmlBody(note, item->itemName, rewritten, htmlPart);
  if (st) {
    for (const std::string& a : attached) RemoveAttachment(note, a);
    made.Undo();
    Failed(item, st);
    return st;
  }
  made.Keep();
  if (converted) *converted = 1;
  return NOERROR;
}

STATUS WriteCidPageWorker(TolvaRTItem* item, const char* folder, FILE* out) {
  if (!out || !folder || !*folder) return ERR_BAD_ARG;
  ImportMimeParts lifted;  // files that could not be written are left out of a page on disk
  std::string rewritten, doctype;
  if (STATUS st = CidPage(item, folder, false, &rewritten, &lifted, &doctype, true)) return st;
  // The tree printer declares the lowest HTML version the markup fits (often HTML 2.0, which
  // the page is not); the page keeps the message's own HTML declaration, else the one the
  // library's pages carry. No system identifier: browsers show it in the mode they showed the
  // mail in. A message that is an XHTML document is printed as HTML, which its own
  // declaration would not describe.
  const bool ownHtml = !doctype.empty() && strcasestr(doctype.c_str(), "XHTML") == nullptr;
  SetDoctype(&rewritten, ownHtml ? doctype : std::string(kPageDoctype));
  // The page is UTF-8 whatever the message's part was; read from disk it has no part header
  // to say so, so its head does: the part's own declarations made to name UTF-8 (a
  // <meta charset> in the form an HTML 4.01 page may hold), else one of its own.
  rewritten = HtmlDeclaringUtf8(rewritten);
  const size_t headEnd = std::min(rewritten.size(), rewritten.find("</head") == std::string::npos
                                                        ? size_t(4096) : rewritten.find("</head"));
  if (strcasestr(rewritten.substr(0, headEnd).c_str(), "charset=UTF-8")) {
    if (std::fwrite(rewritten.data(), 1, rewritten.size(), out) != rewritten.size()) return ERR_FILE;
    return NOERROR;
  }
  const char* kCharset = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
  size_t at = 0;
  for (size_t i = 0; i + 5 <= rewritten.size(); ++i)
    if (strncasecmp(rewritten.c_str() + i, "<head", 5) == 0 && (rewritten[i + 5] == '>' || rewritten[i + 5] == ' ')) {
      const size_t close = rewritten.find('>', i);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  rewritten.insert(at, kCharset);
  if (std::fwrite(rewritten.data(), 1, rewritten.size(), out) != rewritten.size()) return ERR_FILE;
  return NOERROR;
}

void InstallItemImportHooks() {
  gItemHooks.convertFromMime = [](TolvaRTItem* item, NOTEHANDLE, const char* name, const char* options, WORD,
                                  const char*, WORD) { return ConvertFromMimeWorker(item, name, options); };
  gItemHooks.convertFromHtml = ConvertFromHtmlWorker;
  gItemHooks.convertCidToDisk = ConvertCidToDiskWorker;
  gItemHooks.writeCidPage = WriteCidPageWorker;
  gItemHooks.convertMimeForExport = [](TolvaRTItem* item, const char* options, const char* filesFolder,
                                       const char* filesReference) {
    return ConvertFromMimeWorker(item, nullptr, options, false, filesFolder, filesReference);
  };
}
