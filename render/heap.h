// The C++ containers of a rendering's state, kept behind RenderContext::heap so that the
// context itself stays a plain zero-filled record. Made on first use (Heap), deleted when the
// render state is reset.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/types.h"

#include "render/css.h"

struct RenderContext;
struct RecordNode;
struct FileHotspotOpen;

struct RenderHeap {
  css_stylesheet stylesheet;          // rules of a style sheet and of named paragraph styles
  std::string attachmentsAtBottom;    // ImageAttachmentsAtBottom= text with its placeholders
  bool threadMapWritten = false;      // the collection's thread map is on the page
  // The file attachment hotspot whose content (its icon) is rendering (element renderers).
  const FileHotspotOpen* fileHotspot = nullptr;
  // The host's style mappings open for the text (buttons open them), at most 10.
  std::vector<const struct _StyleMapping_Info*> styleStack;
  std::set<std::string> anchorIds;    // element ids written so far (made unique; an HTML page's folded)
  // The ids settled for the anchor records of the chain whose first record is anchorChain (by
  // record, and the first record's of each name in each document of a capsule: "N\nname"),
  // before any of them is written; the capsule's document markers with their numbers, and the
  // node whose document was asked last.
  const RecordNode* anchorChain = nullptr;
  const RecordNode* anchorAsked = nullptr;  // the node whose chain was asked for last
  std::unordered_map<const RecordNode*, std::string> anchorIdOfRecord;
  std::unordered_map<std::string, std::string> anchorIdOfName;
  std::unordered_map<const RecordNode*, int> documentMarkers;
  const RecordNode* segmentNode = nullptr;
  int segment = 0;
  // The names of the anchor records of the rendered records, read by the first link to an
  // anchor of the page.
  std::set<std::string> anchorNames;
  bool anchorNamesRead = false;
  // Another document's anchors read for links to it, by the document's UNID (16 bytes): the id
  // its page gives each anchor name.
  std::unordered_map<std::string, std::map<std::string, std::string>> targetAnchorIds;
  // Chunks: the first record of the chunk being rendered, and the tables a chunk of a pass
  // left open for the next one to go on inside (the table renderer's state of each call,
  // innermost first; render/el_table.cpp).
  const RecordNode* chunkFirst = nullptr;
  std::vector<std::shared_ptr<void>> openTables;
  // The paragraph-form references of the rendered chain by mapped target id, in chain order,
  // built once per rendering from the chain whose first node is formRefChain (the style
  // sheet's hide test).
  const RecordNode* formRefChain = nullptr;
  std::unordered_map<WORD, std::vector<const RecordNode*>> formRefs;
  // The paragraph definitions of the pass by mapped id (render/paramap.cpp), built on first
  // use and rebuilt when the definition table or the consolidated-id map changes.
  struct DefinitionIndex {
    bool valid = false;
    RecordNode* const* table = nullptr;   // what the index was built from
    WORD count = 0;
    const RecordNode* last = nullptr;
    const void* map = nullptr;
    const WORD* mapKeys = nullptr;
    WORD mapCount = 0;
    struct Definitions {
      std::vector<RecordNode*> nodes;     // in table (chain) order
      bool ordered = true;                // record numbers never fall along `nodes`
    };
    std::unordered_map<WORD, Definitions> byId;
    std::unordered_map<WORD, WORD> idMap; // the consolidated-id map
  } definitions;
  // What a list's indent reads of the chain before each paragraph reference (render/
  // paramap.cpp), found for every reference of the chain in one walk: the definition before
  // the reference with its stored id, and the nearest list paragraph before it, in the run of
  // list paragraphs it stands in, whose nesting margin is smaller than its own (null: none).
  // Made on first use and dropped with the definition index.
  struct ListIndentFact {
    const RecordNode* definition = nullptr;
    const RecordNode* outer = nullptr;
  };
  std::unordered_map<const RecordNode*, ListIndentFact> listIndents;
};

RenderHeap* Heap(RenderContext* context);
