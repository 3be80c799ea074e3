// Paragraph definitions expanded (69), rich-text fields turned over to an alternate HTML editor
// (71) or to rich text from MIME (72), a graphic's image (73) and attachment icons (76)
// written as zip members: engine/editor_zip.h.
#include "engine/editor_zip.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/answers.h"
#include "engine/families.h"
#include "platform/assist/assist.h"
#include "platform/item.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/base64.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "zip/writer.h"

namespace {

// Carries out five separate actions on the records of a pass. Serves claims their codes, SetUp
// creates the State, Record picks the handler by action code and Release deletes the State. Three
// actions alter records, through a copy kept in the State; the two zip actions leave the records
// as they are and write members to the archive that arrives in the second text argument. The
// editor switch spans two records: the extension record sets a mark that the field record after it
// uses up.
constexpr DWORD kLongPabdef = 90;
constexpr DWORD kSwitchBit = 0x10000;
constexpr DWORD kClearedWithSwitch = 0x40;
constexpr WORD kMimePart = 25, kCompositeType = 1;
constexpr WORD kSizeRecord = 82;
constexpr size_t kManifestSize = 4096;
constexpr DWORD kIconBlock = 65406;

// Lives from SetUp to Release. A changed record's w.record points into copy, so copy must stay
// untouched until that record has been written; it holds one record at a time.
struct State {
  std::vector<BYTE> copy;  // the record as changed, written by the applier's tail
  // Set or cleared by each extension record long enough to hold the flags, and used up by the next
  // field record that is long enough to be read.
  bool switchPending = false;
};
State* StateOf(ProcessingContext* c) { return static_cast<State*>(c->familyState); }

// The record through a copy the family may change.
BYTE* Changeable(RecordWork& w, ProcessingContext* c, DWORD length) {
  State* st = StateOf(c);
  st->copy.assign(w.record, w.record + w.length);
  // Grows the copy with zero bytes but does not shorten it: an 84-byte record asked for at 90 gets
  // six zeros, and one already longer keeps its size.
  st->copy.resize(std::max<DWORD>(length, w.length), 0);
  w.record = st->copy.data();
  w.length = static_cast<DWORD>(st->copy.size());
  return st->copy.data();
}

// Offset of the field name: the 36-byte head plus the three variable parts before it, so lengths
// of 4, 0 and 10 put the name at 50. Callers must have at least 36 bytes, and must check the
// result against the record's length, since the lengths come from the data.
DWORD NameAt(const BYTE* r) { return 36u + ReadWordLE(r, 22) + ReadWordLE(r, 24) + ReadWordLE(r, 28); }

STATUS ExpandPabdef(RecordWork& w, WORD s, ProcessingContext* c) {
  if (s != SIG_CD_PABDEFINITION || w.length >= kLongPabdef) return 0;
  // Records of 90 bytes or more were passed over above, so the copy ends up exactly 90 bytes long,
  // and the two double words at 82 and 86 fill it to its end.
  BYTE* r = Changeable(w, c, kLongPabdef);
  WriteWordLE(r, 2, kLongPabdef);
  // Only the top bit is added; the other flags of this word keep their values.
  WriteWordLE(r, 68, static_cast<WORD>(ReadWordLE(r, 68) | 0x8000));
  WriteDwordLE(r, 82, 1);
  WriteDwordLE(r, 86, 4);
  MarkModified(c);
  return 0;
}

STATUS SwitchToEditor(RecordWork& w, WORD s, ProcessingContext* c) {
  State* st = StateOf(c);
  const DWORD rename = c->actionArg1;
  if (s == SIG_CD_EXT_FIELD && w.length >= 12) {
    BYTE* r = Changeable(w, c, w.length);
    DWORD flags = ReadDwordLE(r, 8);
    // Taken from the flags before they are changed below. An extension record without the bit also
    // cancels a mark left by an earlier one.
    st->switchPending = (flags & kSwitchBit) != 0;
    if (st->switchPending && rename) flags &= ~kSwitchBit;
    // Cleared whenever renaming is asked for, even on an extension record that does not carry the
    // switch bit.
    if (rename) flags &= ~kClearedWithSwitch;
    WriteDwordLE(r, 8, flags);
    MarkModified(c);
    return 0;
  }
  if (s != SIG_CD_FIELD || !st->switchPending || w.length < 36) return 0;
  // Cleared before the name is checked, so a field whose name runs past the record still uses up
  // the mark and the next field does not inherit it.
  st->switchPending = false;
  const DWORD at = NameAt(w.record);
  const WORD nameLength = ReadWordLE(w.record, 30);
  if (at + nameLength > w.length) return 0;
  std::string name(reinterpret_cast<const char*>(w.record) + at, nameLength);
  TolvaRTItem* item = c->chunk->item;
  if (rename) {
    // "<name>_EF": the name grows by three bytes, what follows it moves.
    if (w.length + 3 > 0xFFFF) return ERR_NOT_FIT;
    // Built in a separate vector and moved into the State only when complete, because w.record is
    // still being read. "Body" with length 4 becomes "Body_EF" with length 7, and both the name's
    // length and the record's length word grow by 3.
    std::vector<BYTE> out(w.record, w.record + at + nameLength);
    for (char ch : std::string("_EF")) out.push_back(static_cast<BYTE>(ch));
    out.insert(out.end(), w.record + at + nameLength, w.record + w.length);
    WriteWordLE(out.data(), 2, static_cast<WORD>(ReadWordLE(out.data(), 2) + 3));
    WriteWordLE(out.data(), 30, static_cast<WORD>(nameLength + 3));
    if (out.size() & 1) out.push_back(0);  // stored at an even size, the length word odd
    StateOf(c)->copy = std::move(out);
    w.record = StateOf(c)->copy.data();
    w.length = static_cast<DWORD>(StateOf(c)->copy.size());
    // From here on the new name is used: for the "$Fields" list, the answer text and the editor
    // set-up.
    name += "_EF";
    if (item && item->hNote)
      NSFItemAppendTextList(item->hNote, "$Fields", name.c_str(),
                            static_cast<WORD>(name.size()), TRUE);
    MarkModified(c);
  }
  std::snprintf(AnswerText(c->session, 1), kSessionTextSlotSize, "%s", name.c_str());
  return item ? item->SetupAlternateEditor("CKeditor", name.c_str(),
                                           static_cast<WORD>(name.size()), "BrisalDefault")
              : 0;
}

STATUS SwitchFromMime(RecordWork& w, WORD s, ProcessingContext* c) {
  if (s != SIG_CD_FIELD || w.length < 36 || ReadWordLE(w.record, 6) != kMimePart) return 0;
  const char* wanted = c->actionText1;
  const DWORD at = NameAt(w.record);
  const WORD nameLength = ReadWordLE(w.record, 30);
  // The order of these tests matters: the name must lie within the record and the wanted text must
  // be long enough before any bytes are compared. Lengths have to be equal, so "Body" does not
  // match a field named "Body2".
  if (!wanted || nameLength != c->actionArg1 || at + nameLength > w.length ||
      std::strlen(wanted) < nameLength ||
      strncasecmp(reinterpret_cast<const char*>(w.record) + at, wanted, nameLength) != 0)
    return 0;
  WriteWordLE(Changeable(w, c, w.length), 6, kCompositeType);
  MarkModified(c);
  return 0;
}

// For the zip actions the second text argument is no text but the archive's pointer, cast back
// here. SetUp refuses those actions when it is null.
zipstorage* Archive(ProcessingContext* c) {
  return reinterpret_cast<zipstorage*>(const_cast<char*>(c->actionText2));
}

// The image's segments, in order, as one member.
STATUS ImageToZip(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone) return 0;
  if (s == SIG_CD_BITMAPHEADER) {
    // A bitmap that comes before any image ends the search, so later images are not exported
    // either.
    c->actionDone = 1;  // bitmaps are not exported
    return 0;
  }
  if (s != SIG_CD_IMAGEHEADER || w.length < 20) return 0;
  const RecordNode* start = c->currentNode;
  DWORD segments = ReadDwordLE(w.record, 16);
  // A zero count in the header means the number is read from the record that follows, and the
  // segments are then looked for after that one. If it does not fit, actionDone stays clear and a
  // later image can still be taken.
  if (segments == 0) {
    const RecordNode* size = NextLiveNode(start);
    if (!size || size->signature != kSizeRecord || size->length < 12) return 0;
    segments = ReadDwordLE(size->bytes, 8);
    start = size;
  }
  // Set before the check for a shared image, so a shared image also ends the search and the next
  // image is not taken in its place.
  c->actionDone = 1;
  // A shared image is a reference, not bytes of its own.
  for (const RecordNode* n = NextLiveNode(start); n; n = NextLiveNode(n)) {
    if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_HOTSPOTEND) break;
    if (n->signature == SIG_CD_HREF || n->signature == SIG_CD_HREF2 ||
        n->signature == SIG_CD_TABLECELL_HREF || n->signature == SIG_CD_TABLECELL_HREF2)
      return 0;
  }
  const char* member = c->actionText1;
  DWORD countdown = segments;
  for (const RecordNode* n = NextLiveNode(start);
       n && n->signature == SIG_CD_IMAGESEGMENT && countdown > 0; n = NextLiveNode(n)) {
    if (n->length < 10) break;
    // The segment's own data size, held to what the record has after its 10-byte head.
    const DWORD size = std::min<DWORD>(ReadWordLE(n->bytes, 6), n->length - 10);
    // The two flags open and close the member. With three segments the countdown runs 3, 2, 1: the
    // first call opens, the second only adds data and the third closes.
    if (AddZipData(Archive(c), member, n->bytes + 10, size, countdown == segments,
                   countdown == 1, 0) != 0)
      return ERR_FAILURE;
    --countdown;
  }
  // Fewer segments than the header counts: the member is closed with what it got.
  static const BYTE kNothing[1] = {};
  // Needed only when at least one segment was written and the last one was not reached. With 5
  // counted and 3 found the countdown stops at 2 and an empty closing call follows; with none
  // found no member was opened.
  if (countdown > 0 && countdown < segments &&
      AddZipData(Archive(c), member, kNothing, 0, 0, 1, 0) != 0)
    return ERR_FAILURE;
  return 0;
}

// The icon of each attachment as a GIF member, and its manifest entry.
STATUS AttachmentIconsToZip(RecordWork& w, WORD s, ProcessingContext* c) {
  if (s != SIG_CD_HOTSPOTBEGIN && s != SIG_CD_V4HOTSPOTBEGIN) return 0;
  if (w.length < 12) return 0;
  const WORD type = ReadWordLE(w.record, 4), dataLength = ReadWordLE(w.record, 10);
  // The data must be present and lie wholly within the record, as the views below read straight
  // from it.
  if ((type != 4 && type != 10) || dataLength == 0 || 12u + dataLength > w.length) return 0;
  const std::string_view data(reinterpret_cast<const char*>(w.record) + 12, dataLength);
  // The member takes the attachment's base name only: no path of the data reaches the archive.
  std::string name(data.substr(0, data.find('\0')));
  if (const size_t cut = name.find_last_of("\\/"); cut != std::string::npos) name.erase(0, cut + 1);
  if (name.empty() || name == "." || name == "..") return 0;
  std::string from;
  if (name.size() + 1 < data.size()) {
    std::string_view rest = data.substr(name.size() + 1);
    from.assign(rest.substr(0, rest.find('\0')));
  }
  LSXLsiSession* session = c->session;
  std::snprintf(AnswerText(session, 1), kSessionTextSlotSize, "%s", name.c_str());
  const std::string folder = c->actionText1 ? c->actionText1 : "";
  // The folder gets a separator only when it does not end in one. "icons" and "a.pdf" give
  // "icons\a.pdf", which becomes "icons/a.pdf" below, since zip member names use forward slashes.
  std::string path = folder.empty() ? name
                     : folder.back() == '\\' || folder.back() == '/' ? folder + name
                                             : folder + "\\" + name;
  // The extension with its dot, or empty. A dot in a folder name does not count: "v1.2/readme" has
  // none, while "a.tar.gz" gives ".gz".
  auto extensionOf = [](const std::string& p) {
    const size_t dot = p.rfind('.');
    const size_t slash = p.find_last_of("\\/");
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? std::string()
               : p.substr(dot);
  };
  const std::string fromExtension = extensionOf(from);
  const std::string ownExtension = extensionOf(path);
  // The second name's extension is added unless the path already ends in it, in any case: "report"
  // with ".pdf" becomes "report.pdf", and "a.txt" becomes "a.txt.pdf".
  if (!fromExtension.empty() &&
      (ownExtension.empty() || strcasecmp(ownExtension.c_str(), fromExtension.c_str()) != 0))
    path += fromExtension;
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string file = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::string extension = extensionOf(path);
  std::snprintf(AnswerText(session, 1), kSessionTextSlotSize, "%s", path.c_str());

  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kIconBlock]());
  if (!block) return ERR_MEMORY;
  // Goes in as the room in the block and comes back as the length of the GIF, which is why it is
  // set again before the second call.
  DWORD size = kIconBlock;
  if (AnnotateGifToBuffer(nullptr, file.c_str(), block.get(), &size, 1, 12,
                          extension.empty() ? nullptr : extension.c_str(), nullptr, "", nullptr,
                          nullptr) == 0) {
    // The first GIF is passed to the second drawing call as text: "CUSTOM," and its Base64 form,
    // placed in the session's return buffer.
    std::string custom = "CUSTOM,";
    // Base64 turns 3 bytes into 4 characters, so twice the size plus 8 is ample: 300 bytes need
    // 400 characters and get 608.
    std::vector<char> text(size * 2 + 8, 0);
    DWORD written = 0;
    if (Base64EncodeData(session, text.data(), static_cast<DWORD>(text.size()), block.get(), size,
                         nullptr, 0, false, &written) == 0)
      custom.append(text.data(), written);
    const size_t n = std::min(custom.size(), kSessionReturnBufferSize - 1);
    std::memcpy(session->returnBuffer, custom.data(), n);
    session->returnBuffer[n] = 0;
    session->returnLength = static_cast<WORD>(n);
  }
  std::memset(block.get(), 0, kIconBlock);
  size = kIconBlock;
  STATUS st = AnnotateGifToBuffer(session->returnBuffer, "(Attachment removed)", block.get(),
                                  &size, 1, 11, extension.empty() ? nullptr : extension.c_str(),
                                  "rgba(255,255,0,1)", "", nullptr, nullptr);
  if (st) return st;
  // Without a lent manifest the work ends here: the answer text and return buffer are set, but no
  // member is written.
  char* manifest = EpubManifestText(session);
  if (!manifest) return 0;
  // The icon is stored whether or not its manifest line still fits: a book that lists its
  // members itself needs every icon its pages show.
  const size_t used = strnlen(manifest, kManifestSize);
  // The attachment's extension gives way to the icon's: "icons/a.pdf" is stored as "icons/a.gif".
  std::string member = extension.empty() ? path + ".gif"
                                         : path.substr(0, path.size() - extension.size()) + ".gif";
  // A member that could not be written fails the pass, and the manifest names no member the
  // package lacks.
  if (AddZipData(Archive(c), member.c_str(), block.get(), size, 1, 1, 0) != 0) return ERR_FAILURE;
  // The id is the member name without ".gif", with slashes and dots turned into underscores:
  // "icons/a.gif" gives "icons_a". An XML id may not begin with a digit, so a first character that
  // is no letter is replaced by x, and "2024" becomes "x024".
  std::string id = member.substr(0, member.size() - 4);
  for (char& ch : id)
    if (ch == '/' || ch == '.') ch = '_';
  if (!id.empty() && !((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= 'a' && id[0] <= 'z')))
    id[0] = 'x';
  // Both texts go inside double quotes: a quote or an ampersand of theirs is escaped.
  auto escaped = [](const std::string& t) {
    std::string out;
    for (char ch : t) {
      if (ch == '"') out += "&quot;";
      else if (ch == '&') out += "&amp;";
      else if (ch == '<') out += "&lt;";
      else out.push_back(ch);
    }
    return out;
  };
  std::string entry = "    <item href=\"" + escaped(member) + "\" id=\"" + escaped(id) +
                      "\" media-type=\"image/gif\"/>\r\n";
  // The strict comparison leaves room for the closing zero: with 4,000 bytes used, an entry of 95
  // fits and one of 96 is left out whole, so the manifest does not end in half a line.
  if (used + entry.size() < kManifestSize) std::memcpy(manifest + used, entry.c_str(), entry.size() + 1);
  return 0;
}

bool Serves(WORD code) {
  return code == kActionExpandPabDefs || code == kActionSwitchToEditor ||
         code == kActionSwitchFromMime || code == kActionImageToZip ||
         code == kActionAttachmentsToZip;
}

STATUS SetUp(ProcessingContext* c) {
  c->familyState = new (std::nothrow) State();
  if (!c->familyState) return ERR_MEMORY;
  // ImageToZip does nothing once this is set, so a value left from an earlier pass would suppress
  // the export.
  c->actionDone = 0;
  if ((c->action == kActionImageToZip || c->action == kActionAttachmentsToZip) && !c->actionText2)
    return ERR_BAD_ARG;
  return 0;
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (c->action) {
    case kActionExpandPabDefs: return ExpandPabdef(w, s, c);
    case kActionSwitchToEditor: return SwitchToEditor(w, s, c);
    case kActionSwitchFromMime: return SwitchFromMime(w, s, c);
    case kActionImageToZip: return ImageToZip(w, s, c);
    // Only the attachment action is left here, because Serves admits no code beyond the five.
    default: return AttachmentIconsToZip(w, s, c);
  }
}

// The record copy goes with the State, so no work item may still point into it. Clearing the
// pointer keeps a second call harmless.
void Release(ProcessingContext* c) {
  delete StateOf(c);
  c->familyState = nullptr;
}

}  // namespace

// One pointer for the whole process, whichever session is passed. It is returned by reference so
// that the lender can set it and must reset it to null before its buffer goes away.
char*& EpubManifestText(LSXLsiSession* session) {
  static char* text = nullptr;
  (void)session;
  return text;
}

extern const ActionFamily kEditorZipFamily;
const ActionFamily kEditorZipFamily = {Serves, SetUp, Record, nullptr, Release};
