// The element renderers of this library, as the element-handler table installs them
// (render/elements.cpp), and the small services they share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "session/fonts.h"

struct RenderContext;
struct RecordNode;
struct RecordList;

// Small services the element renderers share.
// A 16- or 32-bit field of a record, 0 when the record is too short (or absent).
WORD RecordWord(const RecordNode* record, size_t offset);
DWORD RecordDword(const RecordNode* record, size_t offset);
// printf into a std::string (at most 2,047 characters).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text of rich text as HTML text for an attribute value (line ends dropped).
std::string AttributeText(RenderContext* context, const std::string& text);
// The UNID of the rendered item's data note as 32 hexadecimal digits (zeros without a note).
std::string DataNoteUnid(const RenderContext* context);
// Inside a capsule's document (a collection's documents rendered as one item, the marker of
// each switching the note the rendering reads): that document's UNID as DataNoteUnid writes
// it; "" elsewhere.
std::string CapsuleDocumentUnid(const RenderContext* context);
// Bytes as base64 text on one line ("" when they cannot be encoded).
std::string Base64Text(RenderContext* context, const BYTE* data, size_t length);

// Buttons (render/el_button.cpp) open the style mappings a host gives the item (its list 0,
// flag 4 set and 2 clear) whose font matches the label's. The host fills the renderer's area
// of such a mapping in this form: the font it maps (a specification and its mask, as
// FontMatchesMask reads them), its opening and its closing markup (NUL-ended).
struct StyleMappingArea {
  FontSpec spec;
  FontSpecMask mask;
  char opening[128];
  char closing[96];
};
static_assert(sizeof(StyleMappingArea) <= 296);

// Layers (render/el_layer.cpp): the layer at the current node (its BEGIN record) as a
// positioned division; leaves the current node where its content rendering stopped.
STATUS RenderLayerElement(RenderContext* context, WORD nestedSignature, WORD level);
// A stored 12-byte length (flags: 1 auto, 2 inherit; a double; a unit code) as CSS.
std::string FormatCSSLength(const BYTE* value);

// Layout regions (render/el_layout.cpp): the region at the current node (record 183) as a
// positioned division with one division per element; leaves the current node after the
// region's end record. Answers the status of the last element renderer it called.
STATUS RenderLayoutElement(RenderContext* context, WORD level);

// Graphics (render/el_graphic.cpp): the graphic record at the current node as an img element;
// the current node stays on the record.
STATUS RenderGraphicElement(RenderContext* context, WORD nestedSignature, WORD level);
// The URL prefix of files in the image folder: "file://" before a drive letter, the folder's
// URL (ImageURLDirectory=) and a "/"; "" when the page links them relatively.
std::string ImageURLPrefix(const RenderContext* context);

// File attachment hotspots (render/el_attachment.cpp), on the hotspot's begin record: the link,
// note or reference of the attachment by AttachmentHandling= (saving the file for DISK). What
// it opened comes back for the hotspot to close at its end. Answers the save's status.
struct RecordNode;
struct FileHotspotOpen {
  bool skip = false;         // the hotspot shows nothing (suppressed, ignored)
  bool linkOpen = false;     // "</a>" pushed
  bool iconWritten = false;  // the attachment's own icon was written: the content is not
  bool noteOnly = false;
  bool caption = false;      // a caption element is open around the link
  bool figure = false;
  bool linkWritten = false;  // the hotspot's output is written: its graphic is the file's icon
  std::string captionText;   // the display name as HTML text
  std::string fileName;      // the attachment's name
  std::string displayName;   // the file's name when attached (the attachment's when empty)
};
STATUS RenderFileHotspot(RenderContext* context, RecordNode* begin, FileHotspotOpen* open);
// The file hotspot whose icon is rendering, or null.
const FileHotspotOpen* ActiveFileHotspot(RenderContext* context);
// The icon of a file drawn with its name as caption, as a GIF (the picture of `base`, "GIF,"
// or "JPEG," and base64, when given; else the icon of the name's extension). The drawing's
// status; `gif` empty on failure.
STATUS DrawAttachmentIcon(RenderContext* context, const std::string& caption, const std::string& base,
                          std::vector<BYTE>* gif, WORD* width, WORD* height);

// Fields and controls (render/el_field.cpp). A field at the current node (its BEGIN record or
// its first record), leaving the current node after it; a choice control record at the current
// node (the node stays); an embedded control hotspot (its begin record): 257 when its control
// type cannot be shown.
STATUS RenderFieldElement(RenderContext* context, WORD nestedSignature);
STATUS RenderChoiceControlElement(RenderContext* context);
STATUS RenderEmbeddedControl(RenderContext* context, RecordNode* begin);

// Embedded views (render/el_view.cpp): an embedded view hotspot (its begin record, kind 19) as
// a division holding the view; the node stays.
STATUS RenderEmbeddedView(RenderContext* context, RecordNode* begin);

// The renderer's link icons as GIF bytes, by the file name a page refers to them with
// ("doclink.gif", "textlink.gif", "viewlink.gif", "dblink.gif", "brokenlink.gif"); empty for
// any other name. Exporters that carry a page with its pictures (books, calendars) take them
// from here, so the files match what the pages show.
std::vector<BYTE> LinkIconGifBytes(const char* fileName);
// The pictures a MIME rendering names by fixed content ids ("_a_doclink", "_a_viewlink",
// "_a_dblink", "_an_anchorlink", "_a_tocicon", "_a_checked", "_a_unchecked", "_a_collapse"),
// as GIF bytes; empty for any other id. The MIME export writes them as the parts the ids name.
std::vector<BYTE> MimeBuiltInPictureBytes(std::string_view contentId);

// The value index and byte offset of a graphic record inside the item's stored values: the
// place the load noted (true), else, for a graphic added since, its place in the values of
// `list` (the end of its record, counted in the value whose records take its number, or the
// last value), so that no two graphics of a rendering share a name.
bool GraphicPosition(const RecordList* list, const RecordNode* graphic, int* value, DWORD* offset);

// Content ids of a MIME rendering, made in one place so that every "cid:" the HTML holds
// equals the Content-ID of its part (without the angle brackets):
// a picture of the records: "_<1 GIF, 3 PNG, 2 other>_<value, 6 digits><offset, 6 hex>"
// followed by the last 16 characters of the note's UNID text (the place of a graphic added
// since the load is found in `list`, the item's loaded records; see GraphicPosition);
std::string MimeGraphicContentId(const RecordNode* graphic, WORD imageType, std::string_view unid,
                                 const RecordList* list = nullptr);
// an image resource: its name with "/" and "\\" as "_";
std::string MimeResourceContentId(std::string_view name);
// an attachment: its name with every byte outside letters, digits and "._-" as %XX, so the
// id is one ASCII word that a cid: URL holds as it stands.
std::string MimeAttachmentContentId(std::string_view name);
// a file of a capsule's document: the attachment's id, "@" and the document's UNID text, as
// two documents of one message may each hold a file of the same name; outside a capsule
// (`documentUnid` empty) the attachment's id alone.
std::string MimeFileContentId(std::string_view name, std::string_view documentUnid);
