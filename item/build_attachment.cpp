#include "item/build_attachment.h"

#include <cstring>
#include <string>
#include <vector>

#include "attachments/filters.h"
#include "attachments/images.h"
#include "attachments/resources.h"
#include "item/deferred_files.h"
#include "item/scans.h"
#include "platform/assist/assist.h"
#include "platform/attach.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/memory.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

const BYTE kBuiltInFileIcon[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x17, 0x00, 0x20, 0x00, 0x91, 0x00, 0x00, 0xFF, 0xFF,
    0xFF, 0x00, 0x00, 0x00, 0xC0, 0xC0, 0xC0, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00, 0x20, 0x00, 0x00, 0x02, 0x57,
    0x84, 0x8F, 0xA9, 0x17, 0xED, 0x0F, 0x17, 0x08, 0x32, 0xB5, 0x45, 0x2B, 0x13, 0x19, 0x75,
    0x1D, 0x08, 0x9C, 0xA5, 0x6D, 0xE2, 0xF7, 0x55, 0xA1, 0x38, 0x1A, 0xA9, 0x04, 0x5D, 0x53,
    0x09, 0xBB, 0x34, 0x66, 0xDF, 0xE4, 0x6C, 0xB0, 0xFE, 0x2F, 0x60, 0xE4, 0x74, 0x42, 0x1E,
    0x31, 0xF7, 0xBA, 0x65, 0x3A, 0xC0, 0x66, 0x31, 0x49, 0x5B, 0x1E, 0x9F, 0x53, 0xE4, 0xA1,
    0x09, 0xA4, 0x56, 0xA5, 0xDB, 0xE1, 0x91, 0x0B, 0xC0, 0xFE, 0xB4, 0x53, 0xF0, 0xD7, 0x4B,
    0x34, 0xA7, 0xD1, 0x3A, 0x75, 0xDB, 0x15, 0x8B, 0xC7, 0xAB, 0x8A, 0x02, 0x00, 0x3B};
const DWORD kBuiltInFileIconSize = sizeof kBuiltInFileIcon;

namespace {

constexpr DWORD kIconBuffer = 65406;
constexpr WORD kCaptionSize = 256;
constexpr WORD kDefaultPoints = 12;
constexpr size_t kFontNameMax = 63;
const char kFileItem[] = "$FILE";

std::string BaseName(const char* path) {
  std::string p = path ? path : "";
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// The icon's caption size: IconPtSize=, else notes.ini QuarnIconPtSize, in 8 .. 72.
int IconPoints(const char* properties) {
  char scratch[32];
  WORD points = GetPropertyWord(properties, "IconPtSize=", scratch, 0, 72, kDefaultPoints);
  if (points == 0) {
    char ini[4] = "";
    if (OSGetEnvironmentString("QuarnIconPtSize", ini, sizeof ini)) points = static_cast<WORD>(std::atoi(ini));
  }
  if (points == 0) return kDefaultPoints;
  if (points < 8) return 8;
  return points > 72 ? 72 : points;
}

std::string IconFont(PropertyReader& p) {
  if (const char* v = p.Get("IconFont="); v && *v) {
    std::string font = v;
    return font.substr(0, LmbcsFitBytes(font, kFontNameMax));
  }
  char ini[kFontNameMax + 1] = "";
  if (OSGetEnvironmentString("QuarnIconFont", ini, sizeof ini) && *ini) return ini;
  return "Arial";
}

// The drawn icon's records; a non-zero status means drawing did not give a picture.
STATUS DrawnIcon(const std::string& display, PropertyReader& p, int layout,
                 ProcessingContext* context, bool* drawn) {
  *drawn = false;
  LSXLsiSession* session = BuilderSession(context);
  TolvaRTItem* item = BuilderItem(context);
  std::vector<BYTE> block(kIconBuffer);
  std::string resource;
  if (const char* v = p.Get("FileIcon=")) {
    resource = v;
  } else {
    size_t dot = display.rfind('.');
    if (dot != std::string::npos) resource = "custom/fileicon/" + display.substr(dot + 1) + ".gif";
  }
  char* custom = nullptr;
  if (!resource.empty() && item && item->hDb)
    custom = EncodeImageResourceBase64(session, item->hDb, resource.c_str(), nullptr, nullptr,
                                       nullptr, "CUSTOM,", 1, false);
  char caption[kCaptionSize];
  BuilderConvertFromLMBCS(session, display.c_str(), 0xFFFF, caption, kCaptionSize, 171);
  std::string text = *caption ? caption : display;
  size_t dot = text.rfind('.');
  std::string extension = dot == std::string::npos ? "" : text.substr(dot);
  std::string font = IconFont(p);
  DWORD size = kIconBuffer;
  STATUS st = AnnotateGifToBuffer(custom, text.c_str(), block.data(), &size, layout,
                                  IconPoints(p.properties()), extension.empty() ? nullptr : extension.c_str(),
                                  nullptr, font.c_str(), nullptr, nullptr);
  if (custom) TOLVA_FREE(session, custom);
  if (st) return st;
  WORD width = 0;
  WORD height = 0;
  GetGIFSize(block.data(), size, &width, &height);
  *drawn = true;
  return AppendImageRecords(block.data(), size, kImageTypeGif, &context->writer, width, height,
                            nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

STATUS BuiltInIcon(const std::string& display, ProcessingContext* context) {
  STATUS st = AppendImageRecords(kBuiltInFileIcon, kBuiltInFileIconSize, kImageTypeGif,
                                 &context->writer, kBuiltInFileIconWidth, kBuiltInFileIconHeight,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  if (st) return st;
  std::string text = " - " + display;
  return EmitTextRun(text.data(), text.size(), nullptr, context);
}

}  // namespace

STATUS BuildAttachmentHotspot(const char* path, const char* attachmentName,
                              const char* displayName, int layout, const char* properties,
                              ProcessingContext* context, bool afterCheck) {
  if (!context || !path || !attachmentName) return ERR_BAD_ARG;
  TolvaRTItem* item = BuilderItem(context);
  NOTEHANDLE note = context->note ? context->note : item ? item->hNote : 0;
  PropertyReader p(properties);
  STATUS st = NOERROR;
  if (!p.Is("AlreadyAttached=", "Yes")) {
    st = afterCheck ? DeferAttachment(context, note, {path, attachmentName})
                    : NSFNoteAttachFile(note, kFileItem, 5, path, attachmentName, 0);
    if (st) {
      AddInLogMessageText("Failed to attach '%s'", st, path);
      return st;
    }
  }
  std::string name = attachmentName;
  std::string display = displayName ? displayName : BaseName(path);
  WriterContext* writer = &context->writer;
  if ((st = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, writer))) return st;
  if (name.size() + display.size() + 2 > 0xFFFF - 12) return ERR_NOT_FIT;
  RecordBytes begin(12);
  begin.SetWord(4, 4);
  begin.SetDword(6, 8);
  begin.SetWord(10, static_cast<WORD>(name.size() + display.size() + 2));
  begin.Append(name);
  begin.AppendByte(0);
  begin.Append(display);
  begin.AppendByte(0);
  // Sign= asks for a signature of the names; signing has no counterpart here, so the data
  // stays unsigned (the platform answers "not supported").
  if ((st = EmitWordRecord(begin, SIG_CD_HOTSPOTBEGIN, writer))) return st;

  const char* graphic = p.Get("UseGraphic=");
  if (!graphic) {
    bool drawn = false;
    st = DrawnIcon(display, p, layout, context, &drawn);
    if (drawn && st) return st;
    if (!drawn && (st = BuiltInIcon(display, context))) return st;
  } else if (*graphic) {
    // The picture file becomes the icon through the import filter found by its extension:
    // converted into a temporary CD file whose records are poured in, then removed.
    char module[kFilterFieldSize] = "";
    char entry[kFilterFieldSize] = "";
    std::string file = graphic;
    if (FindConversionFilter(BuilderSession(context), file.c_str(), module, entry, 1, 0)) {
      WORD native = item ? item->ImportNativeImages : 0;
      if ((st = ImportFileThroughFilter(context, file.c_str(), module, entry, native))) return st;
    }
  }
  if (p.NonEmpty("UseText=")) {
    std::string text = p.Get("UseText=");
    if ((st = EmitTextRun(text.data(), text.size(), nullptr, context))) return st;
  }
  return EmitMatchingHotspotEnd(context, SIG_CD_HOTSPOTBEGIN);
}
