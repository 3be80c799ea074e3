// Collection entries (the tolva_collection members are declared in tolva/collection.h), the
// collection's UNID index, and the view reader with which the HTML view export walks a
// collection in the order of a view.
//
// The index. ExistsInCollection answers the first entry, in list order, whose note UNID
// equals the one asked for. Document entries never change their UNID, so they are indexed by
// it; late-bound view entries (few) carry the UNID of the row they yield now and are checked
// one by one. Only when several entries carry the UNID (duplicates added with SkipChecks=Yes,
// or a view entry on the same row) is the list walked to find the first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"
#include "tolva/collection.h"
#include "tolva/session.h"

struct UnidHash {
  size_t operator()(const UNIVERSALNOTEID& u) const;
};
struct UnidEqual {
  bool operator()(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) const;
};

struct CollectionIndex {
  // Document entries by note UNID (open addressing, linear probing, at most half full): the
  // entry first added with the UNID and how many carry it. A slot with count 0 is free.
  // A slot names the entry (whose link holds the UNID) and keeps 32 bits of the UNID's hash,
  // so a probe compares UNIDs only where the hashes agree: 16 bytes a slot.
  struct Slot {
    tolva_collection* entry = nullptr;
    uint32_t count = 0;
    uint32_t tag = 0;
  };
  std::vector<Slot> docs;
  size_t used = 0;
  std::vector<tolva_collection*> views;

  void Add(tolva_collection* entry);
  // The slot of `unid`, or null when no document entry carries it.
  const Slot* Find(const UNIVERSALNOTEID& unid) const;
  void Clear();
};

// The first entry (in list order) of the same database (replica id) and document (note UNID)
// as `link`, or null.
tolva_collection* FindEntryInDatabase(TolvaCollection* collection, const EntryNoteLink& link);

// Sets `position` (a COLLECTIONPOSITION) to the first row of a view.
void FirstRowPosition(BYTE position[132]);

// One NIFReadEntries call into `rows` (the returned buffer's bytes; the handle is freed).
STATUS ReadViewRows(HCOLLECTION view, BYTE position[132], WORD skipNav, DWORD skipCount,
                    WORD returnNav, DWORD returnCount, DWORD mask, std::string* rows,
                    DWORD* returned, WORD* signal);

// The view reader. The caller zero-fills the state, opens it once, reads until null and closes
// it. With a key the reader hands out the documents of the key's match range whose first
// sorted column equals the key under the view's collation (responses and sub-categories in the
// range are passed over); without one every document row. Only documents that are in the
// collection are handed out (through ExistsInCollectionOrView), in view order.
WORD OpenViewEntries(LSXLsiSession* session, ViewNavigationState* state, DBHANDLE database,
                     const char* viewName, const char* key, DWORD limit);
tolva_collection* ReadNextViewEntries(LSXLsiSession* session, ViewNavigationState* state,
                                      TolvaCollection* collection);
WORD CloseViewEntries(ViewNavigationState* state);
