// libFuzzer target over the HTML cleaner: the lexer, every parser, the clean-up passes and the
// printer. The first byte picks the options; the rest is the document. A conversion must not
// crash, hang, hold memory out of proportion to its input, or leave memory behind, and output
// asked for as XML or XHTML (in UTF-8 or ASCII) must be well-formed (checked with expat).
// Built and run by scripts/fuzz-html; not part of the test build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <expat.h>

#include "html/convert.h"
#include "html/memory.h"
#include "fuzz_input.h"
#include "html_fuzz_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  tolva_fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::string_view doc = in.RestView();
  html::OptionList opts = html_fuzz::OptionsFor(flags);
  html::ResetParserPeak();
  std::string out;
  html::ConvertHtmlToString(doc, opts, &out);
  // Memory stays in proportion to the input, and nothing is left behind.
  if (html::ParserPeakBytes() > html::ParserMemoryBound(size)) __builtin_trap();
  if (html::ParserBytesInUse() != 0) __builtin_trap();
  const bool xmlOut = flags & 0x18;
  const int encoding = flags & 7;
  if (xmlOut && (encoding == 0 || encoding == 2 || encoding >= 6)) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    bool ok = XML_Parse(parser, out.data(), static_cast<int>(out.size()), 1) == XML_STATUS_OK;
    XML_Error error = XML_GetErrorCode(parser);
    XML_ParserFree(parser);
    // An XML input without any element has no document to write.
    if (!ok && error != XML_ERROR_NO_ELEMENTS) {
      std::fprintf(stderr, "not well-formed: %s\n%s\n", XML_ErrorString(error), out.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
