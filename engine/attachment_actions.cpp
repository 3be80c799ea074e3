// The attachment, resource and link-record actions of the graphic family: what a chunk's file
// hotspots say about their attachments (times, sizes, digest, compression), the names of
// resources and subforms, data parts, the URL rewrite, the link-mark reset; the attachment
// icons drawn again (RefreshAttachmentIcon, RenameAttachment) and the chunk's first picture or
// attachment handed back encoded (GetEncodedValue).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/export.h"
#include "attachments/images.h"
#include "attachments/resources.h"
#include "attachments/scanner.h"
#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/graphics.h"
#include "platform/assist/assist.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/base64.h"
#include "session/charset.h"
#include "session/formulatext.h"
#include "session/md5.h"
#include "session/memory.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Answers queries about, and rewrites, the file hotspots, resource references, data parts and
// pictures of a chunk, one record per call. AttachmentActionRecord picks a handler by the
// context's action code. Reading handlers leave their result in the session's text slots or return
// buffer, and many set actionDone so that later records are passed over. Changing handlers set the
// work record's length to 0, which drops the source record, and emit any replacement through the
// context's writer. The icon actions also carry a name and an inside-hotspot flag from record to
// record, so a hotspot's begin must be met before its graphic and its end.
constexpr size_t kTextSlot = kSessionTextSlotSize;
// Hotspot begin: type at 4, flags at 6, data length at 10, the data from 12.
constexpr size_t kHotspotTypeAt = 4;
constexpr size_t kHotspotFlagsAt = 6;
constexpr size_t kHotspotDataLengthAt = 10;
constexpr size_t kHotspotDataAt = 12;
constexpr DWORD kHotspotFormula = 0x0010;
constexpr DWORD kHotspotUrlFlag = 0x1000;
constexpr WORD kHotspotUrl = 11;
constexpr WORD kHotspotSubform = 14;
// Data parts: owner at 4, data length at 6, the data from 18.
constexpr size_t kPartOwnerAt = 4;
constexpr size_t kPartLengthAt = 6;
constexpr size_t kPartDataAt = 18;
// Icons.
constexpr DWORD kIconBlock = 65406;
// Longest new name, in bytes, that a rename writes into the hotspot; anything longer is cut, not
// refused.
constexpr size_t kRenameMax = 130;
// Longest converted name without its terminator; the buffer that uses it is one byte larger.
constexpr size_t kIconNameMax = 255;
constexpr WORD kCaptionCharset = 171;
constexpr int kFileNamePoints = 12;
constexpr int kCaptionPoints = 10;
constexpr size_t kFontMax = 131;
constexpr char kDefaultSuffixColour[] = "rgba(239,239,239,1)";
constexpr char kRenameSuffixColour[] = "rgba(239,239,239,0)";
// GetEncodedValue.
constexpr DWORD kEncodedLines = 1;
constexpr DWORD kEncodedRaw = 2;

WORD Word(const RecordNode* n, size_t at) { return NodeWord(n, at); }
DWORD Dword(const RecordNode* n, size_t at) { return NodeDword(n, at); }

bool IsFileHotspotBegin(const RecordNode* n) {
  if (n->signature != SIG_CD_HOTSPOTBEGIN && n->signature != SIG_CD_V4HOTSPOTBEGIN) return false;
  const WORD type = Word(n, kHotspotTypeAt);
  return type == 4 || type == 10;
}

// The hotspot's data (bounded by the record).
std::string HotspotData(const RecordNode* n) {
  // A record with nothing after the fixed part gives an empty string. This test also keeps the
  // subtraction below from wrapping: with 20 bytes in the record and a stated data length of 30,
  // 12 + 30 passes 20, so 8 bytes are taken.
  if (n->length <= kHotspotDataAt) return {};
  size_t length = Word(n, kHotspotDataLengthAt);
  if (kHotspotDataAt + length > n->length) length = n->length - kHotspotDataAt;
  return std::string(reinterpret_cast<const char*>(n->bytes + kHotspotDataAt), length);
}

// The attachment a file hotspot names (its first text), or with `attachedFrom` the name of the
// file it was attached from when the data holds that second text.
bool HotspotAttachmentName(const RecordNode* n, bool attachedFrom, std::string* name) {
  // False means there is no file hotspot or it has no data, and the name is left untouched. True
  // does not promise a name with text in it, since the data may begin with a zero byte.
  if (!IsFileHotspotBegin(n) || Word(n, kHotspotDataLengthAt) == 0) return false;
  const std::string data = HotspotData(n);
  // Data of "a.doc", a zero byte, "b.doc" and a zero byte gives "a.doc", or "b.doc" when the
  // second text is asked for. Without any zero byte the whole data is the name.
  const size_t first = data.find('\0');
  *name = data.substr(0, first);
  if (attachedFrom && first != std::string::npos && first + 1 < data.size()) {
    const std::string second = data.substr(first + 1);
    *name = second.substr(0, second.find('\0'));
  }
  return true;
}

void Answer(LSXLsiSession* s, int slot, const std::string& text) {
  // Text longer than the slot is cut, and text with a zero byte inside ends there. Passing it as
  // an argument rather than as the format keeps a percent sign in a file name harmless.
  std::snprintf(AnswerText(s, slot), kTextSlot, "%s", text.c_str());
}

DBHANDLE Database(ProcessingContext* c) {
  // Gives 0 when the context has no chunk or the chunk has no item.
  TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  return item ? item->hDb : 0;
}

// The status of an attachment look-up ends the pass; an attachment that is missing is a failure
// of the query, not the end of the walk that 546 means elsewhere.
STATUS LookupStatus(ProcessingContext* c, STATUS st) {
  if (st == ERR_ITEM_NOT_FOUND) c->lookupFailed = 1;
  return st;
}

// Codes 65, 66, 70, 85.
STATUS AttachmentFacts(const RecordNode* n, ProcessingContext* c) {
  // The name goes to a slot first and the look-ups read it from there. Compression keeps the name
  // in slot 2 because slot 1 takes its result; the times and sizes keep it in slot 1. Only the
  // time stops at the first named hotspot, while the sizes add up over all those the pass reaches.
  LSXLsiSession* s = c->session;
  const WORD code = c->action;
  if (code == action::kAttachmentCompression && IsHotspotBegin(n->signature))
    Answer(s, 1, "Unknown");
  std::string name;
  if (code == action::kAttachmentTime && c->actionDone) return NOERROR;
  if (!HotspotAttachmentName(n, c->actionArg1 == kPropertyAttachedFrom, &name)) return NOERROR;
  Answer(s, code == action::kAttachmentCompression ? 2 : 1, name);
  const char* stored = AnswerText(s, code == action::kAttachmentCompression ? 2 : 1);
  switch (code) {
    case action::kAttachmentTime: {
      // Set before the look-up, so a failed one is not tried again on the next hotspot.
      c->actionDone = 1;
      TIMEDATE created{}, modified{};
      STATUS st = GetAttachmentInfo(c->note, stored, &created, &modified, nullptr);
      if (!st) SetAnswerTime(s, c->actionArg1 == kPropertyCreated ? created : modified);
      return LookupStatus(c, st);
    }
    case action::kFileSize:
    case action::kStoredSize: {
      DWORD size = 0;
      STATUS st = GetAttachmentSize(Database(c), c->note, stored, &size,
                                    code == action::kStoredSize ? 1 : 0);
      // A hotspot whose attachment is missing counts 0; its status ends the pass, and the sum
      // of the hotspots before it stays the answer.
      if (st) size = 0;
      // The running sum is kept as decimal text in slot 3 between records: "1200" and a file of
      // 300 become "1500". An empty slot counts as 0, so the first hotspot needs no special case.
      char* sum = AnswerText(s, 3);
      std::snprintf(sum, kTextSlot, "%ld", std::atol(sum) + static_cast<long>(size));
      return LookupStatus(c, st);
    }
    default: {
      // Starts outside the name table, so a type that is not filled in gives "Unknown" instead of
      // an index. Type 2 gives "LZ1"; 4 and above give "Unknown" as well.
      WORD type = 0xFFFF;
      STATUS st = GetAttachmentCompression(Database(c), c->note, stored, &type);
      static const char* const kNames[] = {"None", "Huffman", "LZ1", "Huffman recompressed"};
      Answer(s, 1, !st && type < 4 ? kNames[type] : "Unknown");
      return LookupStatus(c, st);
    }
  }
}

// Code 79.
STATUS AttachmentDigest(const RecordNode* n, ProcessingContext* c) {
  // The first file hotspot with data settles the answer. One without data empties slot 1 and
  // leaves the search open for the next.
  if (c->actionDone || !IsFileHotspotBegin(n)) return NOERROR;
  LSXLsiSession* s = c->session;
  std::string name;
  if (!HotspotAttachmentName(n, false, &name)) {
    AnswerText(s, 1)[0] = 0;
    return NOERROR;
  }
  // The name has to be in a slot other than 1, because the digest is written to slot 1 while the
  // name is still being read.
  Answer(s, 2, name);
  c->actionDone = 1;
  return LookupStatus(c, GetAttachmentMD5(c->note, AnswerText(s, 1), kTextSlot, AnswerText(s, 2), 0));
}

// The note a computed name is worked out on: while a form's subforms are placed into it, the
// document the form shows (the item's subform source note), else the item's own note.
NOTEHANDLE FormulaNote(const ProcessingContext* c) {
  // May be 0 when neither note is set; ResourceName then shows the formula's source instead of its
  // value.
  const TolvaRTItem* item = c->writer.item;
  return item && item->subformSourceNote ? item->subformSourceNote : c->note;
}

// Code 87: the first named resource's or hotspot target's name (a formula's value).
STATUS ResourceName(const RecordNode* n, ProcessingContext* c) {
  // Each candidate writes slot 1, and the search ends only when that leaves some text there. A
  // hotspot whose name is empty, or whose formula yields nothing, therefore lets the next one try.
  if (c->actionDone) return NOERROR;
  LSXLsiSession* s = c->session;
  if (n->signature == SIG_CD_HREF2 && Word(n, 8) == kResourceNamedElement) {
    std::string name;
    if (ReadResourceName(n, &name)) {
      Answer(s, 1, name);
      c->actionDone = 1;
    }
    return NOERROR;
  }
  if (!IsHotspotBegin(n->signature) || Word(n, kHotspotDataLengthAt) == 0) return NOERROR;
  // When a subform name is asked for, hotspots of other types are passed over; otherwise any
  // hotspot with data will do.
  if (c->actionArg1 == kPropertySubformName && Word(n, kHotspotTypeAt) != kHotspotSubform)
    return NOERROR;
  const std::string data = HotspotData(n);
  char* out = AnswerText(s, 1);
  // Without the formula flag the data is plain text up to its first zero byte. With it the data is
  // a compiled formula, which can hold zero bytes, so its full length is passed on.
  if (!(Dword(n, kHotspotFlagsAt) & kHotspotFormula)) {
    Answer(s, 1, data.substr(0, data.find('\0')));
  } else if (NOTEHANDLE note = FormulaNote(c)) {
    WORD type = 0;
    // Cleared first so that text from an earlier record cannot pass for this formula's value in
    // the test at the end.
    out[0] = 0;
    EvaluateFormulaAsText(s, note, data.data(), static_cast<WORD>(data.size()), 0, &type, out,
                          133, 0, 0, 1);
  } else {
    DHANDLE text = 0;
    WORD length = 0;
    if (NSFFormulaDecompile(data.data(), static_cast<DWORD>(data.size()), 0, &text, &length) ==
        NOERROR) {
      const char* p = static_cast<const char*>(OSLockObject(text));
      std::snprintf(out, kTextSlot, "Formula: %.*s", static_cast<int>(length), p ? p : "");
      OSUnlockObject(text);
      OSMemFree(text);
    } else {
      Answer(s, 1, "[Formula]");
    }
  }
  if (out[0]) c->actionDone = 1;
  return NOERROR;
}

// Codes 61 and 63: the data of the first data part of the kind.
STATUS DataPart(const RecordNode* n, ProcessingContext* c) {
  if (c->actionDone) return NOERROR;
  const bool event = c->action == action::kClientEventData;
  // The part must match both by its own signature and by the owner it names, since either kind of
  // part record may belong to something else.
  if (n->signature != (event ? SIG_CD_CLIENT_BLOBPART : SIG_CD_BLOBPART) ||
      Word(n, kPartOwnerAt) != (event ? SIG_CD_CLIENT_EVENT : SIG_CD_EVENT))
    return NOERROR;
  LSXLsiSession* s = c->session;
  size_t length = Word(n, kPartLengthAt);
  // A record shorter than the fixed part counts as empty, and testing this first keeps the next
  // subtraction from wrapping. A record of 50 bytes that states 40 gives 50 - 18 = 32. The last
  // cut is to the return buffer's size.
  if (n->length < kPartDataAt) length = 0;
  else if (kPartDataAt + length > n->length) length = n->length - kPartDataAt;
  if (length > kSessionReturnBufferSize) length = kSessionReturnBufferSize;
  std::memcpy(s->returnBuffer, n->bytes + kPartDataAt, length);
  s->returnLength = static_cast<WORD>(length);
  // Set even when the part is empty, so an empty first part is the answer and later parts are not
  // looked at.
  c->actionDone = 1;
  return NOERROR;
}

// Emits `bytes` in place of the current record.
STATUS Replace(RecordWork& w, WORD signature, const std::string& bytes, ProcessingContext* c) {
  // Tested before anything changes, so a record too long to emit leaves the source record and the
  // modified mark as they were.
  if (bytes.size() > kOneSegment) return ERR_NOT_FIT;
  w.length = 0;
  MarkModified(c);
  return EmitRecord(reinterpret_cast<const BYTE*>(bytes.data()), signature,
                    static_cast<WORD>(bytes.size()), &c->writer);
}

// Code 55: URL hotspots and URL resources get the new URL.
STATUS RewriteURL(RecordWork& w, const RecordNode* n, ProcessingContext* c) {
  if (c->actionArg1 != kPropertyLinkURL) return NOERROR;
  const std::string url = c->actionText1 ? c->actionText1 : "";
  // The type alone is not enough: the flag must also be set for the data to be taken as a URL. The
  // length test comes before the field reads and guarantees the 12 bytes copied below.
  if ((n->signature == SIG_CD_HOTSPOTBEGIN || n->signature == SIG_CD_V4HOTSPOTBEGIN) &&
      n->length >= kHotspotDataAt && Word(n, kHotspotTypeAt) == kHotspotUrl &&
      (Dword(n, kHotspotFlagsAt) & kHotspotUrlFlag)) {
    // The URL with its terminator, all of it inside the record.
    std::string r(reinterpret_cast<const char*>(n->bytes), kHotspotDataAt);
    // Only the fixed part is kept and the old data is dropped whole. With the URL "/a" the record
    // is 12 + 2 + 1 = 15 bytes long, and its data length is 3 because it counts the terminator.
    r.append(url).push_back('\0');
    if (r.size() > kOneSegment) return ERR_NOT_FIT;
    WriteWordLE(r.data(), 2, static_cast<WORD>(r.size()));
    WriteWordLE(r.data(), kHotspotDataLengthAt, static_cast<WORD>(url.size() + 1));
    return Replace(w, n->signature, r, c);
  }
  if (IsResourceReference(n->signature) && n->length >= kResourceFixed &&
      Word(n, 8) == kResourceUrl) {
    // Two variable fields lie between the fixed part and the URL. They are copied unchanged, and a
    // record too short to hold them is left alone.
    const size_t hints = size_t(Word(n, 14)) + Word(n, 16);
    if (kResourceFixed + hints > n->length) return NOERROR;
    std::string r(reinterpret_cast<const char*>(n->bytes), kResourceFixed + hints);
    r.append(url).push_back('\0');
    if (r.size() > kOneSegment) return ERR_NOT_FIT;
    WriteWordLE(r.data(), 2, static_cast<WORD>(r.size()));
    // Unlike a hotspot's data length, this length leaves out the terminator: "/a" is stored as 2,
    // although 3 bytes are appended.
    WriteWordLE(r.data(), 12, static_cast<WORD>(url.size()));
    return Replace(w, n->signature, r, c);
  }
  return NOERROR;
}

// --- Attachment icons (2814, 2815) -------------------------------------------------------------

std::string PropertyOf(ProcessingContext* c, const char* key, size_t limit) {
  // Without current properties, every key reads as empty and the callers fall back to their
  // defaults. A value over the limit is cut to that many bytes.
  const char* properties = c->session->globals->currentProperties;
  char value[kPropertyValueSize] = "";
  if (properties) GetPropertyValue(properties, key, value);
  std::string out(value);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// The extension of a caption from its last "." on, or null.
const char* Extension(const std::string& text) {
  // The result includes the dot, ".pdf" for "report.pdf", and points into the caller's string,
  // which must outlive it and stay unchanged.
  const size_t dot = text.rfind('.');
  return dot == std::string::npos ? nullptr : text.c_str() + dot;
}

// "CUSTOM," and the base64 of a picture.
std::string CustomIcon(const BYTE* picture, DWORD size) {
  // Sized with a few bytes to spare, then cut to what was written, so the padding zeros do not end
  // up in the icon text.
  std::string text(Base64EncodedLength(size, false, false) + 8, '\0');
  DWORD written = 0;
  Base64EncodeData(nullptr, text.data(), static_cast<DWORD>(text.size()), picture, size, nullptr,
                   0, false, &written);
  text.resize(written);
  return "CUSTOM," + text;
}

// The base icon: the resource "FileIcon=" names, else custom/fileicon/EXT.gif.
std::string BaseIcon(ProcessingContext* c, const std::string& name) {
  std::string resource = PropertyOf(c, "FileIcon=", kPropertyValueSize - 1);
  if (resource.empty()) {
    const char* ext = Extension(name);
    // A name without a dot, or ending in one, has no icon file and gives an empty result.
    // "report.pdf" leads to "custom/fileicon/pdf.gif".
    if (!ext || !ext[1]) return {};
    resource = std::string("custom/fileicon/") + (ext + 1) + ".gif";
  }
  DWORD length = 0;
  int large = 0;
  char* text = EncodeImageResourceBase64(c->session, Database(c), resource.c_str(), nullptr,
                                         &length, &large, "CUSTOM,", 0, false);
  if (!text) return {};
  std::string icon(text);
  // The encoder reports through this flag which allocator its text came from, and it must be
  // released by the matching one. The text is copied into the string before that.
  if (large) std::free(text);
  else TOLVA_FREE(c->session, text);
  return icon;
}

// Draws in up to two passes, the first picture serving as the base icon of the second. With a
// prefix text, the prefix is drawn on the base icon and the name is drawn over that; the suffix is
// then not read. Otherwise the name comes first and the suffix, if there is one, second. The last
// picture is emitted as GIF image records with its width and height.
STATUS DrawIcon(ProcessingContext* c, const std::string& name) {
  const bool rename = c->action == action::kRenameAttachment;
  const int layout = static_cast<int>(c->actionArg1);
  std::vector<BYTE> block(kIconBlock, 0);
  DWORD size = kIconBlock;
  WORD w = 0, h = 0;
  const std::string base = BaseIcon(c, name);
  // Null tells the drawing that there is no base icon.
  const char* baseIcon = base.empty() ? nullptr : base.c_str();
  const std::string prefix = PropertyOf(c, "PrefixText=", kPropertyValueSize - 1);
  STATUS st;
  if (!prefix.empty()) {
    std::string colour = rename ? "" : PropertyOf(c, "PrefixColor=", kPropertyValueSize - 1);
    // Only a value starting with "rgba" is taken as a colour. Anything else, including an empty
    // value, becomes null in the call below.
    if (colour.compare(0, 4, "rgba") != 0) colour.clear();
    const std::string previewFont = PropertyOf(c, "PreviewFont=", kFontMax);
    st = AnnotateGifToBuffer(baseIcon, prefix.c_str(), block.data(), &size, layout, kCaptionPoints,
                             Extension(prefix), colour.empty() ? nullptr : colour.c_str(),
                             previewFont.c_str(), &w, &h);
    if (!st) {
      const std::string over = CustomIcon(block.data(), size);
      const std::string font = rename ? PropertyOf(c, "IconFont=", kFontMax) : previewFont;
      // The size goes in as the block's capacity and comes back as the picture's length, so it
      // must be reset before the second pass. The first picture has already been copied out into
      // text, which is why the block can be cleared.
      size = kIconBlock;
      std::fill(block.begin(), block.end(), 0);
      st = AnnotateGifToBuffer(over.c_str(), name.c_str(), block.data(), &size, layout,
                               kFileNamePoints, Extension(name), nullptr, font.c_str(), &w, &h);
    }
  } else {
    const std::string font = PropertyOf(c, "IconFont=", kFontMax);
    st = AnnotateGifToBuffer(baseIcon, name.c_str(), block.data(), &size, layout, kFileNamePoints,
                             Extension(name), nullptr, font.c_str(), &w, &h);
    const std::string suffix = PropertyOf(c, "SuffixText=", kPropertyValueSize - 1);
    if (!st && !suffix.empty()) {
      const std::string under = CustomIcon(block.data(), size);
      // A rename ignores the property and uses its fixed colour, which passes the test below.
      // Without a rename, a missing or malformed property falls back to the default colour.
      std::string colour = rename ? kRenameSuffixColour : PropertyOf(c, "SuffixColor=", kPropertyValueSize - 1);
      if (colour.compare(0, 4, "rgba") != 0) colour = kDefaultSuffixColour;
      const std::string suffixFont = PropertyOf(c, "SuffixFont=", kFontMax);
      size = kIconBlock;
      std::fill(block.begin(), block.end(), 0);
      st = AnnotateGifToBuffer(under.c_str(), suffix.c_str(), block.data(), &size, 1,
                               kCaptionPoints, Extension(suffix), colour.c_str(),
                               suffixFont.c_str(), &w, &h);
    }
  }
  if (st) return st;
  MarkModified(c);
  return AppendImageRecords(block.data(), size, kImageTypeGif, &c->writer, w, h, nullptr,
                            nullptr, nullptr, nullptr, nullptr, 1);
}

// The picture records of an icon (the caption record too for RefreshAttachmentIcon).
bool IsIconPicture(WORD s, bool refresh) {
  switch (s) {
    case SIG_CD_IMAGEHEADER: case SIG_CD_IMAGESEGMENT: case kSigPngSizes:
    case SIG_CD_BITMAPHEADER: case SIG_CD_BITMAPSEGMENT: case SIG_CD_COLORTABLE:
    case SIG_CD_PATTERNTABLE: case SIG_CD_TRANSPARENTTABLE: case SIG_CD_WINMETAHEADER:
    case SIG_CD_WINMETASEG:
      return true;
    case SIG_CD_CAPTION:
      return refresh;
    default:
      return false;
  }
}

// Walks one hotspot at a time. Its begin record sets the name to draw, and a rename rewrites that
// record too; the graphic inside is replaced by a newly drawn icon, and the old picture records
// are dropped. The end record clears the state, so pictures after the hotspot are not drawn with
// its name.
STATUS IconRecord(RecordWork& w, const RecordNode* n, ProcessingContext* c) {
  GraphicPassState* state = GraphicState(c);
  const bool rename = c->action == action::kRenameAttachment;
  if (IsFileHotspotBegin(n) && Word(n, kHotspotDataLengthAt) > 0) {
    state->insideFileHotspot = true;
    const std::string data = HotspotData(n);
    const size_t first = data.find('\0');
    const std::string internal = data.substr(0, first);
    if (!rename) {
      // A refresh shows the second text, the name the file was attached from, and keeps the
      // internal name when that text is missing or empty.
      std::string shown = internal;
      if (first != std::string::npos && first + 1 < data.size()) {
        std::string second = data.substr(first + 1);
        second = second.substr(0, second.find('\0'));
        if (!second.empty()) shown = second;
      }
      char converted[kIconNameMax + 1] = "";
      ConvertFromLMBCS(c->session, shown.data(), static_cast<WORD>(shown.size()), converted,
                       sizeof converted, kCaptionCharset, 1);
      state->iconName = converted;
      return NOERROR;
    }
    state->iconName = c->actionText2 ? c->actionText2 : "";
    if (state->iconName.size() > kRenameMax) state->iconName.resize(kRenameMax);
    std::string r(reinterpret_cast<const char*>(n->bytes), kHotspotDataAt);
    // The internal name is kept, since it is what the attachment is looked up by; only the second
    // text is new. For "a.doc" renamed "b.doc" the record is 12 + 6 + 6 = 24 bytes and the data
    // length is 12, both terminators included.
    r.append(internal).push_back('\0');
    r.append(state->iconName).push_back('\0');
    WriteWordLE(r.data(), 2, static_cast<WORD>(r.size()));
    WriteWordLE(r.data(), kHotspotDataLengthAt, static_cast<WORD>(r.size() - kHotspotDataAt));
    return Replace(w, n->signature, r, c);
  }
  // The writer's own open marks count as well as the flag kept here, so either one is enough to
  // treat a record as part of a file hotspot.
  const bool inside = state->insideFileHotspot || c->writer.fileHotspotOpen || c->writer.v4FileHotspotOpen;
  if (IsHotspotEnd(n->signature) && inside) {
    state->insideFileHotspot = false;
    state->iconName.clear();
    return NOERROR;
  }
  if (!inside) return NOERROR;
  if (n->signature == SIG_CD_GRAPHIC) {
    w.length = 0;
    MarkModified(c);
    return DrawIcon(c, state->iconName);
  }
  // Dropped without a replacement, because the graphic record has already brought in the new
  // picture. A rename keeps the caption record.
  if (IsIconPicture(n->signature, !rename)) w.length = 0;
  return NOERROR;
}

// --- GetEncodedValue (2825) --------------------------------------------------------------------

// The image's data bytes (a PNG's size record counts them).
DWORD ImageDataSize(const RecordNode* header) {
  const RecordNode* next = NextLiveNode(header);
  // Only the record directly after the header is looked at; when it is not a size record, the
  // header's own field is used.
  if (next && next->signature == kSigPngSizes) return Dword(next, 4);
  return Dword(header, 12);
}

STATUS EncodeBytes(LSXLsiSession* s, const BYTE* data, DWORD size, DWORD limit, DWORD encoding) {
  // Raw bytes are handed over only when they are fewer than the limit. A larger raw request falls
  // through to the test below and stops there, because base64 is longer than its input: 75 bytes
  // already need 100 characters.
  if (encoding == kEncodedRaw && size < limit) {
    std::memcpy(s->returnBuffer, data, size);
    s->returnLength = static_cast<WORD>(size);
    return NOERROR;
  }
  const bool lines = encoding == kEncodedLines;
  // Measured first: an answer that would not be below the limit is not written.
  if (Base64EncodedLength(size, false, lines) >= limit) return NOERROR;
  s->returnBuffer[0] = 0;
  DWORD written = 0;
  STATUS st = Base64EncodeData(s, s->returnBuffer, limit, data, size, nullptr, 0, lines, &written);
  if (st) {
    s->returnBuffer[0] = 0;
    written = 0;
  }
  s->returnLength = static_cast<WORD>(written);
  // Not fitting counts as no answer, not as a failure; other statuses go back to the caller with
  // the buffer emptied.
  return st == ERR_NOT_FIT ? NOERROR : st;
}

STATUS EncodedValue(const RecordNode* n, ProcessingContext* c) {
  if (c->actionDone) return NOERROR;
  LSXLsiSession* s = c->session;
  // Answers must stay below this limit, and it never exceeds the buffer size less one, which
  // leaves room for a terminator. A limit of 0 lets nothing through.
  const DWORD limit = c->actionArg1 < kSessionReturnBufferSize ? c->actionArg1
                                                               : kSessionReturnBufferSize - 1;
  const DWORD encoding = c->actionArg3;
  if (c->actionArg2 == 1) {
    if (n->signature != SIG_CD_HOTSPOTBEGIN && n->signature != SIG_CD_V4HOTSPOTBEGIN)
      return NOERROR;
    c->actionDone = 1;
    const std::string data = HotspotData(n);
    Answer(s, 2, data.substr(0, data.find('\0')));
    BYTE* bytes = nullptr;
    DWORD size = 0;
    STATUS st = ReadAttachmentToMemory(c->note, AnswerText(s, 2), &bytes, &size, 0);
    // A missing attachment ends the query quietly, without an answer. actionDone is already set,
    // so no later hotspot is tried.
    if (st) return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
    st = EncodeBytes(s, bytes, size, limit, encoding);
    // The bytes belong to this function once they are read, and they are released whether or not
    // the encoding worked.
    std::free(bytes);
    return st;
  }
  if (n->signature != SIG_CD_IMAGEHEADER) return NOERROR;
  c->actionDone = 1;
  const DWORD size = ImageDataSize(n);
  if (encoding == kEncodedRaw && size < limit) {
    // Copied to a block of its own first, so that a picture giving fewer bytes than its header
    // states leaves the return buffer untouched. The extra byte keeps the block from being empty
    // when the size is 0.
    std::vector<BYTE> data(size + 1, 0);
    if (CopyImageDataToBuffer(n, data.data(), size) != size) return NOERROR;
    std::memcpy(s->returnBuffer, data.data(), size);
    s->returnLength = static_cast<WORD>(size);
    return NOERROR;
  }
  const bool lines = encoding == kEncodedLines;
  // The length is worked out from the records before anything is written, so a picture that is too
  // large leaves the return buffer as it was.
  if (GetImageBase64Length(n, 0, lines) >= limit) return NOERROR;
  s->returnBuffer[0] = 0;
  DWORD left = 0;
  STATUS st = Base64EncodeImageToFile(s, s->returnBuffer, limit, n, static_cast<FILE*>(nullptr), 0,
                                      lines, nullptr, &left);
  if (st) {
    s->returnBuffer[0] = 0;
    left = 0;
  }
  s->returnLength = static_cast<WORD>(left);
  return st == ERR_NOT_FIT ? NOERROR : st;
}

}  // namespace

// Must name the same codes as the switch in AttachmentActionRecord. A code added only here would
// reach that switch's default and do nothing, yet report success.
bool IsAttachmentActionCode(WORD code) {
  switch (code) {
    case action::kClearLinkMark: case action::kLinkURL: case action::kClientEventData:
    case action::kEventDataPart: case action::kAttachmentTime: case action::kFileSize:
    case action::kStoredSize: case action::kAttachmentMD5: case action::kAttachmentCompression:
    case action::kResourceName: case action::kRefreshAttachmentIcon:
    case action::kRenameAttachment: case action::kGetEncodedValue:
      return true;
    default:
      return false;
  }
}

// Called with one record at a time, and does nothing when there is no current node. Only the URL
// and icon handlers receive the work record, because only they replace or drop it; the others read
// the node. A status other than NOERROR goes straight back to the caller.
STATUS AttachmentActionRecord(RecordWork& w, WORD, ProcessingContext* c) {
  RecordNode* n = c->currentNode;
  if (!n) return NOERROR;
  switch (c->action) {
    case action::kClearLinkMark:
      // The records the link matching wrote are open to matching again from here on.
      if (c->atChunkStart) n->flags &= ~kNodeEngineFlag;
      return NOERROR;
    case action::kLinkURL: return RewriteURL(w, n, c);
    case action::kClientEventData: case action::kEventDataPart: return DataPart(n, c);
    case action::kAttachmentTime: case action::kFileSize: case action::kStoredSize:
    case action::kAttachmentCompression:
      return AttachmentFacts(n, c);
    case action::kAttachmentMD5: return AttachmentDigest(n, c);
    case action::kResourceName: return ResourceName(n, c);
    case action::kRefreshAttachmentIcon: case action::kRenameAttachment: return IconRecord(w, n, c);
    case action::kGetEncodedValue: return EncodedValue(n, c);
    default: return NOERROR;
  }
}
