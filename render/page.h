// Small services of the renderer that several writers share: the page colour of a note, the
// URL of its background image, line breaks with their clearing form, the test whether an END
// record closes a nested element, the CSS and script blocks of tabbed, click and caption
// tables, sections and form elements in the document head, and a scan for multi-byte text.
#pragma once

#include <string>

#include "platform/types.h"

struct RenderContext;
class LSXLsiSession;
class TolvaRTItem;

// "#rrggbb" (lower case) of the note's page colour into dest (8 bytes); "#ffffff" without one.
// Answers 0 (nothing written without a destination).
STATUS GetPaperColorHex(NOTEHANDLE note, char* dest);
// The page colour (red in the low byte); 0xFFFFFF without one.
DWORD GetPaperColorValue(NOTEHANDLE note);
// The URL of the note's background image (or its form's, by note id) into the session's large
// return buffer: 1 when there is one, else 0. Served: JPEG, GIF and PNG graphics, written as
// data URLs (in a MIME rendering of the note's own image, "cid:_background_image" with the
// data kept in the note's "$$BackgroundUsed" item, in memory only).
int GetBackgroundImageURL(LSXLsiSession* session, NOTEHANDLE note, NOTEID formNoteId,
                          RenderContext* context);

// "<br>" (HTML 4.01) or "<br />"; with mayClear and a pending clear the clearing form, which
// cancels the clear. Also closes the trailing-break flag of the current table depth.
void AppendLineBreak(RenderContext* context, bool mayClear);

bool IsClosingSignature(WORD beginSignature, WORD endSignature);
bool IsObjectBeginSignature(WORD signature);
bool IsObjectBoundarySignature(WORD signature);

// The CSS and script blocks the head needs before "</head>".
void AppendSectionCSS(RenderContext* context);

// True when the item's text holds multi-byte characters (any one, or at least five).
bool HasMultiByteText(TolvaRTItem* item, bool anyIsEnough);
