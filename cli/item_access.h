// Opening a rich-text item of a note for a host command: DB (relative to the data folder or
// absolute), NOTE (a note id or a UNID, as host.h reads them) and ITEM.
#pragma once

#include <memory>
#include <string>

#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace tolva_cli {

struct OpenedItem {
  bool started = false;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<TolvaRTItem> item;
  ~OpenedItem();
};

// Starts the platform and makes a session and an item, not yet connected. Answers 0, or 1
// after printing why.
int StartItem(OpenedItem* opened);

// Starts the platform, makes a session and connects an item (NOTE read by ParseNoteRef,
// host.h; ITEM in UTF-8). Answers 0, or the exit code after printing why (1 for a failure,
// naming the database, note or item that is missing; 2 for a malformed NOTE).
int OpenItem(const std::string& db, const std::string& note, const std::string& itemName,
             OpenedItem* opened);

// Prints "tolva: WHAT failed: <reason> (status S secondary E)" from the item's status words
// (Failure, host.h); answers 1. WHAT names the operation, the item, note and database.
int ItemFailed(const std::string& what, const TolvaRTItem& item);

// "item ITEM of note NOTE in DB", as a message names an item the user gave.
std::string ItemName(const std::string& db, const std::string& note, const std::string& item);

}  // namespace tolva_cli
