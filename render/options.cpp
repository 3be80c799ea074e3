// LSXLsiSession::PreprocessXMLProperties: every rendering option read once into the options
// part of a RenderContext, in a fixed order (later options see what earlier ones set).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/notes.h"
#include "render/charsets.h"
#include "render/context.h"
#include "session/memory.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "session/session.h"

namespace {

// Reads options through the context's index.
class Options {
 public:
  explicit Options(RenderContext* c) : c_(c) {}

  bool Has(const char* key) const { return OptionPresent(c_, key); }
  // The value into value_ (at most 4,095 characters); false when absent.
  bool Get(const char* key) {
    value_[0] = 0;
    return OptionValue(c_, key, value_, sizeof value_);
  }
  const char* value() const { return value_; }
  bool Equals(const char* key, const char* word) {
    return Get(key) && strcasecmp(value_, word) == 0;
  }
  // Yes sets the flag, No clears it, anything else leaves it.
  void Flag(const char* key, RenderFlag f) {
    if (!Get(key)) return;
    if (strcasecmp(value_, "Yes") == 0) SetFlag(c_, f, true);
    else if (strcasecmp(value_, "No") == 0) SetFlag(c_, f, false);
  }
  bool YesNo(const char* key, bool dflt) { return OptionYesNo(c_, key, dflt); }
  void Bool(const char* key, DWORD* field) {
    if (!Get(key)) return;
    if (strcasecmp(value_, "Yes") == 0) *field = 1;
    else if (strcasecmp(value_, "No") == 0) *field = 0;
  }
  // A tracked copy of a non-empty value (null otherwise); the old copy is released.
  void Copy(const char* key, char** field) {
    if (*field) TOLVA_FREE(c_->session, *field);
    *field = nullptr;
    if (Get(key) && *value_) *field = TOLVA_STRDUP(c_->session, value_, 0);
  }
  // A value cut to `size` - 1 characters into a fixed field; false when absent.
  bool Text(const char* key, char* field, size_t size) {
    if (!Get(key)) return false;
    std::strncpy(field, value_, size - 1);
    field[size - 1] = 0;
    return true;
  }

 private:
  RenderContext* c_;
  char value_[kPropertyValueSize];
};

bool Contains(const char* text, const char* part) { return FindNoCase(text, part) != nullptr; }
bool StartsNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Drops one trailing backslash or slash.
void DropTrailingSeparator(char* text) {
  size_t n = std::strlen(text);
  if (n && (text[n - 1] == '\\' || text[n - 1] == '/')) text[n - 1] = 0;
}

void ReplaceChar(char* text, char from, char to) {
  for (char* p = text; *p; ++p)
    if (*p == from) *p = to;
}

char* CopyText(RenderContext* c, const char* text) { return TOLVA_STRDUP(c->session, text, 0); }

void SetCopy(RenderContext* c, char** field, const char* text) {
  if (*field) TOLVA_FREE(c->session, *field);
  *field = text ? CopyText(c, text) : nullptr;
}

// The first field of a notes.ini font variable, followed by ",": "Arial|..." gives "Arial,".
std::string StaticFontPrefix(const char* variable) {
  char v[256];
  if (!OSGetEnvironmentString(variable, v, sizeof v) || !*v) return "";
  std::string s(v);
  s = s.substr(0, s.find('|'));
  if (s.size() > 32) s.resize(32);
  return s.empty() ? "" : s + ",";
}

void SetFixed(char* field, size_t size, const std::string& text) {
  std::strncpy(field, text.c_str(), size - 1);
  field[size - 1] = 0;
}

// Step 6 of the parse: the three preset modes.
void SpecialModes(RenderContext* c, Options& o) {
  DWORD* w = c->flags;
  if (o.YesNo("KreoLinks=", false)) {
    w[0] &= ~0x8u;
    w[1] &= ~(0x4000u | 0x20000u);
    w[3] &= ~0x1000u;
    c->tabWidth = 3;
    c->forceFontSize = c->forceFontFace = 1;
    w[0] |= 0x40 | 0x4000 | 0x2 | 0x1 | 0x200;
    w[1] |= 0x1 | 0x2000;
    w[2] |= 0x8;
    w[3] |= 0x200;
    o.Flag("LogImprovements=", rflag::kLogImprovements);
    w[4] |= 0x20 | 0x40 | 0x80 | 0x4000;
    w[5] &= ~0x200u;
    if (o.Get("ProcName=") && std::strncmp(o.value(), "HTTP", 4) == 0) w[4] |= 0x8000;
    if (o.Get("PrependBody=") && *o.value() && std::strlen(o.value()) <= 130)
      SetFixed(c->prependBody, sizeof c->prependBody, o.value());
  } else if (o.YesNo("Brisal=", false) || o.YesNo("Dovrane=", false)) {
    w[0] &= ~0x8u;
    w[1] &= ~0x20000u;
    c->tabWidth = 3;
    c->forceFontSize = c->forceFontFace = c->forceFontColor = 1;
    w[0] |= 0x40 | 0x4000 | 0x2 | 0x1;
    w[1] |= 0x4000 | 0x1 | 0x800;
    w[5] |= 0x100 | 0x1000;
    w[2] |= 0x8;
    w[3] |= 0x200;
    w[4] |= 0x20 | 0x40 | 0x800 | 0x2000;
  } else if (!c->mimeMode) {
    // A book's member (a zip archive and member name set by the book writer) keeps its CRLF
    // line ends and wrapped lines; other plain renderings may encapsulate a table begun at a
    // cell.
    if (c->zipArchive && c->zipMemberName) {
      w[0] |= 0x400;
      if (c->lineLength == 0) c->lineLength = 72;
    } else {
      w[1] |= 0x2;
    }
  }
}

void ExportKind(RenderContext* c, Options& o) {
  DWORD* w = c->flags;
  if (o.YesNo("FormulaLanguage=", false)) {
    w[8] |= 0x1000;
    w[10] = 1;
  } else if (o.YesNo("CSV=", false)) {
    w[8] |= 0x20;
    w[10] = 1;
    if (o.YesNo("CSVFieldSizeLimit=", true)) w[8] |= 0x40;
  } else if (o.YesNo("JSON=", false)) {
    w[8] |= 0x8;
    w[10] = 1;
  } else if (o.YesNo("XML=", false)) {
    w[8] |= 0x2000;
  } else if (o.YesNo("ICS=", false)) {
    w[8] |= 0x200;
    w[8] &= ~(0x20u | 0x8u | 0x1000u);
    w[10] = 1;
    if (c->dataImageLimit < 2048) c->dataImageLimit = 2048;
    if (!o.YesNo("ICSImages=", true)) w[8] |= 0x800;
    if (!o.YesNo("ICSEscape=", true)) w[8] |= 0x4000;
  } else if (o.Get("ContentTransferEncoding=")) {
    w[8] &= ~(0x1u | 0x10u);
    if (strcasecmp(o.value(), "quoted-printable") == 0) w[8] |= 0x1;
    else if (strcasecmp(o.value(), "base64") == 0) w[8] |= 0x10;
  }
}

bool JsonOrFormula(const RenderContext* c) { return c->flags[8] & (0x8 | 0x1000); }
bool Csv(const RenderContext* c) { return c->flags[8] & 0x20; }

void OutputToEvent(RenderContext* c, Options& o) {
  if (o.Get("OutputToEvent=")) {
    const char* v = o.value();
    if (strcasecmp(v, "Yes") == 0) {
      c->flushSize = 8192;
    } else if (strcasecmp(v, "No") != 0) {
      unsigned long n = std::strtoul(v, nullptr, 10);
      if (n >= 1 && n < 80) n = 80;
      if (n && JsonOrFormula(c)) n = 16351;
      if (Csv(c) && (c->flags[8] & 0x40) && n > 32667) n = 32667;
      if (n > 64382) n = 64382;
      c->flushSize = static_cast<DWORD>(n);
    } else {
      c->flushSize = 0;
    }
    if (strcasecmp(v, "No") != 0) SetFlag(c, rflag::kOutputToEvent);
    o.Flag("OutputAllToEvent=", rflag::kOutputAllToEvent);
  } else if (c->flushSize == 0) {
    c->flushSize = JsonOrFormula(c) ? 16351 : Csv(c) ? 32667 : c->mimeMode ? 8192 : 16351;
  }
}

// Step 18: where images and attachments saved to disk go.
void BasePath(RenderContext* c, Options& o, const char* outputPath) {
  c->basePathGiven = o.Get("BasePathname=") ? 1 : 0;
  if (c->basePathGiven) {
    SetFixed(c->basePath, sizeof c->basePath, o.value());
    return;
  }
  if (outputPath && std::strlen(outputPath) > 2) {
    std::string p(outputPath);
    size_t cut = p.find_last_of("\\/");
    // A bare file name lies in the current folder.
    SetFixed(c->basePath, sizeof c->basePath, cut == std::string::npos ? "." : p.substr(0, cut));
    return;
  }
  char v[256];
  if (OSGetEnvironmentString("$QuarnTempDirectory", v, sizeof v) && *v) {
    SetFixed(c->basePath, sizeof c->basePath, v);
    return;
  }
  SetFixed(c->basePath, sizeof c->basePath, gWorkingFolder);
}

void ScriptsAndCss(RenderContext* c, Options& o) {
  DWORD* w = c->flags;
  if (o.Get("UseJavaScript=") && (strcasecmp(o.value(), "Yes") == 0 ||
                                  strcasecmp(o.value(), "No") == 0 ||
                                  strcasecmp(o.value(), "Pseudo") == 0)) {
    if (strcasecmp(o.value(), "No") == 0) {
      w[1] &= ~(0x200u | 0x100u);
      w[4] &= ~(0x1u | 0x10000u);
      w[5] &= ~0x800u;
    } else {
      w[1] |= 0x200 | 0x100;
      w[4] |= 0x1 | 0x10000;
      if (Contains(o.value(), "Ps")) w[5] |= 0x800;
      else w[5] &= ~0x800u;
    }
    return;
  }
  o.Flag("SectionsInCSS=", rflag::kSectionsInCSS);
  o.Flag("CaptionTablesInCSS=", rflag::kCaptionTablesInCSS);
  o.Flag("OnClickTablesInCSS=", rflag::kOnClickTablesInCSS);
  o.Flag("TabbedTablesInCSS=", rflag::kTabbedTablesInCSS);
  if (o.Get("PseudoJavaScript=")) {
    if (Contains(o.value(), "Yes") || Contains(o.value(), "Ps")) w[5] |= 0x800;
    else if (Contains(o.value(), "No")) w[5] &= ~0x800u;
  }
}

void ColoursAndLinks(RenderContext* c, Options& o) {
  for (char*& t : c->tabColors) SetCopy(c, &t, nullptr);
  if (HasFlag(c, rflag::kTabbedTablesInCSS)) {
    static const char* kKeys[6] = {"CSSCaptionNoSelBackgroundColor=", "CSSCaptionSelBackgroundColor=",
                                   "CSSTabNoSelBackgroundColor=", "CSSTabNoSelTextColor=",
                                   "CSSTabSelBackgroundColor=", "CSSTabSelTextColor="};
    for (int i = 0; i < 6; ++i) o.Copy(kKeys[i], &c->tabColors[i]);
  }
  static const char* kLinks[4] = {"IncludeCSSLink=", "IncludeCSSLink2=", "IncludeCSSLink3=",
                                  "IncludeCSSLink4="};
  static const char* kScripts[4] = {"IncludeJavaScript=", "IncludeJavaScript2=",
                                    "IncludeJavaScript3=", "IncludeJavaScript4="};
  for (int i = 0; i < 4; ++i) SetCopy(c, &c->cssLinks[i], nullptr);
  for (int i = 0; i < 4 && (i == 0 || c->cssLinks[i - 1]); ++i) o.Copy(kLinks[i], &c->cssLinks[i]);
  o.Copy("ExportStylesheet=", &c->exportStylesheet);
  for (int i = 0; i < 4; ++i) SetCopy(c, &c->scripts[i], nullptr);
  for (int i = 0; i < 4 && (i == 0 || c->scripts[i - 1]); ++i) o.Copy(kScripts[i], &c->scripts[i]);
  o.Copy("Onload=", &c->onload);
}

void AutoTagsAndClasses(RenderContext* c, Options& o) {
  DWORD* w = c->flags;
  if (o.Get("AutoTag=")) {
    if (Contains(o.value(), "All")) {
      w[3] |= 0x2 | 0x4 | 0x8;
    } else {
      if (Contains(o.value(), "Table")) w[3] |= 0x2;
      if (Contains(o.value(), "Row")) w[3] |= 0x4;
      if (Contains(o.value(), "Cell")) w[3] |= 0x8;
    }
  }
  if (o.Get("AutoClass=")) {
    if (Contains(o.value(), "All")) {
      w[3] |= 0x10 | 0x20 | 0x40;
    } else {
      if (Contains(o.value(), "Table")) w[3] |= 0x10;
      if (Contains(o.value(), "Row")) w[3] |= 0x20;
      if (Contains(o.value(), "Column")) w[3] |= 0x40;
      if (Contains(o.value(), "Section")) w[3] |= 0x80;
    }
  }
}

void FontOptions(RenderContext* c, Options& o) {
  DWORD* w = c->flags;
  static const WORD kSizes[6] = {8, 10, 12, 14, 18, 24};
  std::memcpy(c->fontSizes, kSizes, sizeof kSizes);
  if (KreoOrBrisal(c)) w[7] = 31 | (1u << 16);
  if (o.Get("CSS3=")) {
    DWORD f = 0;
    const char* v = o.value();
    if (strcasecmp(v, "all") == 0 || strcasecmp(v, "yes") == 0) {
      f = 31;
    } else if (strcasecmp(v, "no") != 0) {
      if (Contains(v, "rgba")) f |= kCSS3Rgba;
      if (Contains(v, "text")) f |= kCSS3Text;
      if (Contains(v, "box")) f |= kCSS3Box;
      if (Contains(v, "gradient")) f |= kCSS3Gradient;
      if (Contains(v, "radius")) f |= kCSS3Radius;
    }
    w[7] = (w[7] & 0xFFFF0000u) | f;
  }
  if (o.Get("HTML5=")) {
    DWORD f = 0;
    if (strcasecmp(o.value(), "all") == 0 || strcasecmp(o.value(), "yes") == 0) f = 1;
    else if (strcasecmp(o.value(), "no") != 0 && Contains(o.value(), "RTRegion")) f = 1;
    w[7] = (w[7] & 0xFFFF) | (f << 16);
  }
  if (o.Get("SuppressFonts=")) {
    if (Contains(o.value(), "all")) {
      w[2] |= 0x1000 | 0x2000 | 0x4000 | 0x8000;
    } else {
      if (Contains(o.value(), "face")) w[2] |= 0x1000;
      if (Contains(o.value(), "attr")) w[2] |= 0x4000;
      if (Contains(o.value(), "color") || Contains(o.value(), "colour")) w[2] |= 0x8000;
      if (Contains(o.value(), "size")) w[2] |= 0x2000;
    }
  }
  if (w[2] & 0x2000) c->forceFontSize = 0;
  if (w[2] & 0x1000) c->forceFontFace = 0;
  if (w[2] & 0x8000) c->forceFontColor = 0;
}

void FormulaTrue(RenderContext* c, Options& o) {
  if (!o.Get("FormulaTrue=")) return;
  DWORD m = kFormulaTrueGiven;
  const char* v = o.value();
  if (Contains(v, "all")) {
    m |= kFormulaTrueAll;
  } else if (!Contains(v, "none")) {
    if (Contains(v, "new")) m |= kFormulaTrueNew;
    if (Contains(v, "load")) m |= kFormulaTrueLoad;
    if (Contains(v, "calc") || Contains(v, "comput")) m |= kFormulaTrueCalc;
    if (Contains(v, "mail")) m |= kFormulaTrueMail;
    if (Contains(v, "save")) m |= kFormulaTrueSave;
    if (Contains(v, "edit")) m |= kFormulaTrueEdit;
    if (Contains(v, "this")) m |= kFormulaTrueThis;
  }
  c->flags[9] = m;
}

void FontNames(RenderContext* c, Options& o) {
  o.Bool("ForceFontSize=", &c->forceFontSize);
  o.Bool("ForceFontFace=", &c->forceFontFace);
  o.Bool("ForceFontColor=", &c->forceFontColor);
  o.Bool("ForceDirection=", &c->forceDirection);
  if (c->forceDirection) c->directionFlag = 1;
  static const char* kInitial[5] = {"Default Sans Serif", "Default Serif", "Default Monospace",
                                    "Default MultiLingual", "Default User Interface"};
  const std::string kSubstitute[5] = {StaticFontPrefix("StaticFont1") + "sans-serif",
                                      StaticFontPrefix("StaticFont0") + "serif",
                                      StaticFontPrefix("StaticFont4") + "monospace",
                                      StaticFontPrefix("StaticFont2") + "sans-serif",
                                      "sans-serif"};
  for (int i = 0; i < 5; ++i) {
    SetFixed(c->initialFonts[i], 32, kInitial[i]);
    SetFixed(c->substituteFonts[i], 64, kSubstitute[i]);
    char key[32];
    std::snprintf(key, sizeof key, "InitialFont%d=", i + 1);
    if (o.Get(key)) SetFixed(c->initialFonts[i], 32, std::string(o.value()).substr(0, 31));
    std::snprintf(key, sizeof key, "SubstituteFont%d=", i + 1);
    if (o.Get(key)) SetFixed(c->substituteFonts[i], 64, std::string(o.value()).substr(0, 31));
  }
  SetFixed(c->symbolFont, sizeof c->symbolFont, "Courier New,monospace");
  if (o.Get("SymbolFont=")) SetFixed(c->symbolFont, 64, std::string(o.value()).substr(0, 31));
  char v[256];
  if (o.Get("IconFont=")) SetFixed(c->iconFont, 64, std::string(o.value()).substr(0, 63));
  else if (OSGetEnvironmentString("QuarnIconFont", v, sizeof v) && *v)
    SetFixed(c->iconFont, 64, std::string(v).substr(0, 63));
  long size = 0;
  if (o.Get("IconPtSize=")) size = std::strtol(o.value(), nullptr, 10);
  else if (OSGetEnvironmentString("QuarnIconPtSize", v, 4) && *v) size = std::strtol(v, nullptr, 10);
  c->iconPointSize = size == 0 ? 12 : size < 8 ? 8 : size > 72 ? 72 : static_cast<DWORD>(size);
}

void ImageAndAttachmentNaming(RenderContext* c, Options& o) {
  DWORD* w = c->flags;
  if (!(c->attachmentHandling == kAttachDisk || c->imageHandling == kImagesDisk ||
        c->imageHandling == kImagesResource))
    return;
  auto decide = [&](const char* key, auto onYes, auto onNo) -> bool {
    if (!o.Get(key)) return false;
    if (strcasecmp(o.value(), "Yes") == 0) onYes();
    else if (strcasecmp(o.value(), "No") == 0) onNo();
    return true;  // any value of the first key present ends the naming step
  };
  if (decide("MD5AsName=", [&] { w[5] |= 0x4 | 0x8; w[6] &= ~(0x1u | 0x100u | 0x800u | 0x1000u); },
             [&] { w[5] &= ~(0x4u | 0x8u); }))
    return;
  if (decide("UNIDAsFolder=", [&] { w[6] |= 0x1 | 0x800; w[6] &= ~(0x100u | 0x1000u); },
             [&] { w[6] &= ~(0x1u | 0x800u); }))
    return;
  if (decide("UNIDAsPrefix=", [&] { w[6] |= 0x100 | 0x1000; w[6] &= ~(0x1u | 0x800u); },
             [&] { w[6] &= ~(0x100u | 0x1000u); }))
    return;
  // The per-kind options name images and attachments alike, each kind on its own bits: an MD5
  // name, or a UNID folder (optionally with the field's name) or prefix.
  auto kindNaming = [&](const std::string& kind, DWORD md5, DWORD field, DWORD folder,
                        DWORD prefix) {
    if (o.YesNo((kind + "MD5AsName=").c_str(), false)) {
      w[5] |= md5;
      w[6] &= ~(prefix | folder);
    } else if (o.YesNo((kind + "UNIDFldAsFolder=").c_str(), false)) {
      w[6] |= field | folder;
      w[6] &= ~prefix;
    } else if (o.YesNo((kind + "UNIDAsFolder=").c_str(), false)) {
      w[6] |= folder;
      w[6] &= ~prefix;
    } else if (o.YesNo((kind + "UNIDAsPrefix=").c_str(), false)) {
      w[6] |= prefix;
      w[6] &= ~folder;
    }
  };
  kindNaming("Image", 0x4, 0x2000, 0x1, 0x100);
  kindNaming("Attachment", 0x8, 0x4000, 0x800, 0x1000);
}

// A URL directory option converted into a file URL when it is a local path.
std::string UrlDirectory(Options& o, const char* key, bool* present) {
  *present = o.Get(key);
  if (!*present) return "";
  char buf[kPropertyValueSize + 16];
  std::strncpy(buf, o.value(), sizeof buf - 1);
  buf[sizeof buf - 1] = 0;
  PathToFileURL(buf, sizeof buf);
  return buf;
}

void ImagesAttachmentsAndLinks(RenderContext* c, Options& o, int fileGiven,
                               const char* outputPath) {
  DWORD* w = c->flags;
  SetCopy(c, &c->seeAttachedMsg, nullptr);
  if (HasFlag(c, rflag::kKreoLinks)) o.Copy("SeeAttachedMsg=", &c->seeAttachedMsg);
  if (o.Get("AttachmentHandling=")) {
    std::string v(o.value());
    for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c->attachmentHandling = v.find("IGNORE") != std::string::npos ? kAttachIgnore
                            : v.find("DISK") != std::string::npos   ? kAttachDisk
                            : v.find("NAME") != std::string::npos   ? kAttachName
                            : v.find("REF") != std::string::npos    ? kAttachReference
                            : v.find("PART") != std::string::npos && c->mimeMode ? kAttachPart
                                                                    : kAttachDefault;
  }
  if (o.Get("ImageHandling=")) {
    const char* v = o.value();
    c->imageHandling = Contains(v, "IGNORE")     ? kImagesIgnore
                       : Contains(v, "DISK")     ? kImagesDisk
                       : Contains(v, "RESOURCE") ? kImagesResource
                                                 : kImagesDefault;
  }
  if (c->imageHandling == kImagesDisk || c->imageHandling == kImagesResource) {
    if (o.Get("ImageOverwrite=")) {
      if (strcasecmp(o.value(), "No") == 0) w[6] = (w[6] | 0x4) & ~0x10000u;
      else if (strcasecmp(o.value(), "Yes") == 0) w[6] = (w[6] & ~0x4u) | 0x10000;
    }
    o.Flag("ImageUseName=", rflag::kImageUseName);
    o.Flag("ImageResourceToDisk=", rflag::kImageResourceToDisk);
  }
  ImageAndAttachmentNaming(c, o);
  if (o.Get("DataImages=") && *o.value()) {
    const char* v = o.value();
    if (strcasecmp(v, "Yes") == 0) c->dataImageLimit = 8192;
    else if (StartsNoCase(v, "Max")) c->dataImageLimit = 0xFFFFFFFFu;
    else if (strcasecmp(v, "No") != 0) {
      unsigned long n = std::strtoul(v, nullptr, 10);
      c->dataImageLimit = static_cast<DWORD>(n < 256 ? 256 : n);
    }
  }
  if (c->localSymbols || c->imageHandling == kImagesDisk) {
    if (!c->localSymbols && !(o.Get("LocalVuzodeSymbols=") && *o.value()) && !fileGiven &&
        !c->mimeMode)
      c->localSymbols = 1;
    char dir[kPropertyValueSize];
    if (o.Get("ImageDirectory=") && *o.value()) {
      std::strcpy(dir, o.value());
      size_t n = std::strlen(dir);
      if (n && dir[n - 1] == '\\') dir[n - 1] = 0;
    } else {
      std::strncpy(dir, c->basePath, sizeof dir - 1);
      dir[sizeof dir - 1] = 0;
    }
    SetCopy(c, &c->imageDirectory, *dir ? dir : nullptr);
  }
  c->includeTOC = o.Get("IncludeTOC=") && strcasecmp(o.value(), "No") == 0 ? 0 : 1;
  SetCopy(c, &c->collectionPrefix, nullptr);
  if (o.Get("CollectionPrefix=")) SetCopy(c, &c->collectionPrefix, o.value());
  if (o.Get("Extension=")) {
    SetFixed(c->linkExtension, 64,
             *o.value() ? std::string(o.value()).substr(0, 63) : std::string("none"));
  } else {
    SetFixed(c->linkExtension, 64, HasFlag(c, rflag::kEpub) ? ".xhtml" : ".html");
  }
  // A book's document type has no form controls: buttons are drawn as text.
  if (HasFlag(c, rflag::kEpub)) SetFlag(c, rflag::kTextButtons);
  c->capsuleMode = 0;
  if (!HasFlag(c, rflag::kEpub) && o.Get("Capsule=") && strcasecmp(o.value(), "No") != 0) {
    long n = strcasecmp(o.value(), "yes") == 0 ? 1 : std::strtol(o.value(), nullptr, 10);
    c->capsuleMode = static_cast<WORD>(n < 0 ? 0 : n > 2 ? 2 : n);
  }
  if (c->imageHandling == kImagesResource) {
    char server[kPropertyValueSize] = "", path[kPropertyValueSize] = "";
    if (o.Get("ImageServer=")) std::strcpy(server, o.value());
    if (o.Get("ImageFilePath=")) std::strcpy(path, o.value());
    if (*path) {
      if (c->imageDatabase) NSFDbClose(c->imageDatabase);
      c->imageDatabase = 0;
      if (OpenDatabaseByName(c->session, server, path, &c->imageDatabase) != NOERROR) {
        c->imageDatabase = 0;
        c->session->extendedStatus = 20017;
      }
    } else {
      w[0] |= 0x4;
    }
  }
  // Default subdirectory.
  SetCopy(c, &c->defaultSubdirectory, nullptr);
  if (o.Get("DefaultSubdirectory=")) {
    char v[kPropertyValueSize];
    std::strcpy(v, o.value());
    DropTrailingSeparator(v);
    if (*v) SetCopy(c, &c->defaultSubdirectory, v);
  } else if (!(w[6] & 0x1) && fileGiven && outputPath && *outputPath) {
    std::string name(outputPath);
    size_t cut = name.find_last_of("\\/");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    name = name.substr(0, name.find('.'));
    if (!name.empty()) SetCopy(c, &c->defaultSubdirectory, name.c_str());
  }
  // URL directories.
  bool present = false;
  const std::string defaultUrl = UrlDirectory(o, "DefaultURLDirectory=", &present);
  bool imagePresent = false;
  std::string imageUrl = UrlDirectory(o, "ImageURLDirectory=", &imagePresent);
  if (!imagePresent) imageUrl = defaultUrl;
  SetCopy(c, &c->imageURLDirectory, imageUrl.c_str());
  if (c->imageURLDirectory) {
    SetCopy(c, &c->resourcePath, nullptr);
    if (o.Get("ResourcePath=")) {
      char v[kPropertyValueSize];
      std::strcpy(v, o.value());
      DropTrailingSeparator(v);
      ReplaceChar(v, '/', '\\');
      if (*v) SetCopy(c, &c->resourcePath, v);
    }
    SetCopy(c, &c->dbResource, nullptr);
    if (o.Get("DBResource=")) {
      char v[kPropertyValueSize];
      std::strcpy(v, o.value());
      DropTrailingSeparator(v);
      ReplaceChar(v, '\\', '/');
      if (*v) SetCopy(c, &c->dbResource, v);
    }
    SetCopy(c, &c->inPlaceImageURLDirectory, nullptr);
    if (o.Get("InPlaceImageURLDirectory=") && *o.value()) {
      if (std::strcmp(o.value(), "*NONE*") == 0) {
        SetCopy(c, &c->inPlaceImageURLDirectory, "");
      } else {
        std::string v = UrlDirectory(o, "InPlaceImageURLDirectory=", &present);
        SetCopy(c, &c->inPlaceImageURLDirectory, v.c_str());
      }
    } else if (!defaultUrl.empty()) {
      SetCopy(c, &c->inPlaceImageURLDirectory, defaultUrl.c_str());
    }
    if (c->attachmentHandling == kAttachDisk) {
      char dir[kPropertyValueSize];
      if (o.Get("AttachmentDirectory=") && *o.value()) {
        std::strcpy(dir, o.value());
        size_t n = std::strlen(dir);
        if (n && dir[n - 1] == '\\') dir[n - 1] = 0;
      } else {
        std::strncpy(dir, c->basePath, sizeof dir - 1);
        dir[sizeof dir - 1] = 0;
      }
      SetCopy(c, &c->attachmentDirectory, dir);
    }
    std::string attachUrl = UrlDirectory(o, "AttachmentURLDirectory=", &present);
    if (!present) attachUrl = defaultUrl;
    SetCopy(c, &c->attachmentURLDirectory, attachUrl.empty() ? nullptr : attachUrl.c_str());
    std::string inPlaceAttach = UrlDirectory(o, "InPlaceAttachmentURLDirectory=", &present);
    if (!present) inPlaceAttach = defaultUrl;
    SetCopy(c, &c->inPlaceAttachmentURLDirectory,
            inPlaceAttach.empty() ? nullptr : inPlaceAttach.c_str());
    o.Flag("URLEncodeFilenames=", rflag::kURLEncodeFilenames);
    o.Flag("AutoQuoteHTMLParams=", rflag::kAutoQuoteHTMLParams);
    w[2] &= ~0x4u;
    std::string linkUrl;
    if (o.Get("LinkURLDirectory=")) {
      if (*o.value()) {
        linkUrl = UrlDirectory(o, "LinkURLDirectory=", &present);
        w[1] &= ~0x4000u;
      } else {
        w[1] |= 0x4000;
      }
    } else if (c->mimeMode && fileGiven) {
      w[1] |= 0x4000;
    } else if (c->mimeMode) {
      linkUrl = "notes://";
    } else {
      linkUrl = !defaultUrl.empty() ? defaultUrl : fileGiven ? "" : "/";
    }
    SetCopy(c, &c->linkURLDirectory, linkUrl.c_str());
    c->attachmentTextInLink = o.YesNo("AttachmentTextInLink=", false) ? 1 : 0;
    c->attachmentImageNotInLink =
        o.YesNo("AttachmentImageInLink=", !c->attachmentTextInLink) ? 0 : 1;
    o.Flag("DoclinksRelative=", rflag::kDoclinksRelative);
    o.Copy("AttachmentGraphic=", &c->attachmentGraphic);
    o.Copy("CSSBulletGraphic=", &c->bulletGraphic[0]);
    o.Copy("CSSCircleBulletGraphic=", &c->bulletGraphic[1]);
    o.Copy("CSSSquareBulletGraphic=", &c->bulletGraphic[2]);
    o.Copy("CSSCheckBulletGraphic=", &c->bulletGraphic[3]);
    o.Copy("OpenDatabaseString=", &c->openDatabaseString);
    o.Copy("OpenViewString=", &c->openViewString);
    o.Copy("OpenDocumentString=", &c->openDocumentString);
    o.Copy("OpenImageResourceString=", &c->openImageResourceString);
    o.Copy("OpenElementString=", &c->openElementString);
    o.Copy("BlankAltString=", &c->blankAltString);
    o.Copy("FileNamesFld=", &c->fileNamesField);
  }
}

}  // namespace

void LSXLsiSession::PreprocessXMLProperties(RenderContext* c, int, int mime, const char* format,
                                            const char* options, WORD, int fileGiven,
                                            const char* outputPath) {
  if (!c) return;
  c->session = this;
  DWORD* w = c->flags;
  // Step 2: the MIME flag and the format.
  c->mimeMode = mime ? 1 : 0;
  c->format = kFormatHTML;
  c->emptyEnd = "";
  if (format && *format) {
    if (strcasecmp(format, "HTML") == 0 || StartsNoCase(format, "HTML 4.01")) {
      c->format = kFormatHTML;
    } else if (strcasecmp(format, "XHTML") == 0 || StartsNoCase(format, "XHTML 1.0")) {
      c->format = kFormatXHTML;
      c->emptyEnd = " /";
    } else if (strcasecmp(format, "Plain Text") == 0 || strcasecmp(format, "Passthrough") == 0) {
      c->format = kFormatPlainText;
    }
  }
  // Step 3: image and attachment modes from the call.
  if (fileGiven && mime) {
    c->imageHandling = kImagesDefault;
    c->attachmentHandling =
        outputPath && std::strstr(outputPath, ".mht") ? kAttachDisk : kAttachDefault;
  } else if (!fileGiven) {
    c->imageHandling = c->attachmentHandling = kImagesDefault;
  } else {
    c->imageHandling = kImagesDisk;
    c->attachmentHandling = kAttachDisk;
    w[6] |= 0x8;
  }
  // Step 4: the option index, over a copy of the options the context owns.
  if (c->indexedOptions) TOLVA_FREE(this, c->indexedOptions);
  c->indexedOptions = nullptr;
  c->optionCount = 0;
  if (options && *options) {
    c->indexedOptions = TOLVA_STRDUP(this, options, 0);
    if (c->indexedOptions)
      c->optionCount = IndexProperties(c->indexedOptions, c->optionNames, c->optionLengths,
                                       static_cast<WORD>(kRenderOptionSlots));
  }
  Options o(c);
  // Step 5: MIME mode.
  if (mime) {
    w[1] |= 0x1000;
    if (!fileGiven) {
      w[0] |= 0x2;
      w[1] |= 0x1;
      c->attachmentHandling = kAttachReference;
    } else if (outputPath && (std::strstr(outputPath, ".eml") || std::strstr(outputPath, ".mbox"))) {
      c->attachmentHandling = kAttachName;
    }
    w[0] |= 0x1000;
  }
  SpecialModes(c, o);
  c->nbsp = "&nbsp;";
  // Step 8.
  if (o.Get("Generation=")) {
    if (strcasecmp(o.value(), "Fragment") == 0) w[0] |= 0x2;
    else w[0] &= ~0x2u;
  }
  if (w[0] & 0x2) {
    w[1] |= 0x1;
    w[0] &= ~0x10000u;
  } else if (o.Equals("Generation=", "Sparse")) {
    w[0] |= 0x10000;
  }
  o.Flag("Translation=", rflag::kTranslation);
  o.Flag("MakeURLHotspots=", rflag::kMakeURLHotspots);
  o.Flag("SupportRoundtrip=", rflag::kSupportRoundtrip);
  ExportKind(c, o);
  if (o.Get("AttachedFileNewline=")) {
    if (strcasecmp(o.value(), "NL") == 0) w[8] |= 0x80;
    else w[8] &= ~0x80u;
  }
  const bool braces = o.Equals("UseCurlyBracesInline=", "YES");
  c->braceOpen = braces ? "{" : "";
  c->braceClose = braces ? "}" : "";
  // Step 12: line length.
  const bool qpOrBase64 = w[8] & 0x11;
  if (o.Get("MaxLineLength=")) {
    if (strcasecmp(o.value(), "zero") == 0) {
      c->lineLength = 0;
    } else {
      long n = std::strtol(o.value(), nullptr, 10);
      c->lineLength = static_cast<WORD>(n >= 20 && n <= 65535 ? n : 72);
    }
  } else if (c->lineLength == 0) {
    c->lineLength = mime ? (qpOrBase64 ? 72 : 512) : 0;
  }
  if (qpOrBase64) {
    // Both encodings keep their lines within 76 characters, also outside a MIME rendering.
    if (c->lineLength == 0 || c->lineLength > 76) c->lineLength = 76;
    c->newlineOnParagraph = 1;
  } else {
    c->newlineOnParagraph = IsPlainText(c) ? 1 : o.YesNo("NewlineOnParagraph=", false);
  }
  // Step 13: the output character set.
  c->outputCharset = NLS_CS_ISO88591;
  if (o.Get("CharsetNum=")) {
    long n = std::strtol(o.value(), nullptr, 10);
    c->outputCharset = static_cast<WORD>(n > 0 && n < 65536 ? n : NLS_CS_ISO88591);
  } else if (o.Get("Charset=")) {
    // A name no set answers to: the default set, and the page says so (head and declaration).
    c->outputCharset = CharsetIdFromName(o.value(), 0);
    if (c->outputCharset == 0) {
      AddInLogMessageText("Unknown character set '%s': the page is written in ISO-8859-1", 0,
                          o.value());
      c->outputCharset = NLS_CS_ISO88591;
    }
  }
  // Step 14.
  o.Flag("ForceParagraphs=", rflag::kForceParagraphs);
  if (o.Get("AddNewlines=")) {
    const char* v = o.value();
    if (strcasecmp(v, "Yes") == 0 || strcasecmp(v, "NL") == 0) {
      w[0] |= 0x800;
      if (c->lineLength == 0) c->lineLength = 72;
    } else if (strcasecmp(v, "CRLF") == 0) {
      w[0] |= 0x400;
      if (c->lineLength == 0) c->lineLength = 72;
    } else if (strcasecmp(v, "No") == 0) {
      c->lineLength = 0;
      w[0] &= ~(0x400u | 0x800u);
    }
  }
  // Steps 15 and 16: the piece size of the output target.
  if (IsPlainText(c))
    c->flushSize = mime ? 8192 : JsonOrFormula(c) ? 16351 : Csv(c) ? 32667 : 64894;
  OutputToEvent(c, o);
  // Paragraphs hidden from readers are left out of plain text as of a page.
  o.Flag("RespectHiddenFormulas=", rflag::kRespectHiddenFormulas);
  if (w[1] & 0x2000) {
    o.Flag("PreviewMode=", rflag::kPreviewMode);
    o.Flag("WebMode=", rflag::kWebMode);
  }
  if (IsPlainText(c)) return;

  BasePath(c, o, outputPath);
  // Step 19.
  o.Flag("HideFullPercent=", rflag::kHideFullPercent);
  o.Flag("PreserveSpaces=", rflag::kPreserveSpaces);
  o.Flag("WAICompliant=", rflag::kWAICompliant);
  o.Flag("MoveStylesInline=", rflag::kMoveStylesInline);
  o.Flag("OpenFormElement=", rflag::kOpenFormElement);
  o.Flag("DisableDoclinks=", rflag::kDisableDoclinks);
  w[5] |= 0x2000;
  o.Flag("ExpandAll=", rflag::kExpandAll);
  o.Flag("WrapMailFields=", rflag::kWrapMailFields);
  o.Flag("MarkDelimitedHTML=", rflag::kMarkDelimitedHTML);
  o.Flag("TextButtons=", rflag::kTextButtons);
  ScriptsAndCss(c, o);
  o.Flag("HideAttachments=", rflag::kHideAttachments);
  o.Flag("ImageAttachmentsAtBottom=", rflag::kImageAttachmentsAtBottom);
  if (o.Get("ExtendedSpecialCharacters=")) {
    if (strcasecmp(o.value(), "No") == 0) w[1] |= 0x400;
    else if (strcasecmp(o.value(), "Yes") == 0) w[1] &= ~0x400u;
  }
  ColoursAndLinks(c, o);
  AutoTagsAndClasses(c, o);
  o.Flag("UsePTags=", rflag::kUsePTags);
  o.Flag("CheckParaIDs=", rflag::kCheckParaIDs);
  w[3] |= 0x200;
  o.Flag("AllowEmptyDivs=", rflag::kAllowEmptyDivs);
  w[3] &= ~0x800u;
  if (o.Equals("RelativeIndents=", "No")) w[3] |= 0x800;
  o.Flag("ImageRelativeToPage=", rflag::kImageRelativeToPage);
  c->localSymbols = o.YesNo("LocalVuzodeSymbols=", fileGiven && !mime) ? 1 : 0;
  o.Flag("FillEmptyTableCells=", rflag::kFillEmptyTableCells);
  o.Flag("UseXMLEntities=", rflag::kUseXMLEntities);
  o.Flag("EncapsulateTable=", rflag::kEncapsulateTable);
  w[5] |= 0x2000;
  o.Flag("ReplaceWingdings=", rflag::kReplaceWingdings);
  o.Flag("SuppressSectionLines=", rflag::kSuppressSectionLines);
  o.Flag("RenderBegin=", rflag::kRenderBegin);
  o.Flag("UseFileReference=", rflag::kUseFileReference);
  o.Flag("UseImageResourceRef=", rflag::kUseImageResourceRef);
  o.Flag("ConsolidatePABIDS=", rflag::kConsolidatePABIDs);
  if (w[2] & 0x800) c->nbsp = "&#160;";
  if (o.Get("UseAttachCaption=")) {
    if (Contains(o.value(), "No")) {
      w[5] &= ~(0x200u | 0x400u);
    } else {
      w[5] |= 0x200;
      if (Contains(o.value(), "Fig")) w[5] |= 0x400;
      else w[5] &= ~0x400u;
    }
  }
  if (o.Get("PreserveTabs=")) {
    if (strcasecmp(o.value(), "Yes") == 0) c->tabWidth = 3;
    else if (strcasecmp(o.value(), "No") == 0) c->tabWidth = 0;
    else {
      long n = std::strtol(o.value(), nullptr, 10);
      c->tabWidth = static_cast<WORD>(n < 0 || n > 80 ? 80 : n);
    }
  }
  if (o.Get("RaiseLinkEvent=")) {
    if (StartsNoCase(o.value(), "Doc") || StartsNoCase(o.value(), "All")) w[0] |= 0x10;
    if (StartsNoCase(o.value(), "URL") || StartsNoCase(o.value(), "All")) w[0] |= 0x20;
  }
  if (o.Get("RaiseNamesEvent=")) {
    if (Contains(o.value(), "Im") || StartsNoCase(o.value(), "All")) w[6] |= 0x200;
    if (Contains(o.value(), "File") || Contains(o.value(), "Att") ||
        StartsNoCase(o.value(), "All"))
      w[6] |= 0x400;
  }
  FontOptions(c, o);
  FormulaTrue(c, o);
  o.Flag("SuppressImages=", rflag::kSuppressImages);
  o.Flag("SuppressAttachments=", rflag::kSuppressAttachments);
  o.Flag("SuppressLinks=", rflag::kSuppressLinks);
  o.Flag("SuppressDivInfo=", rflag::kSuppressDivInfo);
  o.Flag("SparseTable=", rflag::kSparseTable);
  if (o.Equals("SparseTable=", "Width")) w[3] |= 0x1 | 0x2000;
  o.Flag("HybridFontTags=", rflag::kHybridFontTags);
  o.Flag("StandardFontTags=", rflag::kStandardFontTags);
  o.Flag("AddFontColor=", rflag::kAddFontColor);
  if (w[0] & 0x8) {
    for (int i = 0; i < 6; ++i) {
      char key[24];
      std::snprintf(key, sizeof key, "Font%d=", i + 1);
      if (!o.Get(key)) continue;
      long n = std::strtol(o.value(), nullptr, 10);
      if (n >= 1 && n <= (i == 5 ? 72 : 71)) c->fontSizes[i] = static_cast<WORD>(n);
    }
  } else {
    o.Flag("CSSBorders=", rflag::kCSSBorders);
  }
  FontNames(c, o);
  o.Flag("XPage=", rflag::kXPage);
  o.Flag("SupportOutlook=", rflag::kSupportOutlook);
  o.Flag("SupportGMail=", rflag::kSupportGMail);
  if (w[4] & 0x2) w[3] |= 0x8000;
  o.Flag("OpenFormData=", rflag::kOpenFormData);
  o.Flag("KreoLinksSections=", rflag::kKreoLinksSections);
  o.Flag("KreoLinksTabs=", rflag::kKreoLinksTabs);
  o.Flag("RestoreCSSRefs=", rflag::kRestoreCSSRefs);
  o.Flag("AttachmentLinks=", rflag::kAttachmentLinks);
  if (o.Get("RelativePtSize=")) {
    const char* v = o.value();
    if (strcasecmp(v, "No") == 0) {
      w[4] &= ~(0x400u | 0x1000u);
    } else if (strcasecmp(v, "Yes") == 0 || toupper(static_cast<unsigned char>(*v)) == 'E') {
      w[4] |= 0x400;
      w[4] &= ~0x1000u;
    } else if (toupper(static_cast<unsigned char>(*v)) == 'P' || *v == '%') {
      w[4] |= 0x400 | 0x1000;
    }
  }
  ImagesAttachmentsAndLinks(c, o, fileGiven, outputPath);
}
