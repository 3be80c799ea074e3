// libFuzzer target over the text readers: time and date texts, translation between character
// sets, LMBCS character walks, property strings and base64. The first byte picks the reader
// and the second its options; the rest is the text, held in a buffer of exactly its length so
// that any read past it is caught. Nothing may crash, read or write out of bounds, or answer
// more bytes than it was given room for.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "platform/nls.h"
#include "platform/notes.h"
#include "platform/timedate.h"
#include "session/base64.h"
#include "session/propstring.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

// Printing first and then trapping ends the process abnormally, so libFuzzer keeps the current
// input as a crash and the message says which rule was broken.
void Fail(const char* what) {
  std::fprintf(stderr, "text_fuzz: %s\n", what);
  __builtin_trap();
}

// A copy of the bytes in a block of exactly their length (plus a NUL when asked).
std::unique_ptr<char[]> Exact(const std::string& s, bool nul) {
  // An empty text without a NUL gives a zero-length block whose pointer is still not null. Callers
  // keep the returned owner alive for as long as they use raw pointers into it.
  std::unique_ptr<char[]> p(new char[s.size() + (nul ? 1 : 0)]);
  if (!s.empty()) std::memcpy(p.get(), s.data(), s.size());
  if (nul) p[s.size()] = '\0';
  return p;
}

// The bits of opt overlap on purpose of compactness: one byte picks both the locale and the
// format. For 0x92, bit 0x80 supplies intl with Flags 2, "vorm" and "nachm", "/" and ":", and zone
// 0; bit 0x02 also passes fmt, with the fields 1, 0, 1 and 0.
void Times(uint8_t opt, const std::string& text) {
  INTLFORMAT intl{};
  const INTLFORMAT* pi = nullptr;
  if (opt & 0x80) {
    intl.Flags = static_cast<WORD>(opt & 0x0F);
    std::strcpy(intl.AMString, (opt & 0x10) ? "vorm" : "AM");
    std::strcpy(intl.PMString, (opt & 0x10) ? "nachm" : "PM");
    std::strcpy(intl.DateString, (opt & 0x20) ? "." : "/");
    std::strcpy(intl.TimeString, (opt & 0x20) ? "." : ":");
    std::strcpy(intl.DecimalString, ",");
    std::strcpy(intl.ThousandString, ".");
    intl.TimeZone = (opt & 0x40) ? -5 : 0;
    pi = &intl;
  }
  // The remainders keep the first field within 0 to 4 and the others within 0 to 2.
  TFMT fmt{static_cast<BYTE>(opt % 5), static_cast<BYTE>((opt >> 3) % 3),
           static_cast<BYTE>((opt >> 5) % 3), static_cast<BYTE>((opt >> 2) % 3)};
  const TFMT* pf = (opt & 0x02) ? &fmt : nullptr;
  auto buf = Exact(text, false);
  char* p = buf.get();
  TIMEDATE td{};
  // The count stays below MAXWORD because the second reading below passes that value to mean "up
  // to the NUL".
  const WORD len = static_cast<WORD>(text.size() > MAXWORD - 1 ? MAXWORD - 1 : text.size());
  STATUS s = ConvertTextToTIMEDATE(pi, pf, &p, len, &td);
  // The reader moves p through its address. It may stop anywhere from the first byte to just past
  // the last, whether or not the reading succeeded.
  if (p < buf.get() || p > buf.get() + len) Fail("time text pointer left the text");
  // The same text read up to its NUL.
  auto z = Exact(text.substr(0, std::strlen(Exact(text, true).get())), true);
  // z ends at the first NUL inside the text, or at the added one if there is none: the five bytes
  // 1, 2, NUL, a, b leave a block of three.
  char* q = z.get();
  TIMEDATE tz{};
  ConvertTextToTIMEDATE(pi, pf, &q, MAXWORD, &tz);
  if (q < z.get() || q > z.get() + std::strlen(z.get())) Fail("time text pointer passed the NUL");
  if (s == NOERROR) {
    // What was read must print.
    char out[128];
    WORD outLen = 0;
    // Only a successful first reading is printed, since td means nothing otherwise. A length of
    // 128 fails too, so at most 127 bytes are accepted.
    ConvertTIMEDATEToText(pi, pf, &td, out, sizeof out, &outLen);
    if (outLen >= sizeof out) Fail("time text longer than its buffer");
  }
}

// Translate indexes this with the low four bits of opt modulo 14, so 14 and 15 wrap round to the
// first two sets.
constexpr WORD kSets[] = {NLS_CS_ASCII,  NLS_CS_ISO88591, NLS_CS_ISO88597, NLS_CS_CP1250,
                          NLS_CS_CP1251, NLS_CS_CP1252,   NLS_CS_UNICODE,  NLS_CS_UTF7,
                          NLS_CS_UTF8,   NLS_CS_LMBCS,    NLS_CS_SJIS,     NLS_CS_BIG5,
                          NLS_CS_GB18030, NLS_CS_KOI8};
// The high four bits of opt modulo 10 pick an entry. The list includes a pair naming two targets
// at once and an entry with no flags, so odd combinations are exercised too.
constexpr WORD kFlags[] = {NLS_TARGETISLMBCS,
                           NLS_SOURCEISLMBCS,
                           NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM,
                           NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE,
                           NLS_SOURCEISUNICODE | NLS_TARGETISLMBCS,
                           NLS_SOURCEISUNICODE | NLS_TARGETISPLATFORM,
                           NLS_TARGETISUNICODE,
                           NLS_SOURCEISUNICODE,
                           NLS_TARGETISLMBCS | NLS_TARGETISUNICODE,
                           0};

// Slot i belongs to kSets[i], so both arrays must keep the same order and length. A slot is null
// when its set could not be loaded, and is passed on like that.
NLS_PINFO gTables[sizeof kSets / sizeof kSets[0]];

// The room is read before Rest takes the remaining bytes. For opt 0xBE, the low half 14 gives set
// 0 and the high half 11 gives flags entry 1.
void Translate(uint8_t opt, Input& in) {
  const size_t set = (opt & 0x0F) % (sizeof kSets / sizeof kSets[0]);
  const WORD flags = kFlags[(opt >> 4) % (sizeof kFlags / sizeof kFlags[0])];
  const WORD room = in.Word() % 4096;
  const std::string text = in.Rest();
  auto src = Exact(text, false);
  const BYTE* s = reinterpret_cast<const BYTE*>(src.get());
  DWORD need = 0;
  // With no destination the call only measures, leaving in need the size that the real translation
  // is compared with.
  STATUS m = NLS_translate(s, DWORD(text.size()), nullptr, &need, flags, gTables[set]);
  std::vector<BYTE> out(room ? room : 1);
  // outLen goes in as the room and comes out as the length. When room is 0 the destination is null
  // and this is a second measurement, which is why the checks on written bytes require a nonzero
  // room.
  DWORD outLen = room;
  STATUS t = NLS_translate(s, DWORD(text.size()), room ? out.data() : nullptr, &outLen, flags,
                           gTables[set]);
  if (room && outLen > room) Fail("translation wrote past its room");
  if (room && m == NOERROR && t == NOERROR && outLen != need) Fail("measure and translation differ");
  if (m == NOERROR && room >= need && t == ERR_NOT_FIT) Fail("fitting translation answered NOT_FIT");

  // Up to the NUL: three more zero bytes, so that a UTF-16 reading finds an aligned NUL unit
  // whatever the text's length.
  auto z = Exact(text + std::string(3, '\0'), false);
  DWORD zl = room;
  NLS_translate(reinterpret_cast<const BYTE*>(z.get()), MAXWORD, room ? out.data() : nullptr, &zl,
                flags, gTables[set]);
  if (room && zl > room) Fail("translation up to the NUL wrote past its room");

  for (WORD mode = 0; mode < 4; ++mode) {
    // At least one byte is allocated so that data() points at real storage, though a room of 0 is
    // still what the call is told.
    std::vector<char> o(room ? room : 1);
    DWORD n = OSTranslate(mode, src.get(), DWORD(text.size()), o.data(), room);
    if (n > room) Fail("OSTranslate answered more than its room");
  }
  // In place, as the call allows.
  std::vector<char> same(text.begin(), text.end());
  // The 16 spare bytes let the result outgrow the source while both share one block, and keep
  // data() usable for an empty text.
  same.resize(text.size() + 16);
  DWORD n = OSTranslate(opt & 3, same.data(), DWORD(text.size()), same.data(), DWORD(same.size()));
  if (n > same.size()) Fail("in-place OSTranslate answered more than its room");
}

void Lmbcs(uint8_t opt, const std::string& text) {
  auto buf = Exact(text, false);
  const BYTE* p = reinterpret_cast<const BYTE*>(buf.get());
  for (size_t i = 0; i < text.size();) {
    // Each length must lie between 1 and the bytes remaining. Zero would loop for ever, and more
    // would carry i past the block.
    size_t n = LmbcsCharBytes(p + i, text.size() - i);
    if (n == 0 || n > text.size() - i) Fail("character length outside the text");
    i += n;
  }
  if (LmbcsCharBytes(p, 0) != 0) Fail("character in no bytes");
  auto z = Exact(text, true);
  const BYTE* q = reinterpret_cast<const BYTE*>(z.get());
  for (size_t i = 0; q[i];) {
    // SIZE_MAX gives no useful bound, so the NUL alone must stop the walk. If q[i + 1] is the NUL,
    // the answer has to be 1; a longer one would step over the terminator and read on outside the
    // block.
    size_t n = LmbcsCharBytes(q + i, SIZE_MAX);
    if (n == 0) Fail("no progress on a NUL-terminated text");
    for (size_t k = 1; k < n; ++k)
      if (q[i + k] == 0) Fail("character runs over the NUL");
    i += n;
  }
  DWORD chars = 0, bytes = 0;
  NLS_string_chars(p, DWORD(text.size()), &chars, nullptr);
  if (chars > text.size()) Fail("more characters than bytes");
  NLS_string_bytes(q, MAXWORD, &bytes, nullptr);
  NLS_string_bytes(q, opt, &bytes, nullptr);
  if (bytes > text.size() + 1) Fail("string bytes past the NUL");
  // Adding 1 avoids a division by zero on empty text and keeps cap within 0 to the text's size: 9
  // bytes and opt 25 give 5.
  const size_t cap = opt % (text.size() + 1);
  size_t fit = LmbcsFitBytes(text, cap);
  if (fit > cap) Fail("fitted run longer than the cap");
  char small[17];
  size_t written = 0;
  // The room is 1 to 16 bytes including the terminator, which written leaves out. With opt 37 the
  // room is 6 and at most 5 bytes may be written.
  CopyLmbcsText(text, small, 1 + opt % 16, &written);
  if (written > opt % 16) Fail("copy wrote past its room");
  // Conversions are run for their memory behaviour alone; the round trip is not compared, because
  // arbitrary bytes need not survive it. The raw text is later also read as UTF-8, which it may
  // not be.
  std::string u8 = Utf8FromLmbcs(text);
  std::string back = LmbcsFromUtf8(u8);
  std::u16string u16 = Utf16FromLmbcs(text);
  LmbcsFromUtf16(u16);
  LmbcsFromUtf8(text);
  NLS_isalpha(q, nullptr);
  NLS_isalnum(q, nullptr);
  NLS_isspace(q, nullptr);
  NLS_ispunct(q, nullptr);
  const size_t half = text.size() / 2;
  // The cut may fall inside a multi-byte character, so both sides can begin or end with a
  // fragment. An odd length gives the second side the extra byte.
  OSCompareText(buf.get(), DWORD(half), buf.get() + half, DWORD(text.size() - half), opt & 3);
}

void Properties(uint8_t opt, const std::string& rest) {
  // The name (with its equals sign when it lacks one) before the first 0xFF, the property
  // string after it.
  size_t cut = rest.find('\xFF');
  std::string name = cut == std::string::npos ? "Format=" : rest.substr(0, cut);
  std::string props = cut == std::string::npos ? rest : rest.substr(cut + 1);
  // Cutting both strings at their first NUL makes size() agree with strlen, which the bounds on
  // the index and on RemoveProperty below depend on.
  name = name.substr(0, std::strlen(name.c_str()));
  props = props.substr(0, std::strlen(props.c_str()));
  // From here the name has at least its equals sign, so name.size() - 1 cannot wrap. It can be the
  // sign alone, and then the searches for a bare name get an empty string.
  if (name.empty() || name.back() != '=') name += '=';
  auto pz = Exact(props, true);
  auto nz = Exact(name, true);
  const char* P = pz.get();
  const char* N = nz.get();

  auto dest = std::make_unique<char[]>(kPropertyValueSize);
  GetPropertyValue(P, N, dest.get());
  const WORD limit = opt % 64;
  auto small = std::make_unique<char[]>(limit + 1);
  // The block holds limit + 1 bytes, with limit from 0 to 63. The length is examined only when the
  // call reports a value.
  if (GetPropertyValueN(P, N, small.get(), limit) && std::strlen(small.get()) > limit)
    Fail("value longer than its limit");
  auto scratch = std::make_unique<char[]>(kPropertyValueSize);
  // The typed readers are given a null buffer in some calls and the scratch buffer in others, so
  // both ways of calling them are covered.
  GetPropertyYesNo(P, N, nullptr, opt & 1);
  GetPropertyWord(P, N, nullptr, 1, 100, 7);
  GetPropertyLong(P, N, nullptr, 1, 100000, 7);
  GetPropertyFlag(P, N, nullptr, 4, opt);
  GetPropertyFlag16(P, N, scratch.get(), 4, opt);
  GetPropertyFlagWords(P, N, scratch.get(), 2, opt, (opt & 2) ? "On" : nullptr,
                       (opt & 4) ? "Off" : nullptr);
  GetPropertyFlagWords16(P, N, scratch.get(), 2, opt, "On", (opt & 4) ? "Off" : nullptr);
  FindNoCase(P, N);
  FindWholeWord(P, name.substr(0, name.size() - 1).c_str());
  HasCSSStyle(P, name.substr(0, name.size() - 1).c_str());

  PropertyIndexStore<kPropertyIndexCapacity> index;
  IndexProperties(P, index);
  // This comes before the loop, which would otherwise read beyond the arrays of the index.
  if (index.count > kPropertyIndexCapacity) Fail("index past its capacity");
  for (WORD i = 0; i < index.count; ++i) {
    // Indexed names point into P itself, so pz must outlive the index and the view taken from it.
    if (index.names[i] < P || index.names[i] + index.lengths[i] > P + props.size())
      Fail("indexed name outside the string");
  }
  PropertyIndex view = index.view();
  HasIndexedProperty(view, N);
  GetIndexedPropertyValue(view, N, dest.get());
  char s11[11], s21[21], s61[61];
  GetIndexedPropertyYesNo(view, N, s11, true);
  GetIndexedPropertyWord(view, N, s11, 0, 65535, 3);
  GetIndexedPropertyLong(view, N, s21, 0, 1u << 31, 3);
  GetIndexedPropertyFlag(view, N, s11, 1, 0);
  GetIndexedPropertyFlagWords(view, N, s61, 1, 0, "On", "Off");
  GetIndexedPropertyFlagWords16(view, N, s61, 1, 0, nullptr, nullptr);
  GetIndexedPropertyValueN(index.names, index.lengths, index.count, N, small.get(), limit);

  // Removal edits in place, so it gets its own copy and leaves P intact for the list calls that
  // follow.
  auto editable = Exact(props, true);
  RemoveProperty(editable.get(), N);
  if (std::strlen(editable.get()) > props.size()) Fail("removal grew the string");

  char entry[kCommaEntrySize];
  WORD count = CountCommaListEntries(P, props.size());
  // Running k from 0 through count asks for one index more than there are entries. Even that
  // answer must be a terminated string of the reported length. The limit of 50 bounds the work on
  // long lists.
  for (WORD k = 0; k <= count && k < 50; ++k) {
    WORD len = GetCommaListEntry(P, props.size(), k, entry);
    if (len >= kCommaEntrySize || std::strlen(entry) != len) Fail("comma entry length wrong");
  }
  IsInCommaList(P, props.size(), N, name.size() - 1);
}

void Base64(uint8_t opt, const std::string& text) {
  auto buf = Exact(text, false);
  // The room runs from 0 to 765 bytes, unrelated to the text's length, so decoding is often cut
  // short; 0 passes a null destination.
  const DWORD room = opt * 3u;
  std::vector<BYTE> out(room ? room : 1);
  DWORD written = 0;
  Base64Decode(buf.get(), DWORD(text.size()), room ? out.data() : nullptr, room, &written);
  if (written > room) Fail("decode wrote past its room");
  // Four characters yield at most three bytes, and 4 more cover the rounding: 10 characters get 11
  // bytes. With that much room, decoding must succeed for any text, well formed or not.
  std::vector<BYTE> full(text.size() * 3 / 4 + 4);
  STATUS s = Base64Decode(buf.get(), DWORD(text.size()), full.data(), DWORD(full.size()), &written);
  if (s != NOERROR) Fail("decode into enough room failed");
  for (unsigned char c : text) Base64DecodeChar(c);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzEnv::Get();
  // A set that cannot be loaded leaves a null slot instead of ending the run, so the other readers
  // are still fuzzed.
  for (size_t i = 0; i < sizeof kSets / sizeof kSets[0]; ++i)
    if (NLS_load_charset(kSets[i], &gTables[i]) != NOERROR) gTables[i] = nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes are needed for the selectors. The upper limit leaves at most 65534 bytes of text, so
  // a real length never equals MAXWORD, which stands for "up to the NUL".
  if (size < 2 || size > 65536) return 0;
  Input in(data, size);
  const uint8_t which = in.Byte();
  const uint8_t opt = in.Byte();
  switch (which % 5) {
    case 0: Times(opt, in.Rest()); break;
    // Translate takes the Input itself because it reads a word for its room before the text.
    case 1: Translate(opt, in); break;
    case 2: Lmbcs(opt, in.Rest()); break;
    case 3: Properties(opt, in.Rest()); break;
    default: Base64(opt, in.Rest()); break;
  }
  return 0;
}
