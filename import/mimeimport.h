// A note's native MIME body read back for the HTML import: the text part (text/html, else
// text/plain) decoded and translated to UTF-8, the picture parts, and the inline attachment
// parts, each from the MIME part items of one name (convert/mail/mimeitems.h).
//
// Nothing here changes the note: attachments the readers would add, replace or remove are
// handed back in the part lists, and the conversions (import/itemimport.h) apply them only
// once the whole conversion has succeeded.
//
// Answers: 0; 546 no such item or part; 1028 the item is no MIME part, or no part of the wanted kind;
// 257 a character set that cannot be loaded; 263 out of memory; 3605 a damaged base64 body;
// 5081 a remote picture refused; 14409 a picture type refused (SVG and other unsupported
// image types, with their message).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/mimeparts.h"
#include "platform/types.h"

class LSXLsiSession;

constexpr STATUS kRemoteImageRefused = 5081;
constexpr STATUS kContentRefused = 14409;
// Part bodies from this many bytes on are not read as pictures or inline attachments.
constexpr size_t kMimeInlinePartLimit = 65342;

// Content-Transfer-Encoding of a text part.
enum class MimeEncoding { kNone, kQuotedPrintable, kBase64, kBinary };

// How a text body is decoded: `plain` (a text/plain part: its line ends become "<br />" and
// its markup characters are escaped, so the text stays text), `charsetFlags` (ASCII or a UTF
// character set: bytes of 128 and above outside a UTF-8 sequence become character
// references).
struct MimeTextDecode {
  MimeEncoding encoding = MimeEncoding::kNone;
  bool plain = false;
  bool charsetFlags = true;
  // A plain part in a set translated afterwards: line ends stay line ends and nothing is
  // escaped yet (escaping bytes of a multi-byte set would break its characters).
  bool raw = false;
};

// Decodes one text body into HTML text (still in the part's character set). 0, or 3605 for a
// damaged base64 body; with `damaged` such a body is read as far as it decodes (as mail
// readers read it) and *damaged set instead.
STATUS DecodeMimeTextBody(std::string_view body, const MimeTextDecode& how, std::string* out,
                          bool* damaged = nullptr);

// Strict base64: blanks and line ends are skipped; any other character outside the alphabet,
// data after the padding or a lone last character answer 3605.
STATUS DecodeMimeBase64(std::string_view text, std::string* out);

// The text of the first part of `itemName` that has `contentType` ("text/html", "text/plain";
// "" any text part; the scan is repeated for "text/plain" when only other parts were met and
// "text/html" was asked for; of several alternatives of that type in one multipart/alternative
// the last that shows something, as a reader shows the one its sender preferred), decoded,
// checked for remote pictures (unless `allowRemote`, or the note's "$DelayedImagesOK" reads
// "ok") and translated into UTF-8. *charsetOptions gets the
// import options that name the text's character set ("Charset='...'" or
// "CharEncoding='utf8' ").
// `defaultCharset` is the character set of a part that names none (UTF-8 usually); without
// `plainFallback` only the asked type is read. *bodyPart (when given) gets the index of the
// part read among the items of the name, kNoMimePart when none was.
// A text part whose base64 is damaged is read as far as it decodes, with one warning (once
// per `session`) naming the document and the part. Parts marked as attachments are files,
// not texts: a message of nothing but an attached text has no text part.
constexpr size_t kNoMimePart = static_cast<size_t>(-1);
STATUS ImportMimeText(NOTEHANDLE note, const char* itemName, const char* contentType,
                      bool allowRemote, std::string* text, std::string* charsetOptions,
                      WORD defaultCharset = 171, bool plainFallback = true,
                      size_t* bodyPart = nullptr, LSXLsiSession* session = nullptr);

// What the text reader took as the message's body: the part (its index among the items of
// the name) and its text.
struct MimeBodyTaken {
  size_t part = kNoMimePart;
  std::string_view text;
  // For a body made of several parts (ComposeMimeBody): for each part item, whether the body
  // shows it or passes it over as another rendering of what it shows.
  const std::vector<char>* placed = nullptr;
  // The files of the messages the body shows (MimeBodyComposition::carried).
  const std::vector<std::pair<std::string, std::string>>* carried = nullptr;
};

// The body of `itemName` as a mail reader shows it, walking its multipart tree: of a
// multipart/alternative the richest rendering that shows something (the others passed
// over), of a multipart/related its root, of any other multipart each inline part in order:
// texts (plain, HTML, enriched) as text, GIF, JPEG and PNG pictures as `<img src="cid:...">`
// (a picture without a Content-ID by one made of its place, which ImportMimeImages gives it
// too; one that does not decode by its name in brackets, named in a message), a forwarded
// message as its heading and every part of its body, composed alike. Parts marked as
// attachments and types no reader shows inline are left for the message's files; a named text
// sent inline shows where it stands and is one of the files too.
struct MimeBodyComposition {
  std::string html;          // UTF-8
  std::vector<char> placed;  // see MimeBodyTaken::placed
  size_t pieces = 0;         // the parts shown
  bool more_than_text = false;  // a picture or a forwarded message among them
  // The files of the forwarded messages it shows (their attachments, their pictures, what their
  // bodies leave), each as its headers and body: files of the mail like its own.
  std::vector<std::pair<std::string, std::string>> carried;
};
// 0; 546 without the item; the status of a text part that cannot be read (one whose base64
// is damaged is read as far as it decodes, as ImportMimeText reads it).
STATUS ComposeMimeBody(NOTEHANDLE note, const char* itemName, bool allowRemote, WORD defaultCharset,
                       MimeBodyComposition* out, LSXLsiSession* session = nullptr);

// The body of a text/html part of `itemName` replaced by `html` (UTF-8): the part `wanted`
// (its index as ImportMimeText's *bodyPart gives it) when it is one, else the first: the
// part's headers keep everything but its type and transfer encoding, which become text/html
// in UTF-8 and quoted-printable. Every part item of the name is written anew in order; the
// old ones are removed only when all new ones are in. 0, 1028 without an HTML part, or the
// write's status.
STATUS ReplaceMimeHtmlBody(NOTEHANDLE note, const char* itemName, const std::string& html,
                           size_t wanted = kNoMimePart);

// The picture parts (GIF, JPEG, PNG) of `itemName`, appended to *parts in part order (nothing
// is written: a picture's file is made, with its folder, only when a page names it). A picture
// held in a note attachment keeps it; an inline one whose Content-Disposition names a note
// attachment takes that attachment's bytes and names it in `replaced_attachment` (to be
// removed). A refused type is shown through the session's messages.
// A picture that does not decode is left out and named once in a message (with `body`: only
// when its text shows it; the body or the file reader names the others).
STATUS ImportMimeImages(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                        ImportMimeParts* parts, const MimeBodyTaken* body = nullptr);

// The file parts of `itemName`. Without a `body`: body parts whose Content-Disposition is
// attachment, or inline with an application/ type or a name. With the `body` the text reader
// took: every body part but that one, the other branches of a multipart/alternative holding it
// (the body's other renderings) and the pictures its text shows (a "cid:" names the content id,
// Content-Type name or file name: those are the picture reader's), whether it carries a
// Content-Disposition or not; texts and forwarded messages are files like any other. Base64
// and quoted-printable bodies are decoded; a name is the part's safe base name, "file001" when
// it gives none. Without a folder, a picture whose file name names a note attachment keeps
// that attachment (listed without bytes, from_file set). With a `folder` each is written
// there as a new file (import/newfile.h: a name already in the folder, a second file of the
// message with the same name included, gives "stem-2.ext" and so on; nothing there is
// overwritten or written through); without one (or when the file cannot be made) each is
// appended to *lifted (type 0, file_name, data) for the caller to attach. A part already held
// in a note attachment (a large file) is copied into the folder from the attachment in
// pieces; without a folder (or when the copy cannot be made) it is listed without bytes,
// from_file set, file_name the attachment's. *written (when given) gets, for each file in the
// folder, its content id and its name there (UTF-8, no bytes). A part that does not decode is
// left out (its bytes decoded as far as they go would be a file its sender never sent): a
// picture named in a message, as ImportMimeImages names one, any other file in one warning of
// the `session` (the document, the part, its file name).
STATUS ImportMimeAttachments(NOTEHANDLE note, const char* itemName, const std::string& folder,
                             ImportMimeParts* lifted, ImportMimeParts* written = nullptr,
                             const MimeBodyTaken* body = nullptr, LSXLsiSession* session = nullptr);

