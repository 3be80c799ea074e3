#include "records/build_imagemap.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/status.h"
#include "records/build_hotspot.h"
#include "records/build_image.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/propstring.h"
#include "tolva/session.h"

namespace {

constexpr size_t kMapFixed = 34;
constexpr size_t kAreaFixed = 30;
constexpr size_t kMaxPoints = 100;

// Shape words, in the order they are looked for; the map's counter offsets.
struct ShapeWord {
  const char* word;
  WORD shape;
  size_t counter;
};
constexpr ShapeWord kShapes[] = {{"default", 4, 10}, {"rect", 1, 12}, {"circle", 2, 14}, {"poly", 3, 16}};

const ShapeWord* FirstShape(const char* text) {
  for (const ShapeWord& s : kShapes)
    if (text && FindNoCase(text, s.word)) return &s;
  return nullptr;
}

// A coordinate read as a number of at most 32 bits (larger magnitudes are held at the bound),
// so that sums of two stay exact.
long Coordinate(const char* text, char** end = nullptr) {
  long v = std::strtol(text, end, 10);
  return std::clamp(v, static_cast<long>(INT32_MIN), static_cast<long>(INT32_MAX));
}

std::vector<long> Numbers(const char* list) {
  std::vector<long> out;
  const char* p = list;
  while (p && *p) {
    char* end = nullptr;
    long v = Coordinate(p, &end);
    if (end == p) {
      ++p;
      continue;
    }
    out.push_back(v);
    p = end;
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return out;
}

// The record at hand: the import list's, or the engine's current record.
const RecordNode* RecordAtHand(ProcessingContext* context) {
  if (context->writer.redirectList)
    return gBuilderHooks.importRecordAtHand
               ? gBuilderHooks.importRecordAtHand(&context->writer)
               : nullptr;
  return context->currentNode;
}

bool BracketNaming(const RecordNode* n, WORD signature, WORD named) {
  return n && n->signature == signature && n->bytes && n->length >= 6 &&
         ReadWordLE(n->bytes, 4) == named;
}

// Passes the map that follows `at` again up to its end (not included), raising the counter of
// the new area's shape.
STATUS RepeatMap(const RecordNode* at, size_t counter, WriterContext* writer) {
  for (const RecordNode* n = at->next; n; n = n->next) {
    if (BracketNaming(n, SIG_CD_END, SIG_CD_MAPELEMENT)) break;
    if (!n->bytes || n->length < 2 || EvenSize(n->length) > 0xFFFF) return ERR_NOT_FIT;
    std::vector<BYTE> copy(n->bytes, n->bytes + n->length);
    if (n->signature == SIG_CD_MAPELEMENT && n->length >= counter + 2)
      WriteWordLE(copy.data(), counter, static_cast<WORD>(ReadWordLE(copy.data(), counter) + 1));
    if (STATUS st = EmitPadded(copy.data(), n->signature, copy.size(), writer)) return st;
  }
  return NOERROR;
}

}  // namespace

WORD ParseAreaCoordinates(LSXLsiSession* /*session*/, const char* shape, const char* coordinates,
                          BYTE* output) {
  if (!output) return 0;
  bool list = coordinates && *coordinates;
  if (shape && FindNoCase(shape, "poly")) {
    std::vector<std::pair<long, long>> points;
    if (list) {
      std::vector<long> n = Numbers(coordinates);
      for (size_t i = 0; i + 1 < n.size() && points.size() < kMaxPoints; i += 2)
        points.push_back({n[i], n[i + 1]});
      if (points.size() > 2 && points.back() == points.front()) points.pop_back();
    } else {
      char scratch[32];
      long count = std::strtol(GetPropertyValueN(shape, "NumPoints=", scratch, sizeof scratch - 1) ? scratch : "0", nullptr, 10);
      if (count < 1 || count > static_cast<long>(kMaxPoints)) count = 0;
      for (long i = 1; i <= count; ++i) {
        char key[32];
        long x = 0, y = 0;
        std::snprintf(key, sizeof key, "x%ld=", i);
        if (GetPropertyValueN(shape, key, scratch, sizeof scratch - 1)) x = Coordinate(scratch);
        std::snprintf(key, sizeof key, "y%ld=", i);
        if (GetPropertyValueN(shape, key, scratch, sizeof scratch - 1)) y = Coordinate(scratch);
        points.push_back({x, y});
      }
    }
    // A polygon without points still carries its count, so that a reader finds it in the record.
    WriteWordLE(output, 0, static_cast<WORD>(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
      WriteDwordLE(output, 2 + 8 * i, static_cast<DWORD>(points[i].first));
      WriteDwordLE(output, 6 + 8 * i, static_cast<DWORD>(points[i].second));
    }
    return static_cast<WORD>(2 + 8 * points.size());
  }
  long left = 0, top = 0, right = 20, bottom = 20;
  if (list) {
    std::vector<long> n = Numbers(coordinates);
    if (shape && FindNoCase(shape, "circ")) {
      if (n.size() >= 3) {
        left = n[0] - n[2];
        top = n[1] + n[2];
        right = n[0] + n[2];
        bottom = n[1] - n[2];
      }
    } else if (n.size() >= 4) {
      left = n[0];
      top = n[1];
      right = n[2];
      bottom = n[3];
    }
  } else if (shape) {
    char v[32];
    if (GetPropertyValueN(shape, "left=", v, sizeof v - 1)) {
      left = Coordinate(v);
      if (right <= left) right = left + 20;
    }
    if (GetPropertyValueN(shape, "top=", v, sizeof v - 1)) {
      top = Coordinate(v);
      if (bottom <= top) bottom = top + 20;
    }
    if (GetPropertyValueN(shape, "width=", v, sizeof v - 1)) {
      right = left + Coordinate(v);
      if (right <= left) right = left + 20;
    } else if (GetPropertyValueN(shape, "right=", v, sizeof v - 1)) {
      right = Coordinate(v);
      if (right <= left) left = right - 20;
    }
    if (GetPropertyValueN(shape, "height=", v, sizeof v - 1)) {
      bottom = top + Coordinate(v);
      if (bottom <= top) bottom = top + 20;
    } else if (GetPropertyValueN(shape, "bottom=", v, sizeof v - 1)) {
      bottom = Coordinate(v);
      if (bottom <= top) top = bottom - 20;
    }
  }
  const long values[4] = {left, top, right, bottom};
  for (int i = 0; i < 4; ++i) WriteDwordLE(output, 4 * i, static_cast<DWORD>(values[i]));
  return 16;
}

STATUS ParseImageProperties(WORD kind, const char* name, const char* properties,
                            ProcessingContext* context) {
  if (!context || !name) return ERR_BAD_ARG;
  WriterContext* writer = &context->writer;
  PropertyReader p(properties);
  std::string image = name;
  if (image.size() > kPropertyValueMax) return ERR_NOT_FIT;
  STATUS st = EmitTextRun("", 0, nullptr, context);
  if (st || (st = EmitBeginRecord(SIG_CD_GRAPHIC, 1, writer))) return st;
  std::string wrap = p.Get("WrapText=") ? p.Get("WrapText=") : "";

  RecordBytes graphic(28);
  graphic.SetWord(0, SIG_CD_GRAPHIC);
  graphic.SetDword(2, 28);
  graphic.SetByte(24, 2);
  if (StartsNoCase(wrap.c_str(), "WRAP")) graphic.SetByte(25, 2);
  if ((st = EmitPadded(graphic, SIG_CD_GRAPHIC, writer))) return st;

  RecordBytes link(24);
  link.SetWord(4, kind == 2 ? 4 : 1);
  if (const char* v = p.Get("LoadType="); v && *v) link.SetWord(6, EqualsNoCase(v, "Deferred") ? 1 : 2);
  link.SetWord(10, static_cast<WORD>(image.size()));
  link.Append(image);
  if ((st = EmitWordRecord(link, SIG_CD_STORAGELINK, writer))) return st;

  RecordBytes bitmap(38);
  bitmap.SetWord(0, SIG_CD_BITMAPHEADER);
  bitmap.SetDword(2, 38);
  WORD w = static_cast<WORD>(p.Long("ImageWidth=", 0));
  WORD h = static_cast<WORD>(p.Long("ImageHeight=", 0));
  bitmap.SetWord(22, w ? w : 100);
  bitmap.SetWord(24, h ? h : 100);
  if ((st = EmitPadded(bitmap, SIG_CD_BITMAPHEADER, writer))) return st;

  if (p.NonEmpty("AltText=")) {
    std::string alt = p.Get("AltText=");
    RecordBytes r(12);
    r.SetWord(4, static_cast<WORD>(alt.size()));
    r.Append(alt);
    if ((st = EmitWordRecord(r, SIG_CD_ALTTEXT, writer))) return st;
  }
  if (p.NonEmpty("Caption=")) {
    std::string caption = p.Get("Caption=");
    RecordBytes r = CaptionRecord(context, caption, properties, 0);
    if ((st = EmitWordRecord(r, SIG_CD_CAPTION, writer))) return st;
  }
  if (StartsNoCase(wrap.c_str(), "WRAP") && !StartsNoCase(wrap.c_str(), "WRAP_AROUND")) {
    BYTE r[4] = {static_cast<BYTE>(SIG_CD_FLOATPOSITION), 4};
    WriteWordLE(r, 2, StartsNoCase(wrap.c_str(), "WRAP_FLOAT_LEFT") ? 1
                      : StartsNoCase(wrap.c_str(), "WRAP_FLOAT_RIGHT") ? 2 : 0);
    if ((st = EmitRecord(r, SIG_CD_FLOATPOSITION, 4, writer))) return st;
  } else if (StartsNoCase(wrap.c_str(), "ALIGN") || StartsNoCase(wrap.c_str(), "WRAP_AROUND")) {
    BYTE r[4] = {static_cast<BYTE>(SIG_CD_VERTICALALIGN), 4};
    WORD v = 0;
    if (StartsNoCase(wrap.c_str(), "ALIGN_TOP") || StartsNoCase(wrap.c_str(), "WRAP_AROUND")) v = 2;
    else if (StartsNoCase(wrap.c_str(), "ALIGN_CENTER")) v = 1;
    else if (StartsNoCase(wrap.c_str(), "ALIGN_BOTTOM")) v = 5;
    WriteWordLE(r, 2, v);
    if ((st = EmitRecord(r, SIG_CD_VERTICALALIGN, 4, writer))) return st;
  }
  if (p.Mentions("ImageHTML")) {
    RecordBytes r = ImageHtmlRecord(properties, "");
    if ((st = EmitPadded(r, SIG_CD_IDNAME, writer))) return st;
  }
  if (properties && std::strstr(properties, "Border")) {
    BYTE r[58] = {};
    WriteWordLE(r, 0, SIG_CD_BORDERINFO);
    WriteWordLE(r, 2, sizeof r);
    ParseBorderProperties(BuilderSession(context), SIG_CD_BORDERINFO, r, properties, 1);
    if ((st = EmitRecord(r, SIG_CD_BORDERINFO, sizeof r, writer))) return st;
  }
  return EmitEndRecord(SIG_CD_GRAPHIC, 1, writer);
}

STATUS BuildImageMap(const char* shape, const char* coordinates, const char* url,
                     const char* name, const char* target, int firstArea, int lastArea,
                     const char* properties, WORD /*propertiesLength*/,
                     ProcessingContext* context) {
  LSXLsiSession* session = BuilderSession(context);
  if (!context || !session || !session->globals) return ERR_BAD_ARG;
  const RecordNode* at = RecordAtHand(context);
  if (!at) return ERR_BAD_ARG;
  WriterContext* writer = &context->writer;
  bool redirect = writer->redirectList != nullptr;
  DWORD codeKind = context->hotspotCodeKind;
  bool haveUrl = url && *url;
  if (!haveUrl && codeKind == kAreaCodeScript) return ERR_BAD_ARG;
  const ShapeWord* shapeWord = FirstShape(shape);
  PropertyReader p(properties);

  STATUS st = NOERROR;
  bool joinedOwnMap = false;
  if (!firstArea && redirect) {
    // a later area of the map being imported
  } else if (BracketNaming(at, SIG_CD_END, SIG_CD_MAPELEMENT)) {
    joinedOwnMap = true;
  } else if (BracketNaming(at->next, SIG_CD_BEGIN, SIG_CD_MAPELEMENT)) {
    joinedOwnMap = true;
    if ((st = RepeatMap(at, shapeWord ? shapeWord->counter : 12, writer))) return st;
  } else {
    if ((st = EmitBeginRecord(SIG_CD_MAPELEMENT, 1, writer))) return st;
    RecordBytes map(kMapFixed);
    for (const ShapeWord& s : kShapes)
      map.SetWord(s.counter, shape && FindNoCase(shape, s.word) ? 2 : 1);
    if ((st = EmitWordRecord(map, SIG_CD_MAPELEMENT, writer))) return st;
  }
  if ((st = EmitBeginRecord(SIG_CD_AREAELEMENT, 1, writer))) return st;

  RecordBytes area(kAreaFixed);
  WORD areaShape = shapeWord ? shapeWord->shape : 1;
  area.SetWord(8, areaShape);
  area.SetWord(10, static_cast<WORD>(p.Long("TabIndex=", 0)));
  if (areaShape != 4) {
    BYTE coordinateBytes[kAreaCoordinatesMax];
    WORD n = ParseAreaCoordinates(session, shape, coordinates, coordinateBytes);
    area.Append(coordinateBytes, n);
  }
  if ((st = EmitWordRecord(area, SIG_CD_AREAELEMENT, writer))) return st;

  if (name && *name) {
    RecordBytes r(26);
    std::string id = name;
    r.SetWord(4, static_cast<WORD>(id.size()));
    r.Append(id);
    if ((st = EmitWordRecord(r, SIG_CD_IDNAME, writer))) return st;
  } else if ((st = EmitHtmlAttributes(session, SIG_CD_IDNAME, "Hotspot", properties, writer))) {
    return st;
  }

  std::string code(session->returnBuffer, std::min<size_t>(session->returnLength, kSessionReturnBufferSize));
  bool common = p.Is("CommonJavaScript=", "Yes");
  if (haveUrl) {
    RecordBytes ref = ResourceRecord(SIG_CD_HREF, 0, 1, 0, "", "", nullptr, 0, url);
    if ((st = EmitWordRecord(ref, SIG_CD_HREF, writer))) return st;
  } else if (codeKind == kAreaCodeFormula) {
    for (WORD signature : {SIG_CD_EVENT, SIG_CD_CLIENT_EVENT}) {
      if (signature == SIG_CD_CLIENT_EVENT && !common) break;
      RecordBytes event(32);
      event.SetWord(8, 1);
      event.SetWord(10, 1);
      event.SetDword(12, static_cast<DWORD>(code.size()));
      event.Append(code);
      if ((st = EmitWordRecord(event, signature, writer))) return st;
    }
  } else if (codeKind == kAreaCodeJavaScript) {
    if ((st = EmitJavaScriptEvent(SIG_CD_EVENT, 1, code.data(), static_cast<DWORD>(code.size()),
                                  20000, false, context)))
      return st;
    if (common && (st = EmitJavaScriptEvent(SIG_CD_CLIENT_EVENT, 1, code.data(),
                                            static_cast<DWORD>(code.size()), 20000, false, context)))
      return st;
  }
  if (target && *target) {
    RecordBytes r(12);
    r.SetWord(4, static_cast<WORD>(std::strlen(target)));
    r.Append(target);
    if ((st = EmitWordRecord(r, SIG_CD_TARGET, writer))) return st;
  }
  if ((st = EmitEndRecord(SIG_CD_AREAELEMENT, 1, writer))) return st;
  if (lastArea && !(joinedOwnMap && !redirect)) st = EmitEndRecord(SIG_CD_MAPELEMENT, 1, writer);
  return st;
}
