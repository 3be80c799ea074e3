#include "platform/fulltext.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/formula/value.h"
#include "platform/idtable.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/transfer.h"
#include "platform/view/note_scan.h"

namespace store = platform::store;
using platform::view::ScannedItem;
using platform::view::ScannedNote;

namespace {

// 2: the words of mail bodies (MIME part items) are indexed too.
constexpr int kIndexVersion = 2;
// Most item names of one document that get a row of their own (the rowid keeps 16 bits for
// them); further names share the last row.
constexpr size_t kMaxFieldRows = 0xFFFF;
// Most index terms one wildcard stands for.
constexpr size_t kMaxExpansion = 1000;
// Deepest nesting of a query.
constexpr int kMaxDepth = 100;

const char* const kSchema =
    "CREATE VIRTUAL TABLE IF NOT EXISTS ft_text USING fts5("
    " field UNINDEXED, body, tokenize = 'unicode61 remove_diacritics 2');"
    "CREATE VIRTUAL TABLE IF NOT EXISTS ft_vocab USING fts5vocab(ft_text, 'row');"
    "CREATE TABLE IF NOT EXISTS ft_notes("
    " note_id INTEGER PRIMARY KEY, change INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ft_state("
    " id INTEGER PRIMARY KEY CHECK (id = 1), built_change INTEGER NOT NULL,"
    " version INTEGER NOT NULL);";

// ---- Keeping the index ----

// The change counter the index was brought up to; false when there is no index yet (or it
// is of another version).
bool IndexedUpTo(store::DbFile& f, int64_t* built) {
  int rc;
  store::Stmt s = f.Prepare("SELECT built_change, version FROM ft_state WHERE id = 1", &rc);
  if (!s || s.Step() != SQLITE_ROW) return false;
  *built = s.Int(0);
  return s.Int(1) == kIndexVersion;
}

// Field name as the index keeps it: UTF-8, ASCII letters in lower case.
std::string FieldKey(std::string_view lmbcsName) {
  std::string k = Utf8FromLmbcs(lmbcsName);
  for (char& ch : k)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return k;
}

bool IndexedType(WORD type) {
  switch (type) {
    case TYPE_TEXT:
    case TYPE_TEXT_LIST:
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME:
    case TYPE_TIME_RANGE:
    case TYPE_COMPOSITE:
    case TYPE_RFC822_TEXT:
      return true;
    default:
      return false;
  }
}

// ---- The words of a mail body ----

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The value of header `name` in a part's header block (continuation lines joined), "".
std::string PartHeader(std::string_view headers, std::string_view name) {
  const std::string lower = LowerAscii(headers);
  const std::string want = "\n" + LowerAscii(name) + ":";
  std::string padded = "\n" + lower;
  const size_t at = padded.find(want);
  if (at == std::string::npos) return {};
  size_t from = at + want.size() - 1;  // in `headers`
  std::string value;
  for (size_t i = from; i < headers.size(); ++i) {
    if (headers[i] == '\r') continue;
    if (headers[i] == '\n') {
      if (i + 1 < headers.size() && (headers[i + 1] == ' ' || headers[i + 1] == '\t')) {
        value += ' ';
        continue;
      }
      break;
    }
    value += headers[i];
  }
  return value;
}

// A parameter ("charset") of a structured header value, quotes taken off; "".
std::string HeaderParameter(const std::string& value, std::string_view name) {
  const std::string lower = LowerAscii(value);
  size_t at = 0;
  while ((at = lower.find(name, at)) != std::string::npos) {
    size_t p = at + name.size();
    const bool starts = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
    while (p < lower.size() && lower[p] == ' ') ++p;
    if (!starts || p >= lower.size() || lower[p] != '=') {
      at = p;
      continue;
    }
    ++p;
    while (p < lower.size() && lower[p] == ' ') ++p;
    size_t end = p;
    if (p < value.size() && value[p] == '"') {
      end = value.find('"', ++p);
      if (end == std::string::npos) end = value.size();
    } else {
      while (end < value.size() && value[end] != ';' && value[end] != ' ') ++end;
    }
    return value.substr(p, end - p);
  }
  return {};
}

// Bytes of the character set `charset` as UTF-8, through ICU (a UTF-16 text's byte-order
// mark decides its order); the bytes as they are when the set is unknown.
std::string ToUtf8(const std::string& bytes, const std::string& charset) {
  const std::string lower = LowerAscii(charset);
  if (lower.empty() || lower == "utf-8" || lower == "utf8" || lower == "us-ascii" || lower == "ascii") return bytes;
  UErrorCode error = U_ZERO_ERROR;
  // A label of the Encoding Standard's table opens the set browsers read (EUC-KR as
  // windows-949, whose extended syllables are words too); another name, ICU's own alias. A
  // mail's "utf-16" text has its order from its mark, big-endian without one (RFC 2781), as
  // ICU's own UTF-16 reads it, not the table's little-endian of pages.
  const bool utf16 = lower == "utf-16" || lower == "utf16";
  const char* icu = utf16 ? nullptr : CharsetConverterName(WebLabelCharsetId(lower));
  UConverter* converter = ucnv_open(icu ? icu : charset.c_str(), &error);
  if (U_FAILURE(error) || !converter) return bytes;
  std::u16string wide(bytes.size() + 1, u'\0');
  const int32_t n = ucnv_toUChars(converter, wide.data(), int32_t(wide.size()), bytes.data(), int32_t(bytes.size()), &error);
  ucnv_close(converter);
  if (U_FAILURE(error)) return bytes;
  std::string out;
  int32_t length = 0;
  UErrorCode e2 = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &length, wide.data(), n, 0xFFFD, nullptr, &e2);
  out.resize(size_t(length));
  e2 = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, wide.data(), n, 0xFFFD, nullptr, &e2);
  return U_FAILURE(e2) ? bytes : out;
}

// The words of an HTML (or enriched) text: markup, scripts and styles out, a few entities read.
std::string MarkupWords(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '<') {
      const std::string head = LowerAscii(html.substr(i + 1, 6));
      const size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;
      for (const char* skipped : {"script", "style"})
        if (head.compare(0, std::strlen(skipped), skipped) == 0) {
          const std::string lower = LowerAscii(html.substr(close));
          const size_t end = lower.find(std::string("</") + skipped);
          i = end == std::string::npos ? html.size() : close + end;
          break;
        }
      if (i < close) i = close + 1;
      out += ' ';
      continue;
    }
    if (c == '&') {
      const size_t semi = html.find(';', i);
      if (semi != std::string_view::npos && semi - i <= 10) {
        const std::string entity = LowerAscii(html.substr(i + 1, semi - i - 1));
        unsigned cp = 0;
        if (entity == "amp") cp = '&';
        else if (entity == "lt") cp = '<';
        else if (entity == "gt") cp = '>';
        else if (entity == "quot") cp = '"';
        else if (entity == "nbsp") cp = ' ';
        else if (!entity.empty() && entity[0] == '#')
          cp = unsigned(std::strtoul(entity.c_str() + 1 + (entity.size() > 1 && entity[1] == 'x'), nullptr,
                                     entity.size() > 1 && entity[1] == 'x' ? 16 : 10));
        if (cp > 0 && cp < 0x110000) {
          char buffer[4];
          int32_t length = 0;
          UBool bad = false;
          U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, UChar32(cp), bad);
          if (!bad) out.append(buffer, size_t(length));
          i = semi + 1;
          continue;
        }
        out += ' ';
        i = semi + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// The words a MIME part item of a mail gives the index: the text of a text part (plain,
// HTML, enriched) or of a forwarded message, its transfer encoding and character set read;
// "" for other parts (pictures, files, the items that open and close a multipart).
// `preamble` (may be null) gets the text before the first part of a multipart's opening item:
// the whole text of a multipart whose boundary never comes (its closing item follows at once),
// which readers show as its one plain part.
std::string MimePartWords(std::string_view value, BYTE* partType, std::string* preamble) {
  MIME_PART part{};
  const WORD headerSize = ODSLength(_MIME_PART);
  *partType = 0;
  if (value.size() < headerSize) return {};
  const void* at = value.data();
  if (ODSReadMemory(&at, _MIME_PART, &part, 1) != NOERROR) return {};
  *partType = part.partType;
  if (part.partType == MIME_PART_PROLOG && preamble && !(part.flags & MIME_PART_BODY_IN_DBOBJECT) &&
      size_t(part.boundaryLength) + part.headersLength <= value.size() - headerSize)
    preamble->assign(value.substr(headerSize + part.boundaryLength + part.headersLength));
  if (part.partType != MIME_PART_BODY || (part.flags & MIME_PART_BODY_IN_DBOBJECT)) return {};
  const std::string_view rest = value.substr(headerSize);
  if (size_t(part.boundaryLength) + part.headersLength > rest.size()) return {};
  const std::string_view headers = rest.substr(part.boundaryLength, part.headersLength);
  const std::string_view body = rest.substr(size_t(part.boundaryLength) + part.headersLength);
  const std::string contentType = PartHeader(headers, "Content-Type");
  std::string type = LowerAscii(contentType.substr(0, contentType.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  if (type.empty() || type.find('/') == std::string::npos) type = "text/plain";
  const bool markup = type == "text/html" || type == "text/enriched" || type == "text/richtext";
  if (!markup && type != "text/plain" && type != "message/rfc822") return {};
  if (LowerAscii(PartHeader(headers, "Content-Disposition")).find("attachment") != std::string::npos) return {};
  const std::string encoding = LowerAscii(PartHeader(headers, "Content-Transfer-Encoding"));
  std::string bytes = encoding.find("base64") != std::string::npos             ? DecodeBase64Lenient(body)
                      : encoding.find("quoted-printable") != std::string::npos ? DecodeQuotedPrintable(body)
                                                                               : std::string(body);
  std::string text = ToUtf8(bytes, HeaderParameter(contentType, "charset"));
  return markup ? MarkupWords(text) : text;
}

STATUS Step(store::Stmt& s) {
  int rc = s.Step();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? NOERROR : store::StatusFromSqlite(rc);
}

STATUS RemoveRows(store::DbFile& f, NOTEID id) {
  int rc;
  store::Stmt s = f.Prepare("DELETE FROM ft_text WHERE rowid BETWEEN ?1 AND ?2", &rc);
  if (!s) return store::StatusFromSqlite(rc);
  s.BindInt(1, int64_t(id) << 16);
  s.BindInt(2, (int64_t(id) << 16) | 0xFFFF);
  return Step(s);
}

STATUS IndexNote(store::DbFile& f, const ScannedNote& n, FT_INDEX_STATS* stats) {
  int rc;
  bool known = false;
  {
    store::Stmt q = f.Prepare("SELECT 1 FROM ft_notes WHERE note_id = ?1", &rc);
    if (!q) return store::StatusFromSqlite(rc);
    q.BindInt(1, n.id);
    known = q.Step() == SQLITE_ROW;
  }
  if (known)
    if (STATUS s = RemoveRows(f, n.id)) return s;
  // One row per item name, in the order the names first appear.
  std::vector<std::pair<std::string, std::string>> fields;
  bool openedLast = false;  // the MIME item before was a multipart's opening item
  std::string pendingPreamble;
  for (const ScannedItem& it : n.items) {
    if (it.name.empty() || it.name[0] == '$') continue;
    std::string text;
    if (it.type == TYPE_MIME_PART) {
      // A mail body: the words of its text parts, as those of a rich-text body are.
      BYTE partType = 0;
      std::string preamble;
      text = MimePartWords(it.value, &partType, &preamble);
      if (partType == MIME_PART_EPILOG && openedLast) text = std::move(pendingPreamble);
      openedLast = partType == MIME_PART_PROLOG;
      pendingPreamble = std::move(preamble);
    } else if (IndexedType(it.type)) {
      formula::Value v = formula::ValueFromItem(it.type, reinterpret_cast<const BYTE*>(it.value.data()),
                                                it.value.size());
      text = Utf8FromLmbcs(formula::ValueToDisplay(v, "\n"));
    }
    if (text.empty()) continue;
    std::string key = FieldKey(it.name);
    auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& p) { return p.first == key; });
    if (same == fields.end() && fields.size() >= kMaxFieldRows) same = fields.end() - 1;
    if (same == fields.end()) {
      fields.emplace_back(std::move(key), std::move(text));
    } else {
      same->second += '\n';
      same->second += text;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    store::Stmt s = f.Prepare("INSERT INTO ft_text(rowid, field, body) VALUES (?1, ?2, ?3)", &rc);
    if (!s) return store::StatusFromSqlite(rc);
    s.BindInt(1, (int64_t(n.id) << 16) | int64_t(i));
    s.BindText(2, fields[i].first);
    s.BindText(3, fields[i].second);
    if (STATUS st = Step(s)) return st;
    if (stats) stats->BytesIndexed += DWORD(std::min<size_t>(fields[i].second.size(), MAXDWORD));
  }
  store::Stmt u = f.Prepare("INSERT OR REPLACE INTO ft_notes(note_id, change) VALUES (?1, ?2)", &rc);
  if (!u) return store::StatusFromSqlite(rc);
  u.BindInt(1, n.id);
  u.BindInt(2, n.change);
  if (STATUS st = Step(u)) return st;
  if (stats) ++(known ? stats->DocsUpdated : stats->DocsAdded);
  return NOERROR;
}

// Brings the index of `f` up to the database's change counter (creating it when missing).
STATUS CatchUp(store::DbFile& f, bool reindex, FT_INDEX_STATS* stats) {
  int64_t counter = 0, built = 0;
  if (!reindex) {
    platform::view::ReadSnapshot read(f);
    if (STATUS s = platform::view::ReadChangeCounter(f, &counter)) return s;
    if (IndexedUpTo(f, &built) && built == counter) return NOERROR;
  }
  store::Transaction tx(f);
  if (STATUS s = tx.Begin()) return s;
  if (!IndexedUpTo(f, &built) || reindex) {
    // A missing index, one of another version or a rebuild: start from nothing.
    int rc = f.Exec(
        "DROP TABLE IF EXISTS ft_vocab; DROP TABLE IF EXISTS ft_text; DROP TABLE IF EXISTS ft_notes;"
        "DROP TABLE IF EXISTS ft_state;");
    if (rc == SQLITE_OK) rc = f.Exec(kSchema);
    if (rc != SQLITE_OK) return store::StatusFromSqlite(rc);
    store::Stmt s = f.Prepare("INSERT INTO ft_state(id, built_change, version) VALUES (1, 0, ?1)", &rc);
    if (!s) return store::StatusFromSqlite(rc);
    s.BindInt(1, kIndexVersion);
    if (STATUS st = Step(s)) return st;
    built = 0;
  }
  if (STATUS s = platform::view::ReadChangeCounter(f, &counter)) return s;
  if (built != counter) {
    int rc;
    std::vector<NOTEID> gone;
    {
      store::Stmt q = f.Prepare(
          "SELECT note_id FROM ft_notes WHERE note_id NOT IN "
          "(SELECT note_id FROM notes WHERE deleted = 0 AND (class & 1) != 0)",
          &rc);
      if (!q) return store::StatusFromSqlite(rc);
      while ((rc = q.Step()) == SQLITE_ROW) gone.push_back(NOTEID(q.Int(0)));
      if (rc != SQLITE_DONE) return store::StatusFromSqlite(rc);
    }
    for (NOTEID id : gone) {
      if (STATUS s = RemoveRows(f, id)) return s;
      store::Stmt d = f.Prepare("DELETE FROM ft_notes WHERE note_id = ?1", &rc);
      if (!d) return store::StatusFromSqlite(rc);
      d.BindInt(1, id);
      if (STATUS s = Step(d)) return s;
      if (stats) ++stats->DocsDeleted;
    }
    STATUS s = platform::view::ScanNotes(f, NOTE_CLASS_DOCUMENT, built, true,
                                         [&](ScannedNote& n) { return IndexNote(f, n, stats); });
    if (s) return s;
    store::Stmt u = f.Prepare("UPDATE ft_state SET built_change = ?1 WHERE id = 1", &rc);
    if (!u) return store::StatusFromSqlite(rc);
    u.BindInt(1, counter);
    if (STATUS st = Step(u)) return st;
  }
  return tx.Commit();
}

// ---- Queries ----

struct QNode {
  enum Kind { Term, And, Or, Not } kind = Term;
  std::string text;   // Term: UTF-8
  bool phrase = false;
  std::string field;  // Term: FieldKey form; "" = every item
  std::vector<QNode> kids;
};

struct Token {
  enum Kind { End, Word, Phrase, Field, LParen, RParen, AndOp, OrOp, NotOp, Contains, FieldKw } kind = End;
  std::string text;
};

bool NoCaseIs(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

class Lexer {
 public:
  explicit Lexer(std::string_view q) : q_(q) {}
  bool Next(Token* t) {
    *t = Token();
    while (pos_ < q_.size() && IsSpace(q_[pos_])) ++pos_;
    if (pos_ >= q_.size()) return true;
    const bool tokenStart = pos_ == 0 || IsSpace(q_[pos_ - 1]) || std::strchr("()&|!", q_[pos_ - 1]);
    char c = q_[pos_];
    switch (c) {
      case '(': ++pos_; t->kind = Token::LParen; return true;
      case ')': ++pos_; t->kind = Token::RParen; return true;
      case '&': ++pos_; t->kind = Token::AndOp; return true;
      case '|': ++pos_; t->kind = Token::OrOp; return true;
      case '"': {
        size_t close = q_.find('"', pos_ + 1);
        if (close == std::string_view::npos) return false;
        t->kind = Token::Phrase;
        t->text.assign(q_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        return true;
      }
      case '[': {
        size_t close = q_.find(']', pos_ + 1);
        if (close == std::string_view::npos) return false;
        t->kind = Token::Field;
        t->text.assign(q_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        return true;
      }
      default:
        break;
    }
    if (c == '!' && tokenStart) {
      ++pos_;
      t->kind = Token::NotOp;
      return true;
    }
    size_t start = pos_;
    while (pos_ < q_.size() && !IsSpace(q_[pos_]) && !std::strchr("()&|\"[", q_[pos_])) ++pos_;
    t->text.assign(q_.substr(start, pos_ - start));
    t->kind = NoCaseIs(t->text, "AND")        ? Token::AndOp
              : NoCaseIs(t->text, "OR")       ? Token::OrOp
              : NoCaseIs(t->text, "NOT")      ? Token::NotOp
              : NoCaseIs(t->text, "CONTAINS") ? Token::Contains
              : NoCaseIs(t->text, "FIELD")    ? Token::FieldKw
                                              : Token::Word;
    return true;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  std::string_view q_;
  size_t pos_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view q) : lex_(q) {}
  bool Parse(QNode* out) {
    if (!Advance()) return false;
    if (tok_.kind == Token::End) return false;  // an empty query
    if (!ParseOr("", 0, out)) return false;
    return tok_.kind == Token::End;
  }

 private:
  bool Advance() { return lex_.Next(&tok_); }
  bool StartsUnary() const {
    switch (tok_.kind) {
      case Token::Word:
      case Token::Phrase:
      case Token::Field:
      case Token::LParen:
      case Token::NotOp:
      case Token::FieldKw:
        return true;
      default:
        return false;
    }
  }
  bool ParseOr(const std::string& field, int depth, QNode* out) {
    if (depth > kMaxDepth) return false;
    QNode left;
    if (!ParseAnd(field, depth + 1, &left)) return false;
    while (tok_.kind == Token::OrOp) {
      if (!Advance()) return false;
      QNode right;
      if (!ParseAnd(field, depth + 1, &right)) return false;
      QNode n;
      n.kind = QNode::Or;
      n.kids.push_back(std::move(left));
      n.kids.push_back(std::move(right));
      left = std::move(n);
    }
    *out = std::move(left);
    return true;
  }
  bool ParseAnd(const std::string& field, int depth, QNode* out) {
    if (depth > kMaxDepth) return false;
    QNode left;
    if (!ParseUnary(field, depth + 1, &left)) return false;
    for (;;) {
      if (tok_.kind == Token::AndOp) {
        if (!Advance()) return false;
      } else if (!StartsUnary()) {
        break;
      }
      QNode right;
      if (!ParseUnary(field, depth + 1, &right)) return false;
      QNode n;
      n.kind = QNode::And;
      n.kids.push_back(std::move(left));
      n.kids.push_back(std::move(right));
      left = std::move(n);
    }
    *out = std::move(left);
    return true;
  }
  bool ParseUnary(const std::string& field, int depth, QNode* out) {
    if (depth > kMaxDepth) return false;
    if (tok_.kind == Token::NotOp) {
      if (!Advance()) return false;
      QNode n;
      n.kind = QNode::Not;
      n.kids.emplace_back();
      if (!ParseUnary(field, depth + 1, &n.kids[0])) return false;
      *out = std::move(n);
      return true;
    }
    return ParsePrimary(field, depth + 1, out);
  }
  bool ParsePrimary(const std::string& field, int depth, QNode* out) {
    if (depth > kMaxDepth) return false;
    switch (tok_.kind) {
      case Token::LParen: {
        if (!Advance()) return false;
        if (!ParseOr(field, depth + 1, out)) return false;
        if (tok_.kind != Token::RParen) return false;
        return Advance();
      }
      case Token::Field:
      case Token::FieldKw: {
        std::string name;
        if (tok_.kind == Token::FieldKw) {
          if (!Advance() || tok_.kind != Token::Word) return false;
        }
        name = tok_.text;
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name.empty()) return false;
        if (!Advance() || tok_.kind != Token::Contains) return false;
        if (!Advance()) return false;
        std::string key = FieldKey(LmbcsFromUtf8(name));
        if (tok_.kind == Token::LParen) return ParsePrimary(key, depth + 1, out);
        if (tok_.kind != Token::Word && tok_.kind != Token::Phrase) return false;
        return ParsePrimary(key, depth + 1, out);
      }
      case Token::Word:
      case Token::Phrase: {
        QNode n;
        n.kind = QNode::Term;
        n.text = tok_.text;
        n.phrase = tok_.kind == Token::Phrase;
        n.field = field;
        *out = std::move(n);
        return Advance();
      }
      default:
        return false;
    }
  }

  Lexer lex_;
  Token tok_;
};

// ---- Evaluating ----

using Hits = std::vector<std::pair<NOTEID, double>>;  // ascending note ids, score

Hits Intersect(const Hits& a, const Hits& b) {
  Hits r;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].first < b[j].first) ++i;
    else if (b[j].first < a[i].first) ++j;
    else {
      r.emplace_back(a[i].first, a[i].second + b[j].second);
      ++i;
      ++j;
    }
  }
  return r;
}

Hits Unite(const Hits& a, const Hits& b) {
  Hits r;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j >= b.size() || (i < a.size() && a[i].first < b[j].first)) r.push_back(a[i++]);
    else if (i >= a.size() || b[j].first < a[i].first) r.push_back(b[j++]);
    else {
      r.emplace_back(a[i].first, a[i].second + b[j].second);
      ++i;
      ++j;
    }
  }
  return r;
}

Hits Without(const Hits& a, const Hits& b) {
  Hits r;
  size_t j = 0;
  for (const auto& h : a) {
    while (j < b.size() && b[j].first < h.first) ++j;
    if (j < b.size() && b[j].first == h.first) continue;
    r.push_back(h);
  }
  return r;
}

std::string FtsString(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
  return s;
}

// TRUE when the text holds something the tokenizer keeps (a letter, a digit, or any
// character outside ASCII).
bool HasTokenChars(std::string_view t) {
  for (unsigned char c : t)
    if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  return false;
}

// A wildcard pattern's literal characters folded as the index folds words (lower case,
// accents removed), wildcards kept, as a GLOB pattern.
std::string GlobPattern(std::string_view utf8) {
  UErrorCode e = U_ZERO_ERROR;
  std::u16string u(utf8.size() + 1, u'\0');
  int32_t len = 0;
  u_strFromUTF8WithSub(u.data(), int32_t(u.size()), &len, utf8.data(), int32_t(utf8.size()), 0xFFFD,
                       nullptr, &e);
  if (U_FAILURE(e)) return {};
  u.resize(size_t(len));
  const UNormalizer2* nfd = unorm2_getNFDInstance(&e);
  std::string out;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(u.data(), i, len, c);
    if (c == '*' || c == '?') {
      out += char(c);
      continue;
    }
    c = u_tolower(c);
    UChar decomposed[8];
    int32_t n = nfd && U_SUCCESS(e) ? unorm2_getDecomposition(nfd, c, decomposed, 8, &e) : -1;
    if (U_FAILURE(e)) {
      e = U_ZERO_ERROR;
      n = -1;
    }
    std::u16string piece;
    if (n < 0) {
      UChar buf[2];
      int32_t k = 0;
      U16_APPEND_UNSAFE(buf, k, c);
      piece.assign(buf, buf + k);
    } else {
      piece.assign(decomposed, decomposed + n);
    }
    for (int32_t k = 0; k < int32_t(piece.size());) {
      UChar32 d;
      U16_NEXT(piece.data(), k, int32_t(piece.size()), d);
      if (u_charType(d) == U_NON_SPACING_MARK) continue;
      if (d == '[') {
        out += "[[]";
        continue;
      }
      char utf[4];
      int32_t m = 0;
      UBool err = false;
      U8_APPEND(utf, m, 4, d, err);
      if (!err) out.append(utf, size_t(m));
    }
  }
  return out;
}

class Evaluator {
 public:
  explicit Evaluator(store::DbFile& f) : f_(f) {}
  STATUS Eval(const QNode& n, Hits* out) {
    switch (n.kind) {
      case QNode::Term:
        return Leaf(n, out);
      case QNode::Not: {
        Hits all, inner;
        if (STATUS s = Universe(&all)) return s;
        if (STATUS s = Eval(n.kids[0], &inner)) return s;
        *out = Without(all, inner);
        return NOERROR;
      }
      case QNode::And: {
        const QNode& l = n.kids[0];
        const QNode& r = n.kids[1];
        Hits a, b;
        // "x AND NOT y" takes y's documents out of x's without building the complement.
        if (r.kind == QNode::Not || l.kind == QNode::Not) {
          const QNode& pos = r.kind == QNode::Not ? l : r;
          const QNode& neg = r.kind == QNode::Not ? r : l;
          if (STATUS s = Eval(pos, &a)) return s;
          if (STATUS s = Eval(neg.kids[0], &b)) return s;
          *out = Without(a, b);
          return NOERROR;
        }
        if (STATUS s = Eval(l, &a)) return s;
        if (a.empty()) {
          out->clear();
          return NOERROR;
        }
        if (STATUS s = Eval(r, &b)) return s;
        *out = Intersect(a, b);
        return NOERROR;
      }
      case QNode::Or: {
        Hits a, b;
        if (STATUS s = Eval(n.kids[0], &a)) return s;
        if (STATUS s = Eval(n.kids[1], &b)) return s;
        *out = Unite(a, b);
        return NOERROR;
      }
    }
    return ERR_FAILURE;
  }

 private:
  STATUS Universe(Hits* out) {
    if (!haveUniverse_) {
      int rc;
      store::Stmt s = f_.Prepare("SELECT note_id FROM ft_notes ORDER BY note_id", &rc);
      if (!s) return store::StatusFromSqlite(rc);
      while ((rc = s.Step()) == SQLITE_ROW) universe_.emplace_back(NOTEID(s.Int(0)), 0.0);
      if (rc != SQLITE_DONE) return store::StatusFromSqlite(rc);
      haveUniverse_ = true;
    }
    *out = universe_;
    return NOERROR;
  }

  STATUS Expand(std::string_view pattern, std::vector<std::string>* terms) {
    std::string glob = GlobPattern(pattern);
    if (glob.empty()) return NOERROR;
    int rc;
    store::Stmt s = f_.Prepare("SELECT term FROM ft_vocab WHERE term GLOB ?1 ORDER BY term", &rc);
    if (!s) return store::StatusFromSqlite(rc);
    s.BindText(1, glob);
    while ((rc = s.Step()) == SQLITE_ROW) {
      if (terms->size() >= kMaxExpansion) {
        AddInLogMessageText("Full-text wildcard '%s' stands for more than %u words; the first %u are searched",
                            0, std::string(pattern).c_str(), unsigned(kMaxExpansion), unsigned(kMaxExpansion));
        break;
      }
      terms->emplace_back(s.Blob(0));
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? NOERROR : store::StatusFromSqlite(rc);
  }

  STATUS Leaf(const QNode& n, Hits* out) {
    out->clear();
    std::string match;
    if (!n.phrase && n.text.find_first_not_of('*') == std::string::npos) {
      // "*" alone: every document, or every one with text in the item.
      if (n.field.empty()) return Universe(out);
      int rc;
      store::Stmt s = f_.Prepare("SELECT DISTINCT rowid >> 16 FROM ft_text WHERE field = ?1 ORDER BY 1", &rc);
      if (!s) return store::StatusFromSqlite(rc);
      s.BindText(1, n.field);
      while ((rc = s.Step()) == SQLITE_ROW) out->emplace_back(NOTEID(s.Int(0)), 0.0);
      return rc == SQLITE_DONE ? NOERROR : store::StatusFromSqlite(rc);
    }
    const bool wild = !n.phrase && n.text.find_first_of("*?") != std::string::npos;
    if (!wild) {
      if (!HasTokenChars(n.text)) return NOERROR;
      match = FtsString(n.text);
    } else {
      size_t stem = n.text.find_last_not_of('*');
      bool prefixOnly = stem != std::string::npos && n.text.find_first_of("*?") == stem + 1 &&
                        HasTokenChars(n.text.substr(0, stem + 1));
      if (prefixOnly) {
        match = FtsString(n.text.substr(0, stem + 1)) + " *";
      } else {
        std::vector<std::string> terms;
        if (STATUS s = Expand(n.text, &terms)) return s;
        for (const std::string& t : terms) {
          if (!match.empty()) match += " OR ";
          match += FtsString(t);
        }
        if (match.empty()) return NOERROR;
      }
    }
    int rc;
    store::Stmt s = n.field.empty()
                        ? f_.Prepare("SELECT rowid, bm25(ft_text) FROM ft_text WHERE ft_text MATCH ?1", &rc)
                        : f_.Prepare("SELECT rowid, bm25(ft_text) FROM ft_text WHERE ft_text MATCH ?1 "
                                     "AND field = ?2",
                                     &rc);
    if (!s) return store::StatusFromSqlite(rc);
    s.BindText(1, match);
    if (!n.field.empty()) s.BindText(2, n.field);
    std::map<NOTEID, double> scores;
    while ((rc = s.Step()) == SQLITE_ROW) scores[NOTEID(s.Int(0) >> 16)] += -sqlite3_column_double(s.get(), 1);
    if (rc != SQLITE_DONE) return (rc & 0xFF) == SQLITE_ERROR ? ERR_BAD_ARG : store::StatusFromSqlite(rc);
    out->assign(scores.begin(), scores.end());
    return NOERROR;
  }

  store::DbFile& f_;
  Hits universe_;
  bool haveUniverse_ = false;
};

// ---- Search handles ----

struct Search {
  DBHANDLE db = 0;  // the database of its last search
};

constexpr DHANDLE kSearchTag = 0x5A000000;

std::map<DHANDLE, Search>& Searches() {
  static auto* m = new std::map<DHANDLE, Search>;
  return *m;
}
DHANDLE gNextSearch = 1;

}  // namespace

STATUS FTIndex(DBHANDLE db, WORD options, const char*, FT_INDEX_STATS* stats) {
  std::lock_guard lock(store::Mutex());
  if (stats) *stats = FT_INDEX_STATS{};
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  return CatchUp(*h->file, (options & FT_INDEX_REINDEX) != 0, stats);
}

STATUS FTDeleteIndex(DBHANDLE db) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  store::Transaction tx(*h->file);
  if (STATUS s = tx.Begin()) return s;
  int rc = h->file->Exec(
      "DROP TABLE IF EXISTS ft_vocab; DROP TABLE IF EXISTS ft_text; DROP TABLE IF EXISTS ft_notes;"
      "DROP TABLE IF EXISTS ft_state;");
  if (rc != SQLITE_OK) return store::StatusFromSqlite(rc);
  return tx.Commit();
}

STATUS FTOpenSearch(DHANDLE* hSearch) {
  std::lock_guard lock(store::Mutex());
  if (!hSearch) return ERR_BAD_ARG;
  *hSearch = 0;
  // Searches whose database is gone are closed with it.
  std::erase_if(Searches(), [](const auto& e) { return e.second.db && !store::ResolveDb(e.second.db); });
  if (gNextSearch > 0x00FFFFFF) gNextSearch = 1;
  DHANDLE h = kSearchTag | gNextSearch++;
  Searches()[h] = Search{};
  *hSearch = h;
  return NOERROR;
}

STATUS FTCloseSearch(DHANDLE hSearch) {
  std::lock_guard lock(store::Mutex());
  return Searches().erase(hSearch) ? NOERROR : ERR_HANDLE;
}

STATUS FTSearch(DBHANDLE db, DHANDLE* hSearch, HCOLLECTION hColl, const char* query,
                DWORD options, DWORD limit, DHANDLE refineTable, DWORD* count, DHANDLE* hResults,
                DHANDLE* reserved) {
  if (count) *count = 0;
  if (hResults) *hResults = 0;
  if (reserved) *reserved = 0;
  if (!hSearch || !query) return ERR_BAD_ARG;
  std::lock_guard lock(store::Mutex());
  auto it = Searches().find(*hSearch);
  if (it == Searches().end()) return ERR_HANDLE;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  it->second.db = db;

  QNode q;
  if (!Parser(Utf8FromLmbcs(query)).Parse(&q)) return ERR_BAD_ARG;
  store::DbFile& f = *h->file;
  if (STATUS s = CatchUp(f, false, nullptr)) return s;

  Hits hits;
  {
    platform::view::ReadSnapshot read(f);
    Evaluator ev(f);
    if (STATUS s = ev.Eval(q, &hits)) return s;
  }
  if (hColl) {
    std::vector<NOTEID> inView;
    if (STATUS s = platform::view::CollectionNoteIds(hColl, &inView)) return s;
    std::erase_if(hits, [&](const auto& x) { return !std::binary_search(inView.begin(), inView.end(), x.first); });
  }
  if (refineTable) {
    DWORD size = 0;
    if (OSMemGetSize(refineTable, &size) != NOERROR) return ERR_HANDLE;
    std::erase_if(hits, [&](const auto& x) { return !IDIsPresent(refineTable, x.first); });
  }
  if (limit && hits.size() > limit) {
    std::nth_element(hits.begin(), hits.begin() + limit, hits.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    hits.resize(limit);
    std::sort(hits.begin(), hits.end());
  }
  if (options & FT_SEARCH_SET_COLL) {
    DHANDLE table = 0;
    if (STATUS s = IDCreateTable(4, &table)) return s;
    for (const auto& x : hits) {
      if (STATUS s = IDInsert(table, x.first, nullptr)) {
        IDDestroyTable(table);
        return s;
      }
    }
    if (hResults) {
      *hResults = table;
    } else {
      IDDestroyTable(table);
    }
  }
  if (count) *count = DWORD(hits.size());
  return NOERROR;
}
