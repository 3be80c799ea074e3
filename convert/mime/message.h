// The MIME message of one item export as a tree of entities, and the one part sink that
// writes it to every target: MIME text (built with LF line ends; a file, the caller's buffer
// and the note get CR LF, a mail box entry keeps LF), a caller's buffer handed on through
// ActOnText, the JSON form of the tree, and MIME part items in a note.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/mail/mimeitems.h"
#include "platform/types.h"

class LSXLsiSession;
class TolvaRTChunk;
class TolvaCollection;

// What a part is to the export: the part selector of a caller's buffer and the JSON form ask.
enum class MimeRole { kContainer, kPlain, kHtml, kCalendar, kImage, kAttachment, kOther };

struct MimeEntity {
  MimeRole role = MimeRole::kOther;
  // Header lines in order (name, value). Values are already header-safe: one line, ASCII
  // (encoded words or RFC 2231 parameters for other text), no CR, LF or NUL.
  std::vector<std::pair<std::string, std::string>> headers;
  // The encoded body with LF line ends (base64 or quoted-printable text, or 7-bit text).
  std::string content;
  // A container's boundary and parts.
  std::string boundary;
  std::vector<MimeEntity> children;
  // Image parts: their number in the related block (the part selector picks counter + 3).
  int counter = 0;
  // In place: the body is the content of this attachment of the note (already there); the
  // item then names it instead of holding the bytes.
  std::string attachmentName;
  // The attachment is the note's own file, kept when the part goes (false: the part's body
  // alone, which goes with it).
  bool attachmentShared = true;
  // In place: the name a spilled body's attachment gets (empty: the writer chooses).
  std::string spillName;

  bool IsContainer() const { return !boundary.empty(); }
  // The value of the first header of that name (any case), or "".
  std::string Header(std::string_view name) const;
};

// --- encoders ------------------------------------------------------------------------------
// QuotedPrintable: convert/mail/mimeitems.h.
// Base64 in lines of 76 characters, each ended by LF.
std::string Base64Lines(std::string_view bytes);
// One header line "Name: value" folded at blanks so no line passes 78 characters where a
// blank allows it; lines end in LF.
std::string FoldedHeader(std::string_view name, std::string_view value);
// LF line ends as CR LF (a CR LF stays as it is).
std::string WithCrLf(std::string_view text);

// Every text part whose label does not describe its bytes (a set nobody knows, US-ASCII over
// 8-bit bytes: PartTextToUtf8) holding the text the conversion reads of it, in UTF-8
// quoted-printable, labelled UTF-8: the old label beside it would have readers refuse it or
// read other characters.
void TextsInUtf8(MimeEntity* root);
// Every part whose body would pass a mail's line limit as its transfer encoding leaves it
// (PassesMailLineLimit) re-encoded, its Content-Transfer-Encoding saying so: a text
// quoted-printable (its charset and characters kept), anything else base64. A message/ part
// is a message of its own, which no transfer encoding may wrap: it stays as it is.
void KeepMailLinesShort(MimeEntity* root);

// A file's name as the last piece of a content id that a "cid:" URL holds as it stands:
// letters, digits and "._-" kept, every other byte "=XX". A cid: URL is its Content-ID
// percent-encoded (RFC 2392), and a Content-ID holds no blank: a name kept so is the same
// word in the page's link and in the part's header, for browsers and mail readers alike.
// ContentIdNameDecoded gives the name back ("" for a text that is no such word).
std::string ContentIdName(std::string_view name);
std::string ContentIdNameDecoded(std::string_view word);

// --- the sink ------------------------------------------------------------------------------
// The MIME text of the whole message, LF line ends. The root's headers open it; a container
// has a preamble line only at the top.
std::string MimeText(const MimeEntity& root);
// The MIME text of one entity with its delimiter line (selector output), LF line ends.
std::string MimePartText(const MimeEntity& part, std::string_view boundary);
// The entities in message order, each with the boundary of the container it stands in.
void FlattenParts(const MimeEntity& root, std::vector<std::pair<const MimeEntity*, std::string>>* out);

// The JSON form of the tree: {"type":"multipart","content":[...]}, one object per entity in
// message order: its headers as members (Content-Type as "contentType", Content-ID as
// "contentID", ...), "data" with the encoded body for a part as the message text holds it
// (CR LF line ends), escaped once, "boundary" with the boundary of the container it stands
// in. `lineEnd` separates the members.
std::string MimeJson(const MimeEntity& root, std::string_view lineEnd);

// The caller's buffer: text is appended after what it holds (NUL-terminated, `capacity`
// bytes). With a callback, a full buffer, and the buffer at every hand-over point, is handed
// to it (the session's third text slot says "Event Restart"; at most 65,535 bytes a call) and
// the buffer starts again empty; without one, text that does not fit is refused (1033).
class MimeBufferSink {
 public:
  MimeBufferSink(LSXLsiSession* session, char* buffer, DWORD capacity, TolvaCollection* collection,
                 TolvaRTChunk* chunk, void* actOnText);
  STATUS Put(std::string_view text);
  // A hand-over point: the buffer's text goes to the callback (nothing without one).
  STATUS HandOver();
  DWORD used() const { return used_; }
  bool hasCallback() const { return actOnText_ != nullptr; }

 private:
  STATUS Deliver(const char* text, DWORD length);
  LSXLsiSession* session_;
  char* buffer_;
  DWORD capacity_;
  DWORD used_ = 0;
  TolvaCollection* collection_;
  TolvaRTChunk* chunk_;
  void* actOnText_;
};

// Stores the message as MIME part items named `itemName` of the note (the root's headers
// in the first, a prolog): one item per entity, prologs and epilogs for containers, in the
// layout every reader of part items uses. A base64 body whose encoded text (CR LF lines, the
// last line end counted) is `spillAt` bytes or more, and any body too large for one item,
// goes into a new attachment of the note; an entity with an attachmentName keeps its bytes in
// that existing attachment. 0 or the first failure.
STATUS StoreMimeParts(DBHANDLE db, NOTEHANDLE note, const char* itemName, const MimeEntity& root,
                      size_t spillAt);
