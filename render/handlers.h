// The element handlers of the render main loop: one table through which the loop reaches the
// renderers of hotspots, links, fields, choice controls, tables, graphics, layout regions and
// layers. The element renderers install their functions in gElementHandlers; an entry left
// empty renders the element's content through a nested loop call without element markup (a
// table's cell contents in order, a hotspot's content, a layer's content), skips what has no
// content of its own (a graphic, a link record, a field, a layout region), and keeps the
// section depth and computed text as the full renderers do.
#pragma once

#include "platform/types.h"

struct RenderContext;

struct ElementHandlers {
  // On a hotspot begin record (0xFF7E, 0xFFA9, 0xFFAD): renders the hotspot and its content,
  // leaves the current node after the hotspot (or on the END record that closes it).
  STATUS (*hotspot)(RenderContext* context, WORD nestedSignature, WORD level) = nullptr;
  // On a document, view or database link record; the loop advances past the record.
  STATUS (*doclink)(RenderContext* context, WORD nestedSignature, WORD level, int icon,
                    int flags) = nullptr;
  // On the BEGIN record of a field or embedded control, or on the field record itself; leaves
  // the current node after the bracketed element.
  STATUS (*field)(RenderContext* context, WORD nestedSignature) = nullptr;
  // On a keyword field record; the loop advances.
  STATUS (*choiceControl)(RenderContext* context) = nullptr;
  // On a table begin (163, 207, 0xFFFB), or a cell met at level 0: renders the whole table
  // and leaves the current node after it.
  STATUS (*table)(RenderContext* context, WORD nestedSignature, WORD level) = nullptr;
  // At the start of every chunk (level 0, before the records): a chunk that begins inside a
  // table gets its table, row and cell opened (or continued from the chunk before) and is
  // rendered to the end of that table; answers false when it rendered nothing. And the tables
  // a chunk ended inside, closed at the end of the pass.
  bool (*tableChunkStart)(RenderContext* context, bool continuing, STATUS* status) = nullptr;
  void (*tablesLeftOpen)(RenderContext* context) = nullptr;
  // On a graphic record; the loop advances past it.
  STATUS (*graphic)(RenderContext* context, WORD nestedSignature, WORD level) = nullptr;
  // On a layout region; leaves the current node after it.
  STATUS (*layout)(RenderContext* context, WORD level) = nullptr;
  // On the BEGIN record of a layer; leaves the current node after its END record.
  STATUS (*layer)(RenderContext* context, WORD nestedSignature, WORD level) = nullptr;
};
extern ElementHandlers gElementHandlers;
// The element renderers of this library (render/elements.cpp): the table's initial entries.
ElementHandlers ElementRenderers();

// The calls of the loop: the installed handler, or the default described above.
STATUS ProcessXMLHotspot(RenderContext* context, WORD nestedSignature, WORD level);
STATUS ProcessXMLDoclink(RenderContext* context, WORD nestedSignature, WORD level, int icon,
                         int flags);
STATUS ProcessXMLField(RenderContext* context, WORD nestedSignature);
STATUS ProcessXMLChoiceControl(RenderContext* context);
STATUS ProcessXMLTable(RenderContext* context, WORD nestedSignature, WORD level);
STATUS ProcessXMLGraphic(RenderContext* context, WORD nestedSignature, WORD level);
STATUS ProcessXMLLayout(RenderContext* context, WORD level);
STATUS ProcessXMLLayer(RenderContext* context, WORD nestedSignature, WORD level);

// A computed-text hotspot (0xFFA9 of type 1 or 22 with flags 0x10 and 0x40000) at the current
// node: its value in the font of the hotspot's first text run. Leaves the current node after
// the hotspot. The full hotspot renderer uses it too.
STATUS RenderComputedText(RenderContext* context, WORD level);
