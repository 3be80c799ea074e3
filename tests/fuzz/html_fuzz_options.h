// The fuzz target's mapping from its first input byte to cleaner options, shared with the
// regression test that replays its findings.
#pragma once

#include <cstdint>

#include "html/convert.h"

namespace html_fuzz {

inline html::OptionList OptionsFor(uint8_t flags) {
  static const char* const kEncodings[] = {"utf8", "latin1", "ascii", "raw", "iso2022", "mac", "utf8", "utf8"};
  html::OptionList opts = {{"char-encoding", kEncodings[flags & 7]}};
  if (flags & 0x08) opts.emplace_back("input-xml", "yes");
  if (flags & 0x10) opts.emplace_back("output-xhtml", "yes");
  if (flags & 0x20) {
    opts.emplace_back("clean", "yes");
    opts.emplace_back("word-2000", "yes");
  }
  if (flags & 0x40)
    opts.emplace_back("passes",
                      "drop-conditional,word-2000,collapse-emphasis,unwrap-divs,unwrap-rowgroups,strong-em,"
                      "list-to-blockquote,blockquote-to-div,trim-breaks,fix-rowspans,drop-form-controls,"
                      "clean-tree");
  if (flags & 0x80) {
    opts.emplace_back("wrap", "20");
    opts.emplace_back("enclose-block-text", "yes");
    opts.emplace_back("drop-empty-paras", "no");
    opts.emplace_back("literal-attributes", "yes");
  }
  return opts;
}

}  // namespace html_fuzz
