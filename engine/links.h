// Links made of a chunk, image hotspots, document links changed, hotspots and links removed.
//
// MakeLink 2387 / MakeLinkByData 2388 wrap the chunk in one link to the chunk's link target
// (its EventRetshort1 and six event strings, records/build_link.h); LinkByData 2385 makes each
// occurrence of a search text a link; SetImageHotspot 2447 adds one image-map area after the
// chunk's first graphic (engine/links_make.cpp). ChangeDoclinks 2362 rewrites document links by
// the doclink change (engine/doclinks.cpp). RemoveHotspots 2389 and RemoveLinks 2390 take
// hotspots out and keep their text (engine/link_removal.cpp).
#pragma once

#include <string>

#include "engine/engine.h"

constexpr WORD kActionLinkByData = 2385;
constexpr WORD kActionMakeLink = 2387;
constexpr WORD kActionMakeLinkByData = 2388;
constexpr WORD kActionRemoveHotspots = 2389;
constexpr WORD kActionRemoveLinks = 2390;
constexpr WORD kActionSetImageHotspot = 2447;
constexpr WORD kActionChangeDoclinks = 2362;
// ChangeDoclinks' first number for the fix-up run: self-contained links are left alone.
constexpr DWORD kDoclinkFixupVariant = 2828;

// The chunk-start and chunk-end pieces of MakeLink, MakeLinkByData and SetImageHotspot.
bool IsLinkEdgeAction(WORD code);
STATUS LinkActionAtChunkStart(ProcessingContext* context);
STATUS LinkActionAtChunkEnd(ProcessingContext* context);

// What ChangeDoclinks changes and which links it changes: per part a new value and a
// criterion, each with its given flag. Texts are owned copies; "*NONE*" was already read as a
// single blank by the caller. The last change stays for later passes (the fix-up run applies
// it again).
struct DoclinkChange {
  struct Part {
    bool replace = false;
    bool match = false;
  };
  BYTE newReplica[8] = {}, matchReplica[8] = {};
  BYTE newView[16] = {}, matchView[16] = {};
  BYTE newNote[16] = {}, matchNote[16] = {};
  std::string newPopup, matchPopup;
  std::string newServer, matchServer;
  std::string newAnchor, matchAnchor;
  Part replica, view, note, popup, server, anchor;
};
DoclinkChange& CurrentDoclinkChange();
