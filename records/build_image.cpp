#include "records/build_image.h"

#include <cstdlib>
#include <cstring>

#include "platform/status.h"
#include "records/build_table.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/propstring.h"

namespace {

constexpr size_t kBorderSize = 58;
constexpr WORD kImageClass = 19;

// The float-position or vertical-align record for a wrap word; false for none.
bool WrapRecord(const char* wrap, BYTE record[4]) {
  if (!wrap || !*wrap) return false;
  bool floatWord = EqualsNoCase(wrap, "left") || EqualsNoCase(wrap, "right") ||
                   (StartsNoCase(wrap, "WRAP") && !StartsNoCase(wrap, "WRAP_AROUND"));
  WORD value = 0;
  if (floatWord) {
    record[0] = static_cast<BYTE>(SIG_CD_FLOATPOSITION);
    if (StartsNoCase(wrap, "WRAP_FLOAT_LEFT") || EqualsNoCase(wrap, "left")) value = 1;
    else if (StartsNoCase(wrap, "WRAP_FLOAT_RIGHT") || EqualsNoCase(wrap, "right")) value = 2;
  } else if (StartsNoCase(wrap, "ALIGN") || StartsNoCase(wrap, "WRAP_AROUND") ||
             std::strstr(wrap, "top") || std::strstr(wrap, "middle") ||
             std::strstr(wrap, "bottom")) {
    record[0] = static_cast<BYTE>(SIG_CD_VERTICALALIGN);
    if (StartsNoCase(wrap, "ALIGN_TOP") || StartsNoCase(wrap, "WRAP_AROUND") ||
        std::strstr(wrap, "top"))
      value = 2;
    else if (StartsNoCase(wrap, "ALIGN_CENTER") || std::strstr(wrap, "middle"))
      value = 1;
    else if (StartsNoCase(wrap, "ALIGN_BOTTOM") || std::strstr(wrap, "bottom"))
      value = 5;
  } else {
    return false;
  }
  record[1] = 4;
  WriteWordLE(record, 2, value);
  return true;
}

// A reference to the image: a cell's background resource (0xFF5A) or the picture's (0xFFF6).
RecordBytes ImageReference(WORD signature, WORD type, const std::string& name, PropertyReader& p,
                           bool cellStorage) {
  std::string path = p.Get("FilePath=") ? p.Get("FilePath=") : "";
  BYTE replica[8];
  ReadReplicaIdText(p.Get("ReplicaID="), replica, true);
  DWORD flags = path.empty() ? 0 : 8;
  WORD resourceClass = kImageClass;
  if (signature == SIG_CD_HREF && !path.empty()) resourceClass = 8;
  if (cellStorage)
    return ResourceRecord(signature, flags, 6, 8, "", path, nullptr, 0, name);
  return ResourceRecord(signature, flags, type, resourceClass, "", path, replica, sizeof replica,
                        name);
}

STATUS EmitBackground(WORD type, const std::string& name, PropertyReader& p,
                      ProcessingContext* context) {
  RecordBytes ref = ImageReference(SIG_CD_TABLECELL_HREF2, type, name, p,
                                   p.Has("BackgroundStorage="));
  if (STATUS st = EmitWordRecord(ref, SIG_CD_TABLECELL_HREF2, &context->writer)) return st;
  BYTE repeat = 4;
  if (const char* v = p.Get("Repeat=")) {
    if (StartsNoCase(v, "REPEAT_O")) repeat = 1;
    else if (StartsNoCase(v, "REPEAT_V")) repeat = 2;
    else if (StartsNoCase(v, "REPEAT_H")) repeat = 3;
    else if (StartsNoCase(v, "TILE")) repeat = 4;
    else if (StartsNoCase(v, "SIZE_TO")) repeat = 5;
    else if (StartsNoCase(v, "CENTER")) repeat = 6;
  }
  RecordBytes data(10);
  data.SetByte(4, repeat);
  return EmitWordRecord(data, SIG_CD_CELLBACKGROUNDDATA, &context->writer);
}

STATUS InlineCopy(const std::string& name, const char* properties, WORD width, WORD height,
                  PropertyReader& p, ProcessingContext* context) {
  if (!gBuilderHooks.insertRecordsFromSource) return ERR_NOT_SUPPORTED;
  DWORD w = width;
  DWORD h = height;
  if (const char* v = p.Get("ImageWidth=")) w = static_cast<DWORD>(std::strtoul(v, nullptr, 10));
  if (const char* v = p.Get("ImageHeight=")) h = static_cast<DWORD>(std::strtoul(v, nullptr, 10));
  DBHANDLE sourceDatabase = context->sourceDatabase;
  NOTEHANDLE sourceNote = context->sourceNote;
  context->imageName = name.c_str();
  context->imageProperties = properties;
  context->imageWidth = w;
  context->imageHeight = h;
  STATUS st = gBuilderHooks.insertRecordsFromSource(context->chunk, context, 0);
  context->sourceDatabase = sourceDatabase;
  context->sourceNote = sourceNote;
  context->imageName = nullptr;
  context->imageProperties = nullptr;
  return st;
}

}  // namespace

RecordBytes ImageHtmlRecord(const char* properties, const std::string& otherFallback) {
  static const char* const kKeys[6] = {"ImageHTMLID=",    "ImageHTMLClass=", "ImageHTMLStyle=",
                                       "ImageHTMLTitle=", "ImageHTMLOther=", "ImageHTMLName="};
  RecordBytes r(26);
  std::string texts[6];
  bool otherGiven = false;
  for (int i = 0; i < 6; ++i) {
    const char* at = properties ? FindNoCase(properties, kKeys[i]) : nullptr;
    if (!at) continue;
    if (i == 4) otherGiven = true;
    const char* open = at + std::strlen(kKeys[i]);
    if (!*open) continue;
    const char* close = std::strchr(open + 1, *open);
    if (!close || close == open + 1) continue;
    texts[i].assign(open + 1, close);
  }
  if (!otherGiven) texts[4] = otherFallback;
  for (int i = 0; i < 6; ++i) {
    r.SetWord(4 + 2 * i, static_cast<WORD>(texts[i].size()));
    r.Append(texts[i]);
  }
  r.SetWord(0, SIG_CD_IDNAME);
  r.SetWord(2, static_cast<WORD>(r.size()));
  r.Resize(EvenSize(r.size()));
  return r;
}

RecordBytes CaptionRecord(ProcessingContext* context, const std::string& text,
                          const char* properties, BYTE face) {
  PropertyReader p(properties);
  RecordBytes r(28);
  r.SetWord(4, static_cast<WORD>(text.size()));
  if (p.Starts("CaptionPosition=", "Center")) r.SetByte(6, 1);
  BYTE font[4] = {face, 0, 0, 10};
  WORD colourFlags = 8;
  DWORD colour = 0;
  if (const char* v = p.Get("CaptionFont=")) {
    std::string spec = v;
    if (ApplyFontText(context, 0, spec.c_str(), font, &colour, nullptr) == NOERROR) {
      if (colour == 0 && font[2] < 16) colour = ColorPalette[font[2]];
      colourFlags = 1;
    }
  }
  r.SetBytes(7, font, 4);
  r.SetWord(11, colourFlags);
  if (colourFlags == 1) {
    r.SetByte(13, static_cast<BYTE>(colour & 0xFF));
    r.SetByte(14, static_cast<BYTE>((colour >> 8) & 0xFF));
    r.SetByte(15, static_cast<BYTE>((colour >> 16) & 0xFF));
  }
  r.Resize(28);
  r.Append(text);
  r.SetWord(0, SIG_CD_CAPTION);
  r.SetWord(2, static_cast<WORD>(r.size()));
  return r;
}

STATUS BuildImage(WORD resourceType, WORD resourceClass, const char* name, const char* properties,
                  int background, ProcessingContext* context, WORD width, WORD height,
                  const char* altText, const char* wrapText, const char* hspace,
                  const char* vspace, const char* border) {
  if (resourceClass != kImageClass) return NOERROR;
  if (!context || !name) return ERR_BAD_ARG;
  std::string image = name;
  size_t cut = image.rfind('?');
  if (cut == std::string::npos) cut = image.rfind('!');
  if (cut != std::string::npos) image.resize(cut);
  if (image.size() > kPropertyValueMax) return ERR_NOT_FIT;
  PropertyReader p(properties);
  WriterContext* writer = &context->writer;
  if (background) return EmitBackground(resourceType, image, p, context);

  STATUS st = EmitBeginRecord(SIG_CD_GRAPHIC, 1, writer);
  if (st) return st;
  bool inLine = p.Is("MakeInLine=", "Yes");
  std::string wrap;
  if (wrapText) wrap = wrapText;
  else if (const char* v = p.Get("WrapText=")) wrap = v;
  if (!inLine) {
    RecordBytes graphic(28);
    graphic.SetWord(6, width);
    graphic.SetWord(8, height);
    graphic.SetByte(24, 2);
    BYTE flags = 1;
    if ((wrapText && (EqualsNoCase(wrapText, "left") || EqualsNoCase(wrapText, "right"))) ||
        p.Starts("WrapText=", "WRAP"))
      flags |= 2;
    graphic.SetByte(25, flags);
    graphic.SetWord(0, SIG_CD_GRAPHIC);
    graphic.SetDword(2, 28);
    if ((st = EmitPadded(graphic, SIG_CD_GRAPHIC, writer))) return st;
    RecordBytes header(28);
    header.SetWord(6, p.Starts("ImageType=", "JP") ? 2 : 1);
    WORD w = width ? width : 100;
    WORD h = height ? height : 100;
    if (const char* v = p.Get("ImageWidth=")) w = static_cast<WORD>(std::strtoul(v, nullptr, 10));
    else if (const char* v2 = p.Get("GraphicWidth=")) w = static_cast<WORD>(std::strtoul(v2, nullptr, 10));
    if (const char* v = p.Get("ImageHeight=")) h = static_cast<WORD>(std::strtoul(v, nullptr, 10));
    else if (const char* v2 = p.Get("GraphicHeight=")) h = static_cast<WORD>(std::strtoul(v2, nullptr, 10));
    header.SetWord(8, w);
    header.SetWord(10, h);
    header.SetWord(0, SIG_CD_IMAGEHEADER);
    header.SetDword(2, 28);
    if ((st = EmitPadded(header, SIG_CD_IMAGEHEADER, writer))) return st;
  } else if ((st = InlineCopy(image, properties, width, height, p, context))) {
    return st;
  }

  std::string alt;
  if (altText) alt = altText;
  else if (const char* v = p.Get("AltText=")) alt = v;
  if (!alt.empty()) {
    RecordBytes r(12);
    r.SetWord(4, static_cast<WORD>(alt.size()));
    r.Append(alt);
    if ((st = EmitWordRecord(r, SIG_CD_ALTTEXT, writer))) return st;
  }

  bool borderKeys = properties && std::strstr(properties, "Border");
  if ((border && *border) || borderKeys) {
    BYTE r[kBorderSize] = {};
    WriteWordLE(r, 0, SIG_CD_BORDERINFO);
    WriteWordLE(r, 2, kBorderSize);
    if (border && *border) {
      WORD n = static_cast<WORD>(std::strtoul(border, nullptr, 10));
      WriteWordLE(r, 8, 1);
      for (size_t at : {10, 12, 14, 16}) WriteWordLE(r, at, n);
      if (borderKeys) ParseBorderProperties(BuilderSession(context), SIG_CD_BORDERINFO, r, properties, 0);
    } else {
      ParseBorderProperties(BuilderSession(context), SIG_CD_BORDERINFO, r, properties, 1);
    }
    if ((st = EmitRecord(r, SIG_CD_BORDERINFO, kBorderSize, writer))) return st;
  }

  if (const char* v = p.Get("Caption="); v && *v) {
    std::string caption = v;
    RecordBytes r = CaptionRecord(context, caption, properties, 0);
    if ((st = EmitWordRecord(r, SIG_CD_CAPTION, writer))) return st;
  }

  BYTE wrapRecord[4];
  if (WrapRecord(wrap.c_str(), wrapRecord) &&
      (st = EmitRecord(wrapRecord, wrapRecord[0], 4, writer)))
    return st;

  if (!inLine) {
    RecordBytes ref = ImageReference(SIG_CD_HREF, resourceType, image, p, false);
    if ((st = EmitWordRecord(ref, SIG_CD_HREF, writer))) return st;
  }

  if (p.Mentions("ImageHTML") || (hspace && *hspace) || (vspace && *vspace)) {
    std::string other;
    if (hspace && *hspace) other += "hspace='" + std::string(hspace) + "' ";
    if (vspace && *vspace) other += "vspace='" + std::string(vspace) + "' ";
    RecordBytes r = ImageHtmlRecord(properties, other);
    if ((st = EmitPadded(r, SIG_CD_IDNAME, writer))) return st;
  }
  return EmitEndRecord(SIG_CD_GRAPHIC, 1, writer);
}
