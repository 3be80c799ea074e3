// Element attributes, link URLs, borders and element ids, shared by the paragraph code and the
// element handlers.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

struct RenderContext;
struct RecordNode;

// The id, name, class, style, title and other attributes of an HTML-attributes record
// (0xFF7A / 0xFF7B) written at the output. Every value is escaped; the id is made a valid,
// unique element id; the other-attributes text is read as name=value pairs, each written
// quoted (names that are not attribute names are dropped) without the renderer's own
// directives (Caption=, QuarnDataTable=, QuarnTH=, QuarnTHEAD=, QuarnTBODY=, QuarnTFOOT=, src=).
// With `otherText` the caller's text stands for the record's other attributes; with `style`
// the style text goes there instead of into a style attribute. Answers 0.
STATUS AppendHTMLAttributes(const RecordNode* record, RenderContext* context,
                            const char* otherText, std::string* style);

// The URL of a document, view or database link (`what` 2419 or 2431), or only its replica
// id (2323), view id (2324) or document id (2322) as text. `link` holds the replica id at 0,
// the view UNID at 8 and the document UNID at 24. *exported (optional) tells whether the link
// points at a file the export writes.
STATUS BuildLinkURL(const BYTE* link, std::string* dest, WORD what, RenderContext* context,
                    bool* exported, bool bareReplicaId);

// CSS declarations of a border record (0xFFFC), starting with a blank; "" without a record.
std::string FormatCSSBorder(const RecordNode* border, RenderContext* context);

// The neighbouring cell's width on the side it shares with `cell` (side mask 0x000F left,
// 0x00F0 right, 0x0F00 top, 0xF000 bottom). Answers 0 and *width when it differs from
// `ownWidth`, 1 otherwise.
int FindNeighbourCellBorder(RenderContext* context, const RecordNode* cell, WORD side,
                            WORD ownWidth, WORD* width, bool span);
// The cell whose row or column span covers `cell` (the cell itself when none does).
const RecordNode* FindSpanningCell(RenderContext* context, const RecordNode* cell);

// An anchor or element name as a valid id: a valid name stays; any other becomes "a" followed
// by the name with every character that may not stand in an id written "_HH". Link writers
// use the same encoding for fragment references.
std::string AnchorIdFromName(std::string_view name);
// The name an anchor record (SIG_CD_ANCHOR) gives its place.
std::string AnchorRecordName(const RecordNode* anchor);
// The same of a stored anchor record, `length` bytes with its header.
std::string AnchorRecordName(const BYTE* record, size_t length);
// The id an HTML-attributes record (0xFF7A / 0xFF7B) gives its element, as stored (before it
// is made a valid id); "" for any other record.
std::string ElementIdName(const RecordNode* record);
// The id made unique within the document: a repeat gets "-2", "-3", ... An HTML 4.01 page's
// ids are names, which its DTD compares without regard to case ("def_HEAD" repeats
// "def_head"); an XHTML page's compare as written.
std::string UniqueElementId(RenderContext* context, const std::string& id);
// The id the page gives the anchor record `anchor`. The ids of every anchor of the rendered
// records are settled together, in record order, at the first anchor or link to one: the first
// anchor of a name keeps the name's id and a later one of the same name (or of a name the page
// cannot tell from it) takes the next free one, so a link can name the id before its anchor
// is written.
std::string AnchorRecordId(RenderContext* context, const RecordNode* anchor);
// The id of the first anchor named `name` in the rendered records (in a capsule, of the
// document the record being rendered stands in); "" when they hold none.
std::string PageAnchorId(RenderContext* context, const std::string& name);
// The writing direction of an element: a CSS declaration ("direction: rtl;", `css` the form the
// caller writes), or, on a book's page, whose readers take the direction from the markup and
// refuse the property in a style, nothing (DirectionAttribute gives it there). `rtl` false
// gives the left-to-right form.
bool DirectionAsAttribute(const RenderContext* context);
std::string DirectionStyle(const RenderContext* context, bool rtl, const char* css = "direction: %s;");
// " dir=\"rtl\"" (or ltr, with `quote`) on a book's page; "" elsewhere.
std::string DirectionAttribute(const RenderContext* context, bool rtl, char quote = '"');
// The direction of an element whose style says nothing else: " style='direction: rtl;'", or
// on a book's page " dir='rtl'" (with `quote`).
std::string DirectionMarkup(const RenderContext* context, bool rtl, char quote = '"');
// Escapes & < > " ' for text and attribute values.
std::string EscapeMarkup(std::string_view text);
// EscapeMarkup of UTF-8 text, then every character outside ASCII as its numeric reference:
// markup that reads the same in whatever character set its page is written.
std::string EscapeMarkupAscii(std::string_view utf8);
