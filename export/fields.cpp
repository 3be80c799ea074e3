/*
 * Turns written descriptions of what to export into rows of ExportField, which hold each column's
 * source, output name and options. Rows come from an item-list text, from numbered definition
 * items in a note, or from item names met while documents are scanned. The two written forms share
 * ParseBrackets for rich-text parts, CompileAndStart for formulas and SetOutputName for names the
 * format accepts; scanned names are sorted in on arrival, and MarkRichTextItems settles kinds
 * still unknown. A row owns its tracked texts and its started formula, so ResetRow must not wipe a
 * row that still holds them, and a table is released with the session that allocated it.
 */
#include "export/fields.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "engine/kinds.h"
#include "html/tags.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/memory.h"
#include "session/notesaccess.h"
#include "tolva/collection.h"

namespace exporter {

namespace {

constexpr const char* kDuplicateKey = "Identifer '%s' may not be used twice in item list.";

bool IsFormat(WORD format, WORD bit) { return (format & bit) != 0; }
bool IsJson(WORD format) { return IsFormat(format, kExportJSON); }
// XML names: the format word has the XML bit and not the JSON bit.
bool IsXml(WORD format) { return IsFormat(format, kExportXML) && !IsJson(format); }

// Bytes of the LMBCS character at s[i] (at least 1).
size_t CharBytes(std::string_view s, size_t i) {
  // A length of 0 is raised to 1, because the scanning loops step by this value and would
  // otherwise stand still.
  const size_t n = LmbcsCharBytes(reinterpret_cast<const BYTE*>(s.data()) + i, s.size() - i);
  return n ? n : 1;
}
// Letters and digits: ASCII ones, and every character outside ASCII (LMBCS letters of other
// scripts are letters to the Notes class tests; symbols there are rare in names).
bool IsLetterAt(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The length test is needed beside the byte test: an LMBCS character can start with a group byte
  // below 0x20, which no range here would accept.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80 || CharBytes(s, i) > 1;
}
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }
bool IsAlnumAt(std::string_view s, size_t i) { return IsLetterAt(s, i) || IsDigitChar(s[i]); }

// Returns a narrower view of the same bytes, so the result lives no longer than the text passed
// in. Blanks and tabs go; other white space stays.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  // The size test comes first because a view need not end in a null byte, and strncasecmp could
  // read past it.
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}
size_t FindNoCaseIn(std::string_view s, std::string_view pattern, size_t from = 0) {
  for (size_t i = from; i + pattern.size() <= s.size(); ++i)
    if (strncasecmp(s.data() + i, pattern.data(), pattern.size()) == 0) return i;
  return std::string_view::npos;
}

// A tracked copy of `text`, or null for an empty text. *failed is set when memory runs out.
char* Copy(LSXLsiSession* session, std::string_view text, bool* failed) {
  // Null stands for "no text" and is not a failure, so callers must look at *failed and not at the
  // pointer.
  if (text.empty()) return nullptr;
  char* p = TOLVA_STRDUP(session, std::string(text).c_str(), static_cast<DWORD>(text.size()));
  // The flag is raised here but never lowered, so one flag can gather the outcome of several
  // copies and be tested once at the end.
  if (!p) *failed = true;
  return p;
}

// Overwrites the pointers without releasing them. Call FreeRow first, unless the row's texts have
// already been moved to another row.
void ResetRow(ExportField* row) {
  std::memset(row, 0, sizeof *row);
  row->minimum = kNoMinimum;
  row->maximum = kNoMaximum;
}

// Each pointer and the formula handle is cleared once released, so a second call on the same row
// finds nothing to do. Flags, length and range stay as they were; ResetRow clears those.
void FreeRow(LSXLsiSession* session, ExportField* row) {
  char** texts[] = {&row->name,       &row->label,      &row->chunkDef,
                    &row->property,   &row->argument,   &row->endMarker,
                    &row->startMarker, &row->group};
  for (char** t : texts)
    if (*t) {
      TOLVA_FREE(session, *t);
      *t = nullptr;
    }
  for (char*& t : row->subProperties)
    if (t) {
      TOLVA_FREE(session, t);
      t = nullptr;
    }
  if (row->formula) {
    NSFComputeStop(row->formula);
    row->formula = 0;
  }
}

// A number at s[*i] (blanks first, sign, digits, one decimal point); *i moves past it. 0 and
// *i unchanged when there is none.
double ReadNumber(std::string_view s, size_t* i, bool* found) {
  // Works on a copy of the position, so a sign or point without a digit leaves *i untouched.
  // "1.2.3" is passed over whole but reads as 1.2, since strtod stops at the second point.
  size_t p = *i;
  while (p < s.size() && s[p] == ' ') ++p;
  const size_t start = p;
  if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
  bool digits = false;
  while (p < s.size() && (IsDigitChar(s[p]) || s[p] == '.')) {
    digits = digits || IsDigitChar(s[p]);
    ++p;
  }
  *found = digits;
  if (!digits) return 0;
  *i = p;
  return std::strtod(std::string(s.substr(start, p - start)).c_str(), nullptr);
}

// Minimum and maximum of a number row, settled as the N marker and "Integer" settle them.
void SettleRange(ExportField* row, double minimum, double maximum) {
  // Bounds given in the wrong order are exchanged: 10 and 5 become 5 to 10. If the larger one is
  // then 0, or both are equal, neither limit is kept.
  if (minimum > maximum) std::swap(minimum, maximum);
  if (maximum == 0 || !(maximum > minimum)) {
    minimum = kNoMinimum;
    maximum = kNoMaximum;
  }
  row->minimum = minimum;
  row->maximum = maximum;
}

// "<min>[;<max>]" after N or Integer at s[*i]; *i moves past what was read. A maximum of 0
// means none after the N marker; after "Integer" it is a bound like any other.
void ReadRange(ExportField* row, std::string_view s, size_t* i, bool zeroMeansNone) {
  bool found = false;
  // A missing minimum reads as 0, so ";10" means 0 to 10.
  const double minimum = ReadNumber(s, i, &found);
  double maximum = kNoMaximum;
  if (*i < s.size() && s[*i] == ';') {
    ++*i;
    const double m = ReadNumber(s, i, &found);
    // With 5;0, the N marker passes on 5 and kNoMaximum, while "Integer" passes on 5 and 0, which
    // SettleRange turns into 0 to 5.
    maximum = !found || (zeroMeansNone && m == 0) ? kNoMaximum : m;
  }
  SettleRange(row, minimum, maximum);
}

// The marker block (its text without the braces) of an item-list entry.
void ApplyMarkers(ExportField* row, std::string_view block) {
  // Set by H and M so that a later P is ignored. The order counts: "MP" sets just kMimeRender,
  // while "PM" sets kStoreInNote as well.
  bool renderSeen = false;
  size_t i = 0;
  // Markers are recognised in the first three positions of the block, and a number moves the
  // position on. "T5A" gives a length of 5 and an array; in "AT20R" the number ends at position 4,
  // so the R is not read.
  while (i < block.size() && i < 3) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(block[i])));
    if (block[i] == '}') break;
    ++i;
    switch (c) {
      case 'A': row->flags |= kArray; break;
      case 'B': row->flags |= kBoolean; break;
      case 'C': row->flags |= kCdata; break;
      case 'H': row->flags |= kNoMimeRender; renderSeen = true; break;
      case 'M': row->flags |= kMimeRender; renderSeen = true; break;
      case 'O': row->flags |= kObject; break;
      case 'P': if (!renderSeen) row->flags |= kStoreInNote; break;
      case 'R': row->flags |= kValuesOnly; break;
      case 'N':
        row->flags |= kNumber;
        ReadRange(row, block, &i, true);
        break;
      case 'S':
      case 'T': {
        row->flags |= kTrimmed;
        bool found = false;
        const double n = ReadNumber(block, &i, &found);
        // Without a positive number the length is 0, which WriteChunkFacts takes as no cut; larger
        // numbers are held at kMaxValueLength.
        row->length = !found || n <= 0 ? 0 : n > kMaxValueLength ? kMaxValueLength
                                                                   : static_cast<DWORD>(n);
        break;
      }
      default: break;
    }
  }
}

}  // namespace

// --- output names ----------------------------------------------------------------------------

void MakeOutputName(LSXLsiSession*, WORD format, const char* text, size_t length, char* name,
                    size_t nameSize, char* group, size_t groupSize) {
  // Both results are emptied before anything can return, so callers can read them as strings
  // whatever the input was.
  if (nameSize) name[0] = 0;
  if (group && groupSize) group[0] = 0;
  if (!text || !nameSize) return;
  const std::string_view s(text, strnlen(text, length));
  const bool json = IsJson(format), xml = IsXml(format), groups = (json || xml) && group;
  std::string out, lastGroup;
  bool first = true;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const size_t n = CharBytes(s, i);
    if (groups && c == '/') {
      // Each "/" closes a part and starts a new one under the first-character rules. Just the part
      // before the last slash survives as the group: "a/b/c" gives group "b" and name "c".
      lastGroup = out;
      out.clear();
      first = true;
      ++i;
      continue;
    }
    // A bracket or brace after the first character ends the name, so "Body[Table 1]" becomes
    // "Body".
    if (!first && (c == '[' || c == '{')) break;
    const bool alnum = IsAlnumAt(s, i), letter = IsLetterAt(s, i);
    if (json) {
      // A digit may stand first here, unlike in the two other branches. "Net total" becomes
      // "Net_total".
      if (alnum || c == '$' || c == '_') out.append(s.substr(i, n));
      else out += first ? '$' : '_';
    } else if (xml) {
      // XML reserves names beginning with "xml" in any case, so such a name loses its first letter
      // to "M": "xmlData" becomes "MmlData". A leading digit is replaced too, "2nd" becoming
      // "Mnd".
      const bool ok = first ? letter && !StartsNoCase(s.substr(i), "xml")
                            : alnum || c == ':' || c == '-' || c == '.';
      if (ok) out.append(s.substr(i, n));
      else out += first ? 'M' : '_';
    } else {
      // For the remaining formats a leading digit gives way to "$", so "2nd" becomes "$nd", and
      // "!" is kept at any place.
      if (c == '!' || (first ? letter : alnum) || c == '$' || c == '_') out.append(s.substr(i, n));
      else out += first ? '$' : '_';
    }
    first = false;
    i += n;
  }
  // Done after the whole name is built, because the reserved-word test needs the finished name. A
  // word it reports as reserved gets "_" in front.
  if (json && !out.empty() && !IsNotScriptReservedWord(out.c_str())) out = "_" + out;
  // The name is cut to fit with its closing null byte. Uniqueness is not looked at here;
  // ParseItemList compares the keys for JSON.
  const size_t k = std::min(out.size(), nameSize - 1);
  std::memcpy(name, out.data(), k);
  name[k] = 0;
  if (groups && groupSize) {
    const size_t g = std::min(lastGroup.size(), groupSize - 1);
    std::memcpy(group, lastGroup.data(), g);
    group[g] = 0;
  }
}

namespace {

// Sets the row's label (and group) from an output name text.
bool SetOutputName(LSXLsiSession* session, WORD format, ExportField* row, std::string_view text,
                   bool withGroups) {
  char name[512], group[512];
  MakeOutputName(session, format, text.data(), text.size(), name, sizeof name,
                 withGroups ? group : nullptr, sizeof group);
  bool failed = false;
  // The label is stored just when it differs from the item name; a null label means that the name
  // itself serves as the key. The row must have no label or group yet, because the pointers are
  // overwritten without being released.
  if (!row->name || std::strcmp(name, row->name) != 0) row->label = Copy(session, name, &failed);
  if (withGroups && group[0]) row->group = Copy(session, group, &failed);
  return !failed;
}

// The label's first letter in upper case when it is a lower-case HTML tag name (so that a
// rich-text row named "table" does not read as markup).
void CapitaliseTagLabel(ExportField* row, const char* label) {
  if (!label || !(label[0] >= 'a' && label[0] <= 'z')) return;
  // The test needs the rendering and CDATA flags, so ParseItemList must apply the marker block
  // before it calls this.
  if (!(row->flags & (kRichText | kMimeRender | kNoMimeRender | kCdata))) return;
  if (!html::IsKnownHTMLTag(label)) return;
  if (row->label) row->label[0] = static_cast<char>(std::toupper(row->label[0]));
}

// Brackets of an item entry ("Body[def$prop;%sub:arg]"): `inside` is the text after "[" to the
// entry's end. Answers 257 for a bad sub-property, 263 for memory, else 0.
STATUS ParseBrackets(LSXLsiSession* session, ExportField* row, std::string_view inside,
                     bool definition) {
  // The closing bracket: the first "]" followed by "{", "," (lists only) or the end.
  size_t close = std::string_view::npos;
  // A "]" followed by other text does not close the entry, so a chunk definition may itself hold
  // brackets.
  for (size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] != ']') continue;
    const size_t next = i + 1;
    if (next >= inside.size() || inside[next] == '{' || (!definition && inside[next] == ',')) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) close = inside.size();
  std::string_view text = inside.substr(0, close);
  std::string_view argument, start, end;
  const size_t colon = text.find(':');
  const size_t angle = text.find('>');
  // Whichever comes first, ":" or ">", decides the reading. In "$Text:a>b" the argument is "a>b";
  // in "$Text>Name:>..<End<" the colon belongs to the start marker "Name:", and the end marker is
  // "End".
  if (colon != std::string_view::npos && (angle == std::string_view::npos || angle > colon)) {
    argument = text.substr(colon + 1);
    if (!argument.empty() && argument[0] == ']') argument = {};
    text = text.substr(0, colon);
  } else if (angle != std::string_view::npos) {
    if (angle + 1 < text.size() && text[angle + 1] != ']') {
      // The start marker runs to a second ">", or to the end of the text when there is none. An
      // end marker is looked for after that second ">" and nowhere else, between two "<".
      const size_t second = text.find('>', angle + 1);
      start = text.substr(angle + 1, (second == std::string_view::npos ? text.size() : second) -
                                          angle - 1);
      if (second != std::string_view::npos) {
        const size_t lt = text.find('<', second + 1);
        if (lt != std::string_view::npos) {
          const size_t lt2 = text.find('<', lt + 1);
          end = text.substr(lt + 1, (lt2 == std::string_view::npos ? text.size() : lt2) - lt - 1);
          if (!end.empty() && end[0] == ']') end = {};
        }
      }
    }
    text = text.substr(0, angle);
  }
  // The property marker, within the first 200 characters before "]", "<", ">" or ":".
  const size_t limit = std::min<size_t>(
      {text.size(), 200, text.find_first_of("]<>:") == std::string_view::npos
                             ? text.size()
                             : text.find_first_of("]<>:")});
  size_t marker = std::string_view::npos;
  // Definitions look for "#" in the whole stretch, then "$", then "%"; lists take whichever stands
  // first. "a$b#c" is therefore split at "#" in a definition and at "$" in a list.
  if (definition) {
    for (const char* k = "#$%"; *k && marker == std::string_view::npos; ++k) {
      const size_t at = text.substr(0, limit).find(*k);
      if (at != std::string_view::npos) marker = at;
    }
  } else {
    const size_t at = text.substr(0, limit).find_first_of("$%#");
    marker = at;
  }
  char kind = 0;
  // Without a marker the whole text is a chunk definition and the property stays null: "Body[Table
  // 1]" yields the chunk "Table 1".
  std::string_view chunk = text, property;
  if (marker != std::string_view::npos) {
    kind = text[marker];
    chunk = text.substr(0, marker);
    property = text.substr(marker + 1);
  }
  chunk = Trim(chunk);
  property = Trim(property);
  bool failed = false;
  if (!chunk.empty() || !property.empty()) {
    if (!chunk.empty()) {
      row->chunkDef = Copy(session, chunk, &failed);
      row->flags |= kHasChunk;
    }
    if (!property.empty()) {
      // The property runs to its first ";" (lists) or "!" (definitions), "]" or "=".
      const char listMark = definition ? '!' : ';';
      size_t stop = property.find_first_of("]=");
      // The search starts at the third character, so a list mark among the first two is not seen
      // as one.
      const size_t list = property.size() >= 3 ? property.find(listMark, 2) : std::string_view::npos;
      if (list != std::string_view::npos && (stop == std::string_view::npos || list < stop))
        stop = list;
      std::string_view name = property.substr(0, stop == std::string_view::npos ? property.size()
                                                                                 : stop);
      if (list != std::string_view::npos && list == stop) {
        std::string_view rest = property.substr(list + 1);
        // Up to five sub-properties are kept, the number of slots PropertyList walks.
        // "Rows;$Title;%Width" gives the property "Rows" and the subs "$Title" and "%Width".
        for (int k = 0; k < 5 && !rest.empty(); ++k) {
          if (!definition)
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
          if (rest.empty()) break;
          // The sign is required and is stored with the name, because PropertyList reads it to
          // choose between text and number. A list entry without it is refused, while a definition
          // just ends its sub-properties there.
          if (rest.front() != '%' && rest.front() != '$') {
            if (definition) break;
            return ERR_FAILURE;
          }
          const size_t next = rest.find(listMark);
          std::string_view sub = rest.substr(0, next);
          const size_t cut = sub.find_first_of("]=");
          if (cut != std::string_view::npos) sub = sub.substr(0, cut);
          row->subProperties[k] = Copy(session, Trim(sub), &failed);
          // Sub-properties imply an object. The marker block is applied later, so an "A" there
          // sets kArray beside kObject, and PropertyList then lets the array win.
          if (!definition && !(row->flags & (kArray | kObject))) row->flags |= kObject;
          if (next == std::string_view::npos) break;
          rest = rest.substr(next + 1);
        }
      }
      name = Trim(name);
      row->property = Copy(session, name, &failed);
      // A number property whose name is a kind FindTargetKind knows is counted like "#":
      // WriteChunkFacts then asks GetCount for it and not GetPropertyNumber.
      if (kind == '%' && !name.empty() && FindTargetKind(std::string(name).c_str())) kind = '#';
      if (kind == '#' && !name.empty()) {
        row->flags |= kCountTargets;
      } else if (!name.empty()) {
        row->flags |= kChunkProperty;
        if (kind == '%') row->flags |= kNumericProperty;
        else row->flags &= ~static_cast<DWORD>(kNumericProperty);
      }
    }
    // Brackets with a chunk or a property settle the kind at once, so MarkRichTextItems passes the
    // row by without asking a note.
    row->flags |= kRichText | kKindKnown;
  }
  if (!argument.empty()) row->argument = Copy(session, argument, &failed);
  if (!end.empty()) row->endMarker = Copy(session, end, &failed);
  if (!start.empty()) row->startMarker = Copy(session, start, &failed);
  // On a memory failure the row may be partly filled; the caller has to release it.
  return failed ? ERR_MEMORY : NOERROR;
}

// A compiled, started formula for `text`; 0 when it does not compile or start.
HCOMPUTE CompileAndStart(std::string_view text) {
  // The compiler takes the length as a WORD, so a longer text is turned away before the cast could
  // shorten it.
  if (text.empty() || text.size() >= MAXWORD) return 0;
  FORMULAHANDLE compiled = 0;
  WORD length = 0;
  STATUS compileStatus = NOERROR;
  if (NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &compiled,
                        &length, &compileStatus, nullptr, nullptr, nullptr, nullptr) != NOERROR)
    return 0;
  HCOMPUTE compute = 0;
  // The compiled formula is unlocked and freed whether or not the start succeeds. The started
  // handle passes to the row, where FreeRow ends it with NSFComputeStop.
  const void* bytes = OSLockObject(compiled);
  if (!bytes || NSFComputeStart(0, bytes, length, &compute) != NOERROR) compute = 0;
  OSUnlockObject(compiled);
  OSMemFree(compiled);
  return compute;
}

bool HoldsChunkMacro(std::string_view text) {
  for (const char* m : {"@ChunkStr(", "@ChunkNum("}) {
    const size_t at = FindNoCaseIn(text, m);
    // Something must follow the opening parenthesis; a text that ends right at "@ChunkStr(" does
    // not count.
    if (at != std::string_view::npos && at + std::strlen(m) < text.size()) return true;
  }
  return false;
}

// The key a JSON row is told apart by: its group, else its label, else its name.
const char* RowKey(const ExportField& row) {
  return row.group ? row.group : row.Key();
}

}  // namespace

// --- item lists --------------------------------------------------------------------------------

STATUS ParseItemList(LSXLsiSession* session, WORD format, const char* list, WORD* count,
                     ExportField* rows, DWORD* systemItems) {
  // The rows must be zeroed or hold results of an earlier parse, because FreeRow reads their
  // pointers before they are filled. On an error *count still covers the rows finished before it,
  // and these stay the caller's to release.
  if (!list || !*list || !count || !rows) return ERR_BAD_ARG;
  format &= 0xFF;
  // A private copy without control characters.
  std::string s;
  const std::string_view raw(list);
  for (size_t i = 0; i < raw.size();) {
    const size_t k = CharBytes(raw, i);
    // Control characters are dropped one character at a time, not byte by byte: a multi-byte LMBCS
    // character may contain bytes below 32 and has to stay whole.
    if (k > 1 || static_cast<unsigned char>(raw[i]) >= 32) s.append(raw.substr(i, k));
    i += k;
  }
  *count = 0;
  const size_t n = s.size();
  size_t p = 0;
  while (p < n && *count < kMaxFieldRows) {
    while (p < n && s[p] == ' ') ++p;
    // An empty entry ends the list without an error, so "A,,B" yields one row.
    if (p >= n || s[p] == ',') break;
    const size_t begin = p;
    ExportField* row = &rows[*count];
    FreeRow(session, row);
    ResetRow(row);
    std::string_view entry, output, markers;
    bool hasOutput = false, formula = false, pseudo = false;
    // A lone "#" or "!" is no pseudo item; it goes to the branch below, whose name test refuses
    // "#".
    if ((s[p] == '#' || s[p] == '!') && p + 1 < n && s[p + 1] != ',') {
      // A pseudo item runs to the first comma outside brackets and quotes; its last "=" there
      // starts the output name.
      int level = 0;
      bool quoted = false;
      // Each "=" outside brackets and quotes moves this on, so the last one counts. In
      // "!Name[a=b,c]=Out" the entry is "!Name[a=b,c]" and the output name "Out".
      size_t eq = std::string::npos, i = p;
      for (; i < n; ++i) {
        const char c = s[i];
        if (c == '"' && (i == 0 || s[i - 1] != '\\')) quoted = !quoted;
        if (quoted) continue;
        if (c == '[') ++level;
        else if (c == ']' && level > 0) --level;
        else if (level == 0 && c == ',') break;
        else if (level == 0 && c == '=') eq = i;
      }
      pseudo = true;
      entry = std::string_view(s).substr(begin, (eq == std::string::npos ? i : eq) - begin);
      if (eq != std::string::npos) {
        hasOutput = true;
        output = Trim(std::string_view(s).substr(eq + 1, i - eq - 1));
      }
      p = i < n ? i + 1 : n;
    } else {
      // Just the kind of bracket that opened the outer level is counted. Inside "[" a parenthesis
      // is plain text, so an unmatched "(" there cannot swallow the following entries.
      int level = 0;
      char expected = 0;
      size_t i = p, textEnd = std::string::npos;
      bool refused = false, braced = false;
      for (; i < n; ++i) {
        const char c = s[i];
        if (CharBytes(s, i) > 1) {  // a character of several bytes: a letter, never markup
          i += CharBytes(s, i) - 1;
          continue;
        }
        if (c == '"') {
          // A quoted text is passed over whole, at any depth: its brackets and commas are
          // formula text.
          if (level == 0) formula = true;
          // Without a closing quote the position jumps to the last byte and the entry takes the
          // rest of the list.
          const size_t q = s.find('"', i + 1);
          i = q == std::string::npos ? n - 1 : q;
          continue;
        }
        if (level == 0) {
          if (c == '{') {
            textEnd = i;
            braced = true;
            break;
          }
          if (c == ',') {
            textEnd = i;
            break;
          }
          // An output name must follow "=" directly with a letter, and ":=" is an assignment.
          // "Total=Sum" is split here, whereas an "=" before a blank or digit stays in a formula
          // and refuses a plain item name.
          if (c == '=' && i + 1 < n && IsLetterAt(s, i + 1) && (i == begin || s[i - 1] != ':')) {
            textEnd = i;
            break;
          }
          // Operators make a formula even without "@": an entry written "Net-Total" is a
          // subtraction, not an item of that name. Once an entry counts as a formula, the
          // character test for item names no longer applies.
          if (c == '@') formula = true;
          else if (c == '(') level = 1, expected = ')', formula = true;
          else if (c == '[') level = 1, expected = ']';
          else if (c == '+' || c == '*' || c == '/' || c == '-') formula = true;
          else if (c != ' ' && !formula && !(IsAlnumAt(s, i) || c == '$' || c == '_' || c == '.')) {
            refused = true;
            break;
          }
        } else {
          if ((c == '(' && expected == ')') || (c == '[' && expected == ']')) {
            ++level;
          } else if (c == expected) {
            if (--level == 0) expected = 0;
          }
        }
      }
      if (refused) return ERR_FAILURE;
      if (textEnd == std::string::npos) textEnd = n;
      entry = Trim(std::string_view(s).substr(begin, textEnd - begin));
      i = textEnd;
      // Text between the closing brace and the next "," or "=" is skipped. With no closing brace
      // the markers run to the end of the list.
      if (braced) {
        const size_t close = s.find('}', i + 1);
        markers = std::string_view(s).substr(i + 1, (close == std::string::npos ? n : close) - i - 1);
        i = close == std::string::npos ? n : close + 1;
        while (i < n && s[i] != ',' && s[i] != '=') ++i;
      }
      if (i < n && s[i] == '=') {
        size_t o = i + 1;
        while (o < n && s[o] == ' ') ++o;
        // The output name ends at the next comma, with no regard to quotes or brackets.
        const size_t comma = s.find(',', o);
        const size_t stop = comma == std::string::npos ? n : comma;
        hasOutput = true;
        output = Trim(std::string_view(s).substr(o, stop - o));
        i = stop;
      }
      p = i < n ? i + 1 : n;
    }

    char formulaName[32];
    // Numbered by the row's place and not by the count of formulas: a formula in third place
    // without an output name is called "Formula3".
    std::snprintf(formulaName, sizeof formulaName, "Formula%u", static_cast<unsigned>(*count + 1));
    bool failed = false;
    std::string outputName;
    row->flags = kDeclared;
    if (pseudo) {
      row->name = Copy(session, entry, &failed);
      row->flags |= kPseudo;
      outputName = hasOutput ? std::string(output) : std::string(entry);
    } else if (formula && HoldsChunkMacro(entry)) {
      // The text is kept as the row's name and not compiled here; kChunkFormula tells it apart
      // from an item name.
      row->name = Copy(session, entry, &failed);
      row->flags |= kChunkFormula;
      outputName = hasOutput ? std::string(output) : formulaName;
    } else if (formula) {
      // A formula that does not compile still takes its row, with neither name nor label, whereas
      // LoadItemDefinitions drops such a definition.
      row->formula = CompileAndStart(entry);
      if (row->formula) {
        row->name = Copy(session, formulaName, &failed);
        outputName = hasOutput ? std::string(output) : formulaName;
      }
    } else {
      const size_t bracket = entry.find('[');
      std::string_view itemName = Trim(entry.substr(0, bracket));
      row->name = Copy(session, itemName, &failed);
      // Raised by a listed "$" name and never lowered here, so the caller sets the starting value.
      if (!itemName.empty() && itemName[0] == '$' && systemItems) *systemItems = 1;
      if (bracket != std::string_view::npos) {
        if (STATUS st = ParseBrackets(session, row, entry.substr(bracket + 1), false)) {
          FreeRow(session, row);
          return st;
        }
      }
      outputName = hasOutput ? std::string(output) : std::string(itemName);
    }
    if (!outputName.empty() && !SetOutputName(session, format, row, outputName, true))
      failed = true;
    if (failed) {
      FreeRow(session, row);
      return ERR_MEMORY;
    }
    // JSON members must be unique: a key used twice refuses the list.
    if (IsJson(format)) {
      const char* key = RowKey(*row);
      for (WORD k = 0; *key && k < *count; ++k) {
        // Rows that both have a group may share it: "City=Addr/City,Zip=Addr/Zip" passes with
        // "Addr" twice. A plain row called "Addr" beside them would be refused.
        if (row->group && rows[k].group) continue;
        if (strcasecmp(key, RowKey(rows[k])) == 0) {
          std::snprintf(session->textSlot2, sizeof session->textSlot2, kDuplicateKey, key);
          FreeRow(session, row);
          return ERR_FAILURE;
        }
      }
    }
    // The flags have to be in place before the next step, which capitalises a label only on rows
    // marked as rich text, MIME-rendered or CDATA.
    if (!pseudo) ApplyMarkers(row, markers);
    if (!pseudo && !formula) CapitaliseTagLabel(row, row->label);
    ++*count;
  }
  return NOERROR;
}

// --- item definitions ----------------------------------------------------------------------------

namespace {

std::string ItemText(NOTEHANDLE note, const std::string& name, WORD limit) {
  std::string buffer(static_cast<size_t>(limit) + 1, '\0');
  // A missing item gives length 0 and so an empty text, which the caller reads as "not defined".
  const WORD n = NSFItemGetText(note, name.c_str(), buffer.data(), static_cast<WORD>(limit + 1));
  buffer.resize(n);
  return buffer;
}

bool WholeWord(std::string_view type, const char* word) {
  return type.size() == std::strlen(word) && strncasecmp(type.data(), word, type.size()) == 0;
}

// The "%s%dType" word of a definition.
void ApplyTypeWord(ExportField* row, std::string_view type) {
  if (type.empty()) return;
  // Whole words are tried before the letters below, which would misread them: by letters "Array"
  // would also set kValuesOnly through its "r", and "Date" would set kArray and kTrimmed.
  if (WholeWord(type, "Array")) row->flags |= kArray;
  else if (WholeWord(type, "Boolean")) row->flags |= kBoolean;
  else if (WholeWord(type, "Object")) row->flags |= kObject;
  else if (WholeWord(type, "Salary")) row->flags |= kNumber;
  else if (WholeWord(type, "Trimmed")) row->flags |= kTrimmed;
  else if (WholeWord(type, "Literal")) row->flags |= kLiteral;
  else if (WholeWord(type, "Date") || WholeWord(type, "Time")) return;
  else if (StartsNoCase(type, "Integer") &&
           (type.size() == 7 || !std::isalpha(static_cast<unsigned char>(type[7])))) {
    row->flags |= kNumber;
    // Seven is the length of "Integer", so the range starts right behind it: "Integer1;10" gives 1
    // to 10.
    size_t i = 7;
    ReadRange(row, type, &i, false);
  } else {
    for (size_t i = 0; i < type.size() && i < 3; ++i) {
      switch (std::toupper(static_cast<unsigned char>(type[i]))) {
        case 'A': row->flags |= kArray; break;
        case 'B': row->flags |= kBoolean; break;
        // H and M withdraw kStoreInNote, including the one a "$$" name has set before this call; a
        // P after them sets it again.
        case 'H': row->flags = (row->flags | kNoMimeRender) & ~static_cast<DWORD>(kStoreInNote); break;
        case 'M': row->flags = (row->flags | kMimeRender) & ~static_cast<DWORD>(kStoreInNote); break;
        case 'N': row->flags |= kNumber; break;
        case 'O': row->flags |= kObject; break;
        case 'P': row->flags |= kStoreInNote; break;
        case 'R': row->flags |= kValuesOnly; break;
        case 'S':
        case 'T': row->flags |= kTrimmed; break;
        default: break;
      }
    }
  }
}

// The scan of a definition's formula text as an item-list entry: whether it is a formula, and
// where a marker block cuts it.
bool LooksLikeFormula(std::string_view text, size_t* cut) {
  // Follows the bracket and quote rules of the item-list scan but refuses nothing, and "," and "="
  // have no meaning of their own here.
  int level = 0;
  char expected = 0;
  bool formula = false;
  *cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (level == 0) formula = true;
      const size_t q = text.find('"', i + 1);
      // An unclosed quote ends the scan, leaving *cut at the end of the text.
      if (q == std::string_view::npos) break;
      i = q;
      continue;
    }
    if (level == 0) {
      if (c == '{') {
        *cut = i;
        break;
      }
      if (c == '@') formula = true;
      else if (c == '(') level = 1, expected = ')', formula = true;
      else if (c == '[') level = 1, expected = ']';
      else if (c == '+' || c == '*' || c == '/' || c == '-') formula = true;
    } else if ((c == '(' && expected == ')') || (c == '[' && expected == ']')) {
      ++level;
    } else if (c == expected && --level == 0) {
      expected = 0;
    }
  }
  return formula;
}

}  // namespace

STATUS LoadItemDefinitions(LSXLsiSession* session, NOTEHANDLE note, const char* prefix, WORD first,
                           WORD end, WORD format, WORD* count, ExportField* rows) {
  if (!count || !rows) return ERR_BAD_ARG;
  // The limit of eight characters leaves room in itemName for the number and the longest suffix.
  if (note && (!prefix || !*prefix || std::strlen(prefix) > 8)) return ERR_BAD_ARG;
  *count = 0;
  if (!note) return NOERROR;
  format &= 0xFF;
  char itemName[64];
  // The bound on the number also bounds the rows, as *count cannot grow faster than the number
  // does.
  for (WORD number = first; number < end && number < kMaxFieldRows; ++number) {
    std::snprintf(itemName, sizeof itemName, "%s%uName", prefix, static_cast<unsigned>(number));
    const std::string nameText(Trim(ItemText(note, itemName, 63)));
    // Numbering must have no gaps: the first number without a name ends the reading, even if later
    // ones exist.
    if (nameText.empty()) break;
    std::snprintf(itemName, sizeof itemName, "%s%uType", prefix, static_cast<unsigned>(number));
    const std::string type(Trim(ItemText(note, itemName, 255)));
    std::snprintf(itemName, sizeof itemName, "%s%uLen", prefix, static_cast<unsigned>(number));
    const long len = std::atol(ItemText(note, itemName, 10).c_str());
    std::snprintf(itemName, sizeof itemName, "%s%uFormula", prefix, static_cast<unsigned>(number));
    std::string formulaText = ItemText(note, itemName, 2047);
    // Notes text holds line breaks as null bytes; as blanks they separate words and are trimmed at
    // the ends.
    std::replace(formulaText.begin(), formulaText.end(), '\0', ' ');
    formulaText = std::string(Trim(formulaText));
    // From here on the text has at least one character, which the test of formulaText[0] below
    // relies on.
    if (formulaText.empty()) formulaText = nameText;

    ExportField* row = &rows[*count];
    FreeRow(session, row);
    ResetRow(row);
    // A missing, negative or too large length becomes kMaxValueLength, not 0 as after the T
    // marker.
    row->length = len <= 0 || len > static_cast<long>(kMaxValueLength) ? kMaxValueLength
                                                                       : static_cast<DWORD>(len);
    row->flags = kDeclared;
    bool failed = false;
    std::string outputName = nameText;
    if (WholeWord(type, "Literal")) {
      // A literal's text goes into the argument and is neither compiled nor searched for brackets.
      row->name = Copy(session, nameText, &failed);
      row->argument = Copy(session, formulaText, &failed);
    } else if ((formulaText[0] == '#' || formulaText[0] == '!') && formulaText.size() > 1) {
      row->name = Copy(session, formulaText, &failed);
      row->flags |= kPseudo;
    } else {
      size_t cut = 0;
      const bool formula = LooksLikeFormula(formulaText, &cut);
      const std::string_view text = Trim(std::string_view(formulaText).substr(0, cut));
      if (formula) {
        row->formula = CompileAndStart(text);
        if (!row->formula) continue;  // the definition is dropped; its row is used again
        row->name = Copy(session, nameText, &failed);
      } else {
        const size_t bracket = text.find('[');
        const std::string_view item = Trim(text.substr(0, bracket));
        // A "$$" definition is named after the item in its text, which is what WorkName builds on:
        // "Body[Table 1$Title]" is stored in the note as "$$Body.Title".
        row->name = Copy(session, nameText.rfind("$$", 0) == 0 ? item : std::string_view(nameText),
                         &failed);
        outputName = std::string(item);
        if (bracket != std::string_view::npos &&
            ParseBrackets(session, row, text.substr(bracket + 1), true) == ERR_MEMORY)
          failed = true;
      }
    }
    if (nameText.rfind("$$", 0) == 0) row->flags |= kStoreInNote;
    if (WholeWord(type, "Literal")) row->flags |= kLiteral;
    // Must follow the "$$" flag above, because an H or M in the type word takes that flag away.
    ApplyTypeWord(row, type);
    // Groups are not split off here, so a "/" inside the name becomes "_".
    if (!failed && !SetOutputName(session, format, row, outputName, false)) failed = true;
    if (failed) {
      FreeRow(session, row);
      return ERR_MEMORY;
    }
    ++*count;
  }
  return NOERROR;
}

// --- gathering and typing ------------------------------------------------------------------------

STATUS CollectItemName(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength,
                       void* context) {
  auto* table = static_cast<ExportFieldTable*>(context);
  // Answers NOERROR for an item it passes over, so that the scan goes on; an error is kept for
  // memory trouble.
  if (!table || !name || nameLength == 0) return NOERROR;
  WORD& count = table->counts[kMainRows];
  ExportField* rows = table->rows[kMainRows];
  // Keeps a free slot at rows[count], which the shift below writes to.
  if (count >= kMaxFieldRows) return NOERROR;
  if (!table->systemItems && name[0] == '$') return NOERROR;
  const BYTE* v = static_cast<const BYTE*>(value);
  // An item value starts with its type word, low byte first. A value too short to hold one counts
  // as type 0.
  const WORD type = v && valueLength >= 2 ? static_cast<WORD>(v[0] | (v[1] << 8)) : 0;
  const bool rich = type == TYPE_COMPOSITE || type == TYPE_MIME_PART;
  // With rich text switched off, the item is left out of the table altogether.
  if (!table->richTextItems && valueLength >= 2 && rich) return NOERROR;
  // The place in case-insensitive order; a stored name that the new one begins counts as
  // smaller, so names that share a beginning keep their order of arrival.
  WORD at = count;
  for (WORD k = 0; k < count; ++k) {
    const char* stored = rows[k].name ? rows[k].name : "";
    const size_t storedLength = std::strlen(stored);
    const size_t n = std::min<size_t>(nameLength, storedLength);
    const int c = strncasecmp(name, stored, n);
    if (c < 0) {
      at = k;
      break;
    }
    if (c > 0) continue;
    // Several items of one name, or the same item in another document, share a single row.
    if (storedLength == nameLength) return NOERROR;  // present already
    if (storedLength > nameLength) continue;          // equal beginning: the new one is greater
    // The stored name is shorter: it compares smaller.
  }
  // The copy is made before the rows are moved, so running out of memory here leaves the table as
  // it was. The name is copied by its length, since it need not end in a null byte.
  char* copy = TOLVA_STRDUP(table->session, std::string(name, nameLength).c_str(), nameLength);
  if (!copy) return ERR_MEMORY;
  std::memmove(&rows[at + 1], &rows[at], sizeof(ExportField) * (count - at));
  ExportField* row = &rows[at];
  // No FreeRow here: after the shift the old pointers belong to the row one place up, and freeing
  // them would leave that row with dead texts.
  ResetRow(row);
  row->name = copy;
  // A value with nothing behind its type word leaves the kind open, so MarkRichTextItems can
  // settle it from a note.
  if (valueLength > 2) {
    if (rich) row->flags |= kRichText;
    row->flags |= kKindKnown;
  }
  bool failed = false;
  if (name[0] >= 'a' && name[0] <= 'z' && (row->flags & kRichText) && html::IsKnownHTMLTag(row->name)) {
    row->label = Copy(table->session, row->name, &failed);
    if (row->label) row->label[0] = static_cast<char>(std::toupper(row->label[0]));
  }
  if (IsXml(table->format)) {
    // An element name: a letter or "_" first (a digit too would not be a name), then letters,
    // digits, "_", "-" and ".".
    const std::string_view s(row->name, nameLength);
    // Starts from the capitalised label if there is one. It has as many bytes as the name, so a
    // position in one is valid in the other.
    std::string label = row->label ? row->label : std::string(s);
    bool changed = false;
    for (size_t i = 0; i < s.size();) {
      const size_t n = CharBytes(s, i);
      const char c = s[i];
      const bool ok = i == 0 ? IsLetterAt(s, i) || c == '_'
                             : IsAlnumAt(s, i) || c == '_' || c == '-' || c == '.';
      if (!ok) {
        // "$File Name" becomes "_File-Name", and "My$Item" becomes "My.Item".
        label[i] = i == 0 ? '_' : c == '$' ? '.' : c == ' ' ? '-' : '_';
        changed = true;
      }
      i += n;
    }
    if (changed) {
      if (row->label) TOLVA_FREE(table->session, row->label);
      row->label = Copy(table->session, label, &failed);
    }
  }
  // Counted even when the label could not be copied, so that FreeFieldTable finds the row and
  // releases its name.
  ++count;
  return failed ? ERR_MEMORY : NOERROR;
}

STATUS MarkRichTextItems(NOTEHANDLE note, ExportFieldTable* table) {
  if (!note || !table) return NOERROR;
  for (WORD k = 0; k < table->counts[kMainRows]; ++k) {
    ExportField& row = table->rows[kMainRows][k];
    // A kind once settled is not asked for again, so calling this for further notes costs lookups
    // just for the rows still open.
    if (row.flags & (kKindKnown | kRichText)) continue;
    // Pseudo items, literals and formulas have names that are no items of the note, so a lookup
    // would mean nothing.
    if (!row.name || !*row.name || (row.flags & (kPseudo | kLiteral)) || row.formula) continue;
    WORD type = 0;
    // An item missing from this note leaves the row open for the next one.
    if (NSFItemInfo(note, row.name, static_cast<WORD>(std::strlen(row.name)), nullptr, &type,
                    nullptr, nullptr) != NOERROR)
      continue;
    if (type) {
      if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) row.flags |= kRichText;
      row.flags |= kKindKnown;
    }
  }
  return NOERROR;
}

STATUS FreeFieldTable(ExportFieldTable* table) {
  if (!table || !table->session) return ERR_FAILURE;
  // Releases the rows within each set's count. The counts are not reset, but the rows no longer
  // own anything, so a second call does no harm.
  for (WORD s = 0; s < 4; ++s)
    for (WORD k = 0; k < table->counts[s] && k < kMaxFieldRows; ++k)
      FreeRow(table->session, &table->rows[s][k]);
  TolvaFreeUpExcess(table->session, 1, 4096);
  return NOERROR;
}

ExportFieldTable* NewFieldTable(LSXLsiSession* session, WORD format) {
  auto* table = static_cast<ExportFieldTable*>(TOLVA_ALLOC(session, sizeof(ExportFieldTable), 1));
  if (!table) return nullptr;
  table->session = session;
  table->format = format;
  // Rich text is collected unless the caller turns this off before the scan.
  table->richTextItems = 1;
  return table;
}

void DestroyFieldTable(ExportFieldTable* table) {
  if (!table) return;
  // Kept aside because the session pointer lives in the block that is freed last.
  LSXLsiSession* session = table->session;
  FreeFieldTable(table);
  TOLVA_FREE(session, table);
}

}  // namespace exporter
