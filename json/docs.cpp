// Documents from JSON (see docs.h): a JSON text is first turned into planned item writes, each
// checked (dates read, texts within the item limit, the import at hand for rich text), and only
// then written, inside one store transaction for the builders that own their notes.
#include "json/docs.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/mail/dates.h"
#include "engine/inserted.h"
#include "html/options.h"
#include "item/rtitem.h"
#include "json/text.h"
#include "platform/database.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/design.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace {

// In LMBCS bytes. Two members whose names agree in their first 62 bytes end up as the same item.
constexpr size_t kItemNameMax = 62;
// A text value and its type word fit one segment.
constexpr size_t kTextMax = MAXONESEGSIZE - 2;
constexpr WORD kFormFromOptionMax = 131;

// Decides both how a value is compared with the note (Unchanged) and how it is stored (Write); a
// new kind needs a branch in each.
enum class Kind { Text, Number, Bool, List, Time, RichText };

// One item still to be written. `kind` says which of the value fields counts, the others keep
// their defaults. The strings are copies, so a plan does not depend on the JSON tree it came from.
struct PlannedWrite {
  std::string name;  // LMBCS
  Kind kind = Kind::Text;
  std::string text;  // LMBCS; for rich text the HTML as received (UTF-8)
  double number = 0;
  bool flag = false;
  std::vector<std::string> entries;
  std::vector<TIMEDATE> times;
  bool typedRich = false;  // "type": "html" / "richtext"
};

// The cut goes through LmbcsFitBytes rather than a plain resize to 62, because an LMBCS character
// may take several bytes.
std::string CutName(std::string name) {
  name.resize(LmbcsFitBytes(name, kItemNameMax));
  return name;
}

// Both members are needed. An object with "type" but no "content" is treated as a nested object,
// so its type becomes an item of its own, such as "size.type".
bool IsTypedValue(const cJSON* value) {
  return cJSON_IsObject(value) && JsonMemberNoCase(value, "type") && JsonMemberNoCase(value, "content");
}

// A list is stored as texts whatever its elements are: [1, true, "a"] gives "1", "true" and "a".
// PlanValue drops nulls, arrays and objects before calling.
std::string EntryText(const cJSON* e) {
  if (cJSON_IsFalse(e)) return "false";
  if (cJSON_IsTrue(e)) return "true";
  if (cJSON_IsNumber(e)) return NumberText(e->valuedouble);
  return LmbcsFromScript(e->valuestring ? e->valuestring : "");
}

// Each format receives both the name and the detail, which is why messages without a detail end in
// "%s": it takes up the empty text.
STATUS Refuse(LSXLsiSession* session, STATUS st, const char* format, const std::string& name,
              const char* detail = "") {
  ShowUserMessageF(session, format, name.c_str(), detail);
  return st;
}

// A number past a double's range ("1e999") reads as an infinity, which no item value should
// hold: JSON has no form for it, so the item could not be written out again.
STATUS OutOfRange(LSXLsiSession* session, const std::string& name) {
  return Refuse(session, ERR_BAD_ARG, "JSON member '%s' holds a number out of a double's range%s",
                name);
}

STATUS PlanDates(LSXLsiSession* session, const std::string& name, const cJSON* content,
                 std::vector<PlannedWrite>* out) {
  PlannedWrite w;
  w.name = name;
  w.kind = Kind::Time;
  const cJSON* first = cJSON_IsArray(content) ? content->child : content;
  // Runs over the elements of an array, or exactly once for a single value.
  for (const cJSON* e = first; e; e = cJSON_IsArray(content) ? e->next : nullptr) {
    TIMEDATE td{};
    // The length is checked before the text reaches the parser. The last argument depends on a "T"
    // in the text: "2024-05-01" passes 1, "2024-05-01T10:00" passes 0. One unreadable entry
    // refuses the whole document.
    if (!cJSON_IsString(e) || std::strlen(e->valuestring) > kDateTextMaxInput ||
        !ParseISODate(&td, e->valuestring, std::strchr(e->valuestring, 'T') ? 0 : 1))
      return Refuse(session, ERR_BAD_ARG, "JSON member '%s': '%s' is not an ISO 8601 date",
                    name, cJSON_IsString(e) ? e->valuestring : "(not a text)");
    w.times.push_back(td);
  }
  // An empty array plans nothing, so an existing item keeps its dates.
  if (w.times.empty()) return 0;
  // The 4 bytes are the two count words in front of several dates; at 8 bytes a date, 8,175 still
  // fit into 65,404 bytes.
  if (w.times.size() * sizeof(TIMEDATE) + 4 > kTextMax)
    return Refuse(session, ERR_NOT_FIT, "JSON member '%s' holds too many dates%s", name);
  out->push_back(std::move(w));
  return 0;
}

// One value under one item name; `type` is a typed value's "type" (or null).
STATUS PlanValue(LSXLsiSession* session, const std::string& name, const cJSON* value,
                 const char* type, std::vector<PlannedWrite>* out) {
  // Dates branch off first because their content may be a text or an array, which the tests below
  // would take for a plain text or a list.
  if (type && strcasecmp(type, "datetime") == 0) return PlanDates(session, name, value, out);
  // Matters only for string content; a number typed "html" is still planned as a number.
  const bool rich = type && (strcasecmp(type, "html") == 0 || strcasecmp(type, "richtext") == 0);
  PlannedWrite w;
  w.name = name;
  if (cJSON_IsBool(value)) {
    w.kind = Kind::Bool;
    w.flag = cJSON_IsTrue(value);
  } else if (cJSON_IsNumber(value)) {
    if (!std::isfinite(value->valuedouble)) return OutOfRange(session, name);
    w.kind = Kind::Number;
    w.number = value->valuedouble;
  } else if (cJSON_IsString(value)) {
    if (rich) {
      w.kind = Kind::RichText;
      w.typedRich = true;
      w.text = value->valuestring;
    } else {
      w.kind = Kind::Text;
      w.text = LmbcsFromScript(value->valuestring);
      // Keeps the later cast of the length to WORD exact, besides keeping to the item limit.
      if (w.text.size() > kTextMax)
        return Refuse(session, ERR_NOT_FIT,
                      "JSON member '%s' is longer than an item holds (65,404 bytes)%s", name);
    }
  } else if (cJSON_IsArray(value)) {
    w.kind = Kind::List;
    // Counts the stored form: 2 bytes for the entry count, then 2 for the length of each entry
    // plus its text. ["ab", "c"] takes 2 + 4 + 3 = 9 bytes.
    size_t bytes = 2;
    for (const cJSON* e = value->child; e; e = e->next) {
      if (cJSON_IsNull(e) || cJSON_IsArray(e) || cJSON_IsObject(e)) continue;
      if (cJSON_IsNumber(e) && !std::isfinite(e->valuedouble)) return OutOfRange(session, name);
      w.entries.push_back(EntryText(e));
      bytes += 2 + w.entries.back().size();
    }
    // An empty array, or one of nothing but nulls, arrays and objects, writes nothing.
    if (w.entries.empty()) return 0;
    if (bytes > kTextMax || w.entries.size() > 0xFFFF)
      return Refuse(session, ERR_NOT_FIT, "JSON member '%s' is a list longer than an item holds%s",
                    name);
  } else {
    return 0;  // null; objects deeper than one level
  }
  out->push_back(std::move(w));
  return 0;
}

// Plans one member of a document object.
STATUS PlanMember(LSXLsiSession* session, const cJSON* member, std::vector<PlannedWrite>* out) {
  const char* raw = member->string;
  if (!raw || !*raw) return 0;
  // Names with a leading "@" describe the document and write nothing, except "@form", which is
  // written without its sign: "@Form" sets the item "Form".
  if (raw[0] == '@') {
    if (strcasecmp(raw, "@form") != 0) return 0;
    ++raw;
  }
  const std::string base = LmbcsFromScript(raw);
  if (IsTypedValue(member)) {
    const cJSON* type = JsonMemberNoCase(member, "type");
    // A "type" that is not a text becomes the empty string, and the content is then planned by its
    // own JSON type.
    return PlanValue(session, CutName(base), JsonMemberNoCase(member, "content"),
                     cJSON_IsString(type) ? type->valuestring : "", out);
  }
  if (!cJSON_IsObject(member)) return PlanValue(session, CutName(base), member, nullptr, out);
  // Members of a nested object become dotted items: {"addr": {"city": "Rome"}} writes "addr.city".
  for (const cJSON* sub = member->child; sub; sub = sub->next) {
    // Skips every object on this level, typed values with "type" and "content" included.
    if (!sub->string || cJSON_IsObject(sub)) continue;  // one level of nesting only
    // The name is cut after joining, so a long outer name shortens or swallows the inner one.
    if (STATUS st = PlanValue(session, CutName(base + "." + LmbcsFromScript(sub->string)), sub,
                              nullptr, out))
      return st;
  }
  return 0;
}

STATUS PlanObject(LSXLsiSession* session, const cJSON* object, std::vector<PlannedWrite>* out) {
  for (const cJSON* m = object->child; m; m = m->next)
    if (STATUS st = PlanMember(session, m, out)) return st;
  return 0;
}

// --- the note's present values ------------------------------------------------------------

struct Present {
  bool exists = false;
  WORD type = 0;
  std::string value;  // after the type word
};

Present ReadPresent(NOTEHANDLE note, const std::string& name) {
  Present p;
  BLOCKID item{}, valueBlock{};
  WORD type = 0;
  DWORD length = 0;
  // An item that is not found leaves `exists` false, which is no error here: Apply decides whether
  // new items are allowed.
  if (NSFItemInfo(note, name.c_str(), static_cast<WORD>(name.size()), &item, &type, &valueBlock,
                  &length) != NOERROR)
    return p;
  p.exists = true;
  p.type = type;
  if (const BYTE* v = OSLockBlock(BYTE, valueBlock)) {
    // The reported length includes the type word, so a number item of 10 bytes yields a value of
    // 8.
    if (length > 2) p.value.assign(reinterpret_cast<const char*>(v) + 2, length - 2);
    OSUnlockBlock(valueBlock);
  }
  return p;
}

// The casts to BYTE keep a char of 0x80 or more from being sign-extended into the high byte. The
// caller must make sure that two bytes exist at `at`.
WORD ReadWord(const std::string& s, size_t at) {
  return static_cast<WORD>(static_cast<BYTE>(s[at]) | (static_cast<BYTE>(s[at + 1]) << 8));
}

// The entries of a text or text-list value; false when it is neither or is cut short.
bool TextEntries(const Present& p, std::vector<std::string>* out) {
  // A plain text counts as a list of one, so writing ["a"] over the text "a" changes nothing.
  if (p.type == TYPE_TEXT) {
    out->assign(1, p.value);
    return true;
  }
  if (p.type != TYPE_TEXT_LIST || p.value.size() < 2) return false;
  const WORD count = ReadWord(p.value, 0);
  // The count word is followed by all the length words, then by the texts without separators. For
  // "ab" and "c" the texts start at 2 + 2 * 2 = 6.
  size_t lengths = 2, at = 2 + size_t(count) * 2;
  if (at > p.value.size()) return false;
  for (WORD i = 0; i < count; ++i, lengths += 2) {
    const WORD len = ReadWord(p.value, lengths);
    // Each length comes from the stored item, so it is checked against the value's end before the
    // text is taken.
    if (at + len > p.value.size()) return false;
    out->push_back(p.value.substr(at, len));
    at += len;
  }
  return true;
}

bool TimeEntries(const Present& p, std::vector<TIMEDATE>* out) {
  size_t at = 0, count = 1;
  if (p.type == TYPE_TIME_RANGE) {
    // Holds only for lists of single dates: a nonzero second word means date pairs follow, which
    // are not read here, so such an item counts as different and is rewritten.
    if (p.value.size() < 4 || ReadWord(p.value, 2) != 0) return false;
    count = ReadWord(p.value, 0);
    at = 4;
  } else if (p.type != TYPE_TIME) {
    return false;
  }
  if (at + count * sizeof(TIMEDATE) > p.value.size()) return false;
  out->resize(count);
  if (count) std::memcpy(out->data(), p.value.data() + at, count * sizeof(TIMEDATE));
  return true;
}

// The text may be cut to the buffer, which is enough for its one use, the comparison with short
// words such as "true".
std::string PresentText(NOTEHANDLE note, const std::string& name) {
  char buffer[4096];
  const WORD n = NSFItemConvertToText(note, name.c_str(), buffer, sizeof buffer, ',');
  return std::string(buffer, n);
}

bool IsRichType(WORD type) { return type == TYPE_COMPOSITE || type == TYPE_MIME_PART; }

// True when the note already holds what the write would store.
bool Unchanged(NOTEHANDLE note, const PlannedWrite& w, const Present& p) {
  if (!p.exists) return false;
  switch (w.kind) {
    case Kind::Bool: {
      const std::string t = PresentText(note, w.name);
      // The comparison runs on the item's text form, so a number item holding 1 already counts as
      // true and keeps its type. The empty third entry for false is skipped in the loop.
      const char* const same[] = {w.flag ? "true" : "false", w.flag ? "1" : "0", w.flag ? "-1" : ""};
      for (const char* s : same)
        if (*s && strcasecmp(t.c_str(), s) == 0) return true;
      return false;
    }
    case Kind::Number: {
      if (p.type == TYPE_NUMBER && p.value.size() == sizeof(double)) {
        double d;
        std::memcpy(&d, p.value.data(), sizeof d);
        // Compared exactly, without a tolerance.
        return d == w.number;
      }
      if (p.type != TYPE_TEXT || p.value.empty() || p.value.size() > 100) return false;
      // A text counts when it is wholly that number.
      const std::string t = p.value;
      char* end = nullptr;
      // strtod has to consume the whole text: "42" matches 42, while "42 kg" does not and is
      // replaced.
      const double d = std::strtod(t.c_str(), &end);
      return end && *end == 0 && d == w.number;
    }
    case Kind::Text:
      return p.type == TYPE_TEXT && p.value == w.text;
    case Kind::List: {
      std::vector<std::string> present;
      return TextEntries(p, &present) && present == w.entries;
    }
    case Kind::Time: {
      std::vector<TIMEDATE> present;
      if (!TimeEntries(p, &present) || present.size() != w.times.size()) return false;
      // Compares the raw bytes, so the same instant stored in another form counts as changed.
      return std::memcmp(present.data(), w.times.data(), present.size() * sizeof(TIMEDATE)) == 0;
    }
    // Imported HTML has no stored form to compare with, so rich text is written each time and
    // always marks the note as changed.
    case Kind::RichText:
      return false;
  }
  return false;
}

STATUS ReplaceItem(NOTEHANDLE note, const std::string& name, WORD type, const std::string& value) {
  // NSFItemAppend adds a second item beside one of the same name, so the old one has to go first.
  // Not finding it is normal; any other error stops before the append.
  const STATUS del = NSFItemDelete(note, name.c_str(), static_cast<WORD>(name.size()));
  if (del && del != ERR_ITEM_NOT_FOUND) return del;
  return NSFItemAppend(note, ITEM_SUMMARY, name.c_str(), static_cast<WORD>(name.size()), type,
                       value.data(), static_cast<DWORD>(value.size()));
}

// Low byte first, as ReadWord expects it: 300 becomes 2C 01. Values above 65,535 would lose their
// upper bits.
void PutWord(std::string& s, size_t n) {
  s += static_cast<char>(n & 0xFF);
  s += static_cast<char>((n >> 8) & 0xFF);
}

STATUS WriteRichText(LSXLsiSession* session, NOTEHANDLE note, const PlannedWrite& w) {
  TolvaRTItem rt(session);
  // The item object works on the caller's note. Creation, import and commit run in this order,
  // each only when the step before succeeded, so a failed import is never committed.
  WORD st = rt.CreateBackend(note, w.name.c_str(), 1);
  if (!st && !rt.chunk) st = ERR_FAILURE;
  if (!st) {
    // The charset is named because the text is UTF-8 here, also when it began as a plain text:
    // Apply translates it back first.
    st = rt.chunk->AppendHTML("INLINE", w.text.c_str(), "Charset='utf8'");
    // An import can return 0 and still leave its error in the chunk, so both are checked.
    if (!st) st = rt.chunk->Status;
  }
  if (!st) {
    rt.Commit();
    st = rt.status;
  }
  if (st)
    ShowUserMessageF(session, "JSON member '%s': the HTML was not imported (status %u)",
                     w.name.c_str(), unsigned(st));
  return st;
}

STATUS Write(LSXLsiSession* session, NOTEHANDLE note, const PlannedWrite& w) {
  switch (w.kind) {
    case Kind::Text:
      return NSFItemSetText(note, w.name.c_str(), w.text.data(), static_cast<WORD>(w.text.size()));
    case Kind::Bool:
      // Booleans are stored as the texts "true" and "false"; 4 and 5 are their lengths.
      return NSFItemSetText(note, w.name.c_str(), w.flag ? "true" : "false", w.flag ? 4 : 5);
    case Kind::Number: {
      const STATUS del = NSFItemDelete(note, w.name.c_str(), static_cast<WORD>(w.name.size()));
      if (del && del != ERR_ITEM_NOT_FOUND) return del;
      return NSFItemAppend(note, ITEM_SUMMARY, w.name.c_str(), static_cast<WORD>(w.name.size()),
                           TYPE_NUMBER, &w.number, sizeof w.number);
    }
    case Kind::List: {
      std::string v;
      PutWord(v, w.entries.size());
      // All lengths have to precede the first text, hence the two loops; TextEntries reads the
      // same layout.
      for (const std::string& e : w.entries) PutWord(v, e.size());
      for (const std::string& e : w.entries) v += e;
      return ReplaceItem(note, w.name, TYPE_TEXT_LIST, v);
    }
    case Kind::Time: {
      std::string v;
      // A single date is stored as a plain time without a header. Several get the number of dates
      // and a zero count of date pairs in front, the layout TimeEntries reads.
      if (w.times.size() > 1) {
        PutWord(v, w.times.size());
        PutWord(v, 0);
      }
      v.append(reinterpret_cast<const char*>(w.times.data()), w.times.size() * sizeof(TIMEDATE));
      return ReplaceItem(note, w.name, w.times.size() > 1 ? TYPE_TIME_RANGE : TYPE_TIME, v);
    }
    case Kind::RichText:
      return WriteRichText(session, note, w);
  }
  return ERR_FAILURE;
}

// Called while planning and checking, so that a lacking import is reported before the first item
// is written.
STATUS NeedImport(LSXLsiSession* session, const std::string& name) {
  if (gHtmlImportHooks.importText) return 0;
  return Refuse(session, ERR_FAILURE,
                "JSON member '%s' is rich text, and the HTML import is not available%s", name);
}

// Checks every planned write against the note (items allowed, rich text importable), then
// writes what differs. Nothing is written when a check fails.
STATUS Apply(LSXLsiSession* session, NOTEHANDLE note, std::vector<PlannedWrite>& writes,
             bool allowNew, bool* changed) {
  // Filled in step with `writes`, so that the same index finds a write and the value it replaces.
  std::vector<Present> present;
  present.reserve(writes.size());
  for (PlannedWrite& w : writes) {
    present.push_back(ReadPresent(note, w.name));
    const Present& p = present.back();
    if (!p.exists && !allowNew)
      return Refuse(session, ERR_BAD_ARG,
                    "JSON member '%s': the document has no such item, and AllowNewItems=No%s",
                    w.name);
    // A string written over rich text or MIME is imported as HTML.
    if (w.kind == Kind::Text && p.exists && IsRichType(p.type)) {
      // The planned text was LMBCS, but the import reads UTF-8, so it is translated back when the
      // kind changes.
      w.kind = Kind::RichText;
      w.text = ScriptFromLmbcs(w.text);
    }
    if (w.kind == Kind::RichText)
      if (STATUS st = NeedImport(session, w.name)) return st;
  }
  for (size_t i = 0; i < writes.size(); ++i) {
    // Skipping equal values keeps `changed` false when nothing differs, and the callers then do
    // not save the note.
    if (Unchanged(note, writes[i], present[i])) continue;
    // A write that fails here leaves the earlier ones in the open note; the document builders
    // below then return without saving it.
    if (STATUS st = Write(session, note, writes[i])) return st;
    *changed = true;
  }
  return 0;
}

// --- texts, candidates, transactions -----------------------------------------------------

STATUS ParseSource(LSXLsiSession* session, WORD kind, const char* json, cJSON** root,
                   int* parseFailed) {
  *root = nullptr;
  // A refused kind or a null text is not a parse failure, so `parseFailed` stays as it was.
  if (kind < kJsonSourceFirst || kind > kJsonSourceLast || !json) return ERR_FAILURE;
  STATUS st = 0;
  *root = ParseJsonText(session, json, &st);
  if (*root) return 0;
  if (parseFailed) *parseFailed = 1;
  return st;
}

// Frees the tree on every return; cJSON_Delete accepts null. Pointers from Candidates lead into
// the tree and must not outlive it.
struct Tree {
  cJSON* root = nullptr;
  ~Tree() { cJSON_Delete(root); }
};

// The documents the path reaches: an array's elements, else the value reached and the values
// after it among its parent's members (the root alone when the path reached nothing).
std::vector<const cJSON*> Candidates(const cJSON* root, const char* properties) {
  const cJSON* at = FollowChildOf(root, properties, false);
  std::vector<const cJSON*> out;
  if (cJSON_IsArray(at)) {
    for (const cJSON* e = at->child; e; e = e->next) out.push_back(e);
  } else {
    // With "ChildOf=b" on {"a": {}, "b": {}, "c": {}} this yields b and c. The root has no
    // siblings to follow, so it stands alone.
    for (const cJSON* e = at; e; e = e == root ? nullptr : e->next) out.push_back(e);
  }
  return out;
}

// One store transaction on the database: rolled back unless committed.
class Batch {
 public:
  explicit Batch(DBHANDLE db) : db_(db) {}
  ~Batch() {
    // Rolls back on any early return between Begin and Commit, which is what lets the builders
    // simply return an error.
    if (open_) NSFDbTransactionEnd(db_, FALSE);
  }
  STATUS Begin() {
    const STATUS st = NSFDbTransactionBegin(db_);
    // Stays false when the transaction did not start, so the destructor does not end one that
    // never began.
    open_ = st == NOERROR;
    return st;
  }
  STATUS Commit() {
    // Cleared before the call, so the destructor does not end the transaction a second time when
    // the commit fails.
    open_ = false;
    return NSFDbTransactionEnd(db_, TRUE);
  }

 private:
  DBHANDLE db_;
  bool open_ = false;
};

bool AllowNewItems(const char* properties) {
  char scratch[16];
  return GetPropertyYesNo(properties, "AllowNewItems=", scratch, true);
}

const cJSON* UnidMember(const cJSON* object) {
  return cJSON_IsObject(object) ? JsonMemberNoCase(object, "@unid") : nullptr;
}

bool ReadUnid(const cJSON* member, UNIVERSALNOTEID* unid) {
  // Only the first 32 characters are read; a longer text is accepted and its rest ignored.
  if (!cJSON_IsString(member) || std::strlen(member->valuestring) < 32) return false;
  for (int i = 0; i < 32; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(member->valuestring[i]))) return false;
  char digits[33];
  std::memcpy(digits, member->valuestring, 32);
  digits[32] = 0;
  return ParseUNIDText(unid, digits, 0, 0, 0) == 1;
}

}  // namespace

// --- shared -----------------------------------------------------------------------------------

const cJSON* JsonMemberNoCase(const cJSON* object, const char* name) {
  // Of several members whose names differ only in letter case, the first in the text wins.
  for (const cJSON* m = object ? object->child : nullptr; m; m = m->next)
    if (m->string && strcasecmp(m->string, name) == 0) return m;
  return nullptr;
}

STATUS ReportJsonParseError(LSXLsiSession* session, const char* json) {
  // cJSON keeps the error position in a global, so this must run right after the failed parse and
  // with the same text.
  const char* at = cJSON_GetErrorPtr();
  const size_t length = json ? std::strlen(json) : 0;
  size_t offset = length;
  // The position is used only when it lies inside this text; otherwise the message names the
  // text's end.
  if (at && json && at >= json && at <= json + length) offset = static_cast<size_t>(at - json);
  std::string near = json ? std::string(json + offset, std::min<size_t>(length - offset, 40)) : "";
  // Control characters would break up the one-line message; the unsigned cast leaves bytes of 0x80
  // and above alone.
  for (char& c : near)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  ShowUserMessageF(session, "JSON text does not parse at byte %zu: '%s'", offset, near.c_str());
  return ERR_FAILURE;
}

cJSON* ParseJsonText(LSXLsiSession* session, const char* json, STATUS* status) {
  *status = 0;
  const char* end = nullptr;
  // The last argument lets cJSON accept text after the value and report where it stopped, so the
  // check below can name the place.
  cJSON* root = json ? cJSON_ParseWithOpts(json, &end, 0) : nullptr;
  if (!root) {
    *status = ReportJsonParseError(session, json);
    return nullptr;
  }
  // Text after the value would be dropped without a word: a second document, a stray bracket.
  while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
  // Blanks after the value are fine, but {"a": 1} followed by "]" is refused, and the tree already
  // built has to be freed.
  if (end && *end) {
    cJSON_Delete(root);
    std::string after(end, strnlen(end, 40));
    for (char& c : after)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    while (!after.empty() && after.back() == ' ') after.pop_back();
    ShowUserMessageF(session, "JSON text goes on after its value at byte %zu: '%s'", static_cast<size_t>(end - json),
                     after.c_str());
    *status = ERR_FAILURE;
    return nullptr;
  }
  return root;
}

const cJSON* FollowChildOf(const cJSON* root, const char* properties, bool intoArrays) {
  const cJSON* at = root;
  std::string path(4096, '\0');
  if (!GetPropertyValue(properties, "ChildOf=", path.data())) return at;
  path.resize(std::strlen(path.c_str()));
  size_t start = 0;
  while (start <= path.size()) {
    // A dot, a slash and a backslash all separate parts, so a member whose own name contains one
    // cannot be reached.
    size_t end = path.find_first_of("./\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    // With `intoArrays` the path goes on in an array's first element, provided that is an object.
    if (intoArrays && cJSON_IsArray(at) && cJSON_IsObject(at->child)) at = at->child;
    // A part that names no member is passed over and the search goes on from the same place: "x.b"
    // reaches the root's "b" when there is no "x".
    for (const cJSON* m = at ? at->child : nullptr; m; m = m->next)
      if (m->string && strcasecmp(m->string, part.c_str()) == 0) {
        at = m;
        break;
      }
  }
  return at;
}

STATUS UpdateItemFromJSON(LSXLsiSession* session, NOTEHANDLE note, const cJSON* member,
                          bool allowNew, bool* changed) {
  if (!note || !member) return ERR_FAILURE;
  std::vector<PlannedWrite> writes;
  if (STATUS st = PlanMember(session, member, &writes)) return st;
  bool any = false;
  const STATUS st = Apply(session, note, writes, allowNew, &any);
  // `changed` is only ever set, never cleared, so a caller can collect it over several members. It
  // is set even when a later write failed, and saving the note is left to the caller.
  if (any && changed) *changed = true;
  return st;
}

// --- the builders -------------------------------------------------------------------------

STATUS AddDocsFromJSON(LSXLsiSession* session, DBHANDLE database, WORD kind, const char* json,
                       const char* key, const char* properties, DWORD* count, int* parseFailed) {
  (void)key;
  // Zero until the commit has succeeded, so a failed call never reports documents that were rolled
  // back.
  if (count) *count = 0;
  if (!database) return ERR_FAILURE;
  Tree tree;
  if (STATUS st = ParseSource(session, kind, json, &tree.root, parseFailed)) return st;
  char form[kFormFromOptionMax + 1] = {};
  GetPropertyValueN(properties, "Form=", form, kFormFromOptionMax);
  const std::string formText = form;  // options are LMBCS already

  // Every document is planned before anything is written.
  std::vector<std::vector<PlannedWrite>> docs;
  for (const cJSON* c : Candidates(tree.root, properties)) {
    // Elements that are not objects, and empty objects, create no document.
    if (!cJSON_IsObject(c) || !c->child) continue;
    std::vector<PlannedWrite> writes;
    if (STATUS st = PlanObject(session, c, &writes)) return st;
    // Apply would find this out only in the middle of the transaction; asked here, it costs no
    // rollback.
    for (const PlannedWrite& w : writes)
      if (w.kind == Kind::RichText)
        if (STATUS st = NeedImport(session, w.name)) return st;
    if (!writes.empty()) docs.push_back(std::move(writes));
  }

  Batch batch(database);
  if (STATUS st = batch.Begin()) return st;
  // The HTML cleaner's dictionaries are built once for all the rich-text values.
  html::KeepDictionaries dictionaries;
  DWORD saved = 0;
  for (std::vector<PlannedWrite>& writes : docs) {
    NOTEHANDLE note = 0;
    if (STATUS st = NSFNoteCreate(database, &note)) return st;
    bool changed = false;
    // New items must be allowed here, since a fresh note has none of them.
    STATUS st = Apply(session, note, writes, true, &changed);
    // The option only fills a gap: a "Form" or "@form" in the JSON keeps its value.
    if (!st && changed && !formText.empty() && !NSFItemIsPresent(note, "Form", 4))
      st = NSFItemSetText(note, "Form", formText.data(), static_cast<WORD>(formText.size()));
    if (!st && changed) st = NSFNoteUpdate(note, UPDATE_FORCE);
    // Closed before the status is looked at, so the note handle is released on failure as well.
    NSFNoteClose(note);
    if (st) return st;
    if (changed) ++saved;
  }
  if (STATUS st = batch.Commit()) return st;
  if (count) *count = saved;
  return 0;
}

STATUS UpdateDocsFromJSON(LSXLsiSession* session, DBHANDLE database, WORD kind, const char* json,
                          const char* key, const char* properties, int* parseFailed) {
  (void)key;
  if (!database) return ERR_FAILURE;
  Tree tree;
  if (STATUS st = ParseSource(session, kind, json, &tree.root, parseFailed)) return st;
  const bool allowNew = AllowNewItems(properties);

  struct Doc {
    UNIVERSALNOTEID unid;
    std::vector<PlannedWrite> writes;
  };
  std::vector<Doc> docs;
  for (const cJSON* c : Candidates(tree.root, properties)) {
    Doc d{};
    // Each candidate needs its id, and one without it refuses the whole call before the
    // transaction begins. The message counts objects from 1.
    if (!ReadUnid(UnidMember(c), &d.unid)) {
      ShowUserMessageF(session, "JSON object %zu has no \"@unid\" of 32 hexadecimal digits",
                       docs.size() + 1);
      return ERR_BAD_ARG;
    }
    if (STATUS st = PlanObject(session, c, &d.writes)) return st;
    docs.push_back(std::move(d));
  }

  Batch batch(database);
  if (STATUS st = batch.Begin()) return st;
  html::KeepDictionaries dictionaries;
  for (Doc& d : docs) {
    NOTEHANDLE note = 0;
    // An id that names no document ends the call, and the batch takes back the documents already
    // updated.
    if (STATUS st = NSFNoteOpenByUNID(database, &d.unid, 0, &note)) {
      char text[33];
      ShowUserMessageF(session, "JSON \"@unid\" %s names no document", UNIDText(d.unid, text));
      return st;
    }
    bool changed = false;
    STATUS st = Apply(session, note, d.writes, allowNew, &changed);
    // Documents that already hold the values are not saved, so they are not marked as modified.
    if (!st && changed) st = NSFNoteUpdate(note, UPDATE_FORCE);
    NSFNoteClose(note);
    if (st) return st;
  }
  return batch.Commit();
}

STATUS UpdateDocFromJSON(LSXLsiSession* session, TolvaRTItem* item, NOTEHANDLE note, WORD kind,
                         const char* json, const char* properties, WORD updateFlags) {
  // A connected item's own note takes precedence over the handle passed in.
  if (item && item->IsConnected && item->hNote) note = item->hNote;
  if (!note) return ERR_FAILURE;
  Tree tree;
  if (STATUS st = ParseSource(session, kind, json, &tree.root, nullptr)) return st;
  const cJSON* root = tree.root;
  if ((!cJSON_IsObject(root) && !cJSON_IsArray(root)) || !root->child) return ERR_BAD_ARG;
  char unidText[33];
  NoteUNIDText(note, unidText);
  const cJSON* target = nullptr;
  const cJSON* first = cJSON_IsArray(root) ? root->child : root;
  for (const cJSON* c = first; c && !target; c = cJSON_IsArray(root) ? c->next : nullptr) {
    const cJSON* u = UnidMember(c);
    // Compares the whole text, so unlike in ReadUnid an id with anything after its 32 digits does
    // not match.
    if (cJSON_IsString(u) && strcasecmp(u->valuestring, unidText) == 0) target = c;
  }
  if (!target) {
    // An array may list other documents only, so finding no match counts as success with nothing
    // written.
    if (cJSON_IsArray(root)) return 0;  // no element is this document
    // A single object without an id is taken to mean this note, but one naming another document is
    // refused rather than written into the wrong place.
    if (UnidMember(root)) {
      ShowUserMessageF(session, "JSON \"@unid\" names another document than %s", unidText);
      return ERR_NOTE_NOT_FOUND;
    }
    target = root;
  }
  std::vector<PlannedWrite> writes;
  if (STATUS st = PlanObject(session, target, &writes)) return st;
  bool changed = false;
  // No transaction is opened here: a single note is changed, and it is saved only after every
  // write has succeeded.
  if (STATUS st = Apply(session, note, writes, AllowNewItems(properties), &changed)) return st;
  if (!changed) return 0;
  // Saving goes through the item object when it owns the note, otherwise directly; `updateFlags`
  // decides in both cases whether the save is forced.
  if (item && item->IsConnected && item->hNote == note) return SaveItem(item, updateFlags);
  return NSFNoteUpdate(note, updateFlags);
}
