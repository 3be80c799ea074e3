// libFuzzer target over the mail readers: a mail text read into native MIME part items and
// written out again (whole and as its HTML body), date texts read and written in every form,
// and header values and addresses decoded and formatted. The first byte picks the reader and
// its options; the rest is the text. Nothing may crash or leak, every stored part must read
// back, and a date that was read must be written and read again to the same moment.
// Built and run by scripts/fuzz; not part of the test build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/mail/addresses.h"
#include "convert/mail/dates.h"
#include "convert/mail/headerwords.h"
#include "convert/mail/mimeitems.h"
#include "convert/mailfile.h"
#include "fuzz_env.h"
#include "platform/notes.h"
#include "tolva/session.h"

namespace {

using tolva_fuzz::FuzzEnv;
using tolva_fuzz::Input;

void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "mail_fuzz: %s %s\n", what, detail.c_str());
  __builtin_trap();
}

struct State {
  LSXLsiSession* session;
  DBHANDLE db;
};

State& Get() {
  static State* state = [] {
    FuzzEnv::Get();
    auto* s = new State;
    s->session = new LSXLsiSession();
    s->db = tolva_fuzz::CreateFuzzDatabase("mail.nsf");
    return s;
  }();
  return *state;
}

void Zone(uint8_t pick) {
  static const char* const kZones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30",
                                       "NZST-12NZDT,M9.5.0,M4.1.0/3"};
  setenv("TZ", kZones[pick % 4], 1);
}

void Mail(uint8_t options, const std::string& text) {
  State& st = Get();
  NOTEHANDLE note = 0;
  if (NSFNoteCreate(st.db, &note) != NOERROR) std::abort();
  if (ImportMailText(st.session, note, text) == NOERROR) {
    WalkMimeParts(note, "Body", [](const MimePartView* part) {
      if (!part) Fail("a stored part does not read back");
      return true;
    });
    FILE* out = std::tmpfile();
    if (!out) std::abort();
    WriteMimeItemsByName(st.session, note, "Body", out, options & 1);
    std::fclose(out);
    if (options & 2) {
      CacheMimeItemsByName(st.session, note, "Body", options & 4);
      st.session->CleanUpCachedStuff("ActOnText");
    }
  }
  NSFNoteClose(note);
}

void Date(uint8_t options, const std::string& text) {
  Zone(options >> 4);
  TIMEDATE first{};
  if (!ParseISODate(&first, text.c_str(), options & 1)) return;
  for (WORD code : {0, 1, 2, 3, 4, 5, 6, 7, 99}) {
    char written[kDateTextSize];
    WORD length = 0;
    if (!FormatISODate(&first, written, &length, code)) continue;
    if (length >= kDateTextSize || std::strlen(written) != length) Fail("date text length");
    if (code != 0 && code != 4) continue;
    TIMEDATE again{};
    const int dateOnly = first.Innards[0] == ALLDAY;
    if (!ParseISODate(&again, written, dateOnly)) Fail("a written date is refused", written);
    if (std::memcmp(&again, &first, sizeof first) != 0)
      Fail("a written date reads back otherwise", written);
  }
  char log[kDateTextSize];
  FormatLogTime(&first, log);
  FormatRFC822Date(&first, log);
}

void Header(uint8_t options, const std::string& text) {
  const std::string lmbcs = HeaderValueToLmbcs(text);
  const std::string entry = HeaderEntryFromLmbcs(lmbcs);
  for (char c : entry)
    if (c == '\r' || c == '\n' || c == '\0') Fail("a header entry breaks its line");
  HeaderValueFromLmbcs(lmbcs);
  char address[kMailTextSize];
  const size_t n = text.size() < sizeof address - 1 ? text.size() : sizeof address - 1;
  std::memcpy(address, text.data(), n);
  address[n] = 0;
  FormatMailAddress(address, (options & 1) ? "Display \"Name\"" : nullptr, options & 2);
  if (strnlen(address, sizeof address) >= sizeof address) Fail("address text overflow");
  char escaped[64];
  std::memcpy(escaped, text.data(), text.size() < 63 ? text.size() : 63);
  escaped[text.size() < 63 ? text.size() : 63] = 0;
  EscapeHTMLBasic(escaped, sizeof escaped);
  SanitizeMailName(address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Get();
  Input in(data, size);
  const uint8_t mode = in.Byte();
  const uint8_t options = in.Byte();
  const std::string text = in.Rest();
  switch (mode % 3) {
    case 0:
      Mail(options, text);
      break;
    case 1:
      Date(options, tolva_fuzz::UpToNul(text));
      break;
    default:
      Header(options, text);
      break;
  }
  return 0;
}
