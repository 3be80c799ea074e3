// Building collections from formulas, views, full-text searches, single documents, ID tables
// and links.
#include "collections/builders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "collections/collection.h"
#include "collections/entries.h"
#include "collections/properties.h"
#include "collections/viewdesign.h"
#include "platform/database.h"
#include "platform/design.h"
#include "platform/formula/formula.h"
#include "platform/fulltext.h"
#include "platform/idtable.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/search.h"
#include "platform/status.h"
#include "platform/view/view.h"
#include "session/design.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"

// Filled by GetNoteIDsFromViewOrFormula when its `array` argument is set. Each refill deletes the
// previous block, so a pointer kept across such a call goes stale. LinkMatchNoteIDCount says how
// many of the kLinkMatchNoteIDMax slots hold an id.
NOTEID* LinkMatchNoteIDs = nullptr;
WORD LinkMatchNoteIDCount = 0;

namespace {

constexpr DWORD kRowMask = READ_MASK_NOTEUNID | READ_MASK_NOTECLASS | READ_MASK_INDENTLEVELS;
// The row layout follows from the mask: the UNID at offset 0, the note class at 16 and the indent
// level at 18. AddRow reads at these offsets, so mask, size and AddRow have to change together.
constexpr size_t kRowSize = 16 + 2 + 2;
// A marker for AddByView to hand to ViewRun together with a note id. A caller's own key with the
// same text arrives without a note id and is looked up like any other key.
constexpr const char kThreadKey[] = "<Thread>";
// A view whose $Flags hold "G" or "^" is not walked.
constexpr STATUS kViewNotUsable = 1173;

bool IsEmpty(const char* s) { return !s || !*s; }

bool BeginsNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// A selection formula: "SELECT " (any case) and an "@" or "=" somewhere.
bool IsSelectionFormula(const char* text) {
  // The "@" or "=" tells a formula from a view whose name happens to start the same way: "Select
  // Customers" is treated as a view, "SELECT Form = 1" as a formula.
  return BeginsNoCase(text, "SELECT ") && (std::strchr(text, '@') || std::strchr(text, '='));
}

WORD Word(const char* p) {
  // Puts the low byte first and needs no alignment. The casts to BYTE stop a byte above 0x7F from
  // being sign-extended into the high half. Bytes 02 01 give 0x0102, that is 258.
  return static_cast<WORD>(static_cast<BYTE>(p[0]) | (static_cast<BYTE>(p[1]) << 8));
}

// A compiled selection formula in a memory handle, freed when it goes.
class Selection {
 public:
  ~Selection() {
    if (h_) OSMemFree(h_);
  }
  // Stays 0 until a Compile succeeds. NSFSearch takes a zero handle as "no formula" and then
  // matches every note of the class asked for.
  FORMULAHANDLE handle() const { return h_; }
  // Compiles "%s; \"\"" of the formula (built in the session's large return buffer); shows
  // the compile failure.
  STATUS Compile(LSXLsiSession* session, const char* formula) {
    // Overwrites returnBuffer, so `formula` must not point into it; the failure message below
    // still needs the caller's text.
    std::snprintf(session->returnBuffer, sizeof session->returnBuffer, "%s; \"\"", formula);
    STATUS status = 0;
    WORD len = 0;
    STATUS s = NSFFormulaCompile(nullptr, 0, session->returnBuffer, MAXWORD, &h_, &len, &status,
                                 nullptr, nullptr, nullptr, nullptr);
    // The call can succeed while the formula is rejected through the separate compile status.
    // Folding both into one value lets callers test a single result.
    if (!s) s = status;
    if (s) {
      // With the handle back at 0 the destructor has nothing to free after a failed compile.
      h_ = 0;
      ShowUserMessageF(session, "%s: Selection formula '%s' does not compile",
                       session->programName, formula);
    }
    return s;
  }

 private:
  FORMULAHANDLE h_ = 0;
};

// Shows "<program>: <status text> with formula '<formula>'"; a note the search could not read
// is named ("... in note 12 with formula ...").
void ShowSearchFailure(LSXLsiSession* session, STATUS s, const char* formula, NOTEID unreadable = 0) {
  char text[201];
  OSLoadString(0, s, text, sizeof text);
  if (unreadable)
    ShowUserMessageF(session, "%s: %s in note %lu with formula '%s'", session->programName, text,
                     static_cast<unsigned long>(unreadable), formula);
  else
    ShowUserMessageF(session, "%s: %s with formula '%s'", session->programName, text, formula);
}

// Reads the view's rows block by block from `pos` (the first read from the position itself,
// later ones after the last row read) and hands each to `fn(row, length)`; `rows` rows at
// most (MAXDWORD: to the end). A non-zero answer of `fn` stops and is returned.
template <typename Fn>
STATUS WalkRows(HCOLLECTION view, BYTE pos[132], DWORD rows, DWORD mask, size_t rowSize,
                bool continueFirst, Fn fn) {
  // The buffer is reused for every block, so a row pointer given to `fn` is valid only during that
  // call; `fn` has to copy what it wants to keep.
  std::string buffer;
  bool cont = continueFirst;
  WORD signal = 0;
  do {
    if (rows == 0) break;
    DWORD got = 0;
    // `pos` is both input and output: each read leaves it on the last row returned. Later reads
    // therefore skip one row, or that row would be delivered twice.
    STATUS s = ReadViewRows(view, pos, cont ? NAVIGATE_NEXT : NAVIGATE_CURRENT, cont ? 1 : 0,
                            NAVIGATE_NEXT, rows, mask, &buffer, &got, &signal);
    cont = true;
    if (s) return s;
    if (got == 0) break;
    // MAXDWORD stands for "no limit" and is not counted down. With 5 rows wanted and 3 in the
    // first block, the next read asks for 2 and the one after is not made. Taking the smaller
    // value keeps the unsigned count from wrapping below zero.
    if (rows != MAXDWORD) rows -= got < rows ? got : rows;
    // Checks the row's end against the real buffer size as well as the reported count, so a short
    // block is never read past its end.
    for (DWORD i = 0; i < got && (i + 1) * rowSize <= buffer.size(); ++i)
      if (STATUS r = fn(buffer.data() + i * rowSize)) return r;
  } while (signal & SIGNAL_MORE_TO_DO);
  return NOERROR;
}

// A link naming the database (its replica id) and no document yet.
EntryNoteLink DatabaseLink(DBHANDLE db) {
  // Value-initialised, so the document part is zero until a caller fills in noteUnid.
  EntryNoteLink link{};
  DBREPLICAINFO info{};
  NSFDbReplicaInfoGet(db, &info);
  link.replicaId = info.ID;
  return link;
}

// Adds one row of a 0x86 read (UNID, class, indent) when it is a document.
STATUS AddRow(CollectionAddContext* ctx, const char* row) {
  const WORD noteClass = Word(row + 16);
  // Category and total rows do not carry the document class and are passed over without ending the
  // walk.
  if (!(noteClass & NOTE_CLASS_DOCUMENT)) return NOERROR;
  // The link in the context is reused for every row: only the UNID changes, while the replica id
  // from DatabaseLink stays. The note id goes along as 0 because this read mask does not return
  // it.
  std::memcpy(&ctx->link.noteUnid, row, 16);
  return AddDocToCollection(ctx, 0, Word(row + 18));
}

// The thread of `noteId` in the view: the index of its row in flat view order, or false
// when the note is not in the view.
bool FindThreadRow(HCOLLECTION view, NOTEID noteId, DWORD* index, STATUS* failure) {
  BYTE pos[132];
  FirstRowPosition(pos);
  DWORD at = 0;
  bool found = false;
  *failure = WalkRows(view, pos, MAXDWORD, READ_MASK_NOTEID, 4, false, [&](const char* row) {
    NOTEID id;
    std::memcpy(&id, row, 4);
    // The category bit is tested first because a category row's value is not the id of a stored
    // note.
    if (!(id & NOTEID_CATEGORY) && id == noteId) {
      found = true;
      // A private stop signal: WalkRows hands any non-zero answer straight back, and it is turned
      // into NOERROR after the walk.
      return STATUS(1);
    }
    // Category rows count too, because ViewRun uses the result as a number of rows to skip from
    // the top. With a category, document A and document B, the index of B is 2.
    ++at;
    return STATUS(NOERROR);
  });
  if (*failure == 1) *failure = NOERROR;
  *index = at;
  return found && *failure == NOERROR;
}

// The view run of AddDocumentsToCollection after the view was found and opened.
STATUS ViewRun(CollectionAddContext* ctx, HCOLLECTION view, const char* key,
               const NOTEID* noteId) {
  BYTE pos[132];
  FirstRowPosition(pos);
  if (key && std::strcmp(key, kThreadKey) == 0 && noteId) {
    DWORD index = 0;
    STATUS failure = NOERROR;
    // A note that is not in the view leaves `failure` at NOERROR, so the run ends successfully
    // with nothing added.
    if (!FindThreadRow(view, *noteId, &index, &failure)) return failure;
    // The thread's first row, then the rows below it.
    std::string row;
    DWORD got = 0;
    // Starts from the untouched first position and skips `index` rows, which lands on the row
    // FindThreadRow counted to.
    STATUS s = ReadViewRows(view, pos, NAVIGATE_NEXT, index, NAVIGATE_NEXT, 1, kRowMask, &row,
                            &got, nullptr);
    if (s) return s;
    if (got == 0 || row.size() < kRowSize) return NOERROR;
    if (STATUS r = AddRow(ctx, row.data())) return r;
    std::string buffer;
    WORD signal = 0;
    do {
      s = ReadViewRows(view, pos, NAVIGATE_NEXT, 1, NAVIGATE_DESCENDANTS, MAXDWORD, kRowMask,
                       &buffer, &got, &signal);
      if (s) return s;
      for (DWORD i = 0; i < got && (i + 1) * kRowSize <= buffer.size(); ++i)
        if (STATUS r = AddRow(ctx, buffer.data() + i * kRowSize)) return r;
    } while (got && (signal & SIGNAL_MORE_TO_DO));
    return NOERROR;
  }
  DWORD rows = MAXDWORD;
  if (!IsEmpty(key)) {
    // On success `pos` is the first matching row and `rows` the number of matches, so the walk
    // below ends with the last match. Without a key `rows` stays MAXDWORD and the whole view is
    // read.
    STATUS s = NIFFindByKey(view, key, MAXWORD, 0, reinterpret_cast<COLLECTIONPOSITION*>(pos), &rows);
    // No match is an empty result, not a failure; otherwise the caller would record it in the
    // collection's status.
    if (s == ERR_NOT_FOUND) return NOERROR;
    if (s) return s;
  }
  return WalkRows(view, pos, rows, kRowMask, kRowSize, false,
                  [&](const char* row) { return AddRow(ctx, row); });
}

}  // namespace

// --- the gate --------------------------------------------------------------------------------

STATUS AddDocToCollection(CollectionAddContext* ctx, NOTEID noteId, WORD indentLevel) {
  TolvaCollection* c = ctx->collection;
  // MaxToAdd counts from the start of the run, MaxDocs over the whole collection. With 5 entries
  // at the start and MaxToAdd 10, the run stops at 15. The non-zero answer is what ends the
  // caller's walk or search.
  if (c->Count - ctx->countAtStart >= c->MaxToAdd || c->Count >= c->MaxDocs) return kLimitReached;
  // Unlike the limits above, this answers NOERROR: the walk goes on, but no further documents are
  // added.
  if (ctx->maxToInclude && c->Count >= ctx->maxToInclude) return NOERROR;
  if (noteId) {
    ORIGINATORID oid;
    // A given note id takes precedence over the UNID in the context and is resolved to one here.
    // An id that cannot be resolved is passed over, and the run continues.
    if (NSFDbGetNoteInfo(ctx->database, noteId, &oid, nullptr, nullptr) != NOERROR) return NOERROR;
    std::memcpy(&ctx->link.noteUnid, &oid, 16);
    ++c->EntriesProcessed;
    if (ctx->skipCountdown) {
      --ctx->skipCountdown;
      return NOERROR;
    }
  } else if (ctx->skipCountdown || ctx->maxToInclude) {
    // View rows and search matches already have their UNID, so this lookup is made only when
    // skipping or MaxToInclude needs it. It keeps documents that cannot be found from using up the
    // skip count: with 2 to skip, two findable documents are dropped and the third goes on.
    NOTEID id = 0;
    if (NSFDbGetNoteInfoByUNID(ctx->database, &ctx->link.noteUnid, &id, nullptr, nullptr,
                               nullptr) != NOERROR)
      return NOERROR;
    ++c->EntriesProcessed;
    if (ctx->skipCountdown) {
      --ctx->skipCountdown;
      return NOERROR;
    }
  }
  // SkipChecks saves the duplicate lookup for each document; the caller then has to know that the
  // documents are new to the collection.
  if (ctx->skipChecks || !c->ExistsInCollection(&ctx->link.noteUnid)) {
    auto* e = new (std::nothrow) tolva_collection(c, &ctx->link, 0);
    // An entry whose flags are still 0 after construction was not taken up, so it is deleted here.
    // Otherwise the pointer is left to the collection. When memory runs out the document is passed
    // over.
    if (e && !e->flags) {
      delete e;
    } else if (e) {
      e->indentLevel = indentLevel;
      // Full-text hits bring their note id as the argument, search matches through matchedId. Rows
      // from a view have neither, so their entry gets 0.
      e->noteId = noteId ? noteId : ctx->matchedId;
    }
  }
  // The interval is tested for zero first, which turns reporting off and also avoids a division by
  // zero.
  if (ctx->reportInterval && c->Count % ctx->reportInterval == 0)
    ShowUserMessageF(c->session, "Collection now has %lu entries",
                     static_cast<unsigned long>(c->Count));
  return NOERROR;
}

// Callback for NSFSearch. A non-zero return stops the search and comes back as its result, which
// is how kLimitReached reaches AddDocumentsToCollection.
STATUS AddSearchMatch(void* context, const SEARCH_MATCH* match, const void* summary) {
  (void)summary;
  auto* ctx = static_cast<CollectionAddContext*>(context);
  // Noted before the match test, so that a later failure message can name the note even though it
  // did not match.
  if (match->SERetFlags & SE_FUNREADABLE) ctx->unreadableId = match->ID;
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  // The first 16 bytes of an originator id are the UNID; the sequence data behind them is not
  // needed here.
  std::memcpy(&ctx->link.noteUnid, &match->OriginatorID, 16);
  // The id travels in the context, not as the argument, because the UNID is already known and
  // passing the id would make the gate look it up again. It is cleared afterwards so that no later
  // document inherits it.
  ctx->matchedId = match->ID;
  const STATUS status = AddDocToCollection(ctx, 0, 0);
  ctx->matchedId = 0;
  return status;
}

STATUS CollectSearchMatchID(void* table, const SEARCH_MATCH* match, const void* summary) {
  (void)summary;
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  // An ID table holds each id once and in ascending order, so callers scanning it see neither
  // duplicates nor the order of the search.
  return IDInsert(*static_cast<DHANDLE*>(table), match->ID, nullptr);
}

// --- the core of the bulk builders ------------------------------------------------------------

STATUS AddDocumentsToCollection(LSXLsiSession* session, TolvaCollection* c, DBHANDLE db,
                                const char* text, const char* key, const NOTEID* noteId,
                                int fullText, const char* options) {
  // `text` has three readings, tried in this order: a query when `fullText` is set, a selection
  // formula if it looks like one, otherwise a view name. A formula without the leading SELECT is
  // therefore looked up as a view.
  if (!c || !db || !text) return ERR_BAD_ARG;
  // The search or view read and every document opened for the entries see one state of the
  // database, in one read transaction (not one per note).
  DbReadScope read(db);
  CollectionAddContext ctx{};
  ctx.collection = c;
  ctx.database = db;
  ctx.link = DatabaseLink(db);
  ctx.countAtStart = c->Count;
  char scratch[32];
  // A ceiling on the collection's total count, not on this run; 0 means none.
  ctx.maxToInclude = GetPropertyLong(options, "MaxToInclude=", scratch, 0, 99999, 0);
  // Works on a copy, so SkipInitial itself is not used up and applies again to the next run.
  ctx.skipCountdown = c->SkipInitial;
  ctx.reportInterval = GetPropertyLong(options, "ReportInterval=", scratch, 0, MAXDWORD, 0);
  ctx.skipChecks = GetPropertyYesNo(options, "SkipChecks=", scratch, false) ? 1 : 0;
  c->EntriesProcessed = 0;
  // Late binding has effect only for a view opened without a key; the search and formula branches
  // below do not look at it.
  const bool lateBinding =
      IsEmpty(key) && GetPropertyYesNo(options, "LateBinding=", scratch, false);

  if (fullText) {
    DHANDLE search = 0;
    if (STATUS s = FTOpenSearch(&search)) return s;
    DWORD count = 0;
    DHANDLE results = 0;
    STATUS s = FTSearch(db, &search, 0, text, FT_SEARCH_SET_COLL, 0, 0, &count, &results, nullptr);
    // Closed before the status is tested, so the search handle is released on failure as well.
    FTCloseSearch(search);
    if (s) return s;
    NOTEID id = 0;
    // Any non-zero status ends the scan, the limit included. The table is destroyed after the loop
    // in both cases, and the limit is then reported as success.
    for (BOOL more = IDScan(results, TRUE, &id); more && s == NOERROR;
         more = IDScan(results, FALSE, &id))
      s = AddDocToCollection(&ctx, id, 0);
    IDDestroyTable(results);
    return s == kLimitReached ? NOERROR : s;
  }

  if (IsSelectionFormula(text)) {
    Selection selection;
    if (!BeginsNoCase(text, "SELECT @All"))
      if (STATUS s = selection.Compile(session, text)) return s;
    STATUS s = NSFSearch(db, selection.handle(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                         AddSearchMatch, &ctx, nullptr);
    // Reaching a limit is a planned end, so neither a message nor a status is left behind.
    if (s == kLimitReached) return NOERROR;
    if (s) {
      // The documents after the failure are missing: the collection says so in its status,
      // so that no caller takes it for the whole selection.
      ShowSearchFailure(session, s, text, ctx.unreadableId);
      c->status = s;
    }
    return s;
  }

  NOTEID viewId = 0;
  if (STATUS s = FindCollectionView(db, text, &viewId)) {
    ShowUserMessageF(session, "%s: View '%s' not found", session->programName, text);
    return s;
  }
  NOTEHANDLE viewNote = 0;
  // If the design note cannot be opened the flag test is left out, and NIFOpenCollection decides
  // whether the view can be used.
  if (NSFNoteOpen(db, viewId, 0, &viewNote) == NOERROR) {
    char flags[16] = {};
    NSFItemGetText(viewNote, "$Flags", flags, sizeof flags);
    NSFNoteClose(viewNote);
    if (std::strchr(flags, 'G') || std::strchr(flags, '^')) return kViewNotUsable;
  }
  HCOLLECTION view = 0;
  if (STATUS s = NIFOpenCollection(db, db, viewId, 0, &view)) return s;

  // Instead of one entry per row, a single entry is made that holds the open view. It starts with
  // the UNID of the view's first row, which is why one row is read here.
  if (lateBinding) {
    c->EntriesProcessed = 0;
    BYTE pos[132];
    FirstRowPosition(pos);
    std::string row;
    DWORD got = 0;
    STATUS s = ReadViewRows(view, pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEUNID,
                            &row, &got, nullptr);
    if (s == NOERROR && got && row.size() >= 16) {
      char form[64] = {};
      // The buffer is zeroed and one byte is held back for the terminator; without the option the
      // form is an empty string.
      GetPropertyValueN(options, "RestrictToForm=", form, sizeof form - 1);
      std::memcpy(&ctx.link.noteUnid, row.data(), 16);
      auto* e = new (std::nothrow) tolva_collection(c, view, &ctx.link, form);
      // Ownership passes to the entry here, so this return must not close the view. The other ways
      // out of this block do close it.
      if (e && e->flags) return NOERROR;  // the entry owns the view from now on
      delete e;
      // Tells an entry that was built but not taken up from one that could not be allocated.
      s = e ? ERR_FAILURE : ERR_MEMORY;
    } else if (s == NOERROR) {
      s = ERR_NOT_FOUND;
    }
    NIFCloseCollection(view);
    return s;
  }

  STATUS s = ViewRun(&ctx, view, key, noteId);
  // ViewRun returns from many places and closes nothing itself; closing here covers all of them.
  NIFCloseCollection(view);
  // A view that could not be read to its end leaves the collection short (as a failed search
  // does); the limits stop a walk on purpose.
  if (s && s != kLimitReached) c->status = s;
  // For a view, kLimitReached goes back to the caller as it is, whereas the two search branches
  // turn it into NOERROR.
  return s;
}

// --- GetNoteIDsFromViewOrFormula ------------------------------------------------------------

STATUS GetNoteIDsFromViewOrFormula(LSXLsiSession* session, DBHANDLE db, const char* text,
                                   const char* key, const NOTEID* noteId, DHANDLE* out,
                                   int array) {
  (void)noteId;
  if (!session || !session->globals || !out) return ERR_BAD_ARG;
  DHANDLE table = 0;
  // The table becomes the caller's when the function succeeds. Each failure path below destroys it
  // and leaves `*out` untouched.
  if (STATUS s = IDCreateTable(4, &table)) return s;
  WORD& cached = session->globals->cachedSelectionHandle;
  HCOLLECTION view = 0;
  // A keyed call reuses the view the session already holds open and does not look at `text`, which
  // makes repeated key lookups cheap.
  if (!IsEmpty(key) && cached) {
    view = cached;
  } else if (text && IsSelectionFormula(text)) {
    Selection selection;
    if (!BeginsNoCase(text, "SELECT @All")) {
      if (STATUS s = selection.Compile(session, text)) {
        IDDestroyTable(table);
        return s;
      }
    }
    STATUS s = NSFSearch(db, selection.handle(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                         CollectSearchMatchID, &table, nullptr);
    if (s == kLimitReached) s = NOERROR;
    if (s) {
      IDDestroyTable(table);
      ShowSearchFailure(session, s, text);
      return s;
    }
    if (array) {
      delete[] LinkMatchNoteIDs;
      LinkMatchNoteIDs = new (std::nothrow) NOTEID[kLinkMatchNoteIDMax];
      LinkMatchNoteIDCount = 0;
      NOTEID id = 0;
      // The array takes the first kLinkMatchNoteIDMax ids while the table keeps them all. If the
      // array cannot be allocated, the loop does not run and the table is still returned.
      for (BOOL more = IDScan(table, TRUE, &id);
           more && LinkMatchNoteIDs && LinkMatchNoteIDCount < kLinkMatchNoteIDMax;
           more = IDScan(table, FALSE, &id))
        LinkMatchNoteIDs[LinkMatchNoteIDCount++] = id;
    }
    *out = table;
    return NOERROR;
  } else {
    NOTEID viewId = 0;
    STATUS s = text ? NIFFindDesignNoteExt(db, text, NOTE_CLASS_VIEW, "-G40n^", &viewId, 0)
                    : ERR_NOT_FOUND;
    if (s) {
      ShowUserMessageF(session, "%s: View '%s' not found", session->programName,
                       text ? text : "");
      IDDestroyTable(table);
      return s;
    }
    if ((s = NIFOpenCollection(db, db, viewId, 0, &view))) {
      IDDestroyTable(table);
      return s;
    }
    // The session keeps this handle for later keyed calls, so the view is deliberately not closed
    // on any of the exits below.
    cached = view;
  }

  BYTE pos[132];
  FirstRowPosition(pos);
  DWORD rows = MAXDWORD;
  if (!IsEmpty(key)) {
    // Ignores case, unlike the key lookup in ViewRun, which passes no flags.
    STATUS s = NIFFindByKey(view, key, MAXWORD, FIND_CASE_INSENSITIVE,
                            reinterpret_cast<COLLECTIONPOSITION*>(pos), &rows);
    // An unknown key gives the caller an empty table and success.
    if (s == ERR_NOT_FOUND) {
      *out = table;
      return NOERROR;
    }
    if (s) {
      IDDestroyTable(table);
      return s;
    }
  }
  bool arrayMade = false;
  WORD stored = 0;
  STATUS s = WalkRows(view, pos, rows, READ_MASK_NOTEID, 4, false, [&](const char* row) -> STATUS {
    if (array && !arrayMade) {
      delete[] LinkMatchNoteIDs;
      LinkMatchNoteIDs = new (std::nothrow) NOTEID[kLinkMatchNoteIDMax];
      if (!LinkMatchNoteIDs) return ERR_MEMORY;
      LinkMatchNoteIDCount = 0;
      arrayMade = true;
    }
    NOTEID id;
    std::memcpy(&id, row, 4);
    if (id & NOTEID_CATEGORY) return NOERROR;
    if (array) {
      // Stops before the id goes into the table as well, so with `array` set a view run cuts table
      // and array at the same number of ids. A formula run cuts only the array.
      if (stored >= kLinkMatchNoteIDMax) return kLimitReached;
      LinkMatchNoteIDs[stored++] = id;
      LinkMatchNoteIDCount = stored;
    }
    return IDInsert(table, id, nullptr);
  });
  if (s == kLimitReached) s = NOERROR;
  if (s) {
    IDDestroyTable(table);
    // Only an array made by this call is dropped. Pointer and count are reset together so that
    // readers never see a count for a deleted block.
    if (arrayMade) {
      delete[] LinkMatchNoteIDs;
      LinkMatchNoteIDs = nullptr;
      LinkMatchNoteIDCount = 0;
    }
    return s;
  }
  *out = table;
  return NOERROR;
}

// --- the exported builders -------------------------------------------------------------------

namespace {

// Reads "MaxToAdd=" and checks it against MaxDocs.
void ApplyMaxToAdd(TolvaCollection* c, const char* options) {
  char value[kPropertyValueSize];
  // Without a value in the options, MaxToAdd keeps what it had before the call.
  if (GetPropertyValue(options, "MaxToAdd=", value) && value[0])
    c->MaxToAdd = static_cast<DWORD>(std::strtol(value, nullptr, 10));
  CheckMaxToAdd(c, c->session->textSlot2, sizeof c->session->textSlot2);
}

// The caller's handle stays the caller's: once documents of `db` joined the pool (its count
// moved past `before`), the pool's slot for it gets a handle of its own.
void KeepOwnHandle(TolvaCollection* c, DBHANDLE db, DWORD before) {
  const WORD slot = c->currentSlot;
  DBHANDLE own = 0;
  // Needs the slot left current by the run. The range test protects the handle array, and a slot
  // that already has a handle is left alone. If the reopen fails the slot stays empty.
  if (c->Count != before && slot < kPoolArraySlots && !c->handles[slot] && NSFDbReopen(db, &own) == NOERROR)
    c->handles[slot] = own;
}

// Opens the database of a builder; the failure goes to the status word.
bool OpenForBuilding(TolvaCollection* c, const char* server, const char* path, DBHANDLE* db) {
  STATUS s = OpenDatabaseByName(c->session, server, path, db);
  if (s) c->status = s;
  return s == NOERROR;
}

// A run on a database the builder opened itself: pool registration, the run, then the
// handle's fate.
unsigned long RunOnOwnDatabase(TolvaCollection* c, DBHANDLE db, const char* text,
                               const char* key, const NOTEID* noteId, int fullText,
                               const char* options) {
  if (!RegisterDatabase(c, db)) {
    NSFDbClose(db);
    return 0;
  }
  const DWORD before = c->Count;
  // The result is not used: callers get the number of added entries, and a failed search or view
  // walk shows in the collection's status.
  AddDocumentsToCollection(c->session, c, db, text, key, noteId, fullText, options);
  // Decides about the handle by comparing Count with `before`, so it has to follow the run, and
  // `db` must not be used after it.
  KeepOrCloseDatabase(c, db, before);
  return c->Count - before;
}

}  // namespace

unsigned long TolvaCollection::AddByFormula(const char* server, const char* path,
                                            const char* formula, const char* options) {
  if (IsEmpty(path)) return 0;
  // An empty formula means every document; an empty path, by contrast, ends the call with 0.
  if (IsEmpty(formula)) formula = "SELECT @All";
  ApplyMaxToAdd(this, options);
  DBHANDLE db = 0;
  if (!OpenForBuilding(this, server, path, &db)) return 0;
  return RunOnOwnDatabase(this, db, formula, nullptr, nullptr, 0, options);
}

unsigned long TolvaCollection::AddByFormulaInternal(DBHANDLE db, const char* formula,
                                                    const char* options) {
  if (!db) return 0;
  if (IsEmpty(formula)) formula = "SELECT @All";
  ApplyMaxToAdd(this, options);
  if (!RegisterDatabase(this, db)) return 0;
  const DWORD before = Count;
  AddDocumentsToCollection(session, this, db, formula, nullptr, nullptr, 0, options);
  // The caller goes on owning `db`, so it is not closed here, not even when nothing was added.
  KeepOwnHandle(this, db, before);
  return Count - before;
}

unsigned long TolvaCollection::AddByFTSearch(const char* server, const char* path,
                                             const char* query, const char* options) {
  if (IsEmpty(path) || IsEmpty(query)) return 0;
  ApplyMaxToAdd(this, options);
  DBHANDLE db = 0;
  if (!OpenForBuilding(this, server, path, &db)) return 0;
  return RunOnOwnDatabase(this, db, query, nullptr, nullptr, 1, options);
}

unsigned long TolvaCollection::AddByView(const char* server, const char* path, const char* view,
                                         const char* key, const char* options) {
  if (IsEmpty(path) || IsEmpty(view)) return 0;
  DBHANDLE db = 0;
  if (!OpenForBuilding(this, server, path, &db)) return 0;
  if (!RegisterDatabase(this, db)) {
    NSFDbClose(db);
    return 0;
  }
  ApplyMaxToAdd(this, options);
  char value[kPropertyValueSize];
  // Has to be set before the run, which copies it into its context. The value stays in the
  // collection and also applies to later runs that bring no SkipInitial of their own.
  if (GetPropertyValue(options, "SkipInitial=", value) && value[0])
    SkipInitial = static_cast<DWORD>(std::strtoul(value, nullptr, 10));

  int fullText = 0;
  const char* text = view;
  const char* runKey = nullptr;
  NOTEID threadId = 0;
  // The length test demands something after the prefix: "FT:budget" searches for "budget", while a
  // bare "FT:" is taken as a view name. A key given along with a full-text query is ignored.
  if (std::strlen(view) > 3 && BeginsNoCase(view, "FT:")) {
    fullText = 1;
    text = view + 3;
  } else if (key && std::strlen(key) > 3 && BeginsNoCase(key, "ID:")) {
    // The id is hexadecimal, with or without the "NT" in front: "ID:NT00000A3E" is read from
    // offset 5 and "ID:A3E" from offset 3, and both give 0xA3E, that is 2622.
    threadId = static_cast<NOTEID>(std::strtoul(key + (key[3] == 'N' ? 5 : 3), nullptr, 16));
    runKey = kThreadKey;
  } else if (!IsEmpty(key)) {
    runKey = key;
  }
  const DWORD before = Count;
  // Compares pointers, not text, so a note id is passed only when the "ID:" branch above chose the
  // marker.
  AddDocumentsToCollection(session, this, db, text, runKey, runKey == kThreadKey ? &threadId : nullptr,
                           fullText, options);
  KeepOrCloseDatabase(this, db, before);
  return Count - before;
}

// --- single documents, ID tables, links -------------------------------------------------------

namespace {

// Adds the document `documentId` names from the open `db` (the caller keeps or closes it): 1
// when added, 0 when it is not there, is in the collection already or cannot be read.
int AddDocFromDatabase(TolvaCollection* c, DBHANDLE db, const char* documentId) {
  LSXLsiSession* session = c->session;
  if (!RegisterDatabase(c, db)) return 0;
  EntryNoteLink link = DatabaseLink(db);
  // A UNID: 32 digits, or a JSON object with an "@unid" member; anything else a note id.
  if (std::strlen(documentId) == 32 || documentId[0] == '{') {
    // Both branches leave their UNID text in messageArea, so a single ParseUNIDText call below
    // handles every form of document id.
    std::snprintf(session->messageArea, sizeof session->messageArea, "%s", documentId);
  } else {
    // "NT0000012A" is read from its third character and gives 0x12A, that is 298. Entries are
    // identified by UNID, so the note id is then resolved through the database.
    const char* hex = documentId[0] == 'N' ? documentId + 2 : documentId;
    const NOTEID id = static_cast<NOTEID>(std::strtoul(hex, nullptr, 16));
    ORIGINATORID oid;
    // Text without hex digits parses as 0, which is turned away before the database is asked.
    if (!id || NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr) != NOERROR) return 0;
    UNIVERSALNOTEID unid;
    std::memcpy(&unid, &oid, 16);
    UNIDText(unid, session->messageArea);
  }
  if (!ParseUNIDText(&link.noteUnid, session->messageArea, false, false, true)) return 0;
  const DWORD before = c->Count;
  if (!c->ExistsInCollection(&link.noteUnid)) {
    auto* e = new (std::nothrow) tolva_collection(c, &link, 0);
    if (e && !e->flags) delete e;
  }
  // Count moves only when an entry was taken up, so a duplicate, a refused entry and a lack of
  // memory all give 0.
  return c->Count != before ? 1 : 0;
}

}  // namespace

int TolvaCollection::AddDoc(const char* server, const char* path, const char* documentId) {
  if (IsEmpty(path) || !documentId) return 0;
  DBHANDLE db = 0;
  STATUS s = OpenDatabaseByName(session, server, path, &db);
  if (s) {
    status = s;
    AddInLogMessageText("Failed to open database %s on %s", s, path,
                        IsEmpty(server) ? "Local" : server);
    return 0;
  }
  const DWORD before = Count;
  const int added = AddDocFromDatabase(this, db, documentId);
  // Runs even when nothing was added, since a handle opened here would otherwise stay open.
  KeepOrCloseDatabase(this, db, before);
  return added;
}

unsigned long TolvaCollection::AddDocsInternal(DBHANDLE db, const char* const* documentIds,
                                               size_t count) {
  if (!db || !documentIds) return 0;
  const DWORD before = Count;
  for (size_t i = 0; i < count; ++i)
    if (documentIds[i]) AddDocFromDatabase(this, db, documentIds[i]);
  // Once after the loop is enough: all documents come from the same database and share its slot.
  KeepOwnHandle(this, db, before);
  return Count - before;
}

int TolvaCollection::AddDocBackend(NOTEHANDLE note) {
  if (!note) {
    status = error = 20024;
    return 0;
  }
  DBHANDLE db = 0;
  // The database handle is borrowed from the note, so none of the returns here closes it.
  if (NSFNoteGetInfo(note, _NOTE_DB, &db) != NOERROR || !RegisterDatabase(this, db)) return 0;
  EntryNoteLink link = DatabaseLink(db);
  if (!collections::NoteUnid(note, &link.noteUnid)) return 0;
  if (ExistsInCollection(&link.noteUnid)) return 0;
  auto* e = new (std::nothrow) tolva_collection(this, &link, 0);
  if (e && !e->flags) {
    delete e;
    return 0;
  }
  return e ? 1 : 0;
}

unsigned long TolvaCollection::AddIDTable(DBHANDLE database, DHANDLE idTable) {
  if (!database) return 0;
  DBHANDLE db = 0;
  // Works on a handle of its own, so the caller's `database` stays open whatever happens here. The
  // ID table also remains the caller's and is not destroyed.
  if (NSFDbReopen(database, &db) != NOERROR) return 0;
  if (!RegisterDatabase(this, db) || !idTable) {
    NSFDbClose(db);
    return 0;
  }
  EntryNoteLink link = DatabaseLink(db);
  const DWORD before = Count;
  NOTEID id = 0;
  for (BOOL more = IDScan(idTable, TRUE, &id); more; more = IDScan(idTable, FALSE, &id)) {
    ORIGINATORID oid;
    if (NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr) != NOERROR) {
      const DWORD added = Count - before;
      NSFDbClose(db);
      return added;
    }
    std::memcpy(&link.noteUnid, &oid, 16);
    if (!ExistsInCollection(&link.noteUnid)) {
      auto* e = new (std::nothrow) tolva_collection(this, &link, 0);
      if (e && !e->flags) delete e;
    }
  }
  KeepOrCloseDatabase(this, db, before);
  return Count - before;
}

unsigned long TolvaCollection::AddLinked(const char* options) {
  (void)options;
  if (Count >= MaxDocs || !firstEntry) return 0;
  const DWORD before = Count;
  // Tested before each entry and again before each link, because one document can hold more links
  // than there is room for.
  auto limited = [&] { return Count >= MaxDocs || Count - before >= MaxToAdd; };
  // The list grows while it is walked: an added entry that is placed behind `e` is visited in its
  // turn, and its own links are followed too, until a limit is reached.
  for (tolva_collection* e = firstEntry; e; e = e->next) {
    if (limited()) break;
    // GetAvailableDatabase selects the database through currentSlot, so the handle is read from
    // that slot right after it.
    if (!GetAvailableDatabase(&e->link.replicaId, 1) || !handles[currentSlot]) continue;
    NOTEHANDLE note = 0;
    if (NSFNoteOpenByUNID(handles[currentSlot], &e->link.noteUnid, 0, &note) != NOERROR) continue;
    BLOCKID vb{};
    DWORD valueLen = 0;
    WORD type = 0;
    if (NSFItemInfo(note, "$Links", MAXWORD, nullptr, &type, &vb, &valueLen) != NOERROR) {
      NSFNoteClose(note);
      continue;
    }
    const char* value = static_cast<const char*>(OSLockBlockAddress(vb));
    // The count says how many 40-byte links follow; never more than the value holds.
    size_t links = value && valueLen >= 4 ? Word(value + 2) : 0;
    if (value && links > (valueLen - 4) / sizeof(EntryNoteLink))
      links = (valueLen - 4) / sizeof(EntryNoteLink);
    for (size_t i = 0; i < links && !limited(); ++i) {
      EntryNoteLink link;
      // Copied out because the packed value gives no guarantee of alignment.
      std::memcpy(&link, value + 4 + i * sizeof link, sizeof link);
      // Checking the link's database moves currentSlot, so the slot is saved here and put back
      // before the link is judged.
      const WORD slot = currentSlot;
      bool reachable = MakeDatabaseAvailable(&link.replicaId) &&
                       GetAvailableDatabase(&link.replicaId, 1) && handles[currentSlot];
      currentSlot = slot;
      if (!reachable || FindEntryInDatabase(this, link)) continue;
      auto* added = new (std::nothrow) tolva_collection(this, &link, 1);
      if (!added) continue;
      if (!added->flags) {
        delete added;
        continue;
      }
      // Records which entry's document held the link; entries without a sort key go without it.
      if (EntrySortKey* k = added->SortKey()) k->linkSource = e;
    }
    // The locked block belongs to the open note, so it is unlocked before the note is closed.
    if (value) OSUnlockBlock(vb);
    NSFNoteClose(note);
  }
  return Count - before;
}
