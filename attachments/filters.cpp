/*
 * Looks up import and export filters in numbered environment variables, converts pictures into CD
 * files on disk, and can build a CD file that carries a picture's own bytes. The module name
 * FindConversionFilter yields is meant for ImportGraphicWithFilter or RunExportFilter. Just the
 * built-in bitmap name leads to a conversion; any other module goes to OSLoadLibrary and ends in
 * an error status. BuildNativeImageCdFile takes the leading headers and the picture's dimensions
 * from the filter's CD file, so that file must exist before it is called.
 */
#include "attachments/filters.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/images.h"
#include "platform/bitmap.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/status.h"
#include "platform/unsupported.h"
#include "records/context.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/session.h"

namespace {

constexpr int kLastList = 99;
// The dot counts towards this limit.
constexpr size_t kExtensionMax = 15;
constexpr WORD kListValueSize = 4096;
constexpr char kDefaultCdFile[] = "default.cd";
// An even size, so at most the last segment of a picture needs a pad byte.
constexpr DWORD kSegmentData = 10240;

// Copies the characters from `from` up to but not including `to`, cut to 255 and always
// terminated. A null `out` is skipped, so callers may leave out a field they don't need; otherwise
// it must have kFilterFieldSize bytes.
void CopyField(const char* from, const char* to, char* out) {
  if (!out) return;
  size_t n = size_t(to - from);
  if (n > kFilterFieldSize - 1) n = kFilterFieldSize - 1;
  std::memcpy(out, from, n);
  out[n] = '\0';
}

// Third and fourth comma-separated fields of a list value; false unless both are ended by a
// comma.
bool ModuleFields(const char* value, char* module, char* entry) {
  // For "a,b,mod,ent," the module is what lies between the second and third commas, "mod", and the
  // entry what lies between the third and fourth, "ent". Without the last comma c4 is null, and
  // nothing is written.
  const char* c1 = std::strchr(value, ',');
  const char* c2 = c1 ? std::strchr(c1 + 1, ',') : nullptr;
  const char* c3 = c2 ? std::strchr(c2 + 1, ',') : nullptr;
  const char* c4 = c3 ? std::strchr(c3 + 1, ',') : nullptr;
  if (!c4) return false;
  CopyField(c2 + 1, c3, module);
  CopyField(c3 + 1, c4, entry);
  return true;
}

void ShowFailure(LSXLsiSession* session, STATUS status) {
  char text[4090];
  OSLoadString(0, status, text, sizeof text);
  ShowUserMessageF(session, "QUARN: %s", text);
}

bool ReadExactly(FILE* f, BYTE* out, size_t n) { return std::fread(out, 1, n, f) == n; }

// Low byte first, whatever the machine's own order: the bytes 1C 00 give 28. The caller must make
// sure that at + 1 lies within the data.
WORD Word(const BYTE* p, size_t at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); }

void PutWord(std::vector<BYTE>& b, WORD v) {
  b.push_back(static_cast<BYTE>(v));
  b.push_back(static_cast<BYTE>(v >> 8));
}
// The low word goes first, so 28 becomes 1C 00 00 00.
void PutDword(std::vector<BYTE>& b, DWORD v) {
  PutWord(b, static_cast<WORD>(v));
  PutWord(b, static_cast<WORD>(v >> 16));
}

}  // namespace

int FindConversionFilter(LSXLsiSession*, const char* name, char* module, char* entry,
                         int importFlag, int byName) {
  // Emptied before any return, so a failed search never leaves an earlier result in the outputs.
  if (module) module[0] = '\0';
  if (entry) entry[0] = '\0';
  if (!name || !*name) return 0;
  std::string search;
  if (byName) {
    search = name;
  } else {
    const char* dot = std::strrchr(name, '.');
    if (!dot) return 0;
    // "photo.jpeg" gives ".jpeg", upper-cased below to ".JPEG".
    search.assign(dot, std::strlen(dot) < kExtensionMax ? std::strlen(dot) : kExtensionMax);
    for (char& c : search) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Here the search text is searched for BMP; in the lists below it is the list value that is
  // searched for the search text.
  if (importFlag && FindNoCase(search.c_str(), "BMP")) {
    // Passing the string's end as `to` copies the whole name. The entry point stays empty, as the
    // built-in import has none.
    CopyField(kBuiltInBitmapFilter, kBuiltInBitmapFilter + std::strlen(kBuiltInBitmapFilter),
              module);
    return 1;
  }
  std::vector<char> value(kListValueSize);
  for (int n = 1; n <= kLastList; ++n) {
    char variable[16];
    std::snprintf(variable, sizeof variable, importFlag ? "EDITIMP%d" : "EDITEXP%d", n);
    value[0] = '\0';
    // An unset or empty number is skipped and does not end the list, so gaps in the numbering are
    // allowed.
    if (!OSGetEnvironmentString(variable, value.data(), kListValueSize) || !value[0]) continue;
    if (!FindNoCase(value.data(), search.c_str())) continue;
    // A value that matches but lacks its four commas is passed over, and later numbers still get
    // their chance.
    if (ModuleFields(value.data(), module, entry)) return 1;
  }
  if (module) module[0] = '\0';
  if (entry) entry[0] = '\0';
  return 0;
}

void CdFilePath(const char* name, char* path, size_t size) {
  if (!path || size == 0) return;
  std::string n = name && *name ? name : kDefaultCdFile;
  std::string full = n[0] == '/' ? n : JoinPath(WorkingFolder(), SafeBaseName(n, kDefaultCdFile));
  std::snprintf(path, size, "%s", full.c_str());
}

STATUS ImportGraphicWithFilter(ProcessingContext* context, const char* input, const char* module,
                               const char* entry, char* cdPath, size_t cdPathSize,
                               WORD nativeImages, const char* cdName) {
  // Emptied first, so the caller finds no path after a failure.
  if (cdPath && cdPathSize) cdPath[0] = '\0';
  if (!context || !input || !module || !cdPath || cdPathSize == 0) return ERR_BAD_ARG;
  LSXLsiSession* session = context->session;
  char filterCd[MAXPATH];
  CdFilePath(cdName, filterCd, sizeof filterCd);
  STATUS s;
  // Must be the exact name FindConversionFilter hands out; anything else is treated as a module to
  // load.
  if (std::strcmp(module, kBuiltInBitmapFilter) == 0) {
    s = GraphicImportBitmapFile(input, filterCd);
    if (s) {
      ShowFailure(session, s);
      return s;
    }
  } else {
    DHANDLE handle = 0;
    void* entryPoint = nullptr;
    (void)entry;
    // No filter module can be loaded on this platform: the load's status is the answer.
    if ((s = OSLoadLibrary(module, 0, &handle, &entryPoint))) return s;
    // Even a module that loads is not called: it is released and the answer is still an error.
    OSFreeLibrary(handle);
    return ERR_NOT_SUPPORTED;
  }
  std::snprintf(cdPath, cdPathSize, "%s", filterCd);
  if (nativeImages && (FindNoCase(module, "IJPEG") || FindNoCase(module, "IGIF"))) {
    WORD type = FindNoCase(module, "IJPEG") ? kImageTypeJpeg : kImageTypeGif;
    std::string converted = JoinPath(WorkingFolder(), kConvertedCdFile);
    if (BuildNativeImageCdFile(input, filterCd, converted.c_str(), type) == NOERROR) {
      std::remove(filterCd);
      std::snprintf(cdPath, cdPathSize, "%s", converted.c_str());
    }
  }
  return NOERROR;
}

STATUS BuildNativeImageCdFile(const char* picture, const char* filterCd, const char* output,
                              WORD type) {
  if (!picture || !filterCd || !output) return ERR_BAD_ARG;
  std::vector<BYTE> bytes;
  {
    FILE* p = std::fopen(picture, "rb");
    if (!p) return ERR_NO_INPUT;
    BYTE block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, p)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(p);
  }
  // The upper limit keeps the cast to DWORD exact and the rounding sum below from wrapping.
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return ERR_NO_INPUT;
  // The file's first word, the graphic header from offset 2 and the bitmap header from offset 30,
  // 68 bytes in all.
  BYTE head[2 + 28 + 38];
  {
    FILE* f = std::fopen(filterCd, "rb");
    if (!f) return ERR_BAD_ARG;
    bool ok = ReadExactly(f, head, sizeof head);
    std::fclose(f);
    // The graphic header (DWORD length 28) and the bitmap header (38) must open the file.
    if (!ok || Word(head, 2) != 153 || Word(head, 4) != 28 || Word(head, 30) != 149 ||
        Word(head, 32) != 38)
      return ERR_BAD_ARG;
  }
  DWORD size = DWORD(bytes.size());
  // Rounds up: 25000 bytes give 35239 / 10240 = 3 segments, of 10240, 10240 and 4520 bytes.
  DWORD segments = (size + kSegmentData - 1) / kSegmentData;
  // Keeps the first word and the graphic header; the bitmap header after them is replaced by an
  // image header.
  std::vector<BYTE> out(head, head + 30);
  out[2 + 24] = 2;  // graphic header version
  PutWord(out, 125);
  PutDword(out, 28);
  PutWord(out, type);
  // Width and height sit at 22 and 24 within the bitmap header, which is at 52 and 54 in the file.
  PutWord(out, Word(head, 30 + 22));
  PutWord(out, Word(head, 30 + 24));
  PutDword(out, size);
  PutDword(out, segments);
  // The fields so far take 20 bytes; 8 zeros bring the record to the 28 it states as its length.
  out.resize(out.size() + 8, 0);
  for (DWORD at = 0; at < size; at += kSegmentData) {
    DWORD n = size - at < kSegmentData ? size - at : kSegmentData;
    // A last piece of 4521 bytes is padded to 4522, and its record states a length of 4532. The
    // unpadded size is stored as well, so readers can drop the pad.
    DWORD even = n + (n & 1);
    PutWord(out, 124);
    PutDword(out, 10 + even);
    PutWord(out, WORD(n));
    PutWord(out, WORD(even));
    out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + n);
    if (even != n) out.push_back(0);
  }
  // The output is opened once everything is built in memory, so unusable input leaves an existing
  // output file untouched.
  ReplacingFile o;
  if (o.Open(output)) return ERR_BAD_ARG;
  if (o.Write(out.data(), out.size()) || o.Commit()) return ERR_FILE;
  return NOERROR;
}

STATUS RunExportFilter(LSXLsiSession* session, const char* target, const char* module,
                       const char* entry, char* result, size_t resultSize, const char* cdName) {
  // Emptied at the start and not filled later, so the caller gets no file name from here.
  if (result && resultSize) result[0] = '\0';
  if (!module) return ERR_BAD_ARG;
  DHANDLE handle = 0;
  void* entryPoint = nullptr;
  STATUS s = OSLoadLibrary(module, 0, &handle, &entryPoint);
  if (s) return s;
  // A module that loaded would be called here; none does on this platform.
  OSFreeLibrary(handle);
  s = ERR_NOT_SUPPORTED;
  ShowFailure(session, s);
  // Null names are replaced by empty strings because %s must not be given a null pointer.
  AddInLogMessageText("FileName=%s, ModulePath=%s, EntryPoint=%s, inputFileName=%s, tempfile=%s",
                      s, target ? target : "", module, entry ? entry : "", "",
                      cdName ? cdName : "");
  return s;
}
