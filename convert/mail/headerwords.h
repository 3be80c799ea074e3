// Header values between the note's character set (LMBCS) and mail: written in UTF-8 with
// non-ASCII text as RFC 2047 encoded words and without the characters that would break a
// header line, and read back with encoded words decoded.
#pragma once

#include <string>
#include <string_view>

// CR, LF and NUL become blanks, so a value can never end its header line or start another;
// other control characters but the tab go.
std::string CleanHeaderText(std::string_view text);

// UTF-8 text as one or more "=?UTF-8?B?...?=" words of at most 75 characters each (60 here),
// separated by blanks and cut between whole characters; ASCII text comes back as it is.
std::string EncodeHeaderWords(std::string_view utf8);

// One address or name entry of LMBCS text for a header: translated into UTF-8 and cleaned;
// when it holds non-ASCII text, the display name of `Name <address>` or `"Name" <address>`
// becomes encoded words (unquoted) before the address, and an entry without an address is
// encoded whole.
std::string HeaderEntryFromLmbcs(std::string_view lmbcs);
// Any other header value of LMBCS text: UTF-8, cleaned, encoded words when not ASCII.
std::string HeaderValueFromLmbcs(std::string_view lmbcs);
// The value of an unstructured text header (a subject, a note's item as a header line), which
// may be encoded whole: UTF-8, CR, LF and NUL as blanks, encoded words when it holds text that
// is not printable ASCII (control characters too, which come back from the words) or a word
// too long to be folded onto a line of its own (78 characters).
std::string TextHeaderValueFromLmbcs(std::string_view lmbcs);

// A header value as read from a mail (unfolded or not) in LMBCS: encoded words decoded in
// their character set (blanks between two adjacent words dropped), other bytes read as UTF-8
// when they are valid UTF-8, else as ISO-8859-1; line ends of folding become nothing, so a
// folded value reads as one line. A word in a character set the platform cannot translate
// stays as it was written.
std::string HeaderValueToLmbcs(std::string_view raw);

// True when the bytes are well-formed UTF-8 (no overlong form, surrogate or code point past
// U+10FFFF; nothing cut short).
bool IsValidUtf8(std::string_view bytes);

// The value of the first header `name` of a header block (continuation lines joined, blanks
// trimmed); "" when absent.
std::string MimeHeaderField(std::string_view headers, std::string_view name);
// A parameter of a structured header value ("charset", "name", "filename"): quoted or not;
// "" when absent.
std::string MimeHeaderParameter(std::string_view value, std::string_view name);
// RFC 2231: charset'language'percent-encoded text, into UTF-8.
std::string Rfc2231Value(std::string_view value);
// The name a part gives in `headers`, as mail readers take it: filename of Content-Disposition,
// else name of Content-Type, each in RFC 2231's form (filename*=, name*=, also in numbered
// pieces, name*0*= name*1=...) before the plain one, RFC 2047 words decoded; UTF-8; "" when none.
std::string MimePartFileName(std::string_view headers);
