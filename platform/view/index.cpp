/*
 * Builds the rows of a view, keeps the indexes of recently used views and hands out finished
 * snapshots. CurrentSnapshot finds or creates the index under the store lock and calls Refresh,
 * which compares change counters, rereads a changed design, evaluates the notes changed since the
 * last scan and has RowBuilder lay out all rows anew. Evaluated documents are shared by pointer
 * between the index and its snapshots, so an unchanged note is not evaluated again, and a reader
 * may go on using an older snapshot after the index has moved on.
 */
#include "platform/view/index.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/database.h"
#include "platform/design.h"
#include "platform/formula/formula.h"
#include "platform/idtable.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/view/collate.h"
#include "platform/view/note_scan.h"
#include "platform/view/view.h"

namespace platform::view {

// Goes up once per completed rebuild, while gDocumentsEvaluated below counts each evaluated note,
// selected or not; together they show how much work an open caused.
size_t gIndexBuilds = 0;
size_t gDocumentsEvaluated = 0;

namespace {

using formula::Value;

// Summary buffers stay small enough that a row with every fixed field fits one read.
constexpr size_t kMaxSummary = NIF_READ_LIMIT - 24;
// Deepest row level (tumblers hold 32 levels).
constexpr BYTE kMaxLevel = MAXTUMBLERLEVELS - 1;
// Most rows one document stands in under categorized list values.
constexpr size_t kMaxPlacements = 1024;
// Indexes kept for reuse.
constexpr size_t kKeptIndexes = 16;

struct UnidHash {
  size_t operator()(const UNID& u) const {
    uint64_t a, b;
    // memcpy reads the two halves without alignment or aliasing trouble. Multiplying only the
    // first half keeps the hash from treating swapped halves alike.
    std::memcpy(&a, &u, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&u) + 8, 8);
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
struct UnidEq {
  // Comparing raw bytes is exact here because the structure is packed and has no padding.
  bool operator()(const UNID& a, const UNID& b) const { return std::memcmp(&a, &b, sizeof a) == 0; }
};

bool SameTime(const TIMEDATE& a, const TIMEDATE& b) {
  return a.Innards[0] == b.Innards[0] && a.Innards[1] == b.Innards[1];
}

// The path alone would let a different database put at the same place pick up the old index; the
// creation time and replica id tell the two apart.
struct DbIdentity {
  std::string path;
  TIMEDATE created{};
  TIMEDATE replica{};
  bool operator==(const DbIdentity& o) const {
    return path == o.path && SameTime(created, o.created) && SameTime(replica, o.replica);
  }
};

STATUS Identity(DBHANDLE db, DbIdentity* out) {
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  out->path = h->file->path;
  if (STATUS s = NSFDbIDGet(db, &out->created)) return s;
  DBREPLICAINFO info{};
  if (STATUS s = NSFDbReplicaInfoGet(db, &info)) return s;
  out->replica = info.ID;
  return NOERROR;
}

// The started computations of one build.
struct Computes {
  HCOMPUTE selection = 0;
  std::vector<HCOMPUTE> columns;  // per column; 0 when it has no formula of its own
  std::vector<int> keyColumn;     // per collation key: its column, or -1
  formula::NoteProperties props;  // the database's part
  Computes() = default;
  // The destructor stops the handles, so a copy would stop them a second time.
  Computes(const Computes&) = delete;
  Computes& operator=(const Computes&) = delete;
  ~Computes() {
    if (selection) NSFComputeStop(selection);
    for (HCOMPUTE h : columns)
      if (h) NSFComputeStop(h);
  }
};

STATUS StartComputes(const ViewDesign& d, DBHANDLE dataDb, Computes* c) {
  if (!d.selection.empty()) {
    // A selection that does not start ends the build, because without it the set of rows is
    // unknown; a column formula that does not start costs only that formula.
    if (STATUS s = NSFComputeStart(0, d.selection.data(), DWORD(d.selection.size()), &c->selection))
      return s;
  }
  c->columns.assign(d.columns.size(), 0);
  for (size_t i = 0; i < d.columns.size(); ++i) {
    const std::string& f = d.columns[i].formula;
    // A column formula that does not start leaves the column to its item.
    if (!f.empty() && NSFComputeStart(0, f.data(), DWORD(f.size()), &c->columns[i]) != NOERROR)
      c->columns[i] = 0;
  }
  for (const CollateKey& k : d.collation) {
    // Stays -1 when the sort item is no column; EvaluateDoc then looks the key up by its item
    // name. With repeated column names the first one wins.
    int col = -1;
    for (size_t i = 0; i < d.columns.size(); ++i)
      if (formula::SameName(d.columns[i].itemName, k.itemName)) {
        col = int(i);
        break;
      }
    c->keyColumn.push_back(col);
  }
  char canonical[MAXPATH] = {};
  // The path and title are extras for formulas: if either cannot be had, its property stays empty
  // and the build goes on.
  if (NSFDbPathGet(dataDb, canonical, nullptr) == NOERROR) {
    char server[MAXPATH_NET] = {}, file[MAXPATH] = {};
    if (OSPathNetParse(canonical, nullptr, server, file) == NOERROR) {
      c->props.dbServer = server;
      c->props.dbPath = file;
    } else {
      c->props.dbPath = canonical;
    }
  }
  char info[NSF_INFO_SIZE] = {}, title[NSF_INFO_SIZE] = {};
  if (NSFDbInfoGet(dataDb, info) == NOERROR) {
    NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
    c->props.dbTitle = title;
  }
  return NOERROR;
}

// Entry i as a value of its own. A missing entry or an error becomes empty text, in line with how
// EntryKey keys it.
Value Single(const Value& v, size_t i) {
  switch (v.kind) {
    case formula::Kind::Number:
      return i < v.numbers.size() ? Value::Number(v.numbers[i]) : Value::Text("");
    case formula::Kind::Time:
      return i < v.times.size() ? Value::Time(v.times[i]) : Value::Text("");
    case formula::Kind::Text:
      return i < v.texts.size() ? Value::Text(v.texts[i]) : Value::Text("");
    default:
      return Value::Text("");
  }
}

std::string EmptyTextItem() {
  std::string s;
  formula::PutWord(&s, formula::kTypeText);
  return s;
}

// Summary buffer of the values: total, count, lengths, values; a value that would pass the
// buffer's bound (or cannot be stored) becomes an empty text.
std::string BuildSummary(const std::vector<std::string>& items) {
  size_t count = std::min(items.size(), (kMaxSummary - 4) / 4);
  // The 4 bytes per value are its length word and the type word of an empty text. That is why
  // adding a real value takes off 2: three columns start at 16, and a 7-byte item brings the total
  // to 16 - 2 + 7 = 21.
  size_t total = 4 + 4 * count;  // every value at least an empty text
  std::vector<const std::string*> chosen(count);
  static const std::string kEmpty = EmptyTextItem();
  for (size_t i = 0; i < count; ++i) {
    const std::string& it = items[i];
    // A value that is too large is replaced, not dropped, so the columns after it keep their
    // positions and may still fit.
    if (it.size() >= 2 && total - 2 + it.size() <= kMaxSummary) {
      chosen[i] = &it;
      total += it.size() - 2;
    } else {
      chosen[i] = &kEmpty;
    }
  }
  std::string out;
  out.reserve(total);
  // Total, count and lengths are stored as 16-bit words, so kMaxSummary must not go above 65535.
  formula::PutWord(&out, WORD(total));
  formula::PutWord(&out, WORD(count));
  for (const std::string* s : chosen) formula::PutWord(&out, WORD(s->size()));
  for (const std::string* s : chosen) out += *s;
  return out;
}

std::string ItemOf(const Value& v) {
  std::string item;
  if (v.IsError() || formula::ValueToItem(v, &item) != NOERROR) return EmptyTextItem();
  return item;
}

STATUS EvaluateDoc(const ViewDesign& d, const Computes& c, const ScannedNote& n,
                   std::shared_ptr<const DocPart>* out) {
  auto part = std::make_shared<DocPart>();
  part->id = n.id;
  part->unid.File = n.oid.File;
  part->unid.Note = n.oid.Note;
  part->noteClass = n.noteClass;
  part->change = n.change;
  part->hasParent = n.hasParent;
  part->parent = n.parent;
  ++gDocumentsEvaluated;

  formula::MemoryFieldSource fields;
  for (const ScannedItem& it : n.items) fields.Append(it.name, it.type, it.value);
  formula::NoteProperties& p = fields.props();
  // The database's part is copied first; done later, it would overwrite the note's own properties
  // set below.
  p = c.props;
  p.noteId = n.id;
  p.oid = n.oid;
  p.modified = n.modified;
  p.noteClass = n.noteClass;

  part->selected = true;
  if (c.selection) {
    formula::EvalResult r;
    // An error here ends the whole refresh, whereas a failing column formula only leaves its
    // column empty.
    if (STATUS s = formula::ComputeRun(c.selection, &fields, &r)) return s;
    part->selected = r.matches;
  }
  // An unselected note still yields a part, without summary or keys. It replaces the note's
  // earlier part in the index, which is how a note that no longer matches leaves the next
  // snapshot.
  if (!part->selected) {
    *out = std::move(part);
    return NOERROR;
  }

  std::vector<std::pair<std::string, Value>> summaryColumns;
  if (c.selection && formula::ComputeColumnCount(c.selection) > 0) {
    if (STATUS s = formula::ComputeColumns(c.selection, &fields, &summaryColumns)) return s;
  }
  // Looks for the value in a fixed order: a column computed by the selection formula, then the
  // column's own formula, then the note's item of that name. When none gives a value, the result
  // is empty text.
  auto valueOf = [&](const std::string& name, HCOMPUTE own) -> Value {
    for (const auto& col : summaryColumns)
      if (formula::SameName(col.first, name)) return col.second;
    if (own) {
      formula::EvalResult r;
      if (formula::ComputeRun(own, &fields, &r) == NOERROR) return r.value;
      return Value::Text("");
    }
    formula::ItemData item;
    if (!name.empty() && fields.GetItem(name, &item))
      return formula::ValueFromItem(item.type, reinterpret_cast<const BYTE*>(item.value.data()),
                                    item.value.size());
    return Value::Text("");
  };

  std::vector<Value> values;
  values.reserve(d.columns.size());
  std::vector<std::string> items;
  items.reserve(d.columns.size());
  for (size_t i = 0; i < d.columns.size(); ++i) {
    Value v = valueOf(d.columns[i].itemName, c.columns[i]);
    // An error becomes empty text, so one bad column does not cost the document its row.
    if (v.IsError()) v = Value::Text("");
    items.push_back(ItemOf(v));
    values.push_back(std::move(v));
  }
  part->summary = BuildSummary(items);

  part->keys.resize(d.collation.size());
  for (size_t k = 0; k < d.collation.size(); ++k) {
    const CollateKey& key = d.collation[k];
    // A key that belongs to a column reuses that column's value, so the order agrees with what the
    // row shows and the formula does not run twice.
    Value v = c.keyColumn[k] >= 0 ? values[size_t(c.keyColumn[k])] : valueOf(key.itemName, 0);
    if (v.IsError()) v = Value::Text("");
    // A category key gets one entry per list element, and at least one, so a document with an
    // empty list still has a category to stand in. A plain sort key uses the first element only.
    size_t entries = key.category ? std::max<size_t>(v.Count(), 1) : 1;
    std::vector<KeyEntry>& list = part->keys[k];
    for (size_t i = 0; i < entries; ++i) {
      KeyEntry e;
      e.sortKey = EntryKey(v, i, key.compareFlags);
      bool repeated = false;
      // Elements with equal sort keys would put the document twice under one category: the list A,
      // B, A keeps two entries, A and B.
      for (const KeyEntry& prev : list) repeated = repeated || prev.sortKey == e.sortKey;
      if (repeated) continue;
      Value one = Single(v, i);
      if (key.category) e.item = ItemOf(one);
      // Only the first collation key also keeps its value in readable form: a number as it is, a
      // time as display text, a text as UTF-16.
      if (k == 0) {
        if (one.IsNumber()) {
          e.isNumber = true;
          e.number = one.numbers[0];
        } else if (one.IsTime()) {
          e.text = Utf16FromLmbcs(formula::ValueToDisplay(one));
        } else if (one.IsText()) {
          e.text = Utf16FromLmbcs(one.texts[0]);
        }
      }
      list.push_back(std::move(e));
    }
  }
  *out = std::move(part);
  return NOERROR;
}

// ---- Rows ----

class RowBuilder {
 public:
  RowBuilder(const ViewDesign& d, const std::vector<int>& keyColumn, Snapshot* s)
      : d_(d), keyColumn_(keyColumn), s_(*s) {
    // Category keys become row levels and the others order documents within them, so categories
    // come first wherever they stand in the collation. Category keys past kMaxLevel serve as plain
    // sort keys, which keeps a document's level, equal to the number of category keys, within the
    // limit.
    for (size_t k = 0; k < d.collation.size(); ++k)
      (d.collation[k].category && catKeys_.size() < kMaxLevel ? catKeys_ : sortKeys_).push_back(k);
  }

  void Build() {
    const auto& docs = s_.docs;
    std::unordered_map<UNID, uint32_t, UnidHash, UnidEq> byUnid;
    byUnid.reserve(docs.size());
    // emplace keeps the first document for a repeated UNID; as Refresh sorts the documents by note
    // id, that is the one with the lowest id.
    for (uint32_t i = 0; i < docs.size(); ++i) byUnid.emplace(docs[i]->unid, i);
    children_.assign(docs.size(), {});
    std::vector<uint32_t> mains;
    for (uint32_t i = 0; i < docs.size(); ++i) {
      const DocPart& p = *docs[i];
      if (d_.hierarchy && p.hasParent) {
        auto it = byUnid.find(p.parent);
        // A document that names itself as its parent is not made its own child; it passes both
        // tests and becomes a main document.
        if (it != byUnid.end() && it->second != i) {
          children_[it->second].push_back(i);
          continue;
        }
        // A response whose parent is not in the view stays out of a view; a folder shows it.
        if (it == byUnid.end() && !d_.folder) continue;
      }
      mains.push_back(i);
    }
    // Responses follow the plain sort keys and then the note id; category keys play no part below
    // a main document.
    for (auto& kids : children_)
      std::sort(kids.begin(), kids.end(), [&](uint32_t a, uint32_t b) { return SortLess(a, b); });

    struct Placement {
      uint32_t doc;
      std::vector<uint16_t> combo;  // per category key: the entry
    };
    std::vector<Placement> placements;
    placements.reserve(mains.size());
    for (uint32_t m : mains) {
      const DocPart& p = *docs[m];
      std::vector<uint16_t> combo(catKeys_.size(), 0);
      // Counts through the entries like an odometer. Two category keys with 2 and 3 entries give
      // (0,0), (0,1), (0,2), (1,0), (1,1), (1,2), so 6 placements. Without category keys the
      // combination is empty and the document is placed once.
      for (size_t made = 1;; ++made) {
        placements.push_back({m, combo});
        if (made >= kMaxPlacements) break;
        // Next combination of the category keys' entries, the last key turning fastest.
        bool advanced = false;
        for (size_t j = combo.size(); j-- > 0;) {
          if (size_t(combo[j]) + 1 < p.keys[catKeys_[j]].size()) {
            ++combo[j];
            advanced = true;
            break;
          }
          combo[j] = 0;
        }
        if (!advanced) break;
      }
    }
    // The note id and the combination break ties last, so no two placements compare equal and the
    // same documents come out in the same order each time.
    std::sort(placements.begin(), placements.end(), [&](const Placement& a, const Placement& b) {
      for (size_t j = 0; j < catKeys_.size(); ++j) {
        int c = Compare(CatKey(a.doc, j, a.combo[j]), CatKey(b.doc, j, b.combo[j]),
                        d_.collation[catKeys_[j]].descending);
        if (c) return c < 0;
      }
      if (int c = SortCompare(a.doc, b.doc)) return c < 0;
      if (s_.docs[a.doc]->id != s_.docs[b.doc]->id) return s_.docs[a.doc]->id < s_.docs[b.doc]->id;
      return a.combo < b.combo;
    });

    std::vector<uint32_t> catStack;
    std::vector<const std::string*> catPath;
    const bool firstIsCategory = !catKeys_.empty() && catKeys_[0] == 0;
    for (const Placement& pl : placements) {
      // Finds how many open categories this placement shares. The placements are sorted, so equal
      // categories are adjacent: when A, Y follows A, X, lvl is 1, X is closed and only Y gets a
      // new row.
      size_t lvl = 0;
      while (lvl < catStack.size() && *catPath[lvl] == CatKey(pl.doc, lvl, pl.combo[lvl])) ++lvl;
      // Must come before new rows are added, since a closed row takes the current row count as its
      // end.
      Close(&catStack, lvl);
      catPath.resize(catStack.size());
      for (size_t l = lvl; l < catKeys_.size(); ++l) {
        uint32_t r = AddRow(catStack.empty() ? kNoRow : catStack.back(), BYTE(l));
        // This reference is good only until the next AddRow, which may move the rows.
        Row& row = s_.rows[r];
        // Categories are numbered from 1 in row order within one build, so a category's id may
        // differ in the next snapshot.
        row.noteId = NOTEID_CATEGORY | (++categories_ & 0x7FFFFFFF);
        row.summary = uint32_t(s_.categorySummaries.size());
        s_.categorySummaries.push_back(CategorySummary(pl.doc, l, pl.combo[l]));
        catStack.push_back(r);
        // The pointer leads into a finished document part, which the snapshot holds and nobody
        // changes while the rows are built.
        catPath.push_back(&CatKey(pl.doc, l, pl.combo[l]));
      }
      uint32_t r = EmitDoc(pl.doc, catStack.empty() ? kNoRow : catStack.back(),
                           BYTE(catKeys_.size()), 0);
      // Set on the placed document only; the responses that EmitDoc added below it keep the
      // default.
      s_.rows[r].main = true;
      s_.rows[r].keyEntry = firstIsCategory ? pl.combo[0] : 0;
    }
    Close(&catStack, 0);

    // Children lists (CSR), parents in row order.
    const size_t n = s_.rows.size();
    // Slot n collects the rows without a parent, and the children of p are childList from
    // childStart[p] up to childStart[p + 1]. If rows 0 and 3 are top rows and 1 and 2 are children
    // of 0, the starts are 0, 2, 2, 2, 2, 4 and the list is 1, 2, 0, 3.
    s_.childStart.assign(n + 2, 0);
    for (const Row& row : s_.rows) ++s_.childStart[(row.parent == kNoRow ? n : row.parent) + 1];
    for (size_t i = 1; i < s_.childStart.size(); ++i) s_.childStart[i] += s_.childStart[i - 1];
    s_.childList.assign(n, 0);
    // Holds the next free place of each slot. Rows are visited in ascending order, so siblings
    // keep their row order.
    std::vector<uint32_t> fill(s_.childStart.begin(), s_.childStart.end() - 1);
    for (uint32_t i = 0; i < n; ++i) {
      size_t parent = s_.rows[i].parent == kNoRow ? n : s_.rows[i].parent;
      s_.childList[fill[parent]++] = i;
    }
  }

 private:
  static int Compare(const std::string& a, const std::string& b, bool descending) {
    int c = a.compare(b);
    // Reduced to -1, 0 or 1 so that the negation below is defined whatever compare returns.
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
    return descending ? -c : c;
  }
  const std::string& CatKey(uint32_t doc, size_t j, uint16_t entry) const {
    return s_.docs[doc]->keys[catKeys_[j]][entry].sortKey;
  }
  int SortCompare(uint32_t a, uint32_t b) const {
    for (size_t k : sortKeys_) {
      int c = Compare(s_.docs[a]->keys[k][0].sortKey, s_.docs[b]->keys[k][0].sortKey,
                      d_.collation[k].descending);
      if (c) return c;
    }
    return 0;
  }
  bool SortLess(uint32_t a, uint32_t b) const {
    if (int c = SortCompare(a, b)) return c < 0;
    return s_.docs[a]->id < s_.docs[b]->id;
  }

  uint32_t AddRow(uint32_t parent, BYTE level) {
    Row row;
    row.parent = parent;
    row.level = level;
    uint32_t& count = parent == kNoRow ? topCount_ : childCount_[parent];
    // Ordinals count from 1 among the rows with the same parent.
    row.ordinal = ++count;
    s_.rows.push_back(row);
    // Comes after the last use of count, which may refer into this vector and would dangle if the
    // vector moved. One entry per row keeps the two vectors in step.
    childCount_.push_back(0);
    return uint32_t(s_.rows.size() - 1);
  }

  void Close(std::vector<uint32_t>* stack, size_t keep) {
    while (stack->size() > keep) {
      // The end is one past the last descendant, so a row's subtree is the unbroken range from the
      // row itself to end - 1.
      s_.rows[stack->back()].end = uint32_t(s_.rows.size());
      stack->pop_back();
    }
  }

  uint32_t EmitDoc(uint32_t doc, uint32_t parent, BYTE level, WORD indent) {
    uint32_t r = AddRow(parent, level);
    // Rows are reached by index each time because the recursive calls add rows and may move the
    // vector.
    s_.rows[r].doc = doc;
    s_.rows[r].noteId = s_.docs[doc]->id;
    s_.rows[r].indent = indent;
    // Responses that would stand deeper than kMaxLevel get no row; the same test bounds the
    // recursion.
    if (level < kMaxLevel)
      for (uint32_t child : children_[doc]) EmitDoc(child, r, BYTE(level + 1), WORD(indent + 1));
    s_.rows[r].end = uint32_t(s_.rows.size());
    return r;
  }

  std::string CategorySummary(uint32_t doc, size_t j, uint16_t entry) const {
    size_t k = catKeys_[j];
    std::vector<std::string> items(d_.columns.size(), EmptyTextItem());
    int col = keyColumn_[k];
    // Only the category's own column is filled, with the item of the document that opened the
    // category. If the key has no column, the whole summary is empty texts.
    if (col >= 0) items[size_t(col)] = s_.docs[doc]->keys[k][entry].item;
    return BuildSummary(items);
  }

  const ViewDesign& d_;
  const std::vector<int>& keyColumn_;
  Snapshot& s_;
  std::vector<size_t> catKeys_, sortKeys_;
  // Indexed by document number, while childCount_ below is indexed by row number.
  std::vector<std::vector<uint32_t>> children_;
  std::vector<uint32_t> childCount_;
  uint32_t topCount_ = 0;
  uint32_t categories_ = 0;
};

// ---- The kept indexes ----

class ViewIndex {
 public:
  DbIdentity data, view;
  NOTEID viewId = 0;
  bool haveDesign = false;
  DWORD designSequence = 0;
  TIMEDATE designModified{};
  ViewDesign design;
  // The counters that the current snapshot was built at; -1 until a refresh has succeeded.
  int64_t dataCounter = -1, viewCounter = -1;
  int64_t docsChange = 0;  // every stored version up to this stamp is evaluated in `docs`
  std::unordered_map<NOTEID, std::shared_ptr<const DocPart>> docs;
  std::shared_ptr<const Snapshot> snapshot;
  uint64_t lastUse = 0;
  bool building = false;  // a refresh is running: a nested open of the same view must wait

  STATUS Refresh(DBHANDLE viewDb, DBHANDLE dataDb);
};

// Shared so that an index being refreshed stays alive even if the cache drops it meanwhile
// (eviction of the oldest, or a failed rebuild of the same view while it is still building).
std::vector<std::shared_ptr<ViewIndex>>& Kept() {
  // Never destroyed, so it cannot go away before other static objects at exit.
  static auto* v = new std::vector<std::shared_ptr<ViewIndex>>;
  return *v;
}
uint64_t gUseClock = 0;

}  // namespace

STATUS ViewIndex::Refresh(DBHANDLE viewDb, DBHANDLE dataDb) {
  store::DbHandle* hd = store::ResolveDb(dataDb);
  store::DbHandle* hv = store::ResolveDb(viewDb);
  if (!hd || !hv) return ERR_HANDLE;
  store::DbFile& dataFile = *hd->file;
  // Both are opened before the counters are read and last until the return, so counters, design
  // and notes are all read while they are held. A counter newer than the scanned notes would make
  // later refreshes skip changes.
  ReadSnapshot dataRead(dataFile);
  ReadSnapshot viewRead(*hv->file);
  int64_t dc = 0, vc = 0;
  if (STATUS s = ReadChangeCounter(dataFile, &dc)) return s;
  if (STATUS s = ReadChangeCounter(*hv->file, &vc)) return s;
  // Both counters must match: the notes come from one database, the design from the other.
  if (snapshot && dc == dataCounter && vc == viewCounter) return NOERROR;

  if (viewId == NOTE_ID_DESIGN_COLLECTION) {
    if (!haveDesign) {
      design = DesignCollectionDesign();
      haveDesign = true;
    }
  } else {
    ORIGINATORID oid{};
    TIMEDATE modified{};
    WORD cls = 0;
    if (STATUS s = NSFDbGetNoteInfo(viewDb, viewId, &oid, &modified, &cls)) return s;
    if (!haveDesign || oid.Sequence != designSequence || !SameTime(modified, designModified)) {
      // The parts hold columns and keys of the old design, so all of them go, and a docsChange of
      // 0 makes the scan below start from the beginning. haveDesign turns true again only after
      // the new design has been read.
      haveDesign = false;
      docs.clear();
      docsChange = 0;
      snapshot.reset();
      if (STATUS s = ReadViewDesign(viewDb, viewId, &design)) return s;
      haveDesign = true;
      designSequence = oid.Sequence;
      designModified = modified;
    }
  }

  Computes c;
  if (STATUS s = StartComputes(design, dataDb, &c)) return s;
  // The current notes of the view's classes; the scan below is limited to changes after
  // docsChange, so this list is what shows that a note is gone.
  std::vector<std::pair<NOTEID, int64_t>> live;
  if (STATUS s = ListNoteChanges(dataFile, design.classMask, &live)) return s;
  // The view design's own notes are no rows of it.
  STATUS s = ScanNotes(dataFile, design.classMask, docsChange, true, [&](ScannedNote& n) -> STATUS {
    std::shared_ptr<const DocPart> part;
    if (STATUS e = EvaluateDoc(design, c, n, &part)) return e;
    // Swaps the pointer in the index only; older snapshots keep the part they were built with.
    docs[n.id] = std::move(part);
    return NOERROR;
  });
  if (s) {
    docs.clear();  // part of the scan may be in; start afresh next time
    docsChange = 0;
    return s;
  }
  // Drops parts whose note is not in the current list. The search needs that list ordered by note
  // id; the 0 in the probe is ignored by the comparison.
  for (auto it = docs.begin(); it != docs.end();) {
    bool alive = std::binary_search(live.begin(), live.end(), std::make_pair(it->first, int64_t(0)),
                                    [](const auto& a, const auto& b) { return a.first < b.first; });
    it = alive ? std::next(it) : docs.erase(it);
  }
  // Moved forward only after the scan and the pruning are done, so the next refresh starts from
  // what is really in docs.
  docsChange = dc;

  std::unordered_set<NOTEID> members;
  if (design.folder) {
    DHANDLE table = 0;
    if (STATUS e = FolderDocGetIDTable(dataDb, viewDb, viewId, &table)) return e;
    NOTEID id;
    // The ids are copied into a set, so the table can be freed before the rows are built.
    for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) members.insert(id);
    IDDestroyTable(table);
  }

  auto snap = std::make_shared<Snapshot>();
  for (const auto& [id, part] : docs)
    if (part->selected && (!design.folder || members.count(id))) snap->docs.push_back(part);
  // The map has no order of its own; sorting by note id makes document numbers repeatable and
  // settles which of two equal UNIDs is found first.
  std::sort(snap->docs.begin(), snap->docs.end(),
            [](const auto& a, const auto& b) { return a->id < b->id; });
  // Without collation keys the comparisons all tie, and main documents end up in note id order.
  snap->sorted = !design.collation.empty();
  if (snap->sorted) {
    snap->firstKeyCategory = design.collation[0].category;
    snap->firstKeyFlags = design.collation[0].compareFlags;
  }
  RowBuilder(design, c.keyColumn, snap.get()).Build();
  snapshot = std::move(snap);
  // Recorded last, so a refresh that returned early does not pass for a current one at the counter
  // check.
  dataCounter = dc;
  viewCounter = vc;
  ++gIndexBuilds;
  return NOERROR;
}

STATUS CurrentSnapshot(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewId, bool rebuild,
                       std::shared_ptr<const Snapshot>* out) {
  // Held through the whole refresh, so another thread waits for the finished snapshot instead of
  // meeting a half-built index.
  std::lock_guard lock(store::Mutex());
  DbIdentity data, view;
  if (STATUS s = Identity(dataDb, &data)) return s;
  if (STATUS s = Identity(viewDb, &view)) return s;
  auto& kept = Kept();
  std::shared_ptr<ViewIndex> index;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if ((*it)->viewId == viewId && (*it)->data == data && (*it)->view == view) {
      // A forced rebuild drops the kept index and goes on as if there had been none, which leads
      // to a full scan with a freshly read design.
      if (rebuild) {
        kept.erase(it);
      } else {
        index = *it;
      }
      break;
    }
  }
  if (!index) {
    if (kept.size() >= kKeptIndexes) {
      // Makes room by dropping the index used longest ago. Snapshots already handed out from it
      // live on through their own pointers.
      auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a->lastUse < b->lastUse;
      });
      kept.erase(oldest);
    }
    index = std::make_shared<ViewIndex>();
    index->data = data;
    index->view = view;
    index->viewId = viewId;
    kept.push_back(index);
  }
  index->lastUse = ++gUseClock;
  // A view formula that reaches this same view again (directly or through another view) would
  // rebuild the index under its own feet: refuse the nested open instead.
  if (index->building) return ERR_NOT_SUPPORTED;
  index->building = true;
  STATUS s;
  {
    // Clears the flag however Refresh ends, an exception included; otherwise the view would stay
    // refused from then on.
    struct Done {
      ViewIndex& i;
      ~Done() { i.building = false; }
    } done{*index};
    s = index->Refresh(viewDb, dataDb);
  }
  // The index is looked for by pointer because opens nested in the refresh may have added or
  // removed entries meanwhile. If it is already gone, nothing is erased.
  if (s) {
    // Nothing half-built is kept.
    std::erase_if(kept, [&](const auto& p) { return p == index; });
    return s;
  }
  *out = index->snapshot;
  return NOERROR;
}

}  // namespace platform::view
