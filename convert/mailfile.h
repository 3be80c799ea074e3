// The mail reader: a message kept as text (.eml, or a message of a mail box whose "From " line
// comes first) into a note: its address, subject, date and id headers as items,
// its MIME structure as native MIME part items named Body (convert/mail/mimeitems.h).
//
// Header items (top-level headers only; encoded words decoded, text in LMBCS):
//   From -> Principal (text), and From too when the mail has no Sender; Sender -> From;
//   To, Cc, Bcc -> SendTo, CopyTo, BlindCopyTo (text lists, one entry per address);
//   Subject -> Subject; Date -> PostedDate (time); Message-ID -> $MessageID;
//   MIME-Version -> MIME_Version (RFC 822 text).
// Every other top-level header stays in the first part's headers, as do a Date the reader
// cannot read and every header of the inner parts (Content-Transfer-Encoding included).
//
// Parts: the message is parsed as MIME (headers only at the start of a part, multiparts of
// any kind nested to any depth by their boundaries). A multipart gives a prolog item (its
// headers and preamble), its parts in order, and an epilog item (closing delimiter and
// epilogue); a single-part mail is one body part. A multipart whose closing delimiter is
// missing is closed. Line ends become CR LF, except in bodies that are kept byte for byte
// (binary, or 8-bit content that is not text). A body too large for an item goes into an
// attachment of the note, never cut.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/note.h"
#include "platform/types.h"
#include "tolva/session.h"

constexpr const char kMailBodyItem[] = "Body";
constexpr size_t kMailFileMax = 256u << 20;  // a larger mail (a message of a box) is refused (1033)
constexpr size_t kMailAddressListMax = 65535;  // addresses of one header: a text list's count
constexpr size_t kMailAddressMax = 65000;      // bytes of one address kept
constexpr size_t kMailHeaderTextMax = 65000;   // bytes of a Subject, From... item kept
// How deep messages inside messages (a forward of a forward...) are read, by every road that
// reads them: the page composed of a mail and the files taken out of it (render, the exports,
// the web archive, the item conversion). 1 is a message the mail carries. Far past any real
// mail's chain, yet a bound on the work and the stack a made-up mail can ask for: a message
// deeper still shows its heading and a line saying its text, its files and the messages it
// carries are left out, and a warning says so.
constexpr int kCarriedMessageDepth = 64;

// Reads the mail text into `note` (in memory; not saved): the Body items (and the attachments
// their earlier spilled bodies used) and the header items are replaced. A multipart whose
// closing delimiter is missing is closed, with one warning through the session's messages.
// Answers 0; 1028 for a missing note, or for a text without a header line (empty, or not a
// mail: the note is left as it was, and a message for the user says the mail text "has no mail
// headers"); 1033 when a part's headers do not fit an item, or when
// To, Cc or Bcc holds more than kMailAddressListMax addresses (refused with a message naming
// the header before the note changes); the platform's status of an item or attachment write.
// A Subject, From, Sender or Message-ID past kMailHeaderTextMax bytes, or an address past
// kMailAddressMax, is kept as far as its whole characters fit, with a warning naming the
// header, the item and the bytes kept.
// The time taken grows in proportion to the mail, however many addresses it carries.
STATUS ImportMailText(LSXLsiSession* session, NOTEHANDLE note, std::string_view mail);

// One part of a mail as the reader cuts it: a multipart's prolog (its headers and preamble), a
// body part, or an epilog (the epilogue). Headers are the part's whole header block (every
// header of the first part included), CR LF, ending with the empty line; empty for a part
// without headers.
struct MailTextPart {
  BYTE partType = 0;  // MIME_PART_PROLOG, MIME_PART_BODY or MIME_PART_EPILOG
  std::string headers, body;
};
// The parts of a mail text in message order, cut as ImportMailText cuts them (a message that
// travels inside another one, for example), without a note.
std::vector<MailTextPart> SplitMailText(std::string_view mail);

// The messages of a mail box (at most `most` of them; 0: all), as mail programs read one: a
// text whose first line begins with "From " holds one message from each such separator line to
// the next, the empty line before a separator being the box's. A separator is a line that
// begins with exactly "From " after an empty line, or one that reads as an envelope line
// ("From sender Tue Mar  5 14:07:09 2024") after any line; a line beginning "from ", "FROM "
// or ">From " is text. Any other text is one message.
std::vector<std::string_view> MailBoxMessages(std::string_view text, size_t most = 0);

// Reads the file at `path` (its first message, when it is a mail box) into `note`, or, when
// `note` is 0, into a new document of `db`, and saves it with `updateFlags` (forced unless
// told: 0 leaves a note another writer changed since it was opened as it is, 3613). *noteId
// (may be null) gets the note id, *messages (may be null) how many messages the file holds
// (counted one at a time: the box is never held whole).
// Answers 1028 without a path or without both a note and a database, or for a file that holds
// no mail (nothing is stored then; the message names the file: "PATH has no mail headers"), 3610
// when the file cannot be read, 1033 for a mail over kMailFileMax (a message names it), an
// import's status, else the save's status.
STATUS ImportMailFile(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note, const char* path,
                      NOTEID* noteId, WORD updateFlags = UPDATE_FORCE, size_t* messages = nullptr);

// Reads every message of the file at `path` (one for a file that is no mail box) into a new
// document of `db` of its own, all in one transaction: a message that does not import, or a
// save that fails, stores none (the statuses of ImportMailFile). The box is read one message
// at a time, each saved and closed before the next is read, so any count of messages imports
// in the memory of one message; a message past kMailFileMax is refused (1033). A message that
// refuses the box is named by its number in the box and its "From " line in the message that
// says why ("in.mbox, message 3 (From a@x Tue Mar  5 14:07:09 2024) has no mail headers").
// *noteIds gets the note ids in the file's order.
STATUS ImportMailBoxFile(LSXLsiSession* session, DBHANDLE db, const char* path, std::vector<NOTEID>* noteIds);

// The library's compiled-version number / 1000, and its version number (5.75).
double GetCompiledVersion();
double GetLibraryVersion();
