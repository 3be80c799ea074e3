/*
 * Checks or repairs the stored records of one graphic. RepairGraphic copies the run of records
 * that starts at the pass's graphic into a private chain, scans it to collect headers, segments
 * and totals, and then either verifies these against one another or corrects the chain step by
 * step. In repair mode the scan may split off a second picture as a graphic of its own, which the
 * same loop then handles next, and at the end the whole chain is emitted to the pass's writer.
 * Defects, messages and report lines go out through the pass as they are found.
 */
#include "attachments/repair.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/assist/assist.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/messages.h"
#include "tolva/session.h"

namespace {

constexpr WORD kSigPngSizes = 82;
constexpr WORD kDefaultSize = 100;
constexpr DWORD kSegmentHeader = 10;
// Steps of the pass's level: Say logs a message once the level reaches the message's own
// threshold, so a threshold of 0 logs at each level, and the user is shown a message only from 3.
constexpr WORD kLevelLog1 = 1;
constexpr WORD kLevelLog2 = 2;
constexpr WORD kLevelShow = 3;

// One of these in a graphic sets referenced in Scan, and Run then passes the graphic over without
// repairing or verifying it, though its records are still emitted in repair mode.
bool IsResourceReference(WORD s) {
  return s == 0xFFF6 || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A;
}

// Run and Scan share this test, so a graphic's copy and its scan end at the same kinds of record;
// the separator inserted by a split is a text record and so forms such a boundary too.
bool EndsBefore(WORD s) {
  return s == SIG_CD_TEXT || s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE;
}

// The private copy of a graphic's records: a doubly linked chain of owned nodes.
class Chain {
 public:
  Chain() = default;
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  ~Chain() {
    while (first) first = DeleteRecordNode(nullptr, first);
  }
  // Appends a copy of `node` (its number kept). False when memory fails.
  bool Append(const RecordNode* node) {
    // The chain works on copies, so a failed or abandoned repair leaves the records of the pass as
    // they were.
    RecordNode* copy = NewRecordNodeCopy(node->bytes, node->signature, node->length);
    if (!copy) return false;
    copy->number = node->number;
    if (last) {
      InsertRecordNodeAfter(last, copy);
    } else {
      first = copy;
    }
    last = copy;
    return true;
  }
  // A new record (number 0) before `at`; null when memory fails.
  RecordNode* InsertBefore(RecordNode* at, const BYTE* bytes, WORD signature, DWORD length) {
    RecordNode* node = NewRecordNodeCopy(bytes, signature, length);
    if (!node) return nullptr;
    InsertRecordNodeBefore(at, node);
    // first has to follow an insertion ahead of it, since Run emits and the destructor frees from
    // first; a missed node would be lost.
    if (at == first) first = node;
    return node;
  }
  RecordNode* InsertAfter(RecordNode* at, const BYTE* bytes, WORD signature, DWORD length) {
    RecordNode* node = NewRecordNodeCopy(bytes, signature, length);
    if (!node) return nullptr;
    InsertRecordNodeAfter(at, node);
    if (at == last) last = node;
    return node;
  }
  // Removes `node`; answers the node that followed it.
  RecordNode* Remove(RecordNode* node) {
    if (node == first) first = node->next;
    if (node == last) last = node->previous;
    return DeleteRecordNode(nullptr, node);
  }
  // True when `a` comes before `b`.
  static bool Before(const RecordNode* a, const RecordNode* b) {
    // Walks forward from a, so a null a, a missing b or the same node twice gives false.
    for (const RecordNode* n = a ? a->next : nullptr; n; n = n->next)
      if (n == b) return true;
    return false;
  }
  RecordNode* first = nullptr;
  RecordNode* last = nullptr;
};

// What the scan of one graphic collects.
struct Graphic {
  RecordNode* header = nullptr;       // 153
  RecordNode* image = nullptr;        // last 125
  bool dupImage = false;
  RecordNode* png = nullptr;          // last 82
  bool dupPng = false;
  RecordNode* firstValid = nullptr;   // first valid 124
  DWORD segments = 0;
  DWORD bytes = 0;
  // Segments and bytes since the last GIF start, counted only after a type 1 image header. With
  // one GIF they equal the totals; in a verifying scan, GIFs of 3 and 5 segments leave a run of 5
  // against 8 segments.
  DWORD gifRun = 0;
  DWORD gifRunBytes = 0;
  RecordNode* lastGifStart = nullptr;
  DWORD pngRun = 0;
  DWORD pngRunBytes = 0;
  RecordNode* bitmap = nullptr;       // last 149
  bool dupBitmap = false;
  RecordNode* firstBitmapSegment = nullptr;
  DWORD bitmapSegments = 0;
  RecordNode* patternTable = nullptr;
  RecordNode* meta = nullptr;         // last 159
  bool dupMeta = false;
  RecordNode* firstMetaSegment = nullptr;
  DWORD metaSegments = 0;
  DWORD metaBytes = 0;
  WORD width = kDefaultSize;
  WORD height = kDefaultSize;
  RecordNode* next = nullptr;         // a graphic header a split inserted
  RecordNode* last = nullptr;         // last record of this graphic
  bool referenced = false;            // shown through a storage link or resource reference
  // Set once a defect of this graphic was counted or reported, so that later checks add messages
  // without counting it again.
  bool handled = false;
  bool defective = false;
};

WORD W(const RecordNode* n, size_t at) {
  // A missing or short record reads as 0 instead of past its end, so a cut-off header is compared
  // as one whose counts are zero.
  return n && n->bytes && n->length >= at + 2 ? ReadWordLE(n->bytes, at) : 0;
}
DWORD D(const RecordNode* n, size_t at) {
  return n && n->bytes && n->length >= at + 4 ? ReadDwordLE(n->bytes, at) : 0;
}
void SetW(RecordNode* n, size_t at, WORD v) {
  // A write that would pass the end of the record is skipped, and the caller gets no sign of it.
  if (n && n->bytes && n->length >= at + 2) WriteWordLE(n->bytes, at, v);
}
void SetD(RecordNode* n, size_t at, DWORD v) {
  if (n && n->bytes && n->length >= at + 4) WriteDwordLE(n->bytes, at, v);
}

bool ValidSegment(const RecordNode* n) {
  if (n->length < kSegmentHeader) return false;
  DWORD data = W(n, 6);
  DWORD size = W(n, 8);
  // The size may exceed the data by up to 3 bytes, and the record must hold header and data. For a
  // rebuilt GIF header, data 13 and size 14 pass, and its length of 24 covers 13 + 10.
  return size >= data && size <= data + 3 && n->length >= data + kSegmentHeader;
}

// The data of an image or metafile segment, within its record.
const BYTE* Data(const RecordNode* n, DWORD* size) {
  // The stated data size is cut to what the record holds, which matters for metafile segments, as
  // ValidSegment is applied only to image segments. A record shorter than the header gives size 0,
  // so callers test the size before reading.
  DWORD want = W(n, 6);
  DWORD room = n->length > kSegmentHeader ? n->length - kSegmentHeader : 0;
  *size = want < room ? want : room;
  return n->bytes + kSegmentHeader;
}

bool StartsGif(const RecordNode* n) {
  DWORD size;
  const BYTE* d = Data(n, &size);
  return size >= 4 && std::memcmp(d, "GIF8", 4) == 0;
}
bool StartsPng(const RecordNode* n) {
  DWORD size;
  const BYTE* d = Data(n, &size);
  return size >= 4 && std::memcmp(d + 1, "PNG", 3) == 0;
}
bool StartsJpeg(const RecordNode* n) {
  DWORD size;
  const BYTE* d = Data(n, &size);
  return size >= 2 && d[0] == 0xFF && d[1] == 0xD8;
}

// The leading metafile segment is sound when it holds a standard metafile header.
bool SoundMetaSegment(const RecordNode* n, WORD vals[4]) {
  DWORD size;
  const BYTE* d = Data(n, &size);
  // All four are cleared first, so a segment under 18 bytes is reported with zeros. The accepted
  // header has type 1, a size of 9 words, version 0x0100 or 0x0300 and a last word of 0; vals[2]
  // repeats the version for the message.
  vals[0] = vals[1] = vals[2] = vals[3] = 0;
  if (size < 18) return false;
  vals[0] = ReadWordLE(d, 0);
  vals[1] = ReadWordLE(d, 4);
  vals[2] = vals[1];
  vals[3] = ReadWordLE(d, 16);
  return vals[0] == 1 && ReadWordLE(d, 2) == 9 && (vals[1] == 0x0100 || vals[1] == 0x0300) &&
         vals[3] == 0;
}

// New records.
void GraphicHeaderBytes(const RecordNode* from, BYTE out[28], BYTE version) {
  // A whole 28-byte header is copied as it is, so a split-off graphic takes over its display
  // sizes, and version applies only to a header built from nothing.
  if (from && from->bytes && from->length >= 28) {
    std::memcpy(out, from->bytes, 28);
  } else {
    std::memset(out, 0, 28);
    WriteWordLE(out, 0, SIG_CD_GRAPHIC);
    WriteDwordLE(out, 2, 28);
    out[24] = version;
  }
}

void ImageHeaderBytes(BYTE out[28], WORD type, WORD w, WORD h, DWORD bytes, DWORD segments) {
  std::memset(out, 0, 28);
  WriteWordLE(out, 0, SIG_CD_IMAGEHEADER);
  WriteDwordLE(out, 2, 28);
  // The type is 1 for GIF, 2 for JPEG and 3 for PNG. A PNG gets byte and segment counts of 0 here,
  // since they are kept in the PNG sizes record.
  WriteWordLE(out, 6, type);
  WriteWordLE(out, 8, w);
  WriteWordLE(out, 10, h);
  WriteDwordLE(out, 12, bytes);
  WriteDwordLE(out, 16, segments);
}

void PngSizesBytes(BYTE out[20], DWORD bytes, DWORD segments) {
  std::memset(out, 0, 20);
  out[0] = kSigPngSizes;
  // The length sits in the second byte, beside the one-byte signature. The word 4 that follows is
  // what CountSegment asks for before it counts a PNG run, and Verify reads the bytes at 4 and the
  // segments at 8.
  out[1] = 20;
  WriteWordLE(out, 2, 4);
  WriteDwordLE(out, 4, bytes);
  WriteDwordLE(out, 8, segments);
}

void GifHeaderSegmentBytes(BYTE out[24], WORD w, WORD h) {
  std::memset(out, 0, 24);
  WriteWordLE(out, 0, SIG_CD_IMAGESEGMENT);
  WriteDwordLE(out, 2, 24);
  // The 13 bytes of a GIF's signature and screen descriptor, padded to 14; with the 10-byte
  // segment header the record is 24 bytes long.
  WriteWordLE(out, 6, 13);
  WriteWordLE(out, 8, 14);
  std::memcpy(out + 10, "GIF89a", 6);
  WriteWordLE(out, 16, w);
  WriteWordLE(out, 18, h);
  out[20] = 0xE7;
}

// Put in as a text record ahead of a graphic header that a split inserts, so the two pictures are
// parted in the emitted text.
const BYTE kSeparator[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};

class Repairer {
 public:
  explicit Repairer(GraphicRepairPass& p) : p_(p) {}

  STATUS Run() {
    const RecordNode* start = p_.graphic;
    if (!start || start->signature != SIG_CD_GRAPHIC) return ERR_BAD_ARG;
    BuildTexts();
    // The run of the graphic: up to (not into) a text or paragraph record or the next graphic
    // header, through an end record, or to the end.
    DWORD covered = 0;
    for (const RecordNode* n = start; n; n = n->next) {
      if (n != start && (EndsBefore(n->signature) || n->signature == SIG_CD_GRAPHIC)) break;
      if (!chain_.Append(n)) return ERR_MEMORY;
      ++covered;
      if (n->signature == SIG_CD_END) break;
    }
    // Number of the last record copied: with headerNumber 40 and 5 records covered it is 44. It is
    // set before any repair, so inserted or removed records do not shift it.
    if (p_.skipThrough) *p_.skipThrough = p_.headerNumber + covered - 1;

    STATUS result = NOERROR;
    // g.next is set only where a scan split the chain, so an intact graphic takes one round. Next
    // goes on to the split-off graphic, Stop ends the rounds, and GiveUp also makes the result
    // ERR_FAILURE.
    for (RecordNode* header = chain_.first; header;) {
      Graphic g;
      Scan(header, &g);
      Outcome outcome = g.referenced ? Outcome::Next : p_.repair ? Fix(g) : Verify(g);
      if (outcome == Outcome::GiveUp) {
        result = ERR_FAILURE;
        break;
      }
      if (outcome == Outcome::Stop) break;
      header = g.next;
    }
    // The chain is emitted even after GiveUp or Stop, so the rich text keeps the graphic in the
    // state it reached. An early return here leaves the records already emitted with the writer.
    if (p_.repair) {
      for (RecordNode* n = chain_.first; n; n = n->next) {
        if (n->length > 0xFFFF) return ERR_NOT_FIT;
        STATUS s = EmitRecord(n->bytes, n->signature, WORD(n->length), p_.writer);
        if (s) return s;
      }
    }
    return result;
  }

 private:
  enum class Outcome { Next, Stop, GiveUp };

  void BuildTexts() {
    ORIGINATORID oid{};
    if (p_.note) NSFNoteGetInfo(p_.note, _NOTE_OID, &oid);
    char id[64];
    std::snprintf(id, sizeof id, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                  unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                  unsigned(oid.Note.Innards[0]));
    bareId_ = id;
    program_ = p_.session && p_.session->programName[0] ? p_.session->programName : "Quarn";
    char tag[128];
    std::snprintf(tag, sizeof tag, "[UNID %s, Rec# %ld]", id, long(p_.graphic->number));
    tag_ = tag;
    leadIn_ = program_ + ": Defect detected! Faulty image.";
  }

  void Defect() {
    if (p_.defects) ++*p_.defects;
  }
  void DefectUnlessHandled(Graphic& g) {
    if (!g.handled) Defect();
  }
  void Unfixable() {
    if (p_.unfixable) ++*p_.unfixable;
  }

  std::string Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
  }

  // The message to the log (from `logLevel`), shown from level 3 when `show`, and written as a
  // report line when `line`.
  void Say(const std::string& message, WORD logLevel, bool show, bool line) {
    if (p_.level >= logLevel) AddInLogMessageText("%s", 0, message.c_str());
    if (show && p_.level >= kLevelShow) ShowUserMessage(message.c_str());
    if (line) ReportLine(message);
  }

  void ReportLine(const std::string& message) {
    if (!p_.report || !p_.reportOffset) return;
    char* at = p_.report + *p_.reportOffset;
    // The free room is the length of the string found at the offset, so the caller must hand over
    // a buffer filled with nonzero characters up to its end. With 100 left and a 30-character
    // line, 31 are used and the next line finds 69.
    size_t room = std::strlen(at);
    if (room == 0) return;
    // The number in front is the present count of unfixable graphics, so Unfixable has to run
    // before the line that reports it.
    std::string text =
        std::to_string(p_.unfixable ? *p_.unfixable : 0) + ") " + message;
    // A line that does not fit is cut to leave space for its end mark: with room 10, 9 characters
    // are kept and the offset lands on the old terminator, after which further lines are dropped.
    size_t n = text.size() < room ? text.size() : room - 1;
    std::memcpy(at, text.data(), n);
    at[n] = '\0';
    size_t advance = n + 1;
    if (*p_.reportOffset + advance > 0xFFFF) advance = 0xFFFF - *p_.reportOffset;
    *p_.reportOffset = WORD(*p_.reportOffset + advance);
  }

  // --- the scan ---------------------------------------------------------------------------

  void Scan(RecordNode* header, Graphic* g) {
    g->header = header;
    if (W(header, 6)) g->width = W(header, 6);
    if (W(header, 8)) g->height = W(header, 8);
    RecordNode* n = header;
    while (n) {
      if (n != header && (EndsBefore(n->signature) || n->signature == SIG_CD_GRAPHIC)) break;
      g->last = n;
      RecordNode* following = n->next;
      switch (n->signature) {
        case kSigPngSizes:
          if (g->png) g->dupPng = true;
          g->png = n;
          break;
        case SIG_CD_IMAGEHEADER:
          if (g->image) g->dupImage = true;
          g->image = n;
          break;
        case SIG_CD_BITMAPHEADER:
          // Only the repairing mode splits. The new header is followed by this bitmap header as
          // the first picture record of its graphic, so the next scan does not split there again.
          // If memory fails, the bitmap stays in this graphic.
          if (p_.repair && (g->bitmap || g->image || g->png)) {
            // A second picture glued on: it starts a graphic of its own.
            BYTE fresh[28];
            GraphicHeaderBytes(nullptr, fresh, 1);
            RecordNode* sep = chain_.InsertBefore(n, kSeparator, SIG_CD_TEXT, sizeof kSeparator);
            RecordNode* gh = sep ? chain_.InsertBefore(n, fresh, SIG_CD_GRAPHIC, 28) : nullptr;
            if (gh) {
              g->next = gh;
              g->last = sep;
              return;
            }
          }
          if (g->bitmap) g->dupBitmap = true;
          g->bitmap = n;
          break;
        case SIG_CD_BITMAPSEGMENT:
          if (!g->firstBitmapSegment) g->firstBitmapSegment = n;
          ++g->bitmapSegments;
          break;
        case SIG_CD_PATTERNTABLE:
          if (!g->patternTable) g->patternTable = n;
          break;
        case SIG_CD_WINMETASEG: {
          if (!g->firstMetaSegment) g->firstMetaSegment = n;
          ++g->metaSegments;
          DWORD size;
          Data(n, &size);
          g->metaBytes += size;
          break;
        }
        case SIG_CD_WINMETAHEADER:
          if (g->meta) g->dupMeta = true;
          g->meta = n;
          break;
        case SIG_CD_IMAGESEGMENT:
          // A damaged segment never reaches the counts or firstValid, so the steps that follow
          // compare headers with valid segments only. The scan goes on from the node after the
          // removed one.
          if (!ValidSegment(n)) {
            n = DamagedSegment(g, n);
            continue;
          }
          if (SegmentStartsNewPicture(g, n)) return;
          CountSegment(g, n);
          break;
        case SIG_CD_STORAGELINK:
          g->referenced = true;
          break;
        default:
          if (IsResourceReference(n->signature)) g->referenced = true;
          break;
      }
      if (n->signature == SIG_CD_END) break;
      n = following;
    }
  }

  // An invalid segment: when it directly follows a GIF image header and the segment after it
  // does not begin a GIF, the GIF header it held is rebuilt; the segment goes.
  RecordNode* DamagedSegment(Graphic* g, RecordNode* n) {
    RecordNode* next = n->next;
    RecordNode* prev = n->previous;
    if (g->image && prev == g->image && W(g->image, 6) == 1 && next &&
        next->signature == SIG_CD_IMAGESEGMENT && next->length > 16 && !StartsGif(next)) {
      DWORD w = W(g->image, 8);
      DWORD h = W(g->image, 10);
      DWORD nw = w;
      DWORD nh = h;
      // Both limits keep the proportions in whole percents. 3200 by 1000 gives 1000 * 100 / 3200 =
      // 31, then 31 * 1600 / 100 = 496, so 1600 by 496. The second limit starts again from the
      // original sizes: 800 by 4800 becomes 384 by 2400.
      if (w > 1600) {
        nw = 1600;
        nh = h * 100 / w * 1600 / 100;
      }
      if (nh > 2400 && h) {
        nh = 2400;
        nw = w * 100 / h * 2400 / 100;
      }
      SetW(g->image, 8, WORD(nw));
      SetW(g->image, 10, WORD(nh));
      BYTE seg[24];
      GifHeaderSegmentBytes(seg, WORD(nw), WORD(nh));
      // Inserted ahead of n while n is still in the chain, and counted at once, because the scan
      // resumes after n and will not meet the new segment.
      if (RecordNode* added = chain_.InsertBefore(n, seg, SIG_CD_IMAGESEGMENT, 24)) {
        if (!g->firstValid) g->firstValid = added;
        CountSegment(g, added);
      }
    }
    Defect();
    g->defective = true;
    RecordNode* following = chain_.Remove(n);
    // last must not keep pointing at the freed node, so it moves to the record now before the next
    // one, or to the chain's end.
    g->last = following ? following->previous : chain_.last;
    return following;
  }

  // In the repairing mode a later segment that begins a GIF or a PNG splits the graphic there.
  bool SegmentStartsNewPicture(Graphic* g, RecordNode* n) {
    if (!g->firstValid) {
      g->firstValid = n;
      return false;
    }
    if (!p_.repair) return false;
    bool gif = StartsGif(n);
    bool png = !gif && StartsPng(n);
    if (!gif && !png) return false;
    DWORD runSegments = 0;
    DWORD runBytes = 0;
    for (RecordNode* r = n; r && r->signature == SIG_CD_IMAGESEGMENT && ValidSegment(r);
         r = r->next) {
      DWORD size;
      Data(r, &size);
      ++runSegments;
      runBytes += size;
    }
    DWORD size;
    const BYTE* d = Data(n, &size);
    WORD w = kDefaultSize;
    WORD h = kDefaultSize;
    PictureSizeOf(d, size, gif ? kPictureGif : kPicturePng, &w, &h);
    BYTE gh[28];
    GraphicHeaderBytes(g->header, gh, 2);
    BYTE ih[28];
    BYTE sizes[20];
    if (gif) {
      ImageHeaderBytes(ih, 1, w, h, runBytes, runSegments);
    } else {
      ImageHeaderBytes(ih, 3, w, h, 0, 0);
      PngSizesBytes(sizes, runBytes, runSegments);
    }
    RecordNode* sep = chain_.InsertBefore(n, kSeparator, SIG_CD_TEXT, sizeof kSeparator);
    RecordNode* header = sep ? chain_.InsertBefore(n, gh, SIG_CD_GRAPHIC, 28) : nullptr;
    RecordNode* image = header ? chain_.InsertBefore(n, ih, SIG_CD_IMAGEHEADER, 28) : nullptr;
    if (image && png) chain_.InsertBefore(n, sizes, kSigPngSizes, 20);
    if (!image) return false;
    g->next = header;
    // The separator closes the first graphic, so RemoveFromGraphic on it cannot reach the new one.
    g->last = sep;
    return true;
  }

  void CountSegment(Graphic* g, RecordNode* n) {
    DWORD size;
    Data(n, &size);
    ++g->segments;
    g->bytes += size;
    // Runs are kept only when the header read so far tells the kind of data; segments ahead of the
    // image header enter the totals alone. Each new start resets its run, so in the end it
    // describes the last picture.
    if (g->image && W(g->image, 6) == 1) {
      if (StartsGif(n)) {
        g->gifRun = 0;
        g->gifRunBytes = 0;
        g->lastGifStart = n;
      }
      ++g->gifRun;
      g->gifRunBytes += size;
    } else if (g->image && W(g->image, 6) == 3 && g->png && W(g->png, 2) == 4) {
      if (StartsPng(n)) {
        g->pngRun = 0;
        g->pngRunBytes = 0;
      }
      ++g->pngRun;
      g->pngRunBytes += size;
    }
  }

  // Removes every record of the graphic whose signature is one of `signatures`, before
  // `before` when given.
  void RemoveFromGraphic(Graphic& g, std::initializer_list<WORD> signatures,
                         const RecordNode* before = nullptr) {
    // The end is fixed before the loop, since last itself may be removed. The callers never list
    // the graphic header's signature, so header stays valid.
    RecordNode* stop = g.last ? g.last->next : nullptr;
    for (RecordNode* n = g.header; n && n != stop;) {
      if (before && n == before) break;
      bool drop = false;
      for (WORD s : signatures) drop = drop || n->signature == s;
      if (drop && n != g.last) {
        n = chain_.Remove(n);
      } else if (drop) {
        RecordNode* prev = n->previous;
        chain_.Remove(n);
        g.last = prev;
        break;
      } else {
        n = n->next;
      }
    }
  }

  void ClearDisplaySize(Graphic& g) {
    SetW(g.header, 6, 0);
    SetW(g.header, 8, 0);
    SetW(g.header, 22, 0);
  }

  // --- repairing ------------------------------------------------------------------------------

  Outcome Fix(Graphic& g) {
    // The steps run in order and share the pointers and counts in s, so one that removes or adds a
    // record must update them for those below. An early Next leaves the later steps untried; the
    // records as changed so far are still emitted by Run.
    Graphic& s = g;
    long rec = long(p_.graphic->number);
    const char* pn = program_.c_str();
    const char* id = bareId_.c_str();
    // 1: nothing that shows a picture. The header is kept: the rich text stays whole.
    if (!s.image && !s.meta && !s.bitmap && !s.firstValid && !s.firstMetaSegment &&
        !s.firstBitmapSegment) {
      Defect();
      return Outcome::Stop;
    }
    // 2: the first segment comes before the image header.
    if (s.image && s.firstValid && Chain::Before(s.firstValid, s.image)) {
      Defect();
      Say(Format("%s Missing image header. Scenario #21 %s)", leadIn_.c_str(), tag_.c_str()), 0,
          true, false);
      if (!StartsGif(s.firstValid)) {
        Unfixable();
        ReportLine(Format("%s Missing image header. Scenario #21 %s)", leadIn_.c_str(),
                          tag_.c_str()));
        return Outcome::GiveUp;
      }
      DWORD size;
      const BYTE* d = Data(s.firstValid, &size);
      WORD w = kDefaultSize, h = kDefaultSize;
      PictureSizeOf(d, size, kPictureGif, &w, &h);
      BYTE ih[28];
      ImageHeaderBytes(ih, 1, w, h, s.gifRunBytes ? s.gifRunBytes : s.bytes,
                       s.gifRun ? s.gifRun : s.segments);
      if (RecordNode* image = chain_.InsertBefore(s.firstValid, ih, SIG_CD_IMAGEHEADER, 28))
        s.image = image;
    }
    // 3: the image header against the first segment's data.
    if (s.image && s.firstValid && Chain::Before(s.image, s.firstValid)) {
      DWORD size;
      const BYTE* d = Data(s.firstValid, &size);
      if (StartsGif(s.firstValid)) {
        WORD w = W(s.image, 8), h = W(s.image, 10);
        PictureSizeOf(d, size, kPictureGif, &w, &h);
        if (W(s.image, 6) != 1 || w != W(s.image, 8) || h != W(s.image, 10)) {
          Defect();
          SetW(s.image, 6, 1);
          SetW(s.image, 8, w);
          SetW(s.image, 10, h);
        }
      } else if (StartsJpeg(s.firstValid)) {
        if (W(s.image, 6) != 2) {
          Defect();
          SetW(s.image, 6, 2);
        }
      } else if (StartsPng(s.firstValid) && !s.png) {
        WORD w = W(s.image, 8), h = W(s.image, 10);
        PictureSizeOf(d, size, kPicturePng, &w, &h);
        // A PNG carries its counts in the sizes record, so the image header's own are zeroed and a
        // new record takes the totals.
        SetW(s.image, 6, 3);
        SetW(s.image, 8, w);
        SetW(s.image, 10, h);
        SetD(s.image, 12, 0);
        SetD(s.image, 16, 0);
        BYTE sizes[20];
        PngSizesBytes(sizes, s.bytes, s.segments);
        if (RecordNode* png = chain_.InsertAfter(s.image, sizes, kSigPngSizes, 20)) s.png = png;
        Defect();
      } else if (W(s.image, 6) == 1) {
        WORD w = W(s.image, 8) ? W(s.image, 8) : s.width;
        WORD h = W(s.image, 10) ? W(s.image, 10) : s.height;
        BYTE seg[24];
        GifHeaderSegmentBytes(seg, w, h);
        if (RecordNode* added = chain_.InsertBefore(s.firstValid, seg, SIG_CD_IMAGESEGMENT, 24)) {
          // The added segment raises the counts by 1 and 13 bytes, and the image header takes the
          // same values: 4 segments with 9000 bytes become 5 with 9013. Steps 10 to 16 then find
          // header and data in agreement.
          s.firstValid = added;
          ++s.segments;
          s.bytes += 13;
          s.gifRun = s.segments;
          s.gifRunBytes = s.bytes;
          SetW(s.image, 8, w);
          SetW(s.image, 10, h);
          SetD(s.image, 12, s.bytes);
          SetD(s.image, 16, s.segments);
        }
        Defect();
      }
    }
    // 4: segments without an image header.
    if (s.segments && !s.image) {
      Defect();
      // A round tries to give the leading segment a header by its kind, drops it, or reports it
      // and leaves the loop.
      while (!s.image && s.segments && s.firstValid) {
        DWORD size;
        const BYTE* d = Data(s.firstValid, &size);
        BYTE ih[28];
        WORD w = s.width, h = s.height;
        if (StartsGif(s.firstValid)) {
          PictureSizeOf(d, size, kPictureGif, &w, &h);
          ImageHeaderBytes(ih, 1, w, h, s.bytes, s.segments);
          s.image = chain_.InsertBefore(s.firstValid, ih, SIG_CD_IMAGEHEADER, 28);
        } else if (StartsPng(s.firstValid)) {
          PictureSizeOf(d, size, kPicturePng, &w, &h);
          ImageHeaderBytes(ih, 3, w, h, 0, 0);
          s.image = chain_.InsertBefore(s.firstValid, ih, SIG_CD_IMAGEHEADER, 28);
          BYTE sizes[20];
          PngSizesBytes(sizes, s.bytes, s.segments);
          if (s.image) s.png = chain_.InsertAfter(s.image, sizes, kSigPngSizes, 20);
        } else if (StartsJpeg(s.firstValid)) {
          PictureSizeOf(d, size, kPictureJpeg, &w, &h);
          ImageHeaderBytes(ih, 2, w, h, s.bytes, s.segments);
          s.image = chain_.InsertBefore(s.firstValid, ih, SIG_CD_IMAGEHEADER, 28);
        } else if (s.firstBitmapSegment && Chain::Before(s.firstValid, s.firstBitmapSegment)) {
          // Unknown data ahead of bitmap segments is dropped, since the bitmap can still show the
          // picture. The totals shrink with it, and if the next record is no image segment the
          // search ends.
          --s.segments;
          s.bytes = s.bytes > size ? s.bytes - size : 0;
          RecordNode* after = chain_.Remove(s.firstValid);
          s.firstValid = after && after->signature == SIG_CD_IMAGESEGMENT ? after : nullptr;
        } else {
          std::string m = Format("%s Missing image header. Scenario #4 - Unfixable %s",
                                 leadIn_.c_str(), tag_.c_str());
          Unfixable();
          Say(m, 0, true, true);
          s.handled = true;
          break;
        }
        if (!s.image && !s.firstValid) break;
      }
    }
    // 5, 6: duplicate headers.
    if (s.dupImage && s.image) {
      Defect();
      // At level 0 a duplicate ends the work on this graphic; at higher levels the steps go on
      // with the header in s.image.
      if (p_.level == 0) return Outcome::Next;
      s.handled = true;
    }
    if (s.dupPng && s.png) {
      Defect();
      return Outcome::Next;
    }
    // 7, 8, 9: metafile segments.
    WORD vals[4];
    if (s.firstMetaSegment && !SoundMetaSegment(s.firstMetaSegment, vals)) {
      DefectUnlessHandled(s);
      // The message is built before the loop below, which overwrites vals with each segment it
      // tries.
      std::string m = Format(
          "%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely "
          "unfixable (scenario #33).",
          pn, id, rec, vals[0], vals[1], vals[2], vals[3]);
      while (s.firstMetaSegment && !SoundMetaSegment(s.firstMetaSegment, vals)) {
        DWORD size;
        Data(s.firstMetaSegment, &size);
        --s.metaSegments;
        s.metaBytes = s.metaBytes > size ? s.metaBytes - size : 0;
        RecordNode* after = chain_.Remove(s.firstMetaSegment);
        if (s.last && !s.last->next && after == nullptr) s.last = chain_.last;
        s.firstMetaSegment = after && after->signature == SIG_CD_WINMETASEG ? after : nullptr;
      }
      if (p_.level >= kLevelLog2) Say(m, kLevelLog2, true, true);
      s.handled = true;
    }
    if (s.meta && !s.firstMetaSegment && s.metaSegments == 0) {
      Say(Format("%s: Defect detected! %s Win meta header with no valid segments at record #%ld. "
                 "Possibly unfixable (scenario #1a)",
                 pn, id, long(s.meta->number)),
          0, false, false);
      RemoveNode(s, s.meta);
      s.meta = nullptr;
    }
    if (s.meta) {
      DWORD count = W(s.meta, 20);
      DWORD size = D(s.meta, 16);
      // A metafile is dropped when the header promises over 4 segments more than were found, or
      // when under 7 tenths of the segments or bytes are there. With 10 promised, 7 found gives 70
      // / 10 = 7 and stays, while 6 gives 6 and goes. The comparison before each division rules
      // out a zero divisor, and the 64-bit product cannot overflow.
      bool drop = count > s.metaSegments + 4 ||
                  (s.metaSegments < count && s.metaSegments * 10 / count < 7) ||
                  (size > s.metaBytes && DWORD(uint64_t(s.metaBytes) * 10 / size) < 7);
      if (drop) {
        RemoveFromGraphic(s, {SIG_CD_WINMETASEG, SIG_CD_WINMETAHEADER});
        s.meta = nullptr;
        s.firstMetaSegment = nullptr;
        s.metaSegments = 0;
        s.metaBytes = 0;
      }
    }
    // 10 to 15: the image header against the segments found.
    if (s.image && !s.png) {
      DWORD counted = D(s.image, 16);
      bool gifsDiffer = s.gifRun != 0 && s.gifRun != s.segments;
      if (s.segments != counted || gifsDiffer) {
        Defect();
        if (gifsDiffer) ClearDisplaySize(s);
        // The header fits the last GIF alone: with 5 counted, 8 found and a run of 5, the image
        // segments before that GIF's start are removed and the byte count becomes the run's.
        if (gifsDiffer && s.gifRun == counted) {
          SetD(s.image, 12, s.gifRunBytes);
          RemoveFromGraphic(s, {SIG_CD_IMAGESEGMENT}, s.lastGifStart);
          Say(Format("%s: %s Skipped extraneous image segments at record #%ld. Attempted fix "
                     "(scenario #3a)",
                     pn, id, rec),
              0, true, false);
          return Outcome::Stop;
        }
        if (s.segments == 0 && counted > 0) {
          // The image header may be about to go, so its size is kept for the bitmap header that
          // step 22 can build.
          if (W(s.image, 8)) s.width = W(s.image, 8);
          if (W(s.image, 10)) s.height = W(s.image, 10);
          Say(Format("%s: Defect detected! %s Image header with no image segments at record "
                     "#%ld. Possibly unfixable (scenario #1a)",
                     pn, id, rec),
              0, false, false);
          if (!s.bitmap && !s.firstMetaSegment) {
            Unfixable();
            ReportLine(Format("%s: Defect detected! %s Image header with no image segments at "
                              "record #%ld. Possibly unfixable (scenario #1a)",
                              pn, id, rec));
            return Outcome::GiveUp;
          }
          RemoveNode(s, s.image);
          s.image = nullptr;
        } else if (s.segments < counted && s.bitmap && W(s.bitmap, 32) == s.bitmapSegments) {
          // The bitmap's own count is right while the image falls short, so the bitmap stays as
          // the picture and the image and metafile records go.
          ClearDisplaySize(s);
          RemoveFromGraphic(s, {SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_WINMETAHEADER,
                                SIG_CD_WINMETASEG, kSigPngSizes});
          Say(Format("%s: %s Skipped extraneous image and meta segments at record #%ld. Fixed "
                     "(scenario #18a)",
                     pn, id, rec),
              0, true, false);
          return Outcome::Stop;
        } else if (s.segments < counted) {
          SetD(s.image, 16, s.segments);
          SetD(s.image, 12, s.bytes);
          Say(Format("%s: %s Reset byte count in image header at record #%ld. Attempted partial "
                     "fix for Scenario #1",
                     pn, id, rec),
              kLevelLog1, true, false);
          s.handled = true;
        } else if (s.segments > counted) {
          SetD(s.image, 16, s.segments);
          SetD(s.image, 12, s.bytes);
          Say(Format("%s: %s Reset byte count in image header at record #%ld. Fixed (scenario "
                     "#2)",
                     pn, id, rec),
              kLevelLog1, true, false);
          s.handled = true;
        }
      }
    }
    // 16: the byte count.
    if (s.image && !s.png && s.bytes != D(s.image, 12)) {
      Defect();
      // Mostly reached with a right segment count but a wrong byte count, as steps 10 to 15 set
      // both when they reset the header.
      SetD(s.image, 12, s.bytes);
      ClearDisplaySize(s);
      Say(Format("%s: %s Reset byte count in image header at record #%ld. Attempted fix for "
                 "Scenario #6",
                 pn, id, rec),
          kLevelLog1, true, false);
      return Outcome::Next;
    }
    // 17 to 21: bitmaps whose segment count disagrees.
    if (s.bitmap) {
      DWORD count = W(s.bitmap, 32);
      DWORD found = s.bitmapSegments;
      if (found != count) {
        // The display sizes are set from the bitmap's own while it is repaired.
        if (!W(s.bitmap, 6)) SetW(s.bitmap, 6, W(s.bitmap, 22));
        if (!W(s.bitmap, 8)) SetW(s.bitmap, 8, W(s.bitmap, 24));
        if (!W(s.header, 6)) SetW(s.header, 6, W(s.bitmap, 22));
        if (!W(s.header, 8)) SetW(s.header, 8, W(s.bitmap, 24));
        SetW(s.header, 22, 1);
        Defect();
        // At least half the promised segments, rounded up, must be there: of 9, 5 are accepted and
        // 4 are not. More than promised also passes, so the branch for too many is reached only
        // with a count of 0 in the header.
        if (found > 0 && count > 0 && found >= (count + 1) / 2) {
          SetW(s.bitmap, 32, WORD(found));
          Say(Format("%s: %s Reset seg count in bitmap header at record #%ld. Attempted fix for "
                     "Scenario #16",
                     pn, id, rec),
              0, true, false);
        } else if (p_.level >= kLevelLog2 && found < count) {
          std::string m = Format("%s: Defect detected! %s Too few bitmap segments at record "
                                 "#%ld. Presumed unfixable (scenario #12)",
                                 pn, id, rec);
          // Only from level 2 are too few segments reported and given up; below that the graphic
          // is counted as defective without a report line.
          Unfixable();
          Say(m, 0, false, true);
          return Outcome::GiveUp;
        } else if (p_.level >= kLevelLog2 && found > count) {
          Say(Format("%s: %s Too many bitmap segments at record #%ld. Left untouched Scenario "
                     "#13",
                     pn, id, rec),
              0, true, true);
        }
        return Outcome::Next;
      }
    }
    // 22: bitmap segments without a bitmap header.
    if (!s.bitmap && s.bitmapSegments && s.firstBitmapSegment) {
      // The size is the one the scan read or a removed image header gave. The found segments go to
      // offset 32, where step 17 and Verify look for the count, and offset 36 is 64 when a pattern
      // table was seen and 0 otherwise.
      BYTE bh[38] = {};
      WriteWordLE(bh, 0, SIG_CD_BITMAPHEADER);
      WriteDwordLE(bh, 2, 38);
      WriteWordLE(bh, 6, s.width);
      WriteWordLE(bh, 8, s.height);
      WriteWordLE(bh, 22, s.width);
      WriteWordLE(bh, 24, s.height);
      WriteWordLE(bh, 26, 8);
      WriteWordLE(bh, 28, 1);
      WriteWordLE(bh, 30, 8);
      WriteWordLE(bh, 32, WORD(s.bitmapSegments));
      WriteWordLE(bh, 34, 256);
      WriteWordLE(bh, 36, s.patternTable ? 64 : 0);
      s.bitmap = chain_.InsertBefore(s.firstBitmapSegment, bh, SIG_CD_BITMAPHEADER, 38);
      if (s.meta && !s.firstMetaSegment) {
        RemoveNode(s, s.meta);
        s.meta = nullptr;
      }
      Defect();
      return Outcome::Next;
    }
    // 23 to 25: metafiles whose segment count disagrees.
    if (s.meta) {
      DWORD count = W(s.meta, 20);
      // Shortfalls that get this far are moderate, as step 9 has dropped larger ones: 8 of 10
      // segments remain, 6 of 10 do not. If a complete bitmap is present it is kept instead;
      // otherwise the header is set to what was found.
      if (s.metaSegments < count && s.bitmap && W(s.bitmap, 32) == s.bitmapSegments) {
        Defect();
        ClearDisplaySize(s);
        RemoveFromGraphic(s, {SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_WINMETAHEADER,
                              SIG_CD_WINMETASEG, kSigPngSizes});
        Say(Format("%s: Defect detected! %s Skipped extraneous win meta segments at record #%ld. "
                   "Fixed (scenario #18b)",
                   pn, id, rec),
            0, true, false);
      } else if (s.metaSegments < count) {
        Defect();
        SetW(s.meta, 20, WORD(s.metaSegments));
        Unfixable();
        Say(Format("%s: Defect detected! %s Too few win meta segments at record #%ld. Scenario "
                   "#7",
                   pn, id, rec),
            0, true, true);
      } else if (s.metaSegments > count) {
        Defect();
        ClearDisplaySize(s);
        SetW(s.meta, 20, WORD(s.metaSegments));
        SetD(s.meta, 16, s.metaBytes);
        Say(Format("%s: Defect detected! %s Reset byte count plus bytes in win meta header at "
                   "record #%ld. Attempted fix for Scenario #8",
                   pn, id, rec),
            0, true, false);
      }
    }
    return Outcome::Next;
  }

  void RemoveNode(Graphic& g, RecordNode* n) {
    if (n == g.last) g.last = n->previous;
    chain_.Remove(n);
  }

  // --- verifying ------------------------------------------------------------------------------

  // One check that applies: counted unless handled; level 0 ends the graphic; from level 2 the
  // message is logged, shown from level 3 and written as a report line.
  bool Check(Graphic& g, const std::string& message) {
    DefectUnlessHandled(g);
    if (p_.level == 0) return false;
    if (p_.level >= kLevelLog2) Say(message, kLevelLog2, true, true);
    g.handled = true;
    return true;
  }

  // In this mode nothing is split or emitted, and a graphic's first failing check alone raises the
  // count, save for damaged segments, which Scan counts one by one.
  Outcome Verify(Graphic& g) {
    // Scan has already counted the damaged segment, so handled is set before the checks and they
    // only add messages.
    if (g.defective) {
      g.handled = true;
      if (p_.level == 0) return Outcome::Next;
    }
    long rec = long(p_.graphic->number);
    const char* pn = program_.c_str();
    const char* id = bareId_.c_str();
    auto faulty = [&](const char* tail) {
      return Format("%s: %s Faulty graphic at record #%ld. %s", pn, id, rec, tail);
    };
    if (g.dupImage && g.image &&
        !Check(g, Format("%s: Defect detected!: %s Faulty graphic at record #%ld. Scenario #5",
                         pn, id, rec)))
      return Outcome::Next;
    if (g.dupPng && g.png &&
        !Check(g, Format("%s: Defect detected! %s Faulty graphic at record #%ld. Scenario #29",
                         pn, id, rec)))
      return Outcome::Next;
    if (g.dupMeta && !Check(g, Format("%s: Defect detected! %s Faulty graphic at record #%ld. "
                                      "Fixed (scenario #10)",
                                      pn, id, rec)))
      return Outcome::Next;
    if (g.dupBitmap && !Check(g, Format("%s: Defect detected! %s Faulty graphic at record #%ld. "
                                        "Fixed (scenario #15)",
                                        pn, id, rec)))
      return Outcome::Next;
    WORD vals[4];
    // The order matters: SoundMetaSegment fills vals before the message in Check reads them.
    if (g.firstMetaSegment && !SoundMetaSegment(g.firstMetaSegment, vals) &&
        !Check(g, Format("%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x "
                         "%02x]. Likely unfixable (scenario #33).",
                         pn, id, rec, vals[0], vals[1], vals[2], vals[3])))
      return Outcome::Next;
    if (g.image && g.firstValid && Chain::Before(g.firstValid, g.image) &&
        !Check(g, faulty("Fixed (scenario #21).")))
      return Outcome::Next;
    if (g.firstValid && !g.image && !Check(g, faulty("Possibly fixable (Scenario #4)")))
      return Outcome::Next;
    if (g.image && !g.png && g.bytes != D(g.image, 12) &&
        !Check(g, faulty(Format("%ld bytes found, %ld bytes in img header. Scenario #6",
                                long(g.bytes), long(D(g.image, 12)))
                             .c_str())))
      return Outcome::Next;
    // A PNG is measured against its sizes record, bytes at 4 and segments at 8, as its image
    // header may hold zeros.
    if (g.image && g.png && g.bytes != D(g.png, 4) &&
        !Check(g, faulty(Format("%ld bytes found, %ld bytes in PNG header. Scenario #31",
                                long(g.bytes), long(D(g.png, 4)))
                             .c_str())))
      return Outcome::Next;
    if (g.bitmap && g.bitmapSegments != W(g.bitmap, 32)) {
      const char* which = g.bitmapSegments < W(g.bitmap, 32) ? "12" : "13";
      if (!Check(g, faulty(Format("%ld bmp segs found, %ld segs in header. Scenario #%s",
                                  long(g.bitmapSegments), long(W(g.bitmap, 32)), which)
                               .c_str())))
        return Outcome::Next;
    }
    if (g.image && !g.png) {
      DWORD counted = D(g.image, 16);
      // With one GIF the run equals the total. GIFs of 3 and 5 segments give a run of 5 against 8,
      // and the scenario is 3a if the header counts 5, else 3b.
      bool multiple = g.gifRun != 0 && g.gifRun != g.segments;
      if (multiple &&
          !Check(g, faulty(Format("Multiple GIF starts. Scenario #3%s",
                                  g.gifRun == counted ? "a" : "b")
                               .c_str())))
        return Outcome::Next;
      if (g.segments != counted) {
        std::string m =
            g.segments == 0
                ? faulty(Format("No img segs found, %ld segs in header. Scenario #1a", long(counted))
                             .c_str())
                : faulty(Format("%ld img segs found, %ld segs in header. Scenario #%s",
                                long(g.segments), long(counted), g.segments < counted ? "1" : "2")
                             .c_str());
        if (!Check(g, m)) return Outcome::Next;
      }
    }
    if (g.png) {
      DWORD counted = D(g.png, 8);
      bool multiple = g.pngRun != 0 && g.pngRun != g.segments;
      if (multiple &&
          !Check(g, faulty(Format("Multiple PNG starts. Scenario #30%s",
                                  g.pngRun == counted ? "a" : "b")
                               .c_str())))
        return Outcome::Next;
      if (g.segments != counted &&
          !Check(g, faulty(Format("%ld PNG segs found, %ld segs in header. Scenario #%s",
                                  long(g.segments), long(counted),
                                  g.segments < counted ? "27" : "28")
                               .c_str())))
        return Outcome::Next;
    }
    if (g.meta && g.metaSegments != W(g.meta, 20)) {
      const char* which = g.metaSegments < W(g.meta, 20) ? "7" : "8";
      if (!Check(g, faulty(Format("%ld meta segs found, %ld segs in header. Scenario #%s",
                                  long(g.metaSegments), long(W(g.meta, 20)), which)
                               .c_str())))
        return Outcome::Next;
    }
    return Outcome::Next;
  }

  GraphicRepairPass& p_;
  Chain chain_;
  std::string bareId_;
  std::string program_;
  std::string tag_;
  std::string leadIn_;
};

}  // namespace

// The Repairer exists for this one call, so its copied records are freed on each way out, errors
// included, and the results remain only in what the pass points to.
STATUS RepairGraphic(GraphicRepairPass& pass) { return Repairer(pass).Run(); }
