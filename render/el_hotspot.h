// Hotspots, links and buttons: the hotspot frame (popups, computed text, URL and Notes links,
// action hotspots with script events, wiki links, buttons, sections), Notes link records
// (document, view, database and anchor links with their icons) and disabled buttons.
#pragma once

#include <string>

#include "platform/types.h"

struct RenderContext;

// The hotspot at the current node (a BEGIN record, a 0xFF7E wrapper or a hotspot begin);
// leaves the current node after the hotspot's end record.
STATUS RenderHotspotElement(RenderContext* context, WORD nestedSignature, WORD level);

// The Notes link at the current node (0xFF91, 0xFF92, or a link hotspot's link record 0xFFF6):
// writes `<a href="URL"` and the rest of the start tag; with `icon` the link icon and "</a>"
// too. *selfTarget (optional) becomes 1 when the URL is an anchor of the note being rendered.
// Does not move the current node. Answers 0.
STATUS RenderDoclink(RenderContext* context, bool icon, DWORD* selfTarget);
// The handler-table form of RenderDoclink (the icon flag as given).
STATUS RenderDoclinkElement(RenderContext* context, WORD nestedSignature, WORD level, int icon,
                            int flags);

// The button record (0xFFAB) at the current node as a disabled button holding its label.
// Does not move the current node. Answers 0.
STATUS RenderButton(RenderContext* context);

// Whether a link target frame name may be written: reserved names (_blank, _top, _self,
// _parent) in any case and exact length, any name not beginning with "_" outside EPUB.
bool IsAllowedLinkTarget(const RenderContext* context, const char* name, size_t length);

// True when the 40-byte note link points at the note (its UNID's note part against the note's
// originator id, or its "$KeepSent" value).
bool IsLinkToCurrentNote(NOTEHANDLE note, const BYTE* link);
