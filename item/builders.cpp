#include "item/builders.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "item/rtitem.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/stream_check.h"
#include "tolva/rtitem.h"

namespace {

constexpr DWORD kBuilderBlockSize = 65406;
constexpr char kFileSizeItem[] = "$FileSize";
constexpr char kHTMLCodeItem[] = "$HTMLCode";
constexpr char kHTMLHeadTagItem[] = "$HTMLHeadTag";

// One value under construction in a memory handle, written structure by structure through the
// platform's conversion to stored form. Every write is bounded by the block's size.
class ValueBuilder {
 public:
  ValueBuilder() = default;
  ~ValueBuilder() {
    if (base_) OSUnlockObject(handle_);
    if (handle_) OSMemFree(handle_);
  }
  ValueBuilder(const ValueBuilder&) = delete;
  ValueBuilder& operator=(const ValueBuilder&) = delete;

  // Takes and locks the block; the platform's status, or 263 when it does not lock.
  STATUS Open(DWORD size) {
    if (STATUS st = OSMemAlloc(MEM_SHARE, size, &handle_)) {
      handle_ = 0;
      return st;
    }
    base_ = static_cast<BYTE*>(OSLockObject(handle_));
    if (!base_) {
      OSMemFree(handle_);
      handle_ = 0;
      return ERR_MEMORY;
    }
    size_ = size;
    cursor_ = base_;
    return 0;
  }

  // A structure of `type` from its host form; `lengthField` is what the value length gains.
  bool Structure(WORD type, const BYTE* host, DWORD lengthField) {
    if (Room() < ODSLength(type)) return false;
    void* dest = cursor_;
    if (ODSWriteMemory(&dest, type, host, 1)) return false;
    cursor_ = static_cast<BYTE*>(dest);
    length_ += lengthField;
    return true;
  }
  // Variable data after a structure (counted by that structure's length field), and a pad
  // byte when `pad` asks for one.
  bool Data(const void* data, DWORD n, bool pad) {
    if (Room() < n + (pad ? 1u : 0u)) return false;
    if (n) std::memcpy(cursor_, data, n);
    cursor_ += n;
    if (pad) {
      *cursor_++ = 0;
    }
    return true;
  }
  void CountPad() { ++length_; }
  void TypeWord() {
    WriteWordLE(base_, 0, TYPE_COMPOSITE);
    cursor_ = base_ + 2;
    length_ = 2;
  }

  DWORD length() const { return length_; }
  const BYTE* value() const { return base_; }

 private:
  DWORD Room() const { return static_cast<DWORD>(size_ - (cursor_ - base_)); }

  DHANDLE handle_ = 0;
  BYTE* base_ = nullptr;
  BYTE* cursor_ = nullptr;
  DWORD size_ = 0;
  DWORD length_ = 0;
};

std::string EscapeForFormula(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length && text[i]; ++i) {
    if (text[i] == '"' || text[i] == '\\') out += '\\';
    out += text[i];
  }
  return out;
}

// Writes the built value under `name`, replacing what was there.
STATUS StoreValue(NOTEHANDLE note, const char* name, const ValueBuilder& b) {
  const BYTE* value = b.value();
  const DWORD size = b.length();
  if (STATUS st = RefuseUnsoundRecords(CheckCompositeRecords(&value, &size, 1), nullptr, nullptr,
                                       name, nullptr))
    return st;
  return ReplaceNoteItem(note, name, TYPE_COMPOSITE, b.value() + 2, b.length() - 2);
}

// The blank value's paragraph definition and its six margin words, host form.
void BlankParagraphDefinition(BYTE pab[70], BYTE margins[12]) {
  std::memset(pab, 0, 70);
  WriteWordLE(pab, 0, 0xFF82);
  WriteWordLE(pab, 2, 82);
  WriteWordLE(pab, 4, 1);      // id
  WriteWordLE(pab, 14, 1440);  // left margin
  WriteWordLE(pab, 16, 0);     // right margin
  WriteWordLE(pab, 18, 1440);  // first-line left margin
  WriteWordLE(pab, 20, 0);     // tab count
  WriteWordLE(pab, 22, 720);   // first tab
  WriteWordLE(pab, 62, 0x0100);
  WriteDwordLE(pab, 64, 0);
  WriteWordLE(pab, 68, 0x0494);
  const WORD words[6] = {1440, 0, 1440, 0, 0, 100};
  for (int i = 0; i < 6; ++i) WriteWordLE(margins, size_t(i) * 2, words[i]);
}

// File header and segments of a file resource from `read`, which fills up to n bytes into
// the buffer and answers how many it gave.
template <typename Reader>
STATUS BuildFileResource(TolvaRTItem* item, const char* extension, DWORD size, Reader read) {
  if (size > kFileResourceMax) return ERR_MEMORY;
  const char* ext = extension ? extension : "";
  DWORD extLength = static_cast<DWORD>(std::strlen(ext));
  DWORD segments = size / kFileSegmentBytes + (size % kFileSegmentBytes ? 1 : 0);
  // Everything must fit in one value.
  DWORD needed = 2 + 24 + extLength + (extLength & 1) + segments * 19 + size;
  if (needed > kBuilderBlockSize || extLength > 0xFFFF) return ERR_MEMORY;

  ValueBuilder b;
  if (STATUS st = b.Open(kBuilderBlockSize)) return st;
  b.TypeWord();
  BYTE header[24] = {};
  WriteWordLE(header, 0, 0x0061);
  DWORD headerLength = 24 + extLength + (extLength & 1);
  WriteDwordLE(header, 2, headerLength);
  WriteWordLE(header, 6, static_cast<WORD>(extLength));
  WriteDwordLE(header, 8, size);
  WriteDwordLE(header, 12, segments);
  if (!b.Structure(kOdsFileHeader, header, headerLength) || !b.Data(ext, extLength, extLength & 1))
    return ERR_MEMORY;

  LSXLsiSession* s = item->session;
  std::vector<char> local;
  char* piece = nullptr;
  if (s) {
    piece = s->returnBuffer;
  } else {
    local.resize(kFileSegmentBytes);
    piece = local.data();
  }
  DWORD left = size;
  while (left > 0) {
    std::memset(piece, 0, kFileSegmentBytes);
    DWORD want = left < kFileSegmentBytes ? left : kFileSegmentBytes;
    DWORD got = read(piece, want);
    if (got == 0) break;
    BYTE segment[18] = {};
    WriteWordLE(segment, 0, 0x0060);
    WriteDwordLE(segment, 2, 18 + got);
    WriteWordLE(segment, 6, static_cast<WORD>(got));
    WriteWordLE(segment, 8, static_cast<WORD>(got + (got & 1)));
    if (!b.Structure(kOdsFileSegment, segment, 18 + got) || !b.Data(piece, got, got & 1))
      return ERR_MEMORY;
    if (got & 1) b.CountPad();
    left -= got;
  }
  // A source that gives fewer bytes than its size would leave a header promising data that
  // is not there: nothing is stored.
  if (left > 0) return ERR_FILE;
  if (!item->itemName) return ERR_NO_INPUT;
  double fileSize = size;
  NSFItemSetNumber(item->hNote, kFileSizeItem, &fileSize);
  return StoreValue(item->hNote, item->itemName, b);
}

}  // namespace

STATUS ReplaceNoteItem(NOTEHANDLE note, const char* name, WORD type, const void* value,
                       DWORD length) {
  std::vector<BLOCKID> old;
  BLOCKID item{};
  if (NSFItemInfo(note, name, MAXWORD, &item, nullptr, nullptr, nullptr) == NOERROR) {
    do {
      old.push_back(item);
    } while (NSFItemInfoNext(note, item, name, MAXWORD, &item, nullptr, nullptr, nullptr) ==
             NOERROR);
  }
  STATUS st = NSFItemAppend(note, 0, name, MAXWORD, type, value, length);
  if (st) return st;
  for (const BLOCKID& b : old) NSFItemDeleteByBLOCKID(note, b);
  return 0;
}

namespace {

// The blank rich-text value: one paragraph definition, its reference and an empty text run
// in the item's default text style.
STATUS BuildBlankValue(const RTItemState* state, ValueBuilder* b) {
  if (STATUS st = b->Open(kBlankRichTextSize)) return st;
  b->TypeWord();
  BYTE pab[70];
  BYTE margins[12];
  BlankParagraphDefinition(pab, margins);
  BYTE reference[4];
  reference[0] = 0x83;
  reference[1] = 4;
  WriteWordLE(reference, 2, 1);
  BYTE text[8];
  if (state)
    std::memcpy(text, state->defaultTextStyle, sizeof text);
  else
    std::memcpy(text, "\x85\xFF\x08\x00\x01\x00\x00\x0A", sizeof text);
  WriteWordLE(text, 2, 8);

  // The definition's length field covers its six margin words: they add nothing more.
  if (!b->Structure(kOdsPabDefinition, pab, 82)) return ERR_MEMORY;
  for (int i = 0; i < 6; ++i)
    if (!b->Structure(_WORD, margins + i * 2, 0)) return ERR_MEMORY;
  if (!b->Structure(kOdsPabReference, reference, 4) || !b->Structure(kOdsText, text, 8))
    return ERR_MEMORY;
  return 0;
}

}  // namespace

STATUS TolvaRTItem::CreateBlankRichTextItem() {
  if (!hNote || !itemName) return ERR_NO_INPUT;
  ValueBuilder b;
  if (STATUS st = BuildBlankValue(state, &b)) return st;
  return StoreValue(hNote, itemName, b);
}

STATUS BlankRichTextRecords(const TolvaRTItem* item, std::vector<BYTE>* records) {
  if (!records) return ERR_BAD_ARG;
  ValueBuilder b;
  if (STATUS st = BuildBlankValue(item ? item->state : nullptr, &b)) return st;
  records->assign(b.value() + 2, b.value() + b.length());
  return 0;
}

STATUS TolvaRTItem::CreateFileResourceRichTextItem(const char* extension, const char* path) {
  if (!path || !hNote) return ERR_NO_INPUT;
  FILE* file = std::fopen(path, "rb");
  if (!file) return ERR_NO_INPUT;
  long end = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) end = std::ftell(file);
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return ERR_NO_INPUT;
  }
  if (static_cast<unsigned long>(end) > kFileResourceMax) {
    std::fclose(file);
    return ERR_MEMORY;
  }
  STATUS st = BuildFileResource(this, extension, static_cast<DWORD>(end),
                                [file](char* buffer, DWORD n) {
                                  return static_cast<DWORD>(std::fread(buffer, 1, n, file));
                                });
  std::fclose(file);
  return st;
}

STATUS TolvaRTItem::CreateFileResourceRichTextItemFromBuffer(const char* extension,
                                                             const void* data, DWORD length) {
  if (!hNote || (!data && length)) return ERR_NO_INPUT;
  const char* p = static_cast<const char*>(data);
  DWORD offset = 0;
  return BuildFileResource(this, extension, length, [p, &offset, length](char* buffer, DWORD n) {
    DWORD got = length - offset < n ? length - offset : n;
    std::memcpy(buffer, p + offset, got);
    offset += got;
    return got;
  });
}

STATUS TolvaRTItem::SetupAlternateEditor(const char* editorName, const char* fieldName,
                                         WORD fieldNameLength, const char* toolbarSet) {
  (void)editorName;
  if (!hNote) return ERR_NO_INPUT;
  ValueBuilder b;
  if (STATUS st = b.Open(kBuilderBlockSize)) return st;
  b.TypeWord();

  struct Script {
    const char* text;
    WORD event;
  };
  const Script scripts[2] = {{"doLoadAlternateEditor() ; \n", 13}, {"doSubmit() ; \n", 16}};
  char local[64];
  char* work = session ? session->returnBuffer : local;
  for (const Script& script : scripts) {
    DWORD n = static_cast<DWORD>(std::strlen(script.text));
    std::memcpy(work, script.text, n + 1);
    if (n & 1) --n;
    BYTE event[32] = {};
    WriteWordLE(event, 0, 0xFFF9);
    WriteWordLE(event, 2, 32);
    WriteWordLE(event, 8, script.event);
    WriteWordLE(event, 10, 4);  // JavaScript
    WriteDwordLE(event, 12, n);
    if (!b.Structure(kOdsClientEvent, event, 32)) return ERR_MEMORY;
    for (DWORD i = 0; i < n; ++i)
      if (work[i] == '\r' || work[i] == '\n') work[i] = 0;
    BYTE blob[18] = {};
    WriteWordLE(blob, 0, 0xFFDC);
    WriteWordLE(blob, 2, static_cast<WORD>(18 + n));
    WriteWordLE(blob, 4, 0xFFF9);
    WriteWordLE(blob, 6, static_cast<WORD>(n));
    WriteWordLE(blob, 8, 16000);
    if (!b.Structure(kOdsClientBlobPart, blob, 18 + n) || !b.Data(work, n, false))
      return ERR_MEMORY;
  }
  for (const Script& script : scripts) {
    BYTE entry[16] = {};
    WriteWordLE(entry, 0, 0xFF5F);
    WriteWordLE(entry, 2, 16);
    WriteWordLE(entry, 4, 2);
    WriteWordLE(entry, 6, script.event);
    WriteWordLE(entry, 8, 7);
    if (!b.Structure(kOdsEventLanguageEntry, entry, 16)) return ERR_MEMORY;
  }
  // Either item missing leaves the editor half set up: both writes are answered.
  if (STATUS st = StoreValue(hNote, kHTMLCodeItem, b)) return st;

  // Both texts land inside a quoted formula string: their quotes and backslashes are escaped.
  std::string field = EscapeForFormula(fieldName ? fieldName : "", fieldName ? fieldNameLength : 0);
  std::string toolbar = EscapeForFormula(toolbarSet ? toolbarSet : "BrisalDefault",
                                         toolbarSet ? std::strlen(toolbarSet) : 13);
  char formulaLocal[4096];
  char* formula = session ? session->returnBuffer : formulaLocal;
  size_t formulaSize = session ? sizeof session->returnBuffer : sizeof formulaLocal;
  int n = std::snprintf(
      formula, formulaSize,
      "br := @NewLine;"
      "\"<META HTTP-EQUIV=\\\"CACHE-CONTROL\\\" CONTENT=\\\"NO-CACHE\\\">\" + br + "
      "\"<meta http-equiv=\\\"Content-Type\\\" content=\\\"text/html; charset=utf-8\\\">\" + br + "
      "\"<meta name=\\\"robots\\\" content=\\\"noindex, nofollow\\\">\" + br + "
      "@If(@IsDocBeingEdited; "
      "\"<script type=\\\"text/javascript\\\" "
      "src=\\\"/Brisal/Ostrelle.nsf/ckeditor/ckeditor.js\\\"></script>\" + br + "
      "\"<script type=\\\"text/javascript\\\">\" + br + "
      "\"function doLoadAlternateEditor() {\" + br + "
      "\"var oCKeditor1 = new CKeditor( '%.*s' ) ;\" + br + "
      "\"oCKeditor1.BasePath  = '/Brisal/Ostrelle.nsf/ckeditor/' ;\" + br + "
      "\"oCKeditor1.ToolbarSet  = '%s' ;\" + br + "
      "\"oCKeditor1.Height            = '500' ;\" + br + "
      "\"oCKeditor1.Width            = '100%%' ;\" + br + "
      "\"oCKeditor1.ReplaceTextarea() ;\" + br + "
      "\"return\" + br + "
      "\"} \" + br + "
      "\"function doSubmit () { return true } \" + br + "
      "\"function CKeditor_OnComplete( editorInstance ) {\" + br + "
      "\" window.status = editorInstance.Description ;\" + br + "
      "\"}\" + br + "
      "\"var editmode = 'true' ; \" + br + "
      "\"</script>\"; "
      "br + "
      "\"<script type=\\\"text/javascript\\\">\" + br + "
      "\"function doLoadAlternateEditor () { return true } \" + br + "
      "\"function doSubmit () { return true } \" + br + "
      "\"</script>\")",
      static_cast<int>(field.size()), field.c_str(), toolbar.c_str());
  if (n < 0 || size_t(n) >= formulaSize) return ERR_NOT_FIT;
  return SetFormulaItem(kHTMLHeadTagItem, formula, static_cast<WORD>(n));
}
