#include "engine/graphics.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "attachments/export.h"
#include "attachments/filters.h"
#include "attachments/images.h"
#include "attachments/repair.h"
#include "attachments/storage.h"
#include "engine/answers.h"
#include "engine/families.h"
#include "attachments/attachcopy.h"
#include "platform/attach.h"
#include "records/le.h"
#include "engine/engine.h"
#include "platform/log.h"
#include "platform/status.h"
#include "records/records.h"
#include "records/signatures.h"
#include "item/scans.h"
#include "records/emitter.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Graphic records that belong after a graphic header: met on their own, they are fragments of
// a picture nothing shows (a run of them is one fragment).
bool IsGraphicPart(WORD s) {
  return s == SIG_CD_IMAGEHEADER || s == SIG_CD_IMAGESEGMENT || s == kSigPngSizes ||
         s == SIG_CD_WINMETAHEADER || s == SIG_CD_WINMETASEG || s == SIG_CD_BITMAPHEADER ||
         s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_COLORTABLE || s == SIG_CD_PATTERNTABLE ||
         s == SIG_CD_TRANSPARENTTABLE;
}

STATUS RepairGraphicsAction(WORD signature, DWORD* length, ProcessingContext* c) {
  LSXLsiSession* s = c->session;
  const bool repair = c->action == action::kFixupGraphics;
  if (signature == SIG_CD_GRAPHIC) {
    GraphicRepairPass pass;
    pass.session = s;
    pass.writer = &c->writer;
    pass.note = c->note;
    pass.repair = repair;
    pass.level = static_cast<WORD>(c->actionArg1);
    pass.graphic = c->currentNode;
    pass.headerNumber = static_cast<DWORD>(c->recordNumber);
    pass.skipThrough = &c->skipThroughRecord;
    pass.defects = &AnswerValue(s);
    pass.unfixable = &AnswerValue2(s);
    if (c->chunk) {
      pass.report = c->chunk->EventretString1;
      pass.reportOffset = &c->chunk->EventRetshort1;
    }
    STATUS st = RepairGraphic(pass);
    if (!repair) return st;
    // The repair wrote the graphic itself; a graphic it gave up on was written as it stood.
    *length = 0;
    return st == ERR_FAILURE ? NOERROR : st;
  }
  if (repair && IsGraphicPart(signature)) {
    // A fragment no graphic header holds: left out, counted once per fragment.
    const RecordNode* previous = PreviousLiveNode(c->currentNode);
    if (!previous || !IsGraphicPart(previous->signature)) ++AnswerValue(s);
    *length = 0;
  }
  return NOERROR;
}

// Code 2807: each bitmap (one that no storage link stands in for) becomes a GIF image run; the
// bitmap's records are left out once the GIF is written. A bitmap that does not convert stays.
STATUS ConvertBitmapsAction(WORD signature, DWORD* length, ProcessingContext* c) {
  const RecordNode* header = c->currentNode;
  if (signature != SIG_CD_BITMAPHEADER || !header || IsBitmapPlaceholder(header)) return NOERROR;
  DWORD run = 0, segments = 0;
  for (const RecordNode* n = header->next;
       n && (n->signature == SIG_CD_BITMAPSEGMENT || n->signature == SIG_CD_COLORTABLE ||
             n->signature == SIG_CD_PATTERNTABLE || n->signature == SIG_CD_TRANSPARENTTABLE);
       n = n->next) {
    ++run;
    if (n->signature == SIG_CD_BITMAPSEGMENT) ++segments;
  }
  if (!segments) return NOERROR;
  if (STATUS st = ConvertBitmapToGIF(c, header)) {
    AddInLogMessageText("Unable to convert bitmap graphic", st);
    return NOERROR;
  }
  *length = 0;
  c->skipThroughRecord = static_cast<DWORD>(c->recordNumber) + run;
  return NOERROR;
}

bool ContainsNoCase(const char* text, const char* part) {
  if (!text) return false;
  const size_t n = std::strlen(part);
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, part, n) == 0) return true;
  return false;
}

// Code 2367: the chunk's first picture to a file. The name is the path when it names a
// picture file, else the path (or the item's ImportExportFile less its ".cd") and the
// picture's extension. The name tried stays in the first small answer text.
STATUS ExportGraphicAction(WORD signature, ProcessingContext* c) {
  if (c->actionDone) return NOERROR;
  const bool bitmap = signature == SIG_CD_BITMAPHEADER;
  if (signature != SIG_CD_IMAGEHEADER && !bitmap) return NOERROR;
  const char* path = c->actionText1 ? c->actionText1 : "";
  std::string name;
  const bool named = bitmap ? ContainsNoCase(path, ".gif")
                            : ContainsNoCase(path, ".gif") || ContainsNoCase(path, ".jpg") ||
                                  ContainsNoCase(path, ".jpeg") || ContainsNoCase(path, ".png");
  if (named) {
    name = path;
  } else {
    if (*path) {
      name = path;
    } else {
      const TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
      name = item && item->ImportExportFile ? item->ImportExportFile : "default.cd";
      for (size_t i = 0; i + 3 <= name.size(); ++i)
        if (strncasecmp(name.c_str() + i, ".cd", 3) == 0) {
          name.resize(i);
          break;
        }
    }
    const WORD type = c->currentNode->length >= 8 ? ReadWordLE(c->currentNode->bytes, 6) : 0;
    name += bitmap ? ".gif" : type == kImageTypeGif ? ".gif" : type == kImageTypeJpeg ? ".jpg" : ".png";
  }
  std::snprintf(AnswerText(c->session, 1), kSessionTextSlotSize, "%s", name.c_str());
  c->actionDone = 1;
  return bitmap ? ExportBitmapToFile(c->session, AnswerText(c->session, 1), c->currentNode)
                : SaveImageRecordsToFile(c->session, AnswerText(c->session, 1), c->currentNode);
}

// Code 2827: the graphic shows at its natural size, in pixels, keeping the display size's
// proportion when exactly one dimension was set.
STATUS ResetDimensionsAction(RecordWork& w, WORD signature, ProcessingContext* c) {
  constexpr DWORD kHeaderSize = 26;
  if (signature != SIG_CD_GRAPHIC || w.length < kHeaderSize) return NOERROR;
  std::string copy(reinterpret_cast<const char*>(w.record), w.length);
  BYTE* r = reinterpret_cast<BYTE*>(copy.data());
  WriteWordLE(r, 22, 0);
  const RecordNode* next = NextLiveNode(c->currentNode);
  WORD naturalW = 0, naturalH = 0;
  bool known = false;
  if (next && next->signature == SIG_CD_IMAGEHEADER && next->length >= 12) {
    naturalW = ReadWordLE(next->bytes, 8);
    naturalH = ReadWordLE(next->bytes, 10);
    known = true;
  } else if (next && next->signature == SIG_CD_BITMAPHEADER && next->length >= 26) {
    naturalW = ReadWordLE(next->bytes, 22);
    naturalH = ReadWordLE(next->bytes, 24);
    known = true;
  }
  if (known) {
    const bool pixels = r[24] >= 2 && (r[25] & 0x01);
    auto inPixels = [pixels](WORD v) { return pixels ? double(v) : double(v) * 96 / 1440; };
    const WORD shownW = ReadWordLE(r, 6), shownH = ReadWordLE(r, 8);
    double ratio = 1.0;
    // A natural size of 0 is never divided by.
    if (shownW && !shownH && naturalW) ratio = inPixels(shownW) / naturalW;
    else if (shownH && !shownW && naturalH) ratio = inPixels(shownH) / naturalH;
    // A proportion that would pass a WORD stops at its largest value.
    auto scaled = [ratio](WORD natural) {
      const double v = natural * ratio;
      return static_cast<WORD>(v >= 65535.0 ? 65535 : v);
    };
    WriteWordLE(r, 8, scaled(naturalH));
    WriteWordLE(r, 6, scaled(naturalW));
    WriteWordLE(r, 22, 1);
    r[24] = 2;
    r[25] |= 0x01;
  }
  w.length = 0;
  MarkModified(c);
  return EmitRecord(r, SIG_CD_GRAPHIC, static_cast<WORD>(copy.size()), &c->writer);
}

bool IsStorageWalkStop(WORD s) {
  return s == kSigPngSizes || s == SIG_CD_STORAGELINK || s == SIG_CD_IMAGESEGMENT ||
         s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_TEXT || s == SIG_CD_HOTSPOTEND ||
         IsResourceReference(s);
}

// The records a stored graphic's run holds: every picture record (colour, pattern and
// transparency tables and metafile segments too, so that no part of a picture stays behind).
bool IsStoredRunRecord(WORD s) { return IsGraphicPart(s) || s == SIG_CD_METAFILE; }

// Code 68, the set action of GraphicStorage: "storage" moves an inline picture into a
// storage attachment, "inline" brings a stored one back.
STATUS GraphicStorageAction(RecordWork& w, WORD signature, ProcessingContext* c) {
  if (signature != SIG_CD_GRAPHIC) return NOERROR;
  const char* mode = c->actionText1 ? c->actionText1 : "";
  const bool inlineMode = strcasecmp(mode, "inline") == 0;
  if (!inlineMode && strcasecmp(mode, "storage") != 0) return NOERROR;
  const RecordNode* header = c->currentNode;
  const RecordNode* found = nullptr;
  DWORD distance = 0;
  for (const RecordNode* n = NextLiveNode(header); n; n = NextLiveNode(n)) {
    ++distance;
    if (IsStorageWalkStop(n->signature)) {
      found = n;
      break;
    }
  }
  if (!found) return NOERROR;
  const DWORD number = static_cast<DWORD>(c->recordNumber);
  if (inlineMode) {
    std::string name;
    if (found->signature != SIG_CD_STORAGELINK || found->length < 6 ||
        ReadWordLE(found->bytes, 4) != kStorageAttachment || !ReadStorageLinkName(found, &name))
      return NOERROR;
    std::snprintf(AnswerText(c->session, 2), kSessionTextSlotSize, "%s", name.c_str());
    STATUS st = RestoreGraphicFromAttachment(c->note, name.c_str(), &c->writer);
    if (st) return st;
    GraphicState(c)->restored.push_back(name);
    // The header came back with the restored records; the link and its placeholder go.
    const RecordNode* after = NextLiveNode(found);
    if (after && after->signature == SIG_CD_BITMAPHEADER) ++distance;
    w.length = 0;
    c->skipThroughRecord = number + distance;
    MarkModified(c);
    return NOERROR;
  }
  // "storage": only a picture held inline.
  if (found->signature != SIG_CD_IMAGESEGMENT && found->signature != SIG_CD_BITMAPSEGMENT &&
      found->signature != kSigPngSizes)
    return NOERROR;
  const RecordNode* last = header;
  DWORD run = 0;
  for (const RecordNode* n = NextLiveNode(header); n && IsStoredRunRecord(n->signature);
       n = NextLiveNode(n)) {
    last = n;
    ++run;
  }
  // A run that reaches the end of the item is not stored.
  if (!NextLiveNode(last)) return NOERROR;
  BLOCKID added{};
  STATUS st = StoreGraphicAsAttachment(c, header, last, &added);
  if (added.pool || added.block) GraphicState(c)->added.push_back(added);
  if (st) return st;
  w.length = 0;
  c->skipThroughRecord = number + run;
  MarkModified(c);
  return NOERROR;
}

bool Serves(WORD code) { return IsGraphicFamilyCode(code); }

STATUS SetUp(ProcessingContext* c) {
  c->familyState = new (std::nothrow) GraphicPassState;
  return c->familyState ? NOERROR : ERR_MEMORY;
}

STATUS Record(RecordWork& w, WORD signature, ProcessingContext* c) {
  if (IsGraphicQueryCode(c->action)) return GraphicQueryRecord(w, signature, c);
  if (IsAttachmentActionCode(c->action)) return AttachmentActionRecord(w, signature, c);
  switch (c->action) {
    case action::kFixupGraphics:
    case action::kVerifyGraphics:
      return RepairGraphicsAction(signature, &w.length, c);
    case action::kConvertBitmaps:
      return ConvertBitmapsAction(signature, &w.length, c);
    case action::kExportGraphic:
      return ExportGraphicAction(signature, c);
    case action::kResetGraphicDimensions:
      return ResetDimensionsAction(w, signature, c);
    case action::kGraphicStorage:
      return GraphicStorageAction(w, signature, c);
    default:
      return NOERROR;
  }
}

STATUS Finish(ProcessingContext* c, STATUS status) {
  GraphicPassState* state = GraphicState(c);
  state->finished = status;
  TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  state->itemStatus = item ? item->status : 0;
  return status;
}

void Release(ProcessingContext* c) {
  GraphicPassState* state = GraphicState(c);
  if (!state) return;
  TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  // Committed: the pass succeeded, its records were written back (a commit that failed set
  // the item's status), and the item does not hold them back uncommitted.
  const bool committed = state->finished == NOERROR && item && item->status == state->itemStatus &&
                         item->CacheRecords != 1;
  if (committed) {
    for (const std::string& name : state->restored) {
      BLOCKID file{};
      if (FindFileAttachment(c->note, name, &file)) NSFNoteDetachFile(c->note, file);
    }
  } else if (state->finished != NOERROR) {
    for (const BLOCKID& file : state->added) NSFNoteDetachFile(c->note, file);
  }
  delete state;
  c->familyState = nullptr;
}

}  // namespace

bool IsGraphicFamilyCode(WORD code) {
  return IsGraphicQueryCode(code) || IsAttachmentActionCode(code) ||
         code == action::kFixupGraphics || code == action::kVerifyGraphics ||
         code == action::kAppendImportFile || code == action::kConvertBitmaps ||
         code == action::kExportGraphic || code == action::kResetGraphicDimensions ||
         code == action::kGraphicStorage;
}

extern const ActionFamily kGraphicFamily = {Serves, SetUp, Record, Finish, Release};

// --- Imported files ---------------------------------------------------------------------------

namespace {

constexpr WORD kDefaultLineLength = 132;
constexpr WORD kLongestLine = 32000;
constexpr WORD kExtendedCannotOpen = 20029;

bool EndsWithNoCase(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// The part of `name` from its last "." on ("" without one).
std::string LastDotPart(const char* name) {
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  return dot ? dot : "";
}

void SetSecondary(ProcessingContext* c, WORD code) {
  if (c->chunk && !c->chunk->ExtendedCode) c->chunk->ExtendedCode = code;
}

// The value of "AltText=" in the action's option string, when the action asks for it.
std::string AltText(const ProcessingContext* c) {
  char value[kPropertyValueSize] = "";
  if (c->actionArg4 && c->properties) GetPropertyValue(c->properties, "AltText=", value);
  return value;
}

STATUS ImportFile(ProcessingContext* c) {
  const std::string path = c->actionText1 ? c->actionText1 : "";
  const char* filter = c->actionText2 && *c->actionText2 ? c->actionText2 : nullptr;
  TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  if (path.empty()) return ERR_BAD_ARG;

  // 1. A picture kept as it is.
  if (item && item->ImportNativeImages && path.size() >= 5 &&
      (EndsWithNoCase(path, ".gif") || EndsWithNoCase(path, ".jpg") ||
       EndsWithNoCase(path, ".png") || EndsWithNoCase(path, ".jpeg"))) {
    WORD type = EndsWithNoCase(path, ".gif")   ? kImageTypeGif
                : EndsWithNoCase(path, ".png") ? kImageTypePng
                                               : kImageTypeJpeg;
    std::string alt = AltText(c);
    STATUS st = ImportImageFile(path.c_str(), type, c, 0, 0, alt.empty() ? nullptr : alt.c_str(),
                                nullptr, nullptr, nullptr, nullptr, nullptr);
    MarkModified(c);
    return st;
  }

  // 2, 3. The built-in importers named by the filter ("Tolva...txt", "Tolva...htm").
  const bool builtIn = filter && strncasecmp(filter, "Tolva", 5) == 0;
  const std::string filterPart = LastDotPart(filter);
  if (builtIn && strncasecmp(filterPart.c_str(), ".txt", 4) == 0 &&
      (filterPart.size() == 4 || filterPart[4] == ' ')) {
    char scratch[kPropertyValueSize] = "";
    WORD lineLength = kDefaultLineLength;
    if (GetPropertyValue(filter, "LineLength=", scratch)) {
      long n = std::atol(scratch);
      // A line of one character would hold nothing: the default stands in.
      if (n > 1 && n <= kLongestLine) lineLength = static_cast<WORD>(n);
    }
    STATUS st = ImportTextFileLines(path.c_str(), lineLength, c);
    if (st) SetSecondary(c, kExtendedImportFailed);
    MarkModified(c);
    return st;
  }
  if (builtIn && strncasecmp(filterPart.c_str(), ".htm", 4) == 0) {
    // The HTML import is not part of this build.
    SetSecondary(c, kExtendedImportFailed);
    return ERR_FAILURE;
  }

  // 4. An import filter, by name first, then by the file's extension.
  char module[kFilterFieldSize] = "";
  char entry[kFilterFieldSize] = "";
  bool found = filter && FindConversionFilter(c->session, filter, module, entry, 1, 1);
  if (!found) found = FindConversionFilter(c->session, path.c_str(), module, entry, 1, 0);
  if (found) {
    std::string alt = AltText(c);
    STATUS st = NOERROR;
    if (!alt.empty()) st = EmitGraphicBegin(&c->writer);
    if (!st) st = ImportFileThroughFilter(c, path.c_str(), module, entry,
                                          item ? item->ImportNativeImages : 0);
    if (!st && !alt.empty()) {
      st = EmitAltTextRecord(alt.c_str(), &c->writer);
      if (!st) st = EmitGraphicEnd(&c->writer);
    }
    MarkModified(c);
    return st;
  }

  // 5. A CD file.
  const std::string part = filter ? filterPart : LastDotPart(path.c_str());
  if (strcasecmp(part.c_str(), ".CD") == 0 ||
      (filter && strcasecmp(LastDotPart(path.c_str()).c_str(), ".CD") == 0)) {
    STATUS st = InsertCDFileRecords(path.c_str(), c);
    if (st) SetSecondary(c, kExtendedImportFailed);
    MarkModified(c);
    return st;
  }
  return ERR_BAD_ARG;
}

}  // namespace

STATUS ImportTextFileLines(const char* path, WORD lineLength, ProcessingContext* c) {
  FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (!f) {
    SetSecondary(c, kExtendedCannotOpen);
    return ERR_NO_INPUT;
  }
  if (lineLength < 2) lineLength = kDefaultLineLength;
  const BYTE* header = c->chunk->item->state->defaultTextStyle;
  std::vector<char> line(lineLength);
  STATUS st = NOERROR;
  while (std::fgets(line.data(), lineLength, f)) {
    size_t n = std::strcspn(line.data(), "\r\n");
    st = EmitTextRecord(line.data(), DWORD(n), header, &c->writer);
    // The end of the file shows only at the next read, so a last line with its line end gets
    // a paragraph break after it and one without does not.
    if (!st && !std::feof(f)) {
      st = EmitRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
      if (!st)
        st = EmitRecord(c->writer.currentPabReference, SIG_CD_PABREFERENCE, 4, &c->writer);
    }
    if (st) break;
  }
  std::fclose(f);
  return st;
}

STATUS WriteGraphicContent(ProcessingContext* c, bool) {
  switch (c->action) {
    case action::kAppendImportFile:
      return ImportFile(c);
    default:
      return NOERROR;
  }
}
