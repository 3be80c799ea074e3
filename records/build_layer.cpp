#include "records/build_layer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/status.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/fontid.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

constexpr size_t kLayerSize = 18;
constexpr size_t kPositioningSize = 72;
constexpr size_t kBoxSize = 90;
constexpr size_t kBackgroundSize = 44;

std::vector<std::string> SplitPosition(const char* position) {
  std::vector<std::string> parts;
  if (!position) return parts;
  std::string text = position;
  size_t start = 0;
  while (parts.size() < 4) {
    size_t semi = text.find(';', start);
    parts.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return parts;
}

void SetLength(BYTE* record, size_t at, const char* text) {
  CSSLength length{};
  ParseCSSLength(&length, text, false);
  WriteCssLength(record + at, length);
}

WORD HighestListId(const RecordList* list) {
  WORD high = 0;
  for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6 && n->bytes)
      high = std::max(high, ReadWordLE(n->bytes, 4));
  return high;
}

STATUS EmitBackground(ProcessingContext* context, PropertyReader& p) {
  WriterContext* writer = &context->writer;
  std::string image;
  bool hasImage = false;
  if (const char* v = p.Get("BackgroundImage=")) {
    hasImage = true;
    image = v;
  } else if (const char* v2 = p.Get("background-image=")) {
    hasImage = true;
    image = v2;
  }
  STATUS st = NOERROR;
  if (hasImage && (st = EmitBeginRecord(SIG_CD_BACKGROUNDPROPERTIES, 1, writer))) return st;
  const char* colourText = p.Get("BackgroundColor=");
  std::string colourCopy = colourText ? colourText : "";
  if (!colourText && (colourText = p.Get("background-color="))) colourCopy = colourText;
  if (colourText) {
    WORD index = 0;
    DWORD colour = 0;
    WORD flags = kColorFlagRgb;
    if (ParseColor(colourCopy.c_str(), &index, &colour, &flags) == NOERROR &&
        (st = EmitColorRecord(static_cast<BYTE>(SIG_CD_BACKGROUNDCOLOR), colour, flags, writer)))
      return st;
  }
  if (!hasImage) return NOERROR;
  std::string server = p.Get("BackgroundServer=") ? p.Get("BackgroundServer=") : "";
  std::string path = p.Get("BackgroundFilePath=") ? p.Get("BackgroundFilePath=") : "";
  BYTE replica[8];
  ReadReplicaIdText(p.Get("BackgroundReplica="), replica);
  DWORD flags = path.empty() ? 0 : 0xC;
  if (const char* v = p.Get("TempOption=")) flags = static_cast<DWORD>(std::strtol(v, nullptr, 10));
  RecordBytes ref = ResourceRecord(SIG_CD_HREF, flags, 3, 19, server, path, replica,
                                   sizeof replica, image);
  if ((st = EmitWordRecord(ref, SIG_CD_HREF, writer))) return st;
  BYTE properties[kBackgroundSize] = {static_cast<BYTE>(SIG_CD_BACKGROUNDPROPERTIES),
                                      kBackgroundSize};
  BYTE repeat = 4;
  if (const char* v = p.Get("BackgroundRepeat=")) {
    if (EqualsNoCase(v, "once")) repeat = 1;
    else if (EqualsNoCase(v, "tile")) repeat = 4;
    else if (StartsNoCase(v, "vert")) repeat = 2;
    else if (StartsNoCase(v, "horiz")) repeat = 3;
    else if (StartsNoCase(v, "cente")) repeat = 6;
    else if (StartsNoCase(v, "size")) repeat = 5;
  }
  properties[2] = repeat;
  if ((st = EmitRecord(properties, SIG_CD_BACKGROUNDPROPERTIES, kBackgroundSize, writer)))
    return st;
  return EmitEndRecord(SIG_CD_BACKGROUNDPROPERTIES, 1, writer);
}

}  // namespace

STATUS BuildLayer(WORD zIndex, ProcessingContext* context, const char* properties,
                  const char* position) {
  if (!context) return ERR_BAD_ARG;
  WriterContext* writer = &context->writer;
  LSXLsiSession* session = BuilderSession(context);
  TolvaRTItem* item = BuilderItem(context);
  PropertyReader p(properties);
  std::vector<std::string> pos = SplitPosition(position);

  STATUS st = EmitBeginRecord(SIG_CD_LAYER, 2, writer);
  if (st) return st;
  BYTE layer[kLayerSize] = {static_cast<BYTE>(SIG_CD_LAYER), kLayerSize};
  if ((st = EmitRecord(layer, SIG_CD_LAYER, kLayerSize, writer))) return st;
  if (p.Mentions("LayerHTML") &&
      (st = EmitHtmlAttributes(session, SIG_CD_IDNAME, "Layer", properties, writer)))
    return st;

  BYTE positioning[kPositioningSize] = {static_cast<BYTE>(SIG_CD_POSITIONING), kPositioningSize};
  BYTE scheme = 1;
  const char* schemeText = p.Get("Scheme=");
  std::string schemeCopy = schemeText ? schemeText : "";
  if (!schemeText && (schemeText = p.Get("position="))) schemeCopy = schemeText;
  if (schemeText) {
    if (EqualsNoCase(schemeCopy.c_str(), "static")) scheme = 0;
    else if (EqualsNoCase(schemeCopy.c_str(), "relative")) scheme = 2;
    else if (EqualsNoCase(schemeCopy.c_str(), "fixed")) scheme = 3;
  }
  positioning[2] = scheme;
  WriteDwordLE(positioning, 4, zIndex);
  if (pos.size() > 0) SetLength(positioning, 8, pos[0].c_str());
  if (pos.size() > 1) SetLength(positioning, 20, pos[1].c_str());
  static const struct {
    const char* name;
    size_t at;
  } kSides[] = {{"top=", 8}, {"left=", 20}, {"bottom=", 32}, {"right=", 44}};
  for (const auto& side : kSides)
    if (const char* v = p.Get(side.name)) SetLength(positioning, side.at, v);
  WriteDoubleLE(positioning + 56, p.Has("BrowserLeftOffset=") ? std::strtod(p.Get("BrowserLeftOffset="), nullptr) : 0);
  WriteDoubleLE(positioning + 64, p.Has("BrowserRightOffset=") ? std::strtod(p.Get("BrowserRightOffset="), nullptr) : 0);
  if ((st = EmitRecord(positioning, SIG_CD_POSITIONING, kPositioningSize, writer))) return st;

  BYTE box[kBoxSize] = {static_cast<BYTE>(SIG_CD_BOXSIZE), kBoxSize};
  SetLength(box, 2, pos.size() > 2 ? pos[2].c_str() : "100px");
  SetLength(box, 14, pos.size() > 3 ? pos[3].c_str() : "100px");
  if (const char* v = p.Get("width=")) SetLength(box, 2, v);
  if (const char* v = p.Get("height=")) SetLength(box, 14, v);
  if ((st = EmitRecord(box, SIG_CD_BOXSIZE, kBoxSize, writer))) return st;

  if ((st = EmitBackground(context, p))) return st;

  // The layer's paragraph: its own definition, numbered above every id in use.
  const BYTE paragraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
  if ((st = EmitRecord(paragraph, SIG_CD_PARAGRAPH, 2, writer))) return st;
  BYTE def[kPabImageSize];
  std::memcpy(def, writer->currentPabDefinition, kPabImageSize);
  WriteWordLE(def, 0, SIG_CD_PABDEFINITION);
  WORD length = ReadWordLE(def, 2);
  if (length < 70 || length > kPabImageSize) WriteWordLE(def, 2, 70);
  FindHighestPABId(context);
  if (item && item->state)
    context->highestPabId = std::max(context->highestPabId, HighestListId(item->state->outputList));
  context->highestPabId = std::max(context->highestPabId, writer->pabCounter);
  if (context->highestPabId == 0xFFFF) return ERR_NOT_FIT;
  WORD id = static_cast<WORD>(context->highestPabId + 1);
  context->highestPabId = id;
  WriteWordLE(def, 4, id);
  if (gBuilderHooks.applyParagraphChanges) gBuilderHooks.applyParagraphChanges(def, context);
  WriteWordLE(def, 4, id);
  if (item) item->Modified = 1;
  bool hideWhen = session && session->returnLength;
  if (hideWhen) WriteWordLE(def, 62, static_cast<WORD>(ReadWordLE(def, 62) | 0x800));
  if ((st = EmitRecord(def, SIG_CD_PABDEFINITION, ReadWordLE(def, 2), writer))) return st;
  if (hideWhen) {
    context->hideWhenPabId = id;
    context->hideWhenFlag = 1;
    if ((st = EmitPabHide(id, reinterpret_cast<const BYTE*>(session->returnBuffer),
                          session->returnLength, writer)))
      return st;
  }
  BYTE* ref = writer->currentPabReference;
  ref[0] = static_cast<BYTE>(SIG_CD_PABREFERENCE);
  ref[1] = 4;
  WriteWordLE(ref, 2, id);
  if ((st = EmitRecord(ref, SIG_CD_PABREFERENCE, 4, writer))) return st;

  BYTE header[8];
  DefaultTextHeader(item, header);
  if (const char* v = p.Get("TextFont=")) {
    std::string font = v;
    ApplyFontText(context, 0, font.c_str(), header + 4, nullptr, nullptr);
  } else if (item && item->PermanentPen) {
    FontId font = FontIdFromBytes(header + 4);
    ApplyFontChange(&font, nullptr, nullptr, context->fontSpecs[0], context->fontMasks[0]);
    FontIdToBytes(font, header + 4);
  }
  std::string text;
  if (const char* v = p.Get("Text=")) text = v;
  if ((st = EmitTextRun(text.data(), text.size(), header, context))) return st;
  return EmitEndRecord(SIG_CD_LAYER, 2, writer);
}
