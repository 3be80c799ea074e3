/*
 * Turns stored records into the parts of HTML start tags: attributes, element ids, link URLs and
 * border CSS. AppendHTMLAttributes adds to a start tag still open at the end of the output, so it
 * first reads back what that tag holds and then writes just the names it lacks. Ids pass through
 * AnchorIdFromName, which makes them valid, and UniqueElementId, which reserves them in the render
 * heap's anchorIds. Anchor ids are settled for a whole record chain at once, with the results kept
 * in the heap, so a link may ask for an id before its anchor is reached. The cell functions walk
 * the same chains and count table begin and end records to stay within one table.
 */
#include "render/attributes.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <strings.h>

#include "platform/status.h"
#include "records/le.h"
#include "html/attributes.h"
#include "records/records.h"
#include "render/bookmarkup.h"
#include "render/context.h"
#include "render/heap.h"
#include "render/output.h"
#include "render/text.h"
#include "session/propstring.h"
#include "tolva/collection.h"

namespace {

bool NameStart(unsigned char ch) { return std::isalpha(ch) != 0; }
bool NameChar(unsigned char ch) {
  return std::isalnum(ch) || ch == '-' || ch == '_' || ch == ':' || ch == '.';
}

// The texts follow one another without terminators, so a field starts at 26 plus the lengths
// before it: with an id of 3 bytes and a class of 5, the style starts at 34. The view points into
// the record's own bytes and is valid no longer than they are.
std::string_view Field(const RecordNode* r, int index) {
  // Six lengths from byte 4 (id, class, style, title, other, name); texts from byte 26.
  if (!r || r->length < 26) return {};
  size_t at = 26;
  // Even for index 5 the length words end at byte 15, inside the 26 bytes checked above.
  for (int i = 0; i < index; ++i) at += ReadWordLE(r->bytes, 4 + 2 * i);
  const size_t n = ReadWordLE(r->bytes, 4 + 2 * index);
  // The offset is tested first, because the unsigned subtraction after it would wrap if `at` lay
  // beyond the record. A text that does not fit counts as empty.
  if (at > r->length || n > r->length - at) return {};
  return std::string_view(reinterpret_cast<const char*>(r->bytes + at), n);
}

enum { kId = 0, kClass = 1, kStyle = 2, kTitle = 3, kOther = 4, kName = 5 };

// The names of the attributes the start tag being written holds so far (lower case): the
// text after the output's last "<" when no ">" closed it; none when no tag is open.
std::set<std::string> OpenTagAttributes(const RenderContext* c) {
  std::set<std::string> names;
  const std::string_view out = OutText(c);
  const size_t lt = out.rfind('<');
  if (lt == std::string_view::npos) return names;
  size_t name = lt + 1;
  while (name < out.size() && NameChar(static_cast<unsigned char>(out[name]))) ++name;
  // A "<" followed directly by a character outside NameChar, or by nothing, gives no tag name, and
  // the result stays empty.
  if (name == lt + 1) return names;  // no tag of ours: text that holds a "<" of its own
  // `quote` holds the quote character that opened the current value, or 0 outside a value. A ">"
  // inside quotes does not close the tag: after <td title="a>b" the tag still counts as open.
  for (size_t i = name, quote = 0; i < out.size(); ++i) {
    if (quote ? out[i] == static_cast<char>(quote) : out[i] == '"' || out[i] == '\'')
      quote = quote ? 0 : static_cast<unsigned char>(out[i]);
    else if (!quote && out[i] == '>')
      return names;
  }
  for (const TagAttributeText& a : ReadTagAttributes(out.substr(name))) names.insert(a.name);
  return names;
}

// Attribute text read as name=value pairs and written back quoted and escaped; a name in
// `taken` (the tag holds it already) or written before in the text is left out, so the tag
// holds each attribute once. A name the page's DTD does not know is left out too: HTML 4.01's
// names, and on an XHTML page (`xhtml`) the XML ones it adds.
std::string QuotedAttributes(std::string_view text, std::set<std::string> taken, bool xhtml) {
  // Each pass reads one name and its optional value completely before judging the name, so a
  // rejected attribute takes its value along and the value is not read as a further name.
  std::string out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < n && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '=') ++i;
    std::string name(text.substr(start, i - start));
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string value;
    // Tells alt= (an empty value, written alt="") from a bare nowrap, which is written
    // nowrap="nowrap" as XHTML demands a value.
    bool hasValue = false;
    if (i < n && text[i] == '=') {
      hasValue = true;
      ++i;
      while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i < n && (text[i] == '"' || text[i] == '\'')) {
        const char q = text[i++];
        size_t end = text.find(q, i);
        // A quote that is never closed takes the rest of the text as its value.
        if (end == std::string_view::npos) end = n;
        value.assign(text.substr(i, end - i));
        i = end < n ? end + 1 : n;
      } else {
        size_t end = i;
        while (end < n && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        value.assign(text.substr(i, end - i));
        i = end;
      }
    }
    // The name is empty at a stray "=", whose value has been read by now and is dropped, or after
    // blanks at the end of the text. The step forward makes sure that every pass moves on.
    if (name.empty()) {
      if (i == start) ++i;
      continue;
    }
    bool valid = NameStart(static_cast<unsigned char>(name[0]));
    for (unsigned char ch : name) valid = valid && NameChar(ch);
    if (!valid) continue;
    // Lowered before the lookups below, so that Size and SIZE count as one attribute and match the
    // names in `taken`, which are lower case.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A page holds only the attributes its DTD knows ("data-x" is a later HTML's).
    if (!html::IsHtml401AttributeName(name.c_str()) && !(xhtml && (name == "xml:lang" || name == "xml:space")))
      continue;
    // The first of two equal names wins: size=1 SIZE=2 gives size="1". A name the DTD check
    // refused never gets here and claims nothing.
    if (!taken.insert(name).second) continue;
    out += " " + name + "=\"" + EscapeMarkup(hasValue ? value : name) + "\"";
  }
  return out;
}

// The value is built in a local string first, so the attribute reaches the output in a single
// write, after AppendHTMLText has run.
void WriteAttribute(RenderContext* c, const char* name, std::string_view value) {
  std::string text;
  HTMLTextOptions o;
  o.dropLineEnds = true;
  AppendHTMLText(c, value.data(), value.size(), &text, o);
  OutWrite(c, std::string(" ") + name + "=\"" + text + "\"");
}

}  // namespace

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Written as a number because HTML 4.01 defines no &apos; entity.
      case '\'': out += "&#39;"; break;
      default:
        // Control characters below 0x20 vanish, line ends included, and just the tab stays. The
        // cast matters: bytes from 0x80 up would be negative in a signed char and fail the test,
        // which would destroy UTF-8 text.
        if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t') out += ch;
    }
  }
  return out;
}

std::string EscapeMarkupAscii(std::string_view utf8) {
  // Escaping comes first. The other way round, the "&" of each numeric reference would itself be
  // escaped.
  const std::string marked = EscapeMarkup(utf8);
  std::string out;
  for (size_t i = 0; i < marked.size();) {
    const unsigned char b = static_cast<unsigned char>(marked[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length and the first bits. For C3 A9, n is 2 and cp starts
    // as 3; the loop adds the six bits 0x29, and 3 * 64 + 41 gives &#233;. A continuation byte
    // without a lead has n = 1 and becomes U+FFFD, &#65533;.
    const int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    unsigned cp = n == 4 ? b & 7 : n == 3 ? b & 15 : n == 2 ? b & 31 : 0xFFFD;
    // The size test keeps a sequence cut off at the end of the text from being read past it.
    for (int k = 1; k < n && i + k < marked.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(marked[i + k]) & 0x3F);
    out += "&#" + std::to_string(cp) + ";";
    i += n;
  }
  return out;
}

bool DirectionAsAttribute(const RenderContext* c) { return HasFlag(c, rflag::kEpub); }

std::string DirectionStyle(const RenderContext* c, bool rtl, const char* css) {
  if (DirectionAsAttribute(c)) return "";
  char text[64];
  // `css` is used as a printf format and must hold exactly one %s and no other conversion. What
  // exceeds 63 characters is cut off.
  std::snprintf(text, sizeof text, css, rtl ? "rtl" : "ltr");
  return text;
}

std::string DirectionAttribute(const RenderContext* c, bool rtl, char quote) {
  if (!DirectionAsAttribute(c)) return "";
  return std::string(" dir=") + quote + (rtl ? "rtl" : "ltr") + quote;
}

// Exactly one of the two forms is written: DirectionStyle gives nothing on a book's page and
// DirectionAttribute gives nothing elsewhere.
std::string DirectionMarkup(const RenderContext* c, bool rtl, char quote) {
  if (DirectionAsAttribute(c)) return DirectionAttribute(c, rtl, quote);
  return std::string(" style=") + quote + DirectionStyle(c, rtl) + quote;
}

std::string AnchorIdFromName(std::string_view name) {
  bool valid = !name.empty() && NameStart(static_cast<unsigned char>(name[0]));
  // NameChar admits the colon, but an id here may not hold one, so it is ruled out separately both
  // here and in the encoding below.
  for (unsigned char ch : name) valid = valid && NameChar(ch) && ch != ':';
  if (valid) return std::string(name);
  std::string id = "a";
  char hex[4];
  for (unsigned char ch : name) {
    // The underscore starts an escape and is therefore escaped too, otherwise a name holding "_20"
    // and one holding a blank could give the same text. "My Name" becomes "aMy_20Name" and "1_2"
    // becomes "a1_5F2"; an empty name becomes just "a".
    if (NameChar(ch) && ch != ':' && ch != '_') {
      id += static_cast<char>(ch);
    } else {
      std::snprintf(hex, sizeof hex, "_%02X", ch);
      id += hex;
    }
  }
  return id;
}

std::string AnchorRecordName(const BYTE* record, size_t length) {
  if (!record || length <= 10) return "";
  // The stored length is cut to the bytes that follow the 10-byte head, and the name ends earlier
  // at a zero byte if it holds one.
  size_t n = ReadWordLE(record, 4);
  if (n > length - 10) n = length - 10;
  const char* name = reinterpret_cast<const char*>(record + 10);
  return std::string(name, strnlen(name, n));
}

std::string AnchorRecordName(const RecordNode* r) { return r ? AnchorRecordName(r->bytes, r->length) : ""; }

std::string ElementIdName(const RecordNode* r) {
  if (!r || (r->signature != SIG_CD_IDNAME && r->signature != SIG_CD_TABLECELL_IDNAME)) return "";
  return std::string(Field(r, kId));
}

std::string UniqueElementId(RenderContext* c, const std::string& id) {
  // Every call reserves the id it returns, so asking twice for the same element gives two
  // different ids. Callers that need the id again must keep it, as SettleAnchorIds does.
  std::set<std::string>& ids = Heap(c)->anchorIds;
  const bool folded = !IsXHTML(c);
  auto key = [folded](std::string text) {
    if (folded)
      for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  // Only the key is lowered; the id returned keeps its case. On an HTML page "Top" after "top"
  // finds its key in use and becomes "Top-2".
  if (ids.insert(key(id)).second) return id;
  // Each candidate is checked against the set as well, so a name that is itself "top-2" is not
  // given out twice; the next repeat becomes "top-3".
  for (int n = 2;; ++n) {
    std::string candidate = id + "-" + std::to_string(n);
    if (ids.insert(key(candidate)).second) return candidate;
  }
}

namespace {

// Whether the record is a capsule's marker of the document whose records follow it (a text
// run "[<!--$hDB=...-->]"): each document of a capsule names its own anchors.
bool IsDocumentMarker(const RecordNode* r) {
  static constexpr char kMarker[] = "[<!--$hDB=";
  // The text starts at byte 8. sizeof counts the terminating zero, so the record must hold at
  // least one byte after the marker, while memcmp compares just the marker's ten characters.
  return r->signature == SIG_CD_TEXT && r->length >= 8 + sizeof kMarker &&
         std::memcmp(r->bytes + 8, kMarker, sizeof kMarker - 1) == 0;
}

// The number is all digits, so the first line end separates the two parts without doubt: segment 1
// with "2x" and segment 12 with "x" give different keys.
std::string SegmentKey(int segment, const std::string& name) { return std::to_string(segment) + '\n' + name; }

// Settles the ids of the anchor records of the chain `node` stands in (once per chain). Whether
// the chain is the settled one is found by walking back to the node asked last or to an anchor
// record of the settled chain, not to the chain's head: every anchor and every link to one asks,
// and a walk to the head each time made a page of many anchors quadratic.
void SettleAnchorIds(RenderContext* c, const RecordNode* node) {
  RenderHeap* heap = Heap(c);
  if (!node) return;
  const RecordNode* first = node;
  // The walk ends at the settled chain's head, at a node known to belong to that chain, or at a
  // node without a predecessor, which heads a chain not yet settled.
  while (first != heap->anchorChain && first->previous) {
    if (first == heap->anchorAsked || (first->signature == SIG_CD_ANCHOR && heap->anchorIdOfRecord.count(first))) {
      heap->anchorAsked = node;
      return;
    }
    first = first->previous;
  }
  // anchorAsked has to lie in the settled chain, since the test above takes it as proof. This
  // holds here because either `first` is that chain's head already or the chain is settled below.
  heap->anchorAsked = node;
  if (heap->anchorChain == first) return;
  heap->anchorChain = first;
  // Just the maps of the former chain are emptied. The ids it reserved stay in anchorIds, so the
  // anchors of the new chain cannot receive one of them.
  heap->anchorIdOfRecord.clear();
  heap->anchorIdOfName.clear();
  heap->documentMarkers.clear();
  heap->segmentNode = nullptr;
  int segment = 0;
  for (const RecordNode* n = first; n; n = n->next) {
    // The count rises before the anchors behind the marker are entered, so those ahead of the
    // first marker belong to segment 0.
    if (IsDocumentMarker(n)) heap->documentMarkers.emplace(n, ++segment);
    if (n->signature != SIG_CD_ANCHOR) continue;
    const std::string name = AnchorRecordName(n);
    const std::string id = UniqueElementId(c, AnchorIdFromName(name));
    heap->anchorIdOfRecord.emplace(n, id);
    // emplace leaves an existing entry alone, so the name leads to its first anchor: two anchors
    // "top" get the ids "top" and "top-2", and a link to "top" finds the first.
    heap->anchorIdOfName.emplace(SegmentKey(segment, name), id);
  }
}

// The capsule document `node` stands in (0: before any marker, or no capsule); found by
// walking back to the last marker or to the node asked last, so a rendering's walk is linear.
int SegmentOf(RenderHeap* heap, const RecordNode* node) {
  if (heap->documentMarkers.empty()) return 0;
  // The node asked last can stand in for its marker, because no marker lies between it and `node`
  // when the walk meets it first.
  const RecordNode* n = node;
  while (n && n != heap->segmentNode && !heap->documentMarkers.count(n)) n = n->previous;
  // Running off the head of the chain means that no marker comes before the node, which is segment
  // 0.
  const int segment = !n ? 0 : n == heap->segmentNode ? heap->segment : heap->documentMarkers[n];
  heap->segmentNode = node;
  heap->segment = segment;
  return segment;
}

}  // namespace

std::string AnchorRecordId(RenderContext* c, const RecordNode* anchor) {
  SettleAnchorIds(c, anchor);
  RenderHeap* heap = Heap(c);
  const auto found = heap->anchorIdOfRecord.find(anchor);
  if (found != heap->anchorIdOfRecord.end()) return found->second;
  // Reached for a record that the settling did not enter, such as a null one. Nothing is
  // remembered here, so a further call would yield another id.
  return UniqueElementId(c, AnchorIdFromName(AnchorRecordName(anchor)));
}

std::string PageAnchorId(RenderContext* c, const std::string& name) {
  // Has to run before SegmentOf, which relies on the document markers collected while settling.
  SettleAnchorIds(c, c->currentNode);
  RenderHeap* heap = Heap(c);
  const auto found = heap->anchorIdOfName.find(SegmentKey(SegmentOf(heap, c->currentNode), name));
  return found == heap->anchorIdOfName.end() ? std::string() : found->second;
}

STATUS AppendHTMLAttributes(const RecordNode* r, RenderContext* c, const char* otherText,
                            std::string* style) {
  // A start tag holds each attribute once, whichever writer put it there first: what the tag
  // holds already (an element's own id, a table kind's class) or an attribute record before
  // this one wrote stays, and this record's value of that name is left out.
  std::set<std::string> taken = OpenTagAttributes(c);
  const std::string_view id = Field(r, kId);
  // An id is made unique only when it will be written; otherwise the page would reserve one that
  // no element carries.
  if (!id.empty() && taken.insert("id").second)
    OutWrite(c, " id=\"" + EscapeMarkup(UniqueElementId(c, AnchorIdFromName(id))) + "\"");
  auto write = [&](const char* name, int field) {
    // An empty field does not claim its name, so the other-attributes text may still supply that
    // attribute.
    if (!Field(r, field).empty() && taken.insert(name).second) WriteAttribute(c, name, Field(r, field));
  };
  write("name", kName);
  write("class", kClass);
  if (style) {
    // The caller writes the style, with the style field's text.
    taken.insert("style");
    if (!Field(r, kStyle).empty()) {
      HTMLTextOptions o;
      o.dropLineEnds = true;
      AppendHTMLText(c, Field(r, kStyle).data(), Field(r, kStyle).size(), style, o);
    }
  } else {
    write("style", kStyle);
  }
  write("title", kTitle);
  const std::string_view other = Field(r, kOther);
  if (!other.empty() || otherText) {
    // The caller's text replaces the record's even when it is empty, which then writes no other
    // attributes.
    std::string text(otherText ? std::string(otherText) : std::string(other));
    static const char* kDirectives[] = {"Caption=", "QuarnDataTable=", "QuarnTH=", "QuarnTHEAD=",
                                        "QuarnTBODY=", "QuarnTFOOT=", "src="};
    // RemoveProperty works on the character buffer and cannot change the string's size, so the
    // size is set again from the terminating zero. The loop repeats until the directive is no
    // longer found.
    for (const char* d : kDirectives)
      while (RemoveProperty(text.data(), d)) text.resize(std::strlen(text.c_str()));
    OutWrite(c, QuotedAttributes(text, std::move(taken), IsXHTML(c)));
  }
  return NOERROR;
}

STATUS BuildLinkURL(const BYTE* link, std::string* dest, WORD what, RenderContext* c,
                    bool* exported, bool bare) {
  dest->clear();
  if (!link) return NOERROR;
  auto word = [&](size_t at) { return ReadDwordLE(link, at); };
  char text[80];
  auto unid = [&](size_t at) {
    // The id is stored as two eight-byte halves in little-endian order, so within each half the
    // higher dword is printed first.
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", word(at + 4), word(at), word(at + 12),
                  word(at + 8));
    return std::string(text);
  };
  std::snprintf(text, sizeof text, "%08X%08X", word(4), word(0));
  // Copied out, because unid() writes into the same buffer.
  const std::string replica = text;
  // An id counts as present when the low word of either of its first two dwords is not zero; its
  // other bytes are not looked at.
  const bool viewPresent = (word(8) & 0xFFFF) || (word(12) & 0xFFFF);
  const bool docPresent = (word(24) & 0xFFFF) || (word(28) & 0xFFFF);
  if (what == 2323) {
    *dest = replica;
    return NOERROR;
  }
  if (what == 2324) {
    *dest = unid(8);
    return NOERROR;
  }
  if (what == 2322) {
    *dest = unid(24);
    return NOERROR;
  }
  if (what != 2419 && what != 2431) return NOERROR;
  const std::string E = c->linkExtension;
  // Stays false when the caller passes no `exported`, and then X below is false too.
  bool flag = false;
  if (exported) {
    flag = !HasFlag(c, rflag::kKreoLinks) && c->outputFile;
    *exported = flag;
  }
  const bool epub = HasFlag(c, rflag::kEpub);
  const bool collection = c->collection != nullptr;
  auto startsNoCase = [&](const char* p) { return strncasecmp(E.c_str(), p, 4) == 0; };
  // X marks a link to an exported page. Four characters are compared, so ".htm" also covers
  // ".html".
  const bool X = !E.empty() && flag && (startsNoCase(".htm") || startsNoCase(".eml") ||
                                        startsNoCase(".mht"));
  // Chooses how the database is named. A relative link needs no name unless it leads to the
  // database itself, the current database is named by its base path, and another one by its
  // replica id. On a book's page or in a collection the last form is left out.
  if (HasFlag(c, rflag::kDoclinksRelative) && (flag || !exported)) {
    if (!viewPresent && !docPresent) {
      *dest = replica;
      if (!collection) *dest += E;
      return NOERROR;
    }
  } else if (c->basePathGiven && c->basePath[0] && std::memcmp(link, c->replicaInfo, 8) == 0 &&
             !HasFlag(c, rflag::kRaiseDocLinkEvent) && !collection) {
    *dest += "/";
    *dest += c->basePath;
  } else if (!epub && !collection) {
    std::snprintf(text, sizeof text, bare ? "%08X%08X" : "__%08X%08X.nsf", word(4), word(0));
    *dest += text;
  }
  if (viewPresent || docPresent) {
    if (!epub && !collection && exported && !flag) *dest += "/";
    if (epub || !X || !flag || !docPresent) *dest += viewPresent ? unid(8) : "0";
    if (X && flag && !docPresent && (!collection || startsNoCase(".htm") || startsNoCase(".eml") ||
                                     startsNoCase(".mht"))) {
      *dest += E;
      return NOERROR;
    }
    if (docPresent) {
      if (!epub && !collection && !flag) *dest += "/";
      *dest += unid(24);
      if (epub || collection || X) {
        // An empty extension falls back to ".html", which can happen just for a book or a
        // collection, as X needs one. The word "none" asks for no extension.
        if (E.empty()) *dest += ".html";
        else if (E != "none") *dest += E;
      } else if (!bare) {
        *dest += c->openDocumentString ? c->openDocumentString : "?OpenDocument";
      }
    } else if (bare || X) {
      if (!X) *dest += E;
    } else {
      *dest += c->openViewString ? c->openViewString : "?OpenView";
    }
    return NOERROR;
  }
  if (bare || X) {
    if (!X) *dest += E;
  } else {
    *dest += c->openDatabaseString ? c->openDatabaseString : "?OpenDatabase";
  }
  return NOERROR;
}

std::string FormatCSSBorder(const RecordNode* r, RenderContext* c) {
  std::string out = " ";
  // The fixed offsets read below reach up to byte 46. A missing or shorter record yields the blank
  // alone.
  if (!r || r->length < 48) return out;
  const BYTE* b = r->bytes;
  const BYTE styleCode = b[8];
  // The record stores top, left, bottom, right, whereas CSS expects top, right, bottom, left. The
  // output below reorders them, and so does box4.
  const WORD top = ReadWordLE(b, 10), left = ReadWordLE(b, 12), bottom = ReadWordLE(b, 14),
             right = ReadWordLE(b, 16);
  const bool shadow = ReadWordLE(b, 22) & 0x0001;
  const WORD shadowWidth = ReadWordLE(b, 24);
  const bool box = CSS3Features(c) & kCSS3Box;
  const bool equal = top == left && left == bottom && bottom == right;
  static const char* kStyles[] = {"none", "solid", "double", "inset", "outset",
                                  "ridge", "groove", "dotted", "dashed"};
  const char* name = styleCode < 9 ? kStyles[styleCode] : "solid";
  char text[160];
  out += "border-style:";
  // With a shadow, both "none" and "solid" become "inset"; the other styles keep their name.
  if (shadow && styleCode <= 1) {
    out += "inset";
  } else if (styleCode == 0) {
    out += "none";
  } else if (equal) {
    out += name;
  } else {
    // A side of zero width gets "none": solid with top and bottom 1 and the others 0 gives "solid
    // none solid none".
    auto side = [&](WORD w) { return w ? name : "none"; };
    std::snprintf(text, sizeof text, "%s %s %s %s", side(top), side(right), side(bottom),
                  side(left));
    out += text;
  }
  out += ";";
  if (box && shadow) {
    // The divisions drop the remainder: a shadow width of 7 gives offsets of 3px and a blur of
    // 2px.
    std::snprintf(text, sizeof text, "box-shadow: %dpx %dpx %dpx #888888;", shadowWidth / 2,
                  shadowWidth / 2, shadowWidth / 3);
    out += text;
    if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
  }
  const WORD colorFlags = ReadWordLE(b, 42);
  const bool black = !b[44] && !b[45] && !b[46];
  const char* grey = (CSS3Features(c) & kCSS3Rgba) ? "border-color:rgba(211,211,211,0.5);"
                                                   : "border-color:rgb(211,211,211);";
  // Black together with a shadow never writes the record's own color. It gets the light grey when
  // the shadow has to be imitated by the border, and no color at all when box-shadow draws it.
  if (!shadow || !black) {
    if (colorFlags & 0x0001) {
      std::snprintf(text, sizeof text, "border-color:rgb(%d,%d,%d);", b[44], b[45], b[46]);
      out += text;
    } else if (shadow && !box) {
      out += grey;
    }
  } else if (!box) {
    out += grey;
  }
  if (equal) {
    if (box) std::snprintf(text, sizeof text, "border-width: %upx %upx %upx %upx;", top, top, top, top);
    else if (shadow && top < 12) std::snprintf(text, sizeof text, "border-width: %upx %upx %upx %upx;", top, 6, 6, top);
    else std::snprintf(text, sizeof text, "border-width:%upx;", top);
    out += text;
  } else if (!shadow) {
    std::snprintf(text, sizeof text, "border-width: %upx %upx %upx %upx;", top, right, bottom, left);
    out += text;
  } else if (!box) {
    out += "border-width:0px 6px 6px 0px;";
  }
  auto box4 = [&](size_t at, const char* prop) {
    const WORD t = ReadWordLE(b, at), l = ReadWordLE(b, at + 2), bo = ReadWordLE(b, at + 4),
               ri = ReadWordLE(b, at + 6);
    // Four equal values shrink to one, and four zeros write nothing.
    if (t == l && l == bo && bo == ri) {
      if (t) {
        std::snprintf(text, sizeof text, "%s:%upx;", prop, t);
        out += text;
      }
    } else if (t || l || bo || ri) {
      std::snprintf(text, sizeof text, "%s: %upx %upx %upx %upx;", prop, t, ri, bo, l);
      out += text;
    }
  };
  box4(34, "margin");
  box4(26, "padding");
  return out;
}

namespace {

bool IsCell(const RecordNode* n) {
  return n && (n->signature == SIG_CD_TABLECELL || n->signature == SIG_CD_NESTEDTABLECELL);
}
BYTE Row(const RecordNode* n) { return n->length > 2 ? n->bytes[2] : 0; }
BYTE Column(const RecordNode* n) { return n->length > 3 ? n->bytes[3] : 0; }

// The width of a cell on one side (mask as in FindNeighbourCellBorder).
WORD SideWidth(const RecordNode* n, WORD side) {
  const BYTE flags = n->length > 11 ? n->bytes[11] : 0;
  // The index of the side's bit group: left 0, right 1, top 2, bottom 3.
  int shift = side == 0x000F ? 0 : side == 0x00F0 ? 1 : side == 0x0F00 ? 2 : 3;
  // With flag 0x02 the widths are four bits each in the word at 12, so 0x0021 means left 1 and
  // right 2. Without it they are two bits each in byte 10, which limits them to 3.
  if ((flags & 0x02) && n->length >= 14) return (ReadWordLE(n->bytes, 12) >> (4 * shift)) & 0xF;
  const BYTE border = n->length > 10 ? n->bytes[10] : 0;
  return (border >> (2 * shift)) & 0x3;
}

}  // namespace

const RecordNode* FindSpanningCell(RenderContext*, const RecordNode* cell) {
  if (!IsCell(cell)) return cell;
  const int row = Row(cell), column = Column(cell);
  // Walking backwards, an end record enters an inner table and a begin record leaves it. A begin
  // at level 0 is the start of the cell's own table, where the search stops.
  int level = 0;
  for (const RecordNode* n = cell->previous; n; n = n->previous) {
    const WORD s = n->signature;
    if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) ++level;
    else if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) {
      if (level == 0) break;
      --level;
    } else if (level == 0 && IsCell(n) && n->length >= 16) {
      const int r = Row(n), col = Column(n), rs = n->bytes[14], cs = n->bytes[15];
      // A stored span of 0 counts as 1. For a cell at row 2, column 1, an earlier cell at row 1,
      // column 1 with a row span of 2 covers rows 1 and 2 and is the answer.
      if (r <= row && row < r + (rs ? rs : 1) && col <= column && column < col + (cs ? cs : 1))
        return n;
    }
  }
  return cell;
}

int FindNeighbourCellBorder(RenderContext* c, const RecordNode* cell, WORD side, WORD own,
                            WORD* width, bool span) {
  if (!IsCell(cell)) return 1;
  const int row = Row(cell), column = Column(cell);
  if ((side == 0x000F && column == 0) || (side == 0x0F00 && row == 0)) return 1;
  const RecordNode* neighbour = nullptr;
  int level = 0;
  // Left and top neighbours stand earlier in the chain, right and bottom ones later. In the
  // forward walk, begin and end records therefore swap their parts in the level count.
  if (side == 0x000F || side == 0x0F00) {
    for (const RecordNode* n = cell->previous; n && !neighbour; n = n->previous) {
      const WORD s = n->signature;
      if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) {
        ++level;
      } else if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) {
        if (level == 0) return 1;
        --level;
      } else if (level == 0 && IsCell(n)) {
        if (side == 0x000F) {
          // Cells stand row by row, so another row means that there is no neighbour on this side.
          if (Row(n) != row) return 1;
          if (Column(n) + 1 == column) neighbour = n;
        } else if (Column(n) == column && Row(n) + 1 == row) {
          neighbour = n;
        }
      }
    }
  } else {
    for (const RecordNode* n = cell->next; n && !neighbour; n = n->next) {
      const WORD s = n->signature;
      if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) {
        ++level;
      } else if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) {
        if (level == 0) return 1;
        --level;
      } else if (level == 0 && IsCell(n)) {
        if (side == 0x00F0) {
          if (Row(n) != row) return 1;
          if (Column(n) == column + 1) neighbour = n;
        } else if (Column(n) == column && Row(n) == row + 1) {
          neighbour = n;
        }
      }
    }
  }
  if (!neighbour) return 1;
  // If either bit of 0x0C is set, the width is taken from the cell that spans over the neighbour,
  // which FindSpanningCell looks up.
  if (span && neighbour->length > 11 && (neighbour->bytes[11] & 0x0C))
    neighbour = FindSpanningCell(c, neighbour);
  // The shared edge is the opposite side of the neighbour: for the cell's left side its right side
  // is read, for the top its bottom.
  const WORD facing = side == 0x000F ? 0x00F0 : side == 0x00F0 ? 0x000F : side == 0x0F00 ? 0xF000 : 0x0F00;
  const WORD w = SideWidth(neighbour, facing);
  // `width` is left untouched when the widths agree, so the caller may use it just after a result
  // of 0.
  if (w == own) return 1;
  if (width) *width = w;
  return 0;
}
