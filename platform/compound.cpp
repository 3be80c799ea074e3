/*
 * Builds rich text as a list of finished records held under a context handle, and turns that list
 * into composite item values when the context is closed. The calls that add text check their
 * arguments through TextCall, open a paragraph where one is needed and cut the text into records.
 * The note stays untouched until CompoundTextClose, which packs the records with BuildValues,
 * checks the values and then appends them to the note or copies them into a memory block. The
 * exported calls hold the store mutex while they work, as the context table is shared.
 */
#include "platform/compound.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/item.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "platform/store.h"

namespace store = platform::store;

namespace {

constexpr BYTE kSigParagraph = 0x81;   // byte-length header
constexpr BYTE kSigPabReference = 0x83;
constexpr WORD kSigPabDefinition = 0xFF82;  // word-length header
constexpr WORD kSigText = 0xFF85;
// Whole record in bytes, header included; it is also the length written into the record's second
// WORD.
constexpr WORD kPabDefinitionSize = 70;
constexpr WORD kDefaultPab = 1;
// Text per text record: well inside one value, so a value can always take a whole record.
constexpr size_t kTextRun = 16000;

// One stored record, header first. A pad byte for an odd length is not kept here; Append adds it
// when the record goes into a value.
struct Record {
  std::vector<BYTE> bytes;
  // Set on the record that opens a paragraph; BuildValues prefers to split there.
  bool paragraphStart = false;
};

// The note is kept as a handle and resolved again at close, so a note closed in the meantime gives
// ERR_HANDLE there.
struct Context {
  NOTEHANDLE note = 0;
  std::string item;
  std::vector<Record> records;
  // False until the first paragraph record is written; it keeps the first record of a context a
  // paragraph record, which BuildValues relies on.
  bool inParagraph = false;
};

// Allocated once and not destroyed, so the table has no place in the order of static destruction.
// Callers hold the store mutex.
store::Handles<Context>& Contexts() {
  static auto* t = new store::Handles<Context>(3);
  return *t;
}

// Stores little-endian, whatever the host. The vector must already reach `at` + 1: PutW(v, 2, 70)
// writes 0x46 at 2 and 0x00 at 3.
void PutW(std::vector<BYTE>& v, size_t at, WORD w) {
  v[at] = BYTE(w);
  v[at + 1] = BYTE(w >> 8);
}

// Offsets count from the start of the record, header included; fields not set here stay zero.
std::vector<BYTE> PabDefinition() {
  std::vector<BYTE> r(kPabDefinitionSize, 0);
  PutW(r, 0, kSigPabDefinition);
  PutW(r, 2, kPabDefinitionSize);
  PutW(r, 4, kDefaultPab);
  PutW(r, 14, 1440);  // left margin
  PutW(r, 18, 1440);  // first-line left margin
  PutW(r, 22, 720);   // first tab stop
  return r;
}

void StartParagraph(Context& c) {
  // Byte-form headers: signature, then the whole length. The paragraph record is just its header
  // (0x81, 2); the reference adds the definition's id as a WORD (0x83, 4, 1, 0).
  c.records.push_back({{kSigParagraph, 2}, true});
  c.records.push_back({{kSigPabReference, 4, BYTE(kDefaultPab), BYTE(kDefaultPab >> 8)}, false});
  c.inParagraph = true;
}

// Empty text adds no record, so an empty paragraph consists of its two opening records. 40,000
// one-byte characters become runs of 16,000, 16,000 and 8,000, in records of 16,008, 16,008 and
// 8,008 bytes.
void AppendText(Context& c, FONTID font, std::string_view text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  size_t pos = 0;
  while (pos < text.size()) {
    // Cut runs at whole characters.
    size_t n = LmbcsFitBytes(text.substr(pos), kTextRun);
    // A run of 0 would keep the loop from advancing, so bytes are then taken without regard to
    // characters.
    if (n == 0) n = std::min(kTextRun, text.size() - pos);
    Record r;
    // Four bytes of word-form header and four of font id come before the text.
    r.bytes.resize(8 + n);
    PutW(r.bytes, 0, kSigText);
    PutW(r.bytes, 2, WORD(8 + n));
    std::memcpy(r.bytes.data() + 4, &font, 4);
    std::memcpy(r.bytes.data() + 8, p + pos, n);
    c.records.push_back(std::move(r));
    pos += n;
  }
}

// Space the record takes in a value: a 13-byte record takes 14.
size_t Padded(const Record& r) { return r.bytes.size() + (r.bytes.size() & 1); }

void Append(std::vector<BYTE>& v, const Record& r) {
  v.insert(v.end(), r.bytes.begin(), r.bytes.end());
  if (r.bytes.size() & 1) v.push_back(0);
}

// The item's values, type word first, each at most MAXONESEGSIZE bytes; a new value starts
// at a paragraph when the paragraph would not fit whole. The paragraph definition goes after
// the first paragraph record and before its reference, where Notes writes it, so that it
// belongs to the first paragraph and never counts as one of its own.
std::vector<std::vector<BYTE>> BuildValues(const Context& c) {
  std::vector<std::vector<BYTE>> values;
  std::vector<BYTE> cur = {BYTE(TYPE_COMPOSITE), 0};
  size_t fresh = cur.size();  // size of a value holding nothing of its own yet
  auto flush = [&] {
    values.push_back(std::move(cur));
    cur = {BYTE(TYPE_COMPOSITE), 0};
    fresh = cur.size();
  };
  for (size_t i = 0; i < c.records.size(); ++i) {
    const Record& r = c.records[i];
    // A value holding just its type word is not flushed, as that would write an empty value.
    if (r.paragraphStart && cur.size() > fresh) {
      size_t para = Padded(r);
      for (size_t j = i + 1; j < c.records.size() && !c.records[j].paragraphStart; ++j)
        para += Padded(c.records[j]);
      if (cur.size() + para > MAXONESEGSIZE) flush();
    }
    // Reached by a paragraph too long for one value: it is split between records instead.
    if (cur.size() + Padded(r) > MAXONESEGSIZE && cur.size() > fresh) flush();
    Append(cur, r);
    // Record 0 is the first paragraph record, since the calls that add text and the close both
    // start a paragraph before anything else.
    if (i == 0) Append(cur, Record{PabDefinition(), false});
  }
  values.push_back(std::move(cur));
  return values;
}

Context* Resolve(DHANDLE ctx) { return Contexts().Get(ctx); }

// The accepted styles all lead to the one paragraph definition, so the style is checked but not
// stored.
STATUS CheckStyle(DWORD styleId) {
  return styleId == STYLE_ID_DEFAULT || styleId == STYLE_ID_SAMEASPREV || styleId == kDefaultPab
             ? NOERROR
             : ERR_BAD_ARG;
}

// The checks of the calls that add text: the context, the style and the caller's text
// (`len` MAXDWORD = up to the NUL).
STATUS TextCall(DHANDLE ctx, DWORD styleId, const char* text, DWORD len, Context** c,
                std::string_view* t) {
  *c = Resolve(ctx);
  if (!*c) return ERR_HANDLE;
  if (STATUS s = CheckStyle(styleId)) return s;
  // Null text with length 0 or MAXDWORD counts as empty text.
  if (!text && len && len != MAXDWORD) return ERR_BAD_ARG;
  *t = !text              ? std::string_view()
       : len == MAXDWORD ? std::string_view(text)
                         : std::string_view(text, len);
  return NOERROR;
}

}  // namespace

STATUS CompoundTextCreate(NOTEHANDLE note, const char* itemName, DHANDLE* ctx) {
  std::lock_guard lock(store::Mutex());
  if (!ctx) return ERR_BAD_ARG;
  *ctx = 0;
  // A free-standing context needs no item name; one for a note needs a live note and a non-empty
  // name.
  if (note) {
    if (!store::ResolveNote(note)) return ERR_HANDLE;
    if (!itemName || !*itemName) return ERR_BAD_ARG;
  }
  auto c = std::make_unique<Context>();
  c->note = note;
  c->item = itemName ? itemName : "";
  *ctx = Contexts().Add(std::move(c));
  return *ctx ? NOERROR : ERR_MEMORY;
}

STATUS CompoundTextAddTextExt(DHANDLE ctx, DWORD styleId, FONTID fontId, const char* text,
                              DWORD len, const char* lineDelim, DWORD, NLS_INFO*) {
  std::lock_guard lock(store::Mutex());
  Context* c = nullptr;
  std::string_view t;
  if (STATUS s = TextCall(ctx, styleId, text, len, &c, &t)) return s;
  std::string_view delim = lineDelim ? std::string_view(lineDelim) : std::string_view();
  if (!c->inParagraph) StartParagraph(*c);
  // With the delimiter "\n", "a\nb" gives the paragraphs "a" and "b", and "a\n" gives "a" and an
  // empty one. Text before the first delimiter continues the paragraph already open.
  for (bool first = true;; first = false) {
    // An empty delimiter would be found at 0 without end, so it is treated as not found.
    size_t at = delim.empty() ? std::string_view::npos : t.find(delim);
    if (!first) StartParagraph(*c);
    AppendText(*c, fontId, t.substr(0, at));
    if (at == std::string_view::npos) break;
    t.remove_prefix(at + delim.size());
  }
  return NOERROR;
}

STATUS CompoundTextAddParagraphExt(DHANDLE ctx, DWORD styleId, FONTID fontId, const char* text,
                                   DWORD len, NLS_INFO*) {
  std::lock_guard lock(store::Mutex());
  Context* c = nullptr;
  std::string_view t;
  if (STATUS s = TextCall(ctx, styleId, text, len, &c, &t)) return s;
  StartParagraph(*c);
  AppendText(*c, fontId, t);
  return NOERROR;
}

STATUS CompoundTextAddRenderedNote(DHANDLE ctx, NOTEHANDLE, NOTEHANDLE, DWORD) {
  std::lock_guard lock(store::Mutex());
  return Resolve(ctx) ? ERR_NOT_SUPPORTED : ERR_HANDLE;
}

STATUS CompoundTextClose(DHANDLE ctx, DHANDLE* buffer, DWORD* length, char*, WORD) {
  std::lock_guard lock(store::Mutex());
  if (buffer) *buffer = 0;
  if (length) *length = 0;
  // Taken out of the table first: the context is freed on whichever path the call returns, and its
  // handle cannot be used again.
  std::unique_ptr<Context> c = Contexts().Remove(ctx);
  if (!c) return ERR_HANDLE;
  // A context without text still yields one empty paragraph, so the value has records.
  if (!c->inParagraph) StartParagraph(*c);
  std::vector<std::vector<BYTE>> values = BuildValues(*c);
  // The values are checked before the first one is appended, so a value that fails leaves the note
  // as it was.
  for (const auto& v : values)
    if (STATUS s = ItemValueCheck(v.data(), DWORD(v.size()))) return s;
  if (!c->note) {
    if (!buffer) return ERR_BAD_ARG;
    std::vector<BYTE> all;
    // Drops the type word of each value. Records are padded to even length, so the joined bytes
    // can still be walked as one run of records.
    for (const auto& v : values) all.insert(all.end(), v.begin() + 2, v.end());
    DHANDLE h = 0;
    if (STATUS s = OSMemAlloc(MEM_SHARE, DWORD(all.size()), &h)) return s;
    std::memcpy(OSLockObject(h), all.data(), all.size());
    OSUnlockObject(h);
    *buffer = h;
    if (length) *length = DWORD(all.size());
    return NOERROR;
  }
  store::Note* n = store::ResolveNote(c->note);
  if (!n) return ERR_HANDLE;
  for (auto& v : values)
    if (!store::AppendItem(*n, 0, c->item, std::move(v))) return ERR_MEMORY;
  return NOERROR;
}

STATUS CompoundTextDiscard(DHANDLE ctx) {
  std::lock_guard lock(store::Mutex());
  return Contexts().Remove(ctx) ? NOERROR : ERR_HANDLE;
}
