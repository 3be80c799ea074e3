#include "engine/graphics.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/export.h"
#include "attachments/filters.h"
#include "attachments/images.h"
#include "attachments/repair.h"
#include "engine/answers.h"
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

constexpr WORD kSigPngSizes = 82;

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

}  // namespace

bool IsGraphicFamilyCode(WORD code) {
  return code == action::kFixupGraphics || code == action::kVerifyGraphics ||
         code == action::kAppendImportFile || code == action::kConvertBitmaps;
}

STATUS GraphicRecordAction(const BYTE*, WORD signature, DWORD* length, ProcessingContext* c) {
  switch (c->action) {
    case action::kFixupGraphics:
    case action::kVerifyGraphics:
      return RepairGraphicsAction(signature, length, c);
    case action::kConvertBitmaps:
      return ConvertBitmapsAction(signature, length, c);
    default:
      return NOERROR;
  }
}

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
