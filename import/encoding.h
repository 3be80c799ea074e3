// The character set of an HTML source, decided once before the parse: the caller's
// CharEncoding= or Charset=, else a byte-order mark, else a meta element (<meta charset>, or
// a Content-Type meta by http-equiv or name) found in the source's head, else UTF-8 (or
// Windows-1252 when the bytes are not UTF-8: FallBackToWindows1252).
//
// The cleaner reads UTF-8, Latin-1 (bytes 0x80-0x9F as Windows-1252: every label browsers read
// as Windows-1252, ISO-8859-1 and US-ASCII by all their names, takes it), Mac Roman and
// ISO-2022 itself; any other set the platform's tables know is turned into UTF-8 first, and
// the cleaner then reads UTF-8. Either way the lexer's text is UTF-8 (the raw encoding keeps
// the source's bytes) and is translated into LMBCS once, when a text node is written.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

struct SourceEncoding {
  int cleanerEncoding = 3;   // the cleaner's char-encoding (html::enc_*)
  bool translate = false;    // the source is turned into UTF-8 from `platformCharset` first
  bool utf16 = false;        // ... from UTF-16 (`bigEndian` tells which order)
  bool bigEndian = false;
  WORD platformCharset = 171;
  size_t skipBytes = 0;      // a byte-order mark to leave out
  WORD textCharset = 171;    // the set of the lexer's text
  std::string name;          // the name that decided, for messages ("" when the default)
};

// The encoding a name gives as a CharEncoding= value (`strict`: names the cleaner knows by
// their beginning, then the platform's sets; a name neither knows answers false) or as a
// Charset= or meta value (the platform's sets, then the cleaner's names; unknown: UTF-8). A
// label of the WHATWG Encoding Standard's table comes first either way, read in the set
// browsers read it in (WebLabelCharsetId).
bool EncodingFromName(const std::string& name, bool strict, SourceEncoding* out);

// Decides the encoding of `head` (the source's first bytes): `optionEncoding` and
// `optionCharset` are the values of CharEncoding= and Charset= (empty when absent); then a
// byte-order mark, a meta's charset, an XML declaration's encoding.
SourceEncoding DecideEncoding(std::string_view head, const std::string& optionEncoding,
                              const std::string& optionCharset);

// The charset a meta element of the source names ("" when none), read from its bytes before
// any parse: <meta charset=...>, or content="...; charset=..." of a meta whose http-equiv or
// name is Content-Type. Only the part before <body is read.
std::string PrescanMetaCharset(std::string_view source);
// The encoding an XML declaration at the very start of `source` names ("" for none):
// `<?xml version="1.0" encoding="KOI8-R"?>` gives "KOI8-R".
std::string PrescanXmlEncoding(std::string_view source);

// A source that declares no character set (no caller's option, byte-order mark or meta
// element: `encoding.name` is empty) and whose bytes are not UTF-8 is read as Windows-1252, as
// browsers do: answers whether `encoding` changed so.
bool FallBackToWindows1252(std::string_view source, SourceEncoding* encoding);

// The source in UTF-8 when the encoding asks for a translation (`source` unchanged otherwise,
// the byte-order mark left out). Bytes that do not decode become U+FFFD.
std::string SourceAsUtf8(std::string_view source, const SourceEncoding& encoding);
