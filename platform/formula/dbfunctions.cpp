#include "platform/formula/dbfunctions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/database.h"
#include "platform/design.h"
#include "platform/formula/evaluator.h"
#include "platform/formula/field_source.h"
#include "platform/formula/functions.h"
#include "platform/formula/note_source.h"
#include "platform/hex.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/view/design_reader.h"
#include "platform/view/view.h"

namespace formula {

namespace {

// Look-ups running on this thread. Opening a view may build its index, which evaluates the
// view's formulas; a look-up from there must not open views again.
thread_local int tLookups = 0;

class LookupScope {
 public:
  LookupScope() { ++tLookups; }
  ~LookupScope() { --tLookups; }
  LookupScope(const LookupScope&) = delete;
  LookupScope& operator=(const LookupScope&) = delete;
};

class DbCloser {
 public:
  ~DbCloser() {
    if (h) NSFDbClose(h);
  }
  DBHANDLE h = 0;
};

class CollectionCloser {
 public:
  ~CollectionCloser() {
    if (h) NIFCloseCollection(h);
  }
  HCOLLECTION h = 0;
};

class NoteCloser {
 public:
  ~NoteCloser() {
    if (h) NSFNoteClose(h);
  }
  NOTEHANDLE h = 0;
};

std::string FnName(const Node& call) { return std::string("@") + call.fn->name; }

Value Failure(const Node& call, STATUS status, const std::string& what) {
  return Value::Error(status, FnName(call) + ": " + what);
}

// "class : cache". Nothing is cached, so every cache word reads the view as it stands.
bool CheckClass(const Node& call, const Value& v, Value* err) {
  if (!v.IsText() || v.texts.size() > 2) {
    *err = WrongType(FnName(call) + " takes a class and a cache word as text");
    return false;
  }
  const std::string& cls = v.texts[0];
  if (!cls.empty() && !SameName(cls, "Notes")) {
    *err = Failure(call, ERR_NOT_SUPPORTED, "only the class \"Notes\" is available");
    return false;
  }
  if (v.texts.size() == 2) {
    const std::string& cache = v.texts[1];
    if (!cache.empty() && !SameName(cache, "Cache") && !SameName(cache, "NoCache") &&
        !SameName(cache, "ReCache")) {
      *err = Failure(call, ERR_BAD_ARG, "unknown cache word \"" + cache + "\"");
      return false;
    }
  }
  return true;
}

// "XXXXXXXX:XXXXXXXX", the date part first.
bool ParseReplicaId(std::string_view s, TIMEDATE* rid) {
  if (s.size() != 17 || s[8] != ':') return false;
  DWORD parts[2] = {0, 0};
  if (!HexGroupValue(s.data(), &parts[0]) || !HexGroupValue(s.data() + 9, &parts[1])) return false;
  rid->Innards[1] = parts[0];
  rid->Innards[0] = parts[1];
  return true;
}

// A path that stays inside the data folder: relative, without ".." levels or NULs.
bool InsideDataFolder(std::string_view path) {
  if (path.empty() || path.size() >= MAXPATH) return false;
  if (path[0] == '/' || path[0] == '\\') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Opens the database that "server : database" names (our own handle in *db).
bool OpenDatabase(Evaluator& ev, const Node& call, const Value& v, DBHANDLE* db, Value* err) {
  if (!v.IsText() || v.texts.size() > 2) {
    *err = WrongType(FnName(call) + " takes a server and a database as text");
    return false;
  }
  std::string server, path;
  if (v.texts.size() == 2) {
    server = v.texts[0];
    path = v.texts[1];
  } else {
    path = v.texts[0];
  }
  if (!server.empty() && !platform::store::IsLocalServer(server)) {
    *err = Failure(call, ERR_SERVER,
                   "the server \"" + server + "\" cannot be reached: only databases on this "
                   "computer can be read");
    return false;
  }
  if (path.empty()) {
    DBHANDLE own = ev.HasNote() ? ev.Fields().Database() : 0;
    if (!own) {
      *err = Failure(call, ERR_DB_NOT_FOUND, "the formula runs on no note, so it has no database");
      return false;
    }
    if (STATUS s = NSFDbReopen(own, db)) {
      *err = Failure(call, s, "the note's database cannot be opened");
      return false;
    }
    return true;
  }
  TIMEDATE rid{};
  if (v.texts.size() == 1 && ParseReplicaId(path, &rid)) {
    char found[MAXPATH] = {};
    if (NSFDbLocateByReplicaID(0, &rid, found, WORD(sizeof found)) != NOERROR) {
      *err = Failure(call, ERR_DB_NOT_FOUND, "no database has the replica id " + path);
      return false;
    }
    path = found;
  }
  if (!InsideDataFolder(path)) {
    *err = Failure(call, ERR_BAD_ARG,
                   "the database \"" + path + "\" must be a path inside the data folder");
    return false;
  }
  if (STATUS s = NSFDbOpen(path.c_str(), db)) {
    *err = Failure(call, s, "the database \"" + path + "\" cannot be opened");
    return false;
  }
  return true;
}

// The view's design: its number of columns and, for a categorized column, the category level
// its rows stand at (-1 for any other column).
struct ViewColumns {
  size_t count = 0;
  std::vector<int> categoryLevel;
  int categoryLevels = 0;
};

STATUS ReadColumns(DBHANDLE db, NOTEID viewId, ViewColumns* out) {
  platform::view::ViewDesign design;
  if (STATUS s = platform::view::ReadViewDesign(db, viewId, &design)) return s;
  out->count = design.columns.size();
  out->categoryLevel.assign(out->count, -1);
  // Categorized collation keys make the category levels in their order, as far as a position
  // can go deep; the view gives a key the first column of its item name.
  for (const auto& key : design.collation) {
    if (!key.category || out->categoryLevels >= int(MAXTUMBLERLEVELS - 1)) continue;
    for (size_t i = 0; i < out->count; ++i)
      if (SameName(design.columns[i].itemName, key.itemName)) {
        if (out->categoryLevel[i] < 0) out->categoryLevel[i] = out->categoryLevels;
        break;
      }
    ++out->categoryLevels;
  }
  return NOERROR;
}

// The view of that title or alias, opened over its own database.
bool OpenView(const Node& call, DBHANDLE db, const Value& v, NOTEID* viewId, HCOLLECTION* coll,
              Value* err) {
  std::string name;
  if (!v.IsText() || v.texts.size() != 1 || (name = v.texts[0]).empty()) {
    *err = WrongType(FnName(call) + " takes a view name");
    return false;
  }
  if (name.find('\0') != std::string::npos ||
      NIFFindDesignNote(db, name.c_str(), NOTE_CLASS_VIEW, viewId) != NOERROR) {
    *err = Failure(call, ERR_NOT_FOUND, "the view \"" + name + "\" was not found");
    return false;
  }
  if (STATUS s = NIFOpenCollection(db, db, *viewId, 0, coll)) {
    *err = Failure(call, s, "the view \"" + name + "\" cannot be opened");
    return false;
  }
  return true;
}

// A 1-based column number within the view's columns.
bool ColumnNumber(const Node& call, const Value& v, size_t columns, size_t* index, Value* err) {
  double d = 0;
  if (!v.IsNumber() || v.numbers.empty() || !std::isfinite(d = v.numbers[0])) {
    *err = WrongType(FnName(call) + " takes a column number");
    return false;
  }
  double n = std::trunc(d);
  if (n < 1 || n > double(columns)) {
    *err = Failure(call, ERR_BAD_ARG,
                   "the view has no column " + NumberToText(n) + " (it has " +
                       std::to_string(columns) + ")");
    return false;
  }
  *index = size_t(n) - 1;
  return true;
}

// One row of a read buffer.
struct RowView {
  NOTEID id = 0;
  UNID unid{};
  const BYTE* summary = nullptr;
  size_t summaryLen = 0;
  bool IsCategory() const { return (id & NOTEID_CATEGORY) != 0; }
};

// Value `index` of a summary buffer: type and bytes; an empty text when the row has no such
// value or its buffer is damaged.
Value SummaryValue(const RowView& r, size_t index) {
  const BYTE* p = r.summary;
  size_t len = r.summaryLen;
  if (!p || len < 4) return Value::Text("");
  size_t total = GetWord(p), count = GetWord(p + 2);
  if (total > len || 4 + 2 * count > total || index >= count) return Value::Text("");
  size_t off = 4 + 2 * count;
  for (size_t i = 0; i < index; ++i) off += GetWord(p + 4 + 2 * i);
  size_t n = GetWord(p + 4 + 2 * index);
  if (n < 2 || off > total || n > total - off) return Value::Text("");
  return ValueFromItem(GetWord(p + off), p + off + 2, n - 2);
}

// Reads up to `limit` rows in view order from `start` (that row first), handing each to
// fn(row), which answers false to stop. The rows come in reads of at most NIF_READ_LIMIT
// bytes.
template <typename F>
STATUS ReadRows(HCOLLECTION coll, const COLLECTIONPOSITION& start, DWORD limit, DWORD mask,
                F fn) {
  COLLECTIONPOSITION pos = start;
  DWORD done = 0;
  for (bool first = true; done < limit; first = false) {
    DHANDLE buf = 0;
    WORD len = 0;
    DWORD returned = 0;
    WORD signal = 0;
    STATUS s = NIFReadEntries(coll, &pos, first ? NAVIGATE_CURRENT : NAVIGATE_NEXT, first ? 0 : 1,
                              NAVIGATE_NEXT, limit - done, mask, &buf, &len, nullptr, &returned,
                              &signal);
    if (s != NOERROR) return s;
    if (!buf) break;
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(buf));
    if (!p) {
      OSMemFree(buf);
      return ERR_HANDLE;
    }
    size_t off = 0;
    bool go = true;
    STATUS bad = NOERROR;
    for (DWORD i = 0; i < returned && go; ++i) {
      RowView r;
      if (mask & READ_MASK_NOTEID) {
        if (len - off < 4) {
          bad = ERR_INVALID_DATA;
          break;
        }
        r.id = GetDword(p + off);
        off += 4;
      }
      if (mask & READ_MASK_NOTEUNID) {
        if (len - off < sizeof(UNID)) {
          bad = ERR_INVALID_DATA;
          break;
        }
        std::memcpy(&r.unid, p + off, sizeof(UNID));
        off += sizeof(UNID);
      }
      if (mask & READ_MASK_SUMMARYVALUES) {
        if (len - off < 4 || GetWord(p + off) < 4 || GetWord(p + off) > len - off) {
          bad = ERR_INVALID_DATA;
          break;
        }
        r.summary = p + off;
        r.summaryLen = GetWord(p + off);
        off += r.summaryLen;
      }
      go = fn(r);
    }
    OSUnlockObject(buf);
    OSMemFree(buf);
    if (bad != NOERROR) return bad;
    done += returned;
    if (!go || !(signal & SIGNAL_MORE_TO_DO)) break;
  }
  return NOERROR;
}

// Gathers the values of the rows into one list, within the evaluator's bounds.
class Gather {
 public:
  // False once the list would pass a bound.
  bool Add(Value v) {
    if (v.IsError()) {
      if (!error_.IsError()) error_ = std::move(v);
      return false;
    }
    entries_ += v.Count();
    bytes_ += v.ByteSize();
    if (entries_ > kMaxListEntries || bytes_ > kMaxValueBytes) {
      tooLarge_ = true;
      return false;
    }
    parts_.push_back(std::move(v));
    return true;
  }

  Value Result() {
    if (error_.IsError()) return std::move(error_);
    if (tooLarge_) return TooLarge();
    if (parts_.empty()) return Value::Text("");
    Kind kind = parts_[0].kind;
    bool mixed = false;
    for (const Value& v : parts_) mixed = mixed || v.kind != kind;
    Value out;
    out.kind = mixed ? Kind::Text : kind;
    size_t bytes = 0;
    for (Value& v : parts_) {
      if (!mixed) {
        Append(&out, std::move(v));
        continue;
      }
      // Mixed data types: every entry as its text, so each row keeps its place.
      if (v.IsText()) {
        for (auto& t : v.texts) out.texts.push_back(std::move(t));
      } else if (v.IsNumber()) {
        for (double d : v.numbers) out.texts.push_back(NumberToText(d));
      } else {
        for (const TIMEDATE& t : v.times) out.texts.push_back(ValueToDisplay(Value::Time(t)));
      }
    }
    if (mixed) {
      for (const auto& t : out.texts) bytes += t.size();
      if (bytes > kMaxValueBytes) return TooLarge();
    }
    if (out.Count() == 0) return Value::Text("");
    return out;
  }

 private:
  static void Append(Value* out, Value&& v) {
    switch (v.kind) {
      case Kind::Text:
        for (auto& t : v.texts) out->texts.push_back(std::move(t));
        break;
      case Kind::Number:
        out->numbers.insert(out->numbers.end(), v.numbers.begin(), v.numbers.end());
        out->numberRanges.insert(out->numberRanges.end(), v.numberRanges.begin(),
                                 v.numberRanges.end());
        break;
      case Kind::Time:
        out->times.insert(out->times.end(), v.times.begin(), v.times.end());
        out->timeRanges.insert(out->timeRanges.end(), v.timeRanges.begin(), v.timeRanges.end());
        break;
      case Kind::Error:
        break;
    }
  }

  std::vector<Value> parts_;
  size_t entries_ = 0, bytes_ = 0;
  bool tooLarge_ = false;
  Value error_;
};

// What every look-up opens: the database and the view, with the view's columns.
struct Target {
  DbCloser db;
  CollectionCloser coll;
  NOTEID viewId = 0;
  ViewColumns columns;
};

// Whether the formula may read views where it runs.
bool MayLookUp(Evaluator& ev, const Node& call, Value* err) {
  if (ev.HasNote() && !ev.Fields().Database()) {
    *err = Failure(call, ERR_NOT_SUPPORTED,
                   "views cannot be read from a formula on a note held in memory, such as a "
                   "view's own formulas");
    return false;
  }
  if (tLookups > 0) {
    *err = Failure(call, ERR_NOT_SUPPORTED, "views cannot be read inside another look-up");
    return false;
  }
  return true;
}

// Opens the database and view of arguments 1-3.
bool OpenTarget(Evaluator& ev, const Node& call, std::vector<Value>& args, Target* t,
                Value* err) {
  if (!CheckClass(call, args[0], err)) return false;
  if (!OpenDatabase(ev, call, args[1], &t->db.h, err)) return false;
  if (!OpenView(call, t->db.h, args[2], &t->viewId, &t->coll.h, err)) return false;
  if (STATUS s = ReadColumns(t->db.h, t->viewId, &t->columns)) {
    *err = Failure(call, s, "the view's design cannot be read");
    return false;
  }
  return true;
}

std::string UnidText(const UNID& u) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", unsigned(u.File.Innards[1]),
                unsigned(u.File.Innards[0]), unsigned(u.Note.Innards[1]),
                unsigned(u.Note.Innards[0]));
  return buf;
}

// The key as the view's find compares it: texts as they are, numbers in a form that reads
// back exactly, times in their text form.
bool KeyText(const Node& call, const Value& v, std::string* key, Value* err) {
  if (v.IsText() && !v.texts.empty()) {
    *key = v.texts[0];
  } else if (v.IsNumber() && !v.numbers.empty()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v.numbers[0]);
    *key = buf;
  } else if (v.IsTime() && !v.times.empty()) {
    *key = ValueToDisplay(Value::Time(v.times[0]));
  } else {
    *err = WrongType(FnName(call) + " takes a text, number or time key");
    return false;
  }
  if (key->size() >= MAXWORD) {
    *err = Failure(call, ERR_BAD_ARG, "the key is too long");
    return false;
  }
  return true;
}

struct Keywords {
  bool failSilent = false;
  bool partial = false;
  bool unids = false;
};

bool ReadKeywords(const Node& call, const Value& v, Keywords* k, Value* err) {
  if (!v.IsText()) {
    *err = WrongType(FnName(call) + " takes [keywords]");
    return false;
  }
  for (std::string word : v.texts) {
    if (word.size() >= 2 && word.front() == '[' && word.back() == ']')
      word = word.substr(1, word.size() - 2);
    if (word.empty()) continue;
    if (SameName(word, "FailSilent")) {
      k->failSilent = true;
    } else if (SameName(word, "PartialMatch")) {
      k->partial = true;
    } else if (SameName(word, "ReturnDocumentUniqueID")) {
      k->unids = true;
    } else {
      *err = Failure(call, ERR_BAD_ARG, "unknown keyword [" + word + "]");
      return false;
    }
  }
  return true;
}

Value ReadFailure(const Node& call, STATUS s) {
  return Failure(call, s, "the view cannot be read");
}

}  // namespace

Value DbColumn(Evaluator& ev, const Node& call, std::vector<Value>& args) {
  Value err;
  if (!MayLookUp(ev, call, &err)) return err;
  LookupScope scope;
  Target t;
  if (!OpenTarget(ev, call, args, &t, &err)) return err;
  size_t column = 0;
  if (!ColumnNumber(call, args[3], t.columns.count, &column, &err)) return err;

  Gather gather;
  const int level = t.columns.categoryLevel[column];
  const int levels = t.columns.categoryLevels;
  // Category rows come depth first, each directly followed by its first child, and every
  // category holds a document: so a run of category rows ends at the deepest level, and the
  // level of each row in the run follows from its place.
  std::vector<Value> run;
  COLLECTIONPOSITION start{};
  start.Tumbler[0] = 1;
  STATUS s = ReadRows(t.coll.h, start, MAXDWORD, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES,
                      [&](const RowView& r) {
                        if (level < 0) return r.IsCategory() || gather.Add(SummaryValue(r, column));
                        if (r.IsCategory()) {
                          if (run.size() >= size_t(levels)) run.clear();  // not expected
                          run.push_back(SummaryValue(r, column));
                          return true;
                        }
                        int first = levels - int(run.size());
                        bool go = true;
                        for (size_t i = 0; i < run.size() && go; ++i)
                          if (first + int(i) == level) go = gather.Add(std::move(run[i]));
                        run.clear();
                        return go;
                      });
  if (s != NOERROR) return ReadFailure(call, s);
  return gather.Result();
}

Value DbLookup(Evaluator& ev, const Node& call, std::vector<Value>& args) {
  Value err;
  if (!MayLookUp(ev, call, &err)) return err;
  LookupScope scope;
  Target t;
  if (!OpenTarget(ev, call, args, &t, &err)) return err;
  std::string key;
  if (!KeyText(call, args[3], &key, &err)) return err;
  Keywords words;
  if (args.size() > 5 && !ReadKeywords(call, args[5], &words, &err)) return err;
  // Column number or field name; [ReturnDocumentUniqueID] still wants one but reads neither.
  size_t column = 0;
  std::string field;
  const Value& what = args[4];
  if (what.IsNumber()) {
    if (!ColumnNumber(call, what, t.columns.count, &column, &err)) return err;
  } else if (what.IsText() && !what.texts.empty() && !what.texts[0].empty()) {
    field = what.texts[0];
  } else {
    return WrongType(FnName(call) + " takes a column number or a field name");
  }

  COLLECTIONPOSITION pos{};
  DWORD count = 0;
  WORD flags = FIND_CASE_INSENSITIVE | (words.partial ? FIND_PARTIAL : 0);
  STATUS s = NIFFindByKey(t.coll.h, key.data(), WORD(key.size()), flags, &pos, &count);
  if (s == ERR_NOT_FOUND) {
    if (words.failSilent) return Value::Text("");
    return Value::Error(ERR_NOT_FOUND, "Entry not found in index");
  }
  if (s == ERR_FAILURE) return Failure(call, s, "the view has no sorted column to look a key up in");
  if (s != NOERROR) return ReadFailure(call, s);

  DWORD mask = READ_MASK_NOTEID;
  if (words.unids) mask |= READ_MASK_NOTEUNID;
  else if (field.empty()) mask |= READ_MASK_SUMMARYVALUES;
  Gather gather;
  STATUS noteStatus = NOERROR;
  s = ReadRows(t.coll.h, pos, count, mask, [&](const RowView& r) {
    if (r.IsCategory()) return true;
    if (words.unids) return gather.Add(Value::Text(UnidText(r.unid)));
    if (field.empty()) return gather.Add(SummaryValue(r, column));
    NoteCloser note;
    if (STATUS e = NSFNoteOpen(t.db.h, r.id, 0, &note.h)) {
      noteStatus = e;
      return false;
    }
    NoteFieldSource source(note.h);
    Evaluator reader(&source);
    return gather.Add(reader.ItemValue(field));
  });
  if (s == NOERROR) s = noteStatus;
  if (s != NOERROR) return ReadFailure(call, s);
  return gather.Result();
}

}  // namespace formula
