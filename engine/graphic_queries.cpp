// The graphic properties of a chunk: display size, pixel flag and format (read and set), and
// the read-only queries (position, ratio, unit, identifier, storage kind, digest, data length,
// extension, alternate text, size in pixels). Each answers from the chunk's first graphic,
// except GraphicLen, which sums every graphic of the chunk.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "attachments/images.h"
#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/graphics.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/md5.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr size_t kTextSlot = kSessionTextSlotSize;

// Graphic header fields.
constexpr size_t kDisplayWidthAt = 6;
constexpr size_t kDisplayHeightAt = 8;
constexpr size_t kResizeAt = 22;
constexpr size_t kVersionAt = 24;
constexpr size_t kGraphicFlagsAt = 25;
constexpr BYTE kPixelFlag = 0x01;
constexpr DWORD kGraphicHeaderSize = 26;
// Image header and bitmap header fields.
constexpr size_t kImageTypeAt = 6;
constexpr size_t kImageWidthAt = 8;
constexpr size_t kImageHeightAt = 10;
constexpr size_t kImageBytesAt = 12;
constexpr size_t kImageSegmentsAt = 16;
constexpr size_t kBitmapWidthAt = 22;
constexpr size_t kBitmapHeightAt = 24;
constexpr size_t kPngBytesAt = 4;
constexpr size_t kBitmapSegmentBytesAt = 16;
constexpr size_t kAltTextLengthAt = 4;
constexpr size_t kAltTextAt = 12;
constexpr size_t kAltTextMax = 255;
constexpr size_t kEndBracketAt = 4;

WORD Word(const RecordNode* n, size_t at) { return NodeWord(n, at); }
DWORD Dword(const RecordNode* n, size_t at) { return NodeDword(n, at); }

// The natural size an image header, a bitmap header or (from its data) an image segment
// gives; false for other records.
bool NaturalSize(const RecordNode* n, WORD* w, WORD* h) {
  switch (n->signature) {
    case SIG_CD_BITMAPHEADER:
      *w = Word(n, kBitmapWidthAt);
      *h = Word(n, kBitmapHeightAt);
      return true;
    case SIG_CD_IMAGEHEADER:
      *w = Word(n, kImageWidthAt);
      *h = Word(n, kImageHeightAt);
      return true;
    case SIG_CD_IMAGESEGMENT:
      GetImageSize(n, w, h);
      return true;
    default:
      return false;
  }
}

void Answer(LSXLsiSession* s, int slot, const char* text) {
  std::snprintf(AnswerText(s, slot), kTextSlot, "%s", text);
}

const char* const kFormatNames[] = {"JPEG", "GIF", "PNG"};

// 0 JPEG, 1 GIF, 2 PNG by the image header and the record after it.
int FormatIndex(const RecordNode* header) {
  WORD type = Word(header, kImageTypeAt);
  if (type == kImageTypeJpeg) return 0;
  if (type == kImageTypeGif) return 1;
  const RecordNode* next = NextLiveNode(header);
  return next && next->signature == kSigPngSizes ? 2 : 1;
}

// The node at or after `from` whose signature `stop` accepts, or null.
template <typename Stop>
const RecordNode* WalkTo(const RecordNode* from, Stop stop) {
  for (const RecordNode* n = from; n; n = NextLiveNode(n))
    if (stop(n->signature)) return n;
  return nullptr;
}

bool IsTextOrResource(WORD s) { return s == SIG_CD_TEXT || IsResourceReference(s); }

// The shared image an image header without segments shows: the walk from the node after it to
// the first text record or resource reference (also hotspot ends and storage links when
// `wider`). Null when that is no shared-image reference.
const RecordNode* SharedImageAfter(const RecordNode* header, bool wider) {
  const RecordNode* found = WalkTo(NextLiveNode(header), [wider](WORD s) {
    return IsTextOrResource(s) ||
           (wider && (s == SIG_CD_HOTSPOTEND || s == SIG_CD_STORAGELINK));
  });
  return found && ReadSharedImage(found, nullptr, nullptr) ? found : nullptr;
}

bool Formula(const RecordNode* reference) {
  bool formula = false;
  ReadSharedImage(reference, &formula, nullptr);
  return formula;
}

std::string SharedName(const RecordNode* reference) {
  std::string name;
  ReadSharedImage(reference, nullptr, &name);
  return name;
}

bool HeaderWithoutSegments(const RecordNode* n) {
  return n && n->signature == SIG_CD_IMAGEHEADER && Dword(n, kImageSegmentsAt) == 0;
}

// Display height (or width) of a graphic header, as the pixel or inch query prints it. False
// when the header's display size is not in force.
bool DisplayAnswer(const RecordNode* n, bool height, bool inches, char* out) {
  if (!Word(n, kResizeAt)) return false;
  const WORD value = Word(n, height ? kDisplayHeightAt : kDisplayWidthAt);
  const bool pixels = NodeByte(n, kGraphicFlagsAt) & kPixelFlag;
  if (pixels)
    std::snprintf(out, kTextSlot, "%ld", static_cast<long>(value));
  else if (inches)
    std::snprintf(out, kTextSlot, "%5.3f", value / 1440.0);
  else  // 1,440 twips and 96 pixels to the inch
    std::snprintf(out, kTextSlot, "%ld", static_cast<long>(value / 15));
  return value != 0;
}

// Codes 29, 31, 92, 93.
STATUS SizeQuery(const RecordNode* n, ProcessingContext* c) {
  const WORD code = c->action;
  const bool height = code == action::kGraphicHeight || code == action::kGraphicHeightPX;
  const bool inches = code == action::kGraphicHeight || code == action::kGraphicWidth;
  char* out = AnswerText(c->session, 3);
  if (n->signature == SIG_CD_GRAPHIC) {
    // A display size of 0 answers 0 and leaves the search open.
    if (DisplayAnswer(n, height, inches, out)) c->actionDone = 1;
    return NOERROR;
  }
  WORD w = 0, h = 0;
  if (!NaturalSize(n, &w, &h)) return NOERROR;
  const WORD value = height ? h : w;
  // A header without the size gives no answer; a segment answers what its data says.
  if (value || n->signature == SIG_CD_IMAGESEGMENT) {
    std::snprintf(out, kTextSlot, "%ld", static_cast<long>(value));
    c->actionDone = 1;
  }
  return NOERROR;
}

// Codes 30, 32, 40: every graphic header changed; the changed copy goes out in its place.
STATUS SetGraphicHeader(RecordWork& w, const RecordNode* n, ProcessingContext* c) {
  if (n->signature != SIG_CD_GRAPHIC || w.length < kGraphicHeaderSize) return NOERROR;
  std::string copy(reinterpret_cast<const char*>(w.record), w.length);
  BYTE* r = reinterpret_cast<BYTE*>(copy.data());
  const DWORD value = c->actionArg2;
  if (c->action == action::kSetImageInPixels) {
    r[kGraphicFlagsAt] = value ? (r[kGraphicFlagsAt] | kPixelFlag) : (r[kGraphicFlagsAt] & ~kPixelFlag);
  } else {
    // A size in twips: the pixel flag goes, the graphic's other flags (floating) stay.
    WriteWordLE(r, c->action == action::kSetGraphicHeight ? kDisplayHeightAt : kDisplayWidthAt,
                static_cast<WORD>(value));
    r[kGraphicFlagsAt] &= ~kPixelFlag;
    r[kVersionAt] = 2;
    WriteWordLE(r, kResizeAt, value ? 1 : 0);
  }
  w.length = 0;
  MarkModified(c);
  return EmitRecord(r, SIG_CD_GRAPHIC, static_cast<WORD>(copy.size()), &c->writer);
}

// Code 50.
STATUS FormatQuery(const RecordNode* n, ProcessingContext* c) {
  LSXLsiSession* s = c->session;
  switch (n->signature) {
    case SIG_CD_BITMAPHEADER:
      Answer(s, 1, "Notes Bitmap");
      break;
    case SIG_CD_STORAGELINK:
      if (Word(n, 4) != kStorageUrl) return NOERROR;
      Answer(s, 1, "URL reference");
      break;
    case SIG_CD_IMAGEHEADER: {
      const int index = FormatIndex(n);
      if (Dword(n, kImageSegmentsAt) == 0) {
        const RecordNode* found = WalkTo(NextLiveNode(n), [](WORD sig) {
          return sig == SIG_CD_TEXT || sig == SIG_CD_HOTSPOTEND || IsResourceReference(sig) ||
                 sig == SIG_CD_STORAGELINK;
        });
        if (found && ReadSharedImage(found, nullptr, nullptr)) {
          std::string name = std::string(kFormatNames[index]) + " Image Resource";
          if (Formula(found)) name += " (formula)";
          Answer(s, 1, name.c_str());
          break;
        }
        if (found && found->signature == SIG_CD_STORAGELINK && Word(found, 4) == kStorageUrl) {
          // A picture kept at a URL, its kind known from the image header.
          const WORD type = Word(n, kImageTypeAt);
          Answer(s, 1, type == kImageTypeJpeg  ? "JPEG URL reference"
                       : type == kImageTypeGif ? "GIF URL reference"
                                               : "Unknown URL reference");
          break;
        }
      }
      Answer(s, 1, kFormatNames[index]);
      break;
    }
    default:
      Answer(s, 1, "Undetermined");
      return NOERROR;
  }
  c->actionDone = 1;
  return NOERROR;
}

// The position answer of a node: value number and byte offset of its side data.
bool Position(const RecordNode* n, WORD* value, DWORD* offset) {
  if (!n || (n->signature != SIG_CD_GRAPHIC && n->signature != SIG_CD_BITMAPHEADER) || !n->side)
    return false;
  *value = n->graphicSide()->valueNumber;
  *offset = n->graphicSide()->offset;
  return true;
}

// The node whose position names the graphic: the first text record or bitmap header after the
// header when it carries one, else the header itself.
const RecordNode* PositionNode(const RecordNode* header, WORD* kind) {
  if (kind) *kind = 1;
  const RecordNode* found = nullptr;
  for (const RecordNode* n = NextLiveNode(header); n; n = NextLiveNode(n)) {
    if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BITMAPHEADER) {
      found = n;
      break;
    }
    // The next graphic's image header does not name this one's kind.
    if (n->signature == SIG_CD_GRAPHIC) break;
    if (kind && n->signature == SIG_CD_IMAGEHEADER) *kind = Word(n, kImageTypeAt);
  }
  WORD v;
  DWORD o;
  return Position(found, &v, &o) ? found : header;
}

// Codes 51 and 56.
STATUS OffsetQuery(const RecordNode* n, ProcessingContext* c) {
  if (n->signature != SIG_CD_GRAPHIC || !n->side) return NOERROR;
  const RecordNode* next = NextLiveNode(n);
  const RecordNode* image = nullptr;
  if (HeaderWithoutSegments(next))
    image = next;
  else if (c->action == action::kGraphicOffset && next && next->signature != SIG_CD_IMAGEHEADER &&
           HeaderWithoutSegments(NextLiveNode(next)))
    image = NextLiveNode(next);
  c->actionDone = 1;
  if (image) {
    const RecordNode* shared = SharedImageAfter(image, false);
    if (shared && !Formula(shared)) {
      Answer(c->session, 1, SharedName(shared).c_str());
      return NOERROR;
    }
  }
  WORD kind = 1;
  const RecordNode* at = PositionNode(n, &kind);
  WORD value = 0;
  DWORD offset = 0;
  Position(at, &value, &offset);
  char* out = AnswerText(c->session, 1);
  if (c->action == action::kGraphicOffset) {
    std::snprintf(out, kTextSlot, "%d.%x", value, static_cast<unsigned>(offset));
    return NOERROR;
  }
  ORIGINATORID oid{};
  if (c->note) NSFNoteGetInfo(c->note, _NOTE_OID, &oid);
  std::snprintf(out, kTextSlot, "_%d_%.6d%.6x%08lX%08lX", kind == 2 ? 2 : kind == 1 ? 1 : 3,
                value, static_cast<unsigned>(offset),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  for (char* p = out; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return NOERROR;
}

// Code 52.
STATUS RatioQuery(const RecordNode* n, ProcessingContext* c) {
  WORD w = 0, h = 0;
  if (!NaturalSize(n, &w, &h)) return NOERROR;
  // A size of 0 is never divided by: such a record gives no answer.
  if (!w || !h) return NOERROR;
  std::snprintf(AnswerText(c->session, 3), kTextSlot, "%5.4f",
                static_cast<double>(static_cast<float>(static_cast<double>(w) / h)));
  c->actionDone = 1;
  return NOERROR;
}

// Codes 53 and 94.
STATUS UnitQuery(const RecordNode* n, ProcessingContext* c) {
  const bool shortForm = c->action == action::kGraphicUnitAbbrev;
  const char* pixels = shortForm ? "px" : "pixels";
  const char* answer = nullptr;
  switch (n->signature) {
    case SIG_CD_GRAPHIC:
      if (Word(n, kResizeAt) && Word(n, kDisplayHeightAt))
        answer = (NodeByte(n, kGraphicFlagsAt) & kPixelFlag) ? pixels
                 : shortForm                                             ? "in"
                                                                         : "inches";
      break;
    case SIG_CD_BITMAPHEADER:
      if (Word(n, kBitmapHeightAt)) answer = pixels;
      break;
    case SIG_CD_IMAGEHEADER:
      if (Word(n, kImageHeightAt)) answer = pixels;
      break;
    case SIG_CD_IMAGESEGMENT:
      answer = pixels;
      break;
    default:
      break;
  }
  if (answer) {
    Answer(c->session, 3, answer);
    c->actionDone = 1;
  }
  return NOERROR;
}

// Code 67.
STATUS StorageQuery(const RecordNode* n, ProcessingContext* c) {
  if (n->signature != SIG_CD_GRAPHIC) return NOERROR;
  const RecordNode* found = WalkTo(NextLiveNode(n), [](WORD s) {
    return s == SIG_CD_STORAGELINK || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_BITMAPSEGMENT ||
           s == SIG_CD_GRAPHIC || s == SIG_CD_TEXT || s == SIG_CD_HOTSPOTEND ||
           IsResourceReference(s);
  });
  const char* answer = "Undetermined";
  if (found) {
    const WORD s = found->signature;
    if (s == SIG_CD_IMAGESEGMENT || s == SIG_CD_BITMAPSEGMENT) {
      answer = "Inline";
    } else if (s == SIG_CD_STORAGELINK) {
      const WORD type = Word(found, 4);
      answer = type == kStorageAttachment ? "Storage Link Attachment"
               : type == kStorageUrl      ? "Storage Link URL"
                                          : "Storage Link";
    } else if (IsResourceReference(s)) {
      answer = !ReadSharedImage(found, nullptr, nullptr) ? "Unknown"
               : Formula(found)                          ? "Image Resource (formula)"
                                                         : "Image Resource";
    }
  }
  Answer(c->session, 1, answer);
  c->actionDone = 1;
  return NOERROR;
}

// True when the image data an image header declares (a PNG's size record counts) exceeds
// what its segments hold by more than one segment's worth.
bool DeclaredPastData(const RecordNode* header) {
  const RecordNode* n = NextLiveNode(header);
  DWORD declared = Dword(header, kImageBytesAt);
  if (n && n->signature == kSigPngSizes) {
    declared = Dword(n, kPngBytesAt);
    n = NextLiveNode(n);
  }
  uint64_t held = 0;
  for (; n && n->signature == SIG_CD_IMAGESEGMENT; n = NextLiveNode(n)) held += Word(n, 6);
  return declared > held + kImageSegmentData;
}

// Code 78.
STATUS DigestQuery(const RecordNode* n, ProcessingContext* c) {
  LSXLsiSession* s = c->session;
  char* out = AnswerText(s, 1);
  STATUS st = NOERROR;
  switch (n->signature) {
    case SIG_CD_BITMAPHEADER:
      out[0] = 0;
      break;
    case SIG_CD_IMAGEHEADER: {
      const RecordNode* shared = Dword(n, kImageSegmentsAt) ? nullptr : SharedImageAfter(n, true);
      if (shared && Formula(shared)) {
        out[0] = 0;
      } else if (shared) {
        const std::string name = SharedName(shared);
        Answer(s, 2, name.c_str());
        TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
        st = GetImageResourceMD5(s, item ? item->hDb : 0, AnswerText(s, 2), out, kTextSlot);
      } else if (DeclaredPastData(n)) {
        // An image header claiming far more bytes than its segments hold is not digested (the
        // missing bytes would be digested as zeros, up to 4 GB of them).
        st = ERR_FAILURE;
      } else {
        st = Md5ImageDigestHex(n, out, kTextSlot);
      }
      break;
    }
    case SIG_CD_STORAGELINK: {
      std::string name;
      if (Word(n, 4) != kStorageAttachment || !ReadStorageLinkName(n, &name)) return NOERROR;
      Answer(s, 2, name.c_str());
      st = GetAttachedImageMD5(c->note, out, kTextSlot, AnswerText(s, 2));
      break;
    }
    default:
      return NOERROR;
  }
  c->actionDone = 1;
  return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

// Code 86: every picture's data bytes.
STATUS LengthQuery(const RecordNode* n, ProcessingContext* c) {
  DWORD& total = AnswerValue(c->session);
  switch (n->signature) {
    case SIG_CD_IMAGEHEADER: total += Dword(n, kImageBytesAt); break;
    case kSigPngSizes: total += Dword(n, kPngBytesAt); break;
    case SIG_CD_BITMAPSEGMENT: total += Word(n, kBitmapSegmentBytesAt); break;
    default: break;
  }
  return NOERROR;
}

// Code 90.
STATUS ExtensionQuery(const RecordNode* n, ProcessingContext* c) {
  LSXLsiSession* s = c->session;
  switch (n->signature) {
    case SIG_CD_BITMAPHEADER:
      Answer(s, 1, "bmp");
      break;
    case SIG_CD_STORAGELINK:
      Answer(s, 1, "");
      if (Word(n, 4) != kStorageUrl) return NOERROR;
      break;
    case SIG_CD_IMAGEHEADER: {
      const WORD type = Word(n, kImageTypeAt);
      if (Dword(n, kImageSegmentsAt) == 0) {
        const RecordNode* found = WalkTo(NextLiveNode(n), [](WORD sig) {
          return sig == SIG_CD_TEXT || sig == SIG_CD_HOTSPOTEND || IsResourceReference(sig) ||
                 sig == SIG_CD_STORAGELINK;
        });
        if (found && found->signature == SIG_CD_STORAGELINK && Word(found, 4) == kStorageUrl) {
          Answer(s, 1, type == kImageTypeJpeg ? "jpg" : type == kImageTypeGif ? "gif" : "");
          break;
        }
      }
      static const char* const kExtensions[] = {"jpg", "gif", "png"};
      Answer(s, 1, kExtensions[FormatIndex(n)]);
      break;
    }
    default:
      Answer(s, 1, "");
      return NOERROR;
  }
  c->actionDone = 1;
  return NOERROR;
}

// Code 91.
STATUS AltTextQuery(const RecordNode* n, ProcessingContext* c) {
  if (n->signature == SIG_CD_ALTTEXT) {
    size_t length = Word(n, kAltTextLengthAt);
    if (length > kAltTextMax) length = kAltTextMax;
    if (n->length < kAltTextAt) length = 0;
    else if (kAltTextAt + length > n->length) length = n->length - kAltTextAt;
    Answer(c->session, 3,
           std::string(reinterpret_cast<const char*>(n->bytes + kAltTextAt), length).c_str());
    c->actionDone = 1;
  } else if (n->signature == SIG_CD_END && Word(n, kEndBracketAt) == SIG_CD_GRAPHIC) {
    c->actionDone = 1;
  }
  return NOERROR;
}

}  // namespace

bool IsResourceReference(WORD s) {
  return s == SIG_CD_HREF || s == SIG_CD_HREF2 || s == SIG_CD_TABLECELL_HREF ||
         s == SIG_CD_TABLECELL_HREF2;
}

bool ReadResourceName(const RecordNode* n, std::string* name) {
  if (!n || !IsResourceReference(n->signature) || n->length < kResourceNameBase) return false;
  const DWORD flags = Dword(n, 4);
  size_t at = kResourceNameBase + Word(n, 14) + Word(n, 16);
  if (flags & kResourceExtraBytes) at += 16;
  const size_t length = Word(n, 12);
  if (at + length > n->length) return false;
  if (name) name->assign(reinterpret_cast<const char*>(n->bytes + at), length);
  return true;
}

bool ReadSharedImage(const RecordNode* n, bool* formula, std::string* name) {
  if (!n || !IsResourceReference(n->signature) || Word(n, 8) != kResourceNamedElement ||
      Word(n, 10) != kResourceClassSharedImage)
    return false;
  if (formula) *formula = Dword(n, 4) & kResourceFormula;
  if (name && !ReadResourceName(n, name)) name->clear();
  return true;
}

bool ReadStorageLinkName(const RecordNode* n, std::string* name) {
  if (!n || n->signature != SIG_CD_STORAGELINK) return false;
  const size_t length = Word(n, kStorageNameLengthAt);
  if (!length || kStorageNameAt + length > n->length) return false;
  if (name) name->assign(reinterpret_cast<const char*>(n->bytes + kStorageNameAt), length);
  return true;
}

bool IsGraphicQueryCode(WORD code) {
  switch (code) {
    case action::kGraphicHeight: case action::kSetGraphicHeight: case action::kGraphicWidth:
    case action::kSetGraphicWidth: case action::kImageInPixels: case action::kSetImageInPixels:
    case action::kGraphicFormat: case action::kGraphicOffset: case action::kGraphicRatio:
    case action::kGraphicUnit: case action::kGraphicIdentifier: case action::kGraphicStorageQuery:
    case action::kGraphicMD5: case action::kGraphicLen: case action::kGraphicExt:
    case action::kGraphicAltText: case action::kGraphicHeightPX: case action::kGraphicWidthPX:
    case action::kGraphicUnitAbbrev:
      return true;
    default:
      return false;
  }
}

STATUS GraphicQueryRecord(RecordWork& w, WORD, ProcessingContext* c) {
  const RecordNode* n = c->currentNode;
  if (!n) return NOERROR;
  const WORD code = c->action;
  // Every code but GraphicLen and the setters answers from the chunk's first graphic.
  if (c->actionDone && code != action::kGraphicLen && code != action::kSetGraphicHeight &&
      code != action::kSetGraphicWidth && code != action::kSetImageInPixels)
    return NOERROR;
  switch (code) {
    case action::kGraphicHeight: case action::kGraphicWidth:
    case action::kGraphicHeightPX: case action::kGraphicWidthPX:
      return SizeQuery(n, c);
    case action::kSetGraphicHeight: case action::kSetGraphicWidth:
    case action::kSetImageInPixels:
      return SetGraphicHeader(w, n, c);
    case action::kImageInPixels:
      if (n->signature == SIG_CD_GRAPHIC) {
        Answer(c->session, 1,
               (NodeByte(n, kGraphicFlagsAt) & kPixelFlag) ? "TRUE" : "FALSE");
        c->actionDone = 1;
      }
      return NOERROR;
    case action::kGraphicFormat: return FormatQuery(n, c);
    case action::kGraphicOffset: case action::kGraphicIdentifier: return OffsetQuery(n, c);
    case action::kGraphicRatio: return RatioQuery(n, c);
    case action::kGraphicUnit: case action::kGraphicUnitAbbrev: return UnitQuery(n, c);
    case action::kGraphicStorageQuery: return StorageQuery(n, c);
    case action::kGraphicMD5: return DigestQuery(n, c);
    case action::kGraphicLen: return LengthQuery(n, c);
    case action::kGraphicExt: return ExtensionQuery(n, c);
    case action::kGraphicAltText: return AltTextQuery(n, c);
    default: return NOERROR;
  }
}
