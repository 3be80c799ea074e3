// What the link, picture, attachment, control and layer converters share: the walker's rows
// they fill (walker.cpp) and the helpers one converter offers another.
#pragma once

#include <string>
#include <string_view>

#include "html/types.h"
#include "import/walker.h"
#include "platform/types.h"

struct ImportContext;
struct ProcessingContext;

// --- Walker rows -----------------------------------------------------------------------------

WalkFlow LinkBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
void LinkAfter(ProcessingContext*, ImportContext*, html::html_node*, WORD);

// --- Anchors (import/links.cpp) ----------------------------------------------------------------

// Gathers the fragments the page's links to its own anchors name (href "#x"), before the walk.
void CollectLinkedIds(ImportContext* import);
// The named anchor of an element whose id one of those links names (once per name; an `a`
// gets it from the link conversion instead).
void WriteIdAnchor(ProcessingContext* pass, ImportContext* import, html::html_node* node);
// The same for an id the element no longer holds (a row group's, kept by its first row).
void WriteNamedIdAnchor(ProcessingContext* pass, ImportContext* import, const char* id);
WalkFlow ImageBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);
WalkFlow InputBefore(ProcessingContext*, ImportContext*, html::html_node*, WORD);

// --- Pictures (import/images.cpp) -------------------------------------------------------------

// Pixels of a size text: in, cm, mm, pt, pc, px, em and ex by the import's factors (15 twips a
// pixel by default); a bare number its value (0 only with AllowZeroSize=); `dflt` for anything
// else, "50%" included.
WORD ImageLengthToPixels(const ImportContext* import, const char* text, WORD dflt);

// --- Layers (import/layers.cpp) --------------------------------------------------------------

// 1 when the element's z-index (999 standing for none) is not 999, or any of position, left,
// top, bottom and right has a value; only the inline style unless `useSheets`.
int IsPositionedElement(ImportContext* import, html::html_node* node, bool useSheets);
// The layer of a positioned div, its properties from the element's CSS, class and id.
STATUS ConvertLayer(ProcessingContext* pass, ImportContext* import, html::html_node* node);

// --- Shared by links and pictures ------------------------------------------------------------

// The current note's UNID as 32 upper-case hexadecimal digits ("" without a note).
std::string CurrentNoteUnidText(const ImportContext* import);
// The replica id of the item's database as 16 hexadecimal digits ("" without one).
std::string DatabaseReplicaText(const ImportContext* import);
// The UNID text of the database's default view (32 zeros when it cannot be read); computed
// once per import.
const std::string& DefaultViewUnidText(ImportContext* import);
// Where `word` first occurs in `text` at or after `from`, without regard to ASCII case; npos
// for an empty word or none.
size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0);
// Whether `text` begins with `prefix`, without regard to ASCII case.
bool StartsNoCase(std::string_view text, std::string_view prefix);
// The ids of the notes the view `view` of `db` finds by `key` (*table, the caller's to destroy);
// the collection the lookup opened is closed again, so that the next lookup reads its own view.
STATUS FindImageNotes(ImportContext* import, DBHANDLE db, const char* view, const char* key, DHANDLE* table);
// An attribute value in LMBCS ("" when absent).
std::string AttributeLmbcs(const ImportContext* import, const html::html_node* node, const char* name);

// The file hotspot of an attachment link (forms of a link to a note's file): the begin
// bracket and the 0xFFA9 record holding `stored` and `display` (LMBCS), then, with `icon`,
// a drawn file icon captioned `caption` (FileIcon= or `customIcon` as its picture). Answers
// the status; *drawn tells whether the icon is in place.
STATUS EmitFileHotspot(ProcessingContext* pass, ImportContext* import, const std::string& stored,
                       const std::string& display, bool icon, const std::string& caption,
                       const std::string& customIcon, bool* drawn);
// The built-in 13 x 11 document picture.
STATUS EmitBuiltInLinkIcon(ProcessingContext* pass);

// Attachment links; true when the href was one of them (the link is then built).
bool ConvertAttachmentLink(ProcessingContext* pass, ImportContext* import, html::html_node* node,
                           const std::string& href, const std::string& title,
                           const std::string& unid, STATUS* status);
