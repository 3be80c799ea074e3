/*
 * Parses HTML or XML from a file, a memory block or rich-text field records into a cleaned element
 * tree kept in the ImportContext. Each entry point resets the parser's global options, applies the
 * caller's keywords, settles the encoding, opens a stream and hands it to ParseStream, which
 * builds the tree, checks it and runs the clean-up passes. The order matters, because encoding and
 * options must stand before the stream is opened. The options, the conversion input file and the
 * warning totals are shared by the whole process, so two parses must not overlap.
 */
#include "import/parse.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "html/cleanup.h"
#include "html/doctype.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/parser.h"
#include "html/reports.h"
#include "html/streams.h"
#include "html/tags.h"
#include "import/context.h"
#include "import/encoding.h"
#include "import/passthru.h"
#include "import/queries.h"
#include "platform/notes.h"
#include "records/context.h"
#include "records/signatures.h"
#include "session/messages.h"
#include "session/session.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

// The text driver's last source for a character set, used when its options name neither
// CharEncoding= nor Charset=. It is global, so a value left here also applies to later text
// parses.
std::string MimeCharsetOptions;

using html::html_node;

namespace {

// The row groups are unwrapped before the walk: the id of one goes on with its first row, so
// that a link naming it still finds the row's first cell.
void KeepRowGroupIds(ImportContext* im, const html_node* node) {
  for (; node; node = node->next) {
    if (IsElementNamed(node, "thead") || IsElementNamed(node, "tbody") || IsElementNamed(node, "tfoot")) {
      const char* id = GetAttributeValue(node, "id");
      // Only direct children are looked at, and an empty id skips the group. The map is keyed by
      // the row's address, so the row node itself must survive the clean-up passes.
      for (const html_node* row = node->content; id && *id && row; row = row->next)
        if (IsElementNamed(row, "tr")) {
          im->row_group_ids.emplace(row, id);
          break;
        }
    }
    if (node->content) KeepRowGroupIds(im, node->content);
  }
}

// Selects the steps in ParseStream that differ by source. The XML entry points pass kFile or kText
// too, but leave ParseStream before those steps.
enum class Driver { kFile, kText, kField };

constexpr STATUS kTablesTooDeep = 14409;
constexpr size_t kPrescan = 64 * 1024;  // bytes of a file read for its character set

// Null options count as having no keywords, here and in Value.
bool Keyword(const char* options, const char* word) {
  return options && FindWholeWord(options, word) != nullptr;
}

// A missing keyword and an empty value both come back as "", so callers cannot tell them apart.
std::string Value(const char* options, const char* name) {
  char value[4096] = "";
  if (!options || !GetPropertyValue(options, name, value)) return {};
  return value;
}

// Steps common to every driver: a fresh cleaner with its defaults, write-back on.
void StartCleaner() {
  html::InitHtmlParser(1);
  html::InitHtmlParser(0);
  // The options are global and would otherwise carry over from the previous parse. This has to
  // come before any keyword is read, or the keyword would be lost.
  html::options = html::ParserOptions{};
  html::options.write_back = true;
}

// These keywords can only switch options on; what is not named keeps the value from StartCleaner.
// Wrap= goes through atoi, so a text that is not a number sets 0.
void ReadLateKeywords(const char* options) {
  if (Keyword(options, "numeric")) html::options.numeric_entities = true;
  if (Keyword(options, "change")) html::options.write_back = true;
  if (Keyword(options, "errors")) html::options.no_markup = true;
  if (Keyword(options, "quiet")) html::options.quiet = true;
  if (Keyword(options, "slides")) html::options.split = true;
  if (Keyword(options, "raw")) html::options.raw = true;
  const std::string wrap = Value(options, "Wrap=");
  if (!wrap.empty()) html::options.wrap = std::atoi(wrap.c_str());
}

// The cleaner's encoding and how the source must be read, for a source whose first bytes are
// `head`.
SourceEncoding Encoding(std::string_view head, const char* options, Driver driver) {
  // CharEncoding= wins, and Charset= is not even read beside it. The MIME options are asked last,
  // and only for the text driver.
  const std::string charEncoding = Value(options, "CharEncoding=");
  std::string charset;
  if (charEncoding.empty()) {
    charset = Value(options, "Charset=");
    if (charset.empty() && driver == Driver::kText && !MimeCharsetOptions.empty())
      charset = Value(MimeCharsetOptions.c_str(), "Charset=");
  }
  return DecideEncoding(head, charEncoding, charset);
}

// A page without a declared character set whose bytes are not UTF-8 is read as Windows-1252;
// the user is told, since the page's letters may still be of another set.
void CheckUndeclared(std::string_view source, const char* what, SourceEncoding* e, ImportContext* im) {
  // The fallback may change *e, so callers run this before SetEncoding copies it into the options
  // and the context.
  if (!FallBackToWindows1252(source, e)) return;
  ShowUserMessageF(im->session,
                   "%s: %s declares no character set and is not UTF-8: read as windows-1252", kProgramName,
                   what);
}

void PanicMessage() {
  AddInLogMessageText("Panic - HTML tree has lost its integrity", 0);
  ShowUserMessage("Panic - HTML tree has lost its integrity");
}

// Steps 10 to 20 of an HTML driver over an opened stream. The stream stays with the lexer.
STATUS ParseStream(html::html_stream* stream, Driver driver, bool checks, ImportContext* im,
                   ProcessingContext* pass) {
  // A null stream is reported here, so callers can pass the result of an open call straight in. If
  // no lexer can be made, nothing else holds the stream and it is freed at once.
  if (!stream) return ERR_NO_INPUT;
  html::html_lexer* lexer = html::NewLexer(stream);
  if (!lexer) {
    html::FreeInputStream(stream);
    return ERR_MEMORY;
  }
  lexer->diagnostics = nullptr;
  // Stored before parsing starts, so the lexer stays reachable through the context on every later
  // return; the file drivers use it to get at their stream after a failure.
  im->lexer = lexer;
  // XML takes a short road: parse, add up the counts, return. The integrity checks, the table
  // limit and the clean-up passes below are for HTML alone.
  if (html::options.input_xml) {
    if (!html::RunGuarded([&] { im->document = html::ParseXmlDocument(lexer); }) || !im->document)
      return ERR_MEMORY;
    html::total_warnings += lexer->warnings;
    html::total_errors += lexer->errors;
    return NOERROR;
  }
  lexer->warnings = 0;
  if (!html::RunGuarded([&] { im->document = html::ParseHtmlDocument(lexer); }) || !im->document)
    return ERR_MEMORY;
  // Checked before anything walks the tree, since the walks below follow its links without
  // checking them.
  if (html::CheckTreeIntegrity(im->document) != 1) {
    PanicMessage();
    return ERR_FAILURE;
  }
  html_node* body = html::FindBodyNode(im->document);
  if (!body) body = im->document;
  // Only the text driver with checks on, and with an item that belongs to a note, gets this far.
  // The change to $DelayedImages is merely queued in note_edits: a deletion when $DelayedImagesOK
  // holds text, otherwise a number.
  if (driver == Driver::kText && checks && pass) {
    TolvaRTItem* item = pass->writer.item ? pass->writer.item : pass->chunk ? pass->chunk->item : nullptr;
    NOTEHANDLE note = item ? item->hNote : 0;
    if (note && HasRemoteImages(body)) {
      char ok[16] = "";
      NoteEdit edit;
      edit.name = "$DelayedImages";
      if (NSFItemGetText(note, "$DelayedImagesOK", ok, sizeof ok) > 0) {
        edit.kind = NoteEdit::kDelete;
      } else {
        edit.kind = NoteEdit::kSetNumber;
        edit.number = 17;
      }
      im->note_edits.push_back(edit);
    }
  }
  // With a limit of 9, nine tables inside one another pass and a tenth refuses the page. Without a
  // session the message is dropped, but the status is the same.
  if ((driver != Driver::kText || checks) && HasDeeplyNestedTables(body, 9, 0)) {
    const char* program = im->session ? im->session->programName : "";
    if (im->session) {
      std::snprintf(im->session->messageArea, sizeof im->session->messageArea,
                    "%s: HTML import aborted due to unsupported deeply nested tables", program);
      AddInLogMessageText("%s", 0, im->session->messageArea);
      ShowUserMessage(im->session->messageArea);
    }
    return kTablesTooDeep;
  }
  html_node* doc = im->document;
  // Must come before UnwrapRowGroups below, after which the groups and their ids can no longer be
  // found. The clear drops rows of an earlier document.
  im->row_group_ids.clear();
  KeepRowGroupIds(im, doc);
  // The passes change the tree in place, and a failure in one skips the rest and returns
  // ERR_MEMORY, leaving a half-processed document in the context. Lists are handled before
  // blockquotes, so that blockquotes made from lists get the next conversion too.
  const bool passed = html::RunGuarded([&] {
    html::CollapseNestedEmphasis(doc);
    if (driver == Driver::kText) html::UnwrapPlainDivs(doc);
    html::ListToBlockquote(doc);
    html::BlockquoteToIndentedDiv(doc);
    if (html::options.logical_emphasis) html::ConvertBoldItalicToStrongEm(doc);
    // Asked once, before the Word passes change the markup the answer depends on. Only the text
    // driver passes it on through word_html.
    const bool word = html::IsWordHtml(doc);
    if (driver == Driver::kText && word) im->word_html = true;
    if (driver != Driver::kFile && html::options.word_2000 && word) html::DropConditionalSections(lexer, doc);
    if (html::options.word_2000 && word) html::CleanWordHtml(lexer, doc);
    html::UnwrapRowGroups(doc);
    html::TrimTrailingBreaks(lexer, doc);
    // Form controls stay on every road: the walker makes each one an embedded control.
    if (driver == Driver::kFile) html::FixRowSpans(lexer, doc);
    if (html::options.clean || html::options.drop_font_tags) html::RunCleanupPass(lexer, doc, "clean-tree");
  });
  if (!passed) return ERR_MEMORY;
  // The passes relink nodes, so the tree is checked again before it is handed on.
  if (html::CheckTreeIntegrity(im->document) != 1) {
    PanicMessage();
    return ERR_FAILURE;
  }
  if (!html::RunGuarded([&] {
        // An empty document gets no doctype.
        if (doc->content) {
          if (html::options.output_xhtml)
            html::SetXhtmlDoctype(lexer, doc);
          else
            html::FixDoctype(lexer, doc);
        }
        if (html::options.output_xml && html::options.add_xml_pi) html::EnsureXmlDeclaration(lexer, doc);
      }))
    return ERR_MEMORY;
  // Added to the running totals only once everything has succeeded; a parse that failed earlier
  // leaves the totals alone.
  html::total_warnings += lexer->warnings;
  html::total_errors += lexer->errors;
  return NOERROR;
}

// Steps 3 to 8 of an HTML driver.
void ReadEarlyKeywords(const char* options) {
  if (Keyword(options, "indent")) html::options.indent = html::options.smart_indent = true;
  if (Keyword(options, "xml")) html::options.input_xml = true;
  if (Keyword(options, "asxml") || Keyword(options, "asxhtml")) html::options.output_xhtml = true;
  if (Keyword(options, "omit")) html::options.hide_endtags = true;
  if (Keyword(options, "upper")) html::options.uppercase_tags = true;
  if (Keyword(options, "clean")) html::options.clean = true;
}

// Sets both halves of one decision together: the encoding the cleaner reads and the character set
// the context records for the text.
void SetEncoding(const SourceEncoding& e, ImportContext* im) {
  html::options.char_encoding = e.cleanerEncoding;
  im->charset_id = e.textCharset;
}

// The doclink text of the text driver.
STATUS ReadDoclinkText(const char* options, ImportContext* im) {
  // A non-empty KreoLinksDocLinkText setting wins over the DoclinkText= option. One pair of
  // surrounding quotes is removed, so "See" in quotes becomes See, and a longer text is cut to at
  // most 64 bytes. The context is touched only when the result is neither empty nor the default
  // Link.
  char value[257] = "";
  std::string text;
  if (OSGetEnvironmentString("KreoLinksDocLinkText", value, sizeof value) && *value)
    text = value;
  else
    text = Value(options, "DoclinkText=");
  if (text.empty()) text = "Link";
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (text.size() > 64) text.resize(LmbcsFitBytes(text, 64));
  if (!text.empty() && text != "Link") im->doclink_text = text;
  return NOERROR;
}

// A rich-text cursor over copied field records whose text it hands over in UTF-8 (a long text
// in several pieces, cut between whole characters).
class FieldCursor : public html::RichTextCursor {
 public:
  // The pieces point into `records` instead of copying them, so that vector must outlive the
  // cursor and must not be resized meanwhile.
  explicit FieldCursor(const std::vector<FieldRecord>& records) {
    for (const FieldRecord& r : records) {
      const bool text = r.signature == SIG_CD_TEXT || r.signature == SIG_CD_BIDI_TEXT;
      if (!text) {
        pieces_.push_back({r.signature, &r, {}});
        continue;
      }
      // The text begins after the first 8 bytes; a text record with nothing beyond them yields no
      // piece.
      if (r.bytes.size() <= 8) continue;
      std::string utf8 = Utf8FromLmbcs(
          std::string_view(reinterpret_cast<const char*>(r.bytes.data() + 8), r.bytes.size() - 8));
      size_t at = 0;
      while (at < utf8.size()) {
        // A piece's length has to fit the 16-bit side_text_length, hence at most 0xFFF0 (65520)
        // bytes. 70000 bytes of plain ASCII become pieces of 65520 and 4480.
        size_t n = std::min<size_t>(utf8.size() - at, 0xFFF0);
        while (at + n < utf8.size() && n > 0 && (static_cast<unsigned char>(utf8[at + n]) & 0xC0) == 0x80) --n;
        // Nothing but continuation bytes would bring n to 0; the full length is then taken so that
        // the loop still advances.
        if (n == 0) n = std::min<size_t>(utf8.size() - at, 0xFFF0);
        pieces_.push_back({r.signature, &r, utf8.substr(at, n)});
        at += n;
      }
    }
  }
  const html::RichTextRecord* Next() override {
    if (at_ >= pieces_.size()) return nullptr;
    const Piece& p = pieces_[at_++];
    // One record is reused, so the pointer returned holds only until the next call. Starting
    // afresh also clears the side text of the piece before.
    current_ = html::RichTextRecord{};
    current_.signature = p.signature;
    // Every piece of a split text carries the bytes of the whole record; only side_text differs
    // between them.
    current_.bytes = p.record->bytes.data();
    current_.length = static_cast<uint32_t>(p.record->bytes.size());
    if (!p.text.empty()) {
      current_.side_text = reinterpret_cast<const uint8_t*>(p.text.data());
      current_.side_text_length = static_cast<uint16_t>(p.text.size());
    }
    return &current_;
  }

 private:
  struct Piece {
    WORD signature;
    const FieldRecord* record;
    std::string text;
  };
  std::vector<Piece> pieces_;
  size_t at_ = 0;
  html::RichTextRecord current_{};
};

// Reads the rest of the file onto `out`; false on a read error, and (with `*past` set) when
// the whole would pass `limit` bytes.
bool ReadWhole(FILE* f, std::string* out, size_t limit, bool* past) {
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // What `out` already holds, such as the prescanned head, counts towards the limit, and a total
    // of exactly `limit` still passes. Testing before the append keeps the string within the
    // limit.
    if (out->size() + got > limit) {
      *past = true;
      return false;
    }
    out->append(buffer, got);
  }
  return !std::ferror(f);
}

// A page past kPageLimit: said, and refused.
STATUS PageTooLarge(ImportContext* im, const char* path) {
  ShowUserMessageF(im->session, "%s: the page '%s' is larger than %lld MiB: not read", kProgramName, path,
                   kPageLimit >> 20);
  return ERR_NOT_FIT;
}

}  // namespace

uint32_t ParseErrors(const ImportContext* im) { return im && im->lexer ? im->lexer->errors : 0; }

// Searches the node, its following siblings and all their contents, stopping at the first match.
// Only addresses spelled with http: or https: count, so a relative path or a data: address does
// not.
bool HasRemoteImages(const html_node* node) {
  for (const html_node* n = node; n; n = n->next) {
    if (n->tag == html::tag_img || IsElementNamed(n, "img")) {
      const char* src = GetAttributeValue(n, "src");
      if (src && (strncasecmp(src, "http:", 5) == 0 || strncasecmp(src, "https:", 6) == 0)) return true;
    }
    if (n->content && HasRemoteImages(n->content)) return true;
  }
  return false;
}

// A limit of 0 means 8. Depth counts tables along one line of descent, so tables side by side do
// not add up, and a table without content is not counted.
bool HasDeeplyNestedTables(const html_node* node, int limit, int depth) {
  if (limit == 0) limit = 8;
  for (const html_node* n = node; n; n = n->next) {
    if (!n->content) continue;
    const int inner = depth + (n->tag == html::tag_table ? 1 : 0);
    if (limit < inner) return true;
    if (HasDeeplyNestedTables(n->content, limit, inner)) return true;
  }
  return false;
}

STATUS ParseHtmlFile(const char* path, const char* options, ImportContext* im) {
  StartCleaner();
  ReadEarlyKeywords(options);
  FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) return ERR_NO_INPUT;
  // A page has an end: a regular file's size says where; anything else (a pipe, a device that
  // never ends) is read whole, no further than the limit.
  struct stat st {};
  // Only a regular file has a size worth testing up front; other inputs meet the limit while they
  // are read.
  const bool regular = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (regular && st.st_size > kPageLimit) {
    std::fclose(f);
    return PageTooLarge(im, path);
  }
  std::string head(kPrescan, '\0');
  // Shortened to the bytes really read, so a small file does not pass padding zeros to the
  // character set detection.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  SourceEncoding e = Encoding(head, options, Driver::kFile);
  ReadLateKeywords(options);
  STATUS status;
  // A file that cannot seek back over what the prescan read (a pipe) is read whole, like one
  // that needs translating or whose set the page does not declare (all its bytes decide).
  if (!regular || e.translate || e.name.empty() || std::fseek(f, static_cast<long>(e.skipBytes), SEEK_SET) != 0) {
    // The prescan has already consumed these bytes, so ReadWhole adds only what follows them. The
    // seek is the last test of the condition above and leaves the position alone when it fails.
    std::string whole = head;
    bool past = false;
    const bool ok = ReadWhole(f, &whole, size_t(kPageLimit), &past);
    std::fclose(f);
    if (past) return PageTooLarge(im, path);
    if (!ok) return ERR_NO_INPUT;
    const std::string page = std::string("the page ") + path;
    // All the bytes are at hand here, so the UTF-8 test can cover the whole page; it may change e
    // and so comes before SetEncoding.
    CheckUndeclared(whole, page.c_str(), &e, im);
    SetEncoding(e, im);
    html::AdjustParserOptions();
    const std::string utf8 = SourceAsUtf8(whole, e);
    status = ParseStream(html::OpenMemoryInput(utf8.empty() ? "" : utf8.data(), static_cast<uint32_t>(utf8.size())),
                         Driver::kFile, true, im, nullptr);
  } else {
    SetEncoding(e, im);
    html::AdjustParserOptions();
    // Registered while the stream reads from f, so that the fatal path can find and close it, and
    // withdrawn once ParseStream is back.
    html::SetConversionInputFile(f);
    // A file that grows while it is read ends at the limit all the same.
    status = ParseStream(html::OpenFileInput(f, uint64_t(kPageLimit)), Driver::kFile, true, im, nullptr);
    html::SetConversionInputFile(nullptr);
    if (!html::ConversionFailed()) std::fclose(f);  // the fatal path closes it itself
    if (im->lexer && im->lexer->input) {
      // The lexer keeps its stream after this function returns, so the pointer to the closed file
      // is cleared.
      im->lexer->input->file = nullptr;
      // Overrides whatever the parse returned, since a tree built from a page cut off at the limit
      // is not the whole page.
      if (im->lexer->input->past_limit) return PageTooLarge(im, path);
    }
  }
  return status;
}

STATUS ParseHtmlText(const char* text, DWORD length, const char* options, bool checks,
                     ImportContext* im, ProcessingContext* pass) {
  StartCleaner();
  ReadEarlyKeywords(options);
  if (!text) return ERR_NO_INPUT;
  // A length of 0 asks for the text up to its terminating zero byte, so a caller with an
  // unterminated block must give its length.
  if (length == 0) length = static_cast<DWORD>(std::strlen(text));
  const std::string_view source(text, length);
  // Detection looks at the first 64 KiB only, while the UTF-8 test on the next line gets the whole
  // source.
  SourceEncoding e = Encoding(source.substr(0, kPrescan), options, Driver::kText);
  CheckUndeclared(source, "the HTML", &e, im);
  SetEncoding(e, im);
  ReadLateKeywords(options);
  if (STATUS st = ReadDoclinkText(options, im)) return st;
  html::AdjustParserOptions();
  if (e.translate) {
    const std::string utf8 = SourceAsUtf8(source, e);
    return ParseStream(html::OpenMemoryInput(utf8.empty() ? "" : utf8.data(), static_cast<uint32_t>(utf8.size())),
                       Driver::kText, checks, im, pass);
  }
  // Without translation the caller's bytes are parsed directly, minus the leading ones to skip.
  // The min keeps substr from throwing when the source is shorter than that.
  const std::string_view rest = source.substr(std::min<size_t>(e.skipBytes, source.size()));
  return ParseStream(html::OpenMemoryInput(rest.empty() ? "" : rest.data(), static_cast<uint32_t>(rest.size())),
                     Driver::kText, checks, im, pass);
}

STATUS ParseHtmlField(const RecordList* text, const RecordList*, const char* options, ImportContext* im) {
  StartCleaner();
  ReadEarlyKeywords(options);
  // The field's text is LMBCS; the cursor hands it over as UTF-8.
  html::options.char_encoding = html::enc_utf8;
  im->charset_id = 171;
  im->passthru_start.clear();
  im->passthru_end.clear();
  // A copy, so that marking the passthru parts below alters neither the field nor the caller's
  // list.
  std::vector<FieldRecord> records = CopyFieldRecords(text);
  // These settings come from the context's own options, not from the `options` argument. Marking
  // needs both a start and an end text, and both are cleared again afterwards whether or not it
  // ran.
  if (strcasecmp(Value(im->options.c_str(), "MarkPassthruHTML=").c_str(), "Yes") == 0) {
    im->passthru_start = Value(im->options.c_str(), "PassthruHTMLStart=");
    im->passthru_end = Value(im->options.c_str(), "PassthruHTMLEnd=");
    if (!im->passthru_start.empty() && !im->passthru_end.empty())
      MarkPassthruHTMLText(&records, im->passthru_start, im->passthru_end);
    im->passthru_start.clear();
    im->passthru_end.clear();
  }
  ReadLateKeywords(options);
  html::AdjustParserOptions();
  if (!text) return ERR_NO_INPUT;
  // The cursor lives as long as the stream: the context keeps both until the parse is released.
  im->field_records = std::move(records);
  // Built from im->field_records, not from the local vector, because the cursor keeps pointers to
  // the records it is given.
  auto* cursor = new FieldCursor(im->field_records);
  im->field_cursor.reset(cursor);
  return ParseStream(html::OpenRichTextInput(cursor, nullptr), Driver::kField, true, im, nullptr);
}

namespace {

// Shared start of both XML entry points. Setting input_xml is what sends ParseStream down its
// short road; the late keywords follow, so they can still add to these settings.
void StartXml(const char* options) {
  StartCleaner();
  html::options.indent = html::options.smart_indent = false;
  html::options.input_xml = true;
  html::options.output_xhtml = true;
  ReadLateKeywords(options);
  const std::string enc = Value(options, "CharEncoding=");
  SourceEncoding e;
  // XML bytes go to the parser untranslated, so an encoding that is unknown or would need
  // translating is ignored and the default stays.
  if (!enc.empty() && EncodingFromName(enc, true, &e) && !e.translate)
    html::options.char_encoding = e.cleanerEncoding;
  html::AdjustParserOptions();
}

}  // namespace

STATUS ParseXmlText(const char* text, DWORD length, const char* options, ImportContext* im) {
  StartXml(options);
  if (!text) return ERR_NO_INPUT;
  // As in ParseHtmlText, 0 means a text that ends at its zero byte.
  if (length == 0) length = static_cast<DWORD>(std::strlen(text));
  return ParseStream(html::OpenMemoryInput(length ? text : "", length), Driver::kText, false, im, nullptr);
}

STATUS ParseXmlFile(const char* path, const char* options, ImportContext* im) {
  StartXml(options);
  FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) return ERR_NO_INPUT;
  html::SetConversionInputFile(f);
  STATUS st = ParseStream(html::OpenFileInput(f), Driver::kFile, false, im, nullptr);
  // The same hand-back as in ParseHtmlFile: withdraw the file, close it unless the fatal path has
  // done so, then clear the pointer in the stream the lexer still holds.
  html::SetConversionInputFile(nullptr);
  if (!html::ConversionFailed()) std::fclose(f);
  if (im->lexer && im->lexer->input) im->lexer->input->file = nullptr;
  return st;
}
