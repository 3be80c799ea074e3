// Native MIME part items: a MIME message kept in a note as one item per part (data type 25,
// item flags 3, one name for every part, in message order), written and read back.
//
// Item value (after the type word): the MIME part header (MIME_PART, stored structure 639),
// then the boundary text, the header text and the body, with nothing between them; the value
// is the header's stored size plus its byte count. Texts are MIME text (CR LF line ends):
//   - a prolog (MIME_PART_PROLOG) opens a multipart: its headers name the multipart type and
//     boundary, its body is the preamble;
//   - a body part (MIME_PART_BODY) holds content;
//   - an epilog (MIME_PART_EPILOG) closes a multipart: its boundary text is the closing
//     delimiter, its body the epilogue.
// The boundary text is the delimiter line as it stands before the part ("--b" CR LF, with the
// CR LF that ends the part before it in front when that part has one). The header text ends
// with the empty line that ends the headers. Written one after another, the texts of every
// item give the message back.
// A body too large for one item value lies in a "$FILE" attachment of the note instead
// (MIME_PART_BODY_IN_DBOBJECT): the body text is then the attachment's name, and the
// attachment holds the body's bytes, decoded when the part's Content-Transfer-Encoding is
// base64 (writers encode them again).
//
// One writer makes these items for every road that stores MIME in a note (the mail reader,
// the MIME export in place): AppendMimePartItem and AppendMimePartItemSpilling.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ods.h"
#include "platform/types.h"
#include "tolva/session.h"

constexpr WORD kMimePartItemFlags = 3;      // sign and seal, as Notes writes MIME parts
constexpr DWORD kMimePartValueMax = 65406;  // one segment: stored header and texts together
constexpr size_t kMimeAttachmentNameMax = 2047;
constexpr DWORD kRfc822DescriptorFlags = 10;
constexpr STATUS kNoMoreItemsStatus = 772;  // "no more items" of another run time; counts as the end
constexpr WORD kReplicaPathSize = 256;

// Appends one MIME part item: `partType`, the three texts, and the flags the texts imply
// (MIME_PART_HAS_BOUNDARY for a boundary text, MIME_PART_HAS_HEADERS for a header text) with
// `extraFlags` added (MIME_PART_BODY_IN_DBOBJECT, MIME_PART_SHARED_DBOBJECT). 1033 when the
// value would pass kMimePartValueMax; otherwise the platform's status.
STATUS AppendMimePartItem(NOTEHANDLE note, const char* itemName, BYTE partType,
                          std::string_view boundary, std::string_view headers,
                          std::string_view body, DWORD extraFlags = 0);

// The same, except that a body whose item value would pass `limit` bytes goes into a new
// attachment of the note (the item then carries MIME_PART_BODY_IN_DBOBJECT and the
// attachment's name): `attachmentName` when given, safe and not yet used in the note, else
// "mimepart<n>" with its extension. With `base64Body` the attachment holds the decoded bytes
// (3605 when the body is not whole base64: nothing is stored). `db` 0 takes the note's
// database. 1033 when even the boundary and header texts do not fit.
STATUS AppendMimePartItemSpilling(DBHANDLE db, NOTEHANDLE note, const char* itemName,
                                  BYTE partType, std::string_view boundary,
                                  std::string_view headers, std::string_view body,
                                  bool base64Body, const char* attachmentName,
                                  DWORD limit = kMimePartValueMax);

// Appends an RFC 822 text item (0x0502): descriptor, native text, header name, ": " and the
// header body with CR LF ("MIME_Version": native "1.0", header "MIME-Version").
STATUS AppendRfc822TextItem(NOTEHANDLE note, const char* itemName, WORD itemFlags,
                            std::string_view native, std::string_view headerName,
                            std::string_view headerBody);

// Quoted-printable text (RFC 2045): lines of at most 76 characters with soft breaks, "=",
// control characters and bytes above 126 as =XX, a blank before a line end encoded, "From "
// at a line's start as "=46rom " (safe in a mail box). LF (or CR LF) in the input is a line
// end; the output ends its lines with LF.
std::string QuotedPrintable(std::string_view text);
// A text part's base64 read as mail readers read it: characters outside the alphabet passed
// over, padding ending a group, a last group cut short decoded as far as its whole bytes go.
// Answers whether the text was whole base64 (the bytes are the strict decoding's then).
bool DecodeTextBase64(std::string_view text, std::string* out);
// Warns, once per session, that MIME part `index` (counting from 1) of `itemName` holds damaged
// base64 and its text is read as far as it decodes.
void WarnDamagedText(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, size_t index,
                     std::string_view headers);
// A note's UNID as the warnings about its parts and its content ids name the document: 32 hex
// digits, the file part first; zeros when the note has none.
std::string NoteUnidText(NOTEHANDLE note);
// A mail's lines hold 998 octets at most, their CR LF aside (RFC 5322).
constexpr size_t kMailLineMax = 998;
// The length of the longest line of `text` (CR LF and LF end a line).
size_t LongestLine(std::string_view text);
// Whether a body would pass that limit as its transfer encoding `cte` leaves it: 7bit, 8bit,
// binary or none named, with a longer line (base64 and quoted-printable keep their own lines
// short). Such a body goes out re-encoded.
bool PassesMailLineLimit(std::string_view cte, std::string_view body);
// Text as mail carries it: every lone LF, and every CR not before an LF, made CR LF.
std::string MailLineEnds(std::string_view text);
// Whether a body can stand in a mail as lines (CR LF made of its line ends): bytes of 7-bit
// text, without a NUL.
bool IsSevenBitText(std::string_view body);
// A Content-Type value as a mail's readers take it: a media type that is not "type/subtype"
// (two tokens) reads as text/plain, so it is written so, its parameters kept; a valid value
// comes back as it is.
std::string ReadableContentType(std::string_view value);
// A part's header text with its Content-Type value made readable so (the field then on one
// line); as it is when the value is valid or the text has none.
std::string WithReadableContentType(std::string_view headers);

// How a text part's characters were read (PartTextToUtf8).
enum class TextReading {
  kAsLabelled,   // in the character set the part names (or 7-bit text without one)
  kUtf8,         // against its label, as UTF-8: the bytes are valid UTF-8
  kWindows1252,  // against its label, as windows-1252: the bytes are not valid UTF-8
  kUtf8Replacements,  // under a UTF-8 label, with U+FFFD for each ill-formed sequence
};
// The charset parameter of a part's Content-Type ("" when it names none).
std::string PartCharsetLabel(std::string_view headers);
// A text part's bytes (their transfer encoding undone) in UTF-8. They are read in the set the
// label names as browsers read it (`ReadingCharsetId`: ISO-8859-1 as windows-1252, EUC-KR as
// windows-949), unless the label names a set nobody knows (or one without a converter here) or
// says US-ASCII (or nothing) over bytes past 127: then, as browsers read such text, as UTF-8
// when the bytes are valid UTF-8, else as windows-1252. Valid UTF-8 that is not in the set
// the label names (its translation gives U+FFFD) is read as UTF-8 too. Under a UTF-8 label,
// bytes that are no UTF-8 read as U+FFFD, one for each maximal subpart of an ill-formed
// sequence (kUtf8Replacements), as browsers and mail readers decode them.
TextReading PartTextToUtf8(std::string_view label, std::string_view bytes, std::string* utf8);
// Warns, once per session, that MIME part `index` (counting from 1) of `itemName` was read
// against its label, and how.
void WarnTextReading(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, size_t index,
                     std::string_view headers, TextReading reading);
// A Message-ID value as readers take it without a defect: "<" dot-atom text "@" dot-atom
// text or a domain literal ">". A valid id comes back as it is; of another, a quoted local
// part loses its quotes and each character dot-atom text may not hold is written "=XX"
// (different ids stay different); "" when the value holds no "@" with text either side.
std::string ValidMessageId(std::string_view value);
// A Content-Type or Content-Disposition value its readers take without a defect: a parameter
// given twice written once (the first), a value with characters a token may not hold quoted,
// a value of 8-bit bytes (UTF-8, else windows-1252) written as RFC 2231 UTF-8 (name*=), a
// stray semicolon gone, junk after a value left out as its readers leave it (after a quoted
// string's closing quote, or a charset's blank: `charset="UTF-8"\r\n` is charset="UTF-8"). A value that needs none of it comes back as it is.
std::string CleanParameters(std::string_view value);
// A part's header text with its Content-Type and Content-Disposition so (each field then on
// one line when it changed).
std::string WithCleanParameters(std::string_view headers);
// An HTML text (UTF-8) that says it is: the charset= of each meta of its head (and an XML
// declaration's encoding) made "UTF-8" (a <meta charset> becoming the http-equiv form every
// HTML version knows), or, without a meta naming one, that form put at the head's start (after <head>, <html> or the document type, else before all) when
// the text holds characters past ASCII (ASCII reads the same in any set a reader assumes).
std::string HtmlDeclaringUtf8(std::string_view html);

// One MIME part value read in place (`value` after the type word, `length` bytes); false when
// its header or lengths do not hold together.
struct MimePartView {
  MIME_PART header{};
  std::string_view boundary, headers, body;
};
bool ReadMimePartValue(const void* value, DWORD length, MimePartView* part);

// Calls `visit` for every item named `itemName` of the note in item order, with its part, or
// null for an item that is no readable MIME part; the view holds while the note is unchanged.
// A false answer ends the walk. Answers 0, or 546 when the note has no such item.
STATUS WalkMimeParts(NOTEHANDLE note, const char* itemName,
                     const std::function<bool(const MimePartView*)>& visit);

// The readers' names of item types: "Mime_Part" (25), "RFC822_Text" (1282), else "Other".
const char* MimeItemTypeName(WORD type);

// Writes every item named `itemName` of the note as MIME text, in item order, to `file`
// (LF line ends) or, without one, to the session cache "ActOnText" (CR LF). A single body
// part without a boundary (a one-part mail) is wrapped in a multipart/alternative whose
// boundary holds the note's UNID. With `htmlBody` only the body of the text/html part is
// written, decoded from quoted-printable or base64: the output is HTML.
// Answers 0; 546 when the note has no such item; the first failure otherwise (a damaged
// item or an HTML body that is not whole base64 3605, a write 3610, an attachment's status).
STATUS WriteMimeItemsByName(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                            FILE* file, int htmlBody);
// The same, always into the cache.
STATUS CacheMimeItemsByName(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                            int htmlBody);
// True when a part item of `itemName` is a text/html body (what `htmlBody` writes) that holds
// something to show, and that part is the message's whole page: an HTML part of only markup
// and blanks is an empty alternative (the message is read from its next one), and one beside
// which another part shows words of its own (a plain text next to it in a multipart/mixed, a
// forwarded message) is only a piece of the message, whose page is then the converted one.
bool MimeItemsHaveHtmlBody(NOTEHANDLE note, const char* itemName);
// True when the message holds a text/html body (no attachment), its whole page or not, one that
// shows nothing (an empty page) too.
bool MimeItemsHoldHtmlPart(NOTEHANDLE note, const char* itemName);
// Whether an HTML text shows anything: a character outside markup, comments and blanks
// (no-break spaces count as blanks), or a picture.
bool HtmlHoldsContent(std::string_view html);
// Writes one part item (`item` names it, for the value) as above. `partCounter` (may be null)
// counts the parts written; when it is given and 0, a lone body part is wrapped. 0, or 3605
// for a damaged value, 3610 when the file write failed, an attachment's status.
STATUS WriteMimeItemParts(LSXLsiSession* session, NOTEHANDLE note, BLOCKID item,
                          WORD* partCounter, FILE* file, int htmlBody);

// Joins the values of every item named `itemName` as text into `out` (`size` bytes, always
// terminated): `itemSeparator` before every item but the first, `prefix` before each value;
// texts as they are, text lists joined by `listSeparator`, RFC 822 texts their native part,
// numbers "%g" (a number list its first number), times and time lists in the platform's date
// text (times, then pairs, by `listSeparator`), any other type `otherText`. What does not fit
// is cut at a whole character. Answers 0, also when the item is absent.
STATUS BodyItemsToText(NOTEHANDLE note, const char* itemName, const char* prefix,
                       const char* listSeparator, const char* itemSeparator,
                       const char* otherText, char* out, WORD size);
// The same, all of it, into `out`.
STATUS BodyItemsToString(NOTEHANDLE note, const char* itemName, const char* prefix,
                         const char* listSeparator, const char* itemSeparator,
                         const char* otherText, std::string* out);

// The path (relative to the data folder, at most 255 bytes) of the local database with the
// replica id, into `out` (256 bytes); when none is found, "__XXXXXXXXXXXXXXXX.nsf" with the
// id's two words, and the search's status. 257 for a missing argument.
STATUS GetDatabasePathByReplica(LSXLsiSession* session, const TIMEDATE* replicaId, char* out);
