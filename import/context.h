// The state of one HTML or XML import (ImportContext): made by a driver for one call, filled
// from the caller's options, handed to the parse, the tree conversion and every element
// converter of the walk, and closed when the call ends. Nothing in it is shared between calls.
//
// Records. While the pass's writer points at the context (WriterContext::redirectList), every
// record any converter emits lands in the context's own list (import/records.h); the tree
// conversion replays that list into the item only when the walk succeeded, so a failed import
// leaves the item untouched.
//
// Note items. The items an import writes into the target note (TitleField=, StoreMetaData=,
// $DelayedImages, $PaperColor / $PaperColorEx) are queued as NoteEdits and applied by the
// driver only when the import answers 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "html/types.h"
#include "import/mimeparts.h"
#include "import/passthru.h"
#include "import/paths.h"
#include "import/tables.h"
#include "item/paragraph.h"
#include "platform/types.h"

class LSXLsiSession;
class TolvaRTItem;
struct ProcessingContext;
struct RecordNode;
struct css_stylesheet;

// Fixed sizes of the walk's per-level tables.
constexpr size_t kImportFontStack = 10;      // font_stack entries (0 .. 9)
constexpr size_t kImportFaceTable = 10;      // face names kept in font_names
constexpr size_t kImportListLevels = 50;     // list_pabs entries
constexpr size_t kImportTableLevels = 10;    // per-table-level fields
// Text records are cut into runs of at most this many bytes, at whole characters.
constexpr size_t kImportTextRun = 32000;
// Past this many characters since the last paragraph break, a br breaks the paragraph.
constexpr int32_t kImportRunLimit = 16000;

// option_flags bits.
constexpr DWORD kImportEditorCk = 0x1;           // CKeditor / FCKeditor: "../" links lose it
constexpr DWORD kImportSupportRoundtrip = 0x2;   // SupportRoundtrip=Yes
constexpr DWORD kImportPreserveImageNotes = 0x4; // PreserveImageNotes=Yes

// An item change for the target note, applied only when the import succeeds.
struct NoteEdit {
  enum Kind : int {
    kSetText,        // the text item `name` = text
    kAddTextEntry,   // the text list `name` gets one more entry (made with it when missing)
    kSetNumber,      // the number item `name` = number
    kDelete,         // every value of `name` removed
    kAppendRaw,      // a value of `type` with `flags` holding `raw` appended
    kRemoveAttachment,  // the attachment `name` of the note removed (a used picture's icon)
    kDeleteNote,        // the note `note_id` of `db` deleted (a used image note)
    kDeleteProfile,     // the profile note `name` of `db` deleted
    kCopyAttachment,    // the attachment `name` of note `note_id` of `db` copied in as `text`
    kAttachBytes,       // `raw` attached as `name` (a free name chosen for the file `text`)
  };
  NoteEdit() = default;
  NoteEdit(Kind k, std::string n = {}) : kind(k), name(std::move(n)) {}

  Kind kind = kSetText;
  std::string name;
  std::string text;     // LMBCS
  double number = 0;
  WORD type = 0;
  WORD flags = 0;
  std::vector<BYTE> raw;
  DBHANDLE db = 0;
  NOTEID note_id = 0;
};

// The paragraph change request: what the item's paragraph-string parser made of a string,
// applied to the definitions the converters write.
struct ImportParagraphRequest {
  _CDPABDEFEXT change{};
  _CDPABDEFEXT unused{};
  WORD flagsSet = 0, flagsClear = 0, flags2Set = 0, flags2Clear = 0, flags3Set = 0, flags3Clear = 0;
  DWORD listSet = 0, listSet2 = 0, listClear = 0, listClear2 = 0;
  int32_t shiftLeft = 0, shiftRight = 0, shiftLeftPercent = 0, shiftRightPercent = 0;
  int given[kGivenFlags] = {};
  int given2[kGivenFlags] = {};
};

// The message's files a "cid:" link may name, by that id (the content id, else the file name):
// those an export wrote beside its output (`link`) and those kept as attachments of the note.
struct MessageFileLinks {
  bool made = false;
  std::unordered_map<std::string, const ImportMimePart*> beside, attached;
};

struct ImportContext {
  // --- Links to the session, the parse and the record list ---------------------------------
  LSXLsiSession* session = nullptr;
  ProcessingContext* pass = nullptr;          // the running pass, while the import runs
  html::html_lexer* lexer = nullptr;
  html::html_node* document = nullptr;
  html::html_attval* attr_cursor = nullptr;
  html::html_node* ancestor_cursor = nullptr;
  int32_t font_index = 0;
  RecordNode* insert_after = nullptr;
  RecordNode* record_tail = nullptr;
  RecordNode* record_head = nullptr;
  RecordNode* last_record = nullptr;

  // --- Conversion settings -----------------------------------------------------------------
  WORD charset_id = 171;                      // of the lexer's text (UTF-8 unless "raw")
  DWORD option_flags = 0;
  bool in_preformatted = false;
  bool resolve_local_resources = false;
  bool resolve_doclinks = false;
  bool in_passthru_html = false;
  bool auto_attach_files = true;
  bool suppress_black_background = false;
  bool in_file_hotspot = false;
  bool allow_zero_size = false;
  bool right_to_left = false;
  bool word_html = false;
  bool editor_mode = false;
  bool retrieve_url_images = false;
  int16_t cell_border_width = 0;
  int32_t table_depth = 0;
  std::string options;                        // the caller's options (grows with table options)
  bool has_options = false;
  BYTE heading_fonts[6][4] = {};              // face, attributes, colour, size
  std::string icon_font;
  std::string blank_alt_text;
  bool has_blank_alt_text = false;

  // --- Walker state --------------------------------------------------------------------------
  bool in_style_element = false;
  bool cell_borders_set = false;
  bool body_starts_paragraph = false;
  // The item's paragraph the import is written into already shows something before the
  // insertion point (a chunk's text): a block the page opens with starts a paragraph of its
  // own instead of continuing that one.
  bool host_paragraph_content = false;
  WORD status = 0;
  // A failure that ends the import (out of memory, a refused record): the walk stops and the
  // tree conversion answers it.
  STATUS fatal = 0;
  double paper_color = 0;
  std::vector<std::string> font_names;        // at most kImportFaceTable, in order of first use
  std::vector<BYTE> font_families;            // the item's face number of each
  BYTE table_rows = 0;
  BYTE table_columns = 0;
  DWORD caption_table[kImportTableLevels] = {};
  DWORD tabbed_table[kImportTableLevels] = {};
  DWORD click_table[kImportTableLevels] = {};
  WORD table_pab_ids[kImportTableLevels] = {};
  RecordNode* table_cell_records[kImportTableLevels] = {};
  // The open tables by depth (entry 0 unused): grid, widths, kind, records (import/tables.h).
  std::vector<ImportTableLevel> table_levels;
  // The section divs open, innermost last, with the paragraph id in force before each.
  std::vector<std::pair<html::html_node*, WORD>> open_sections;
  // Per open list level: its spacing and margins (paragraph-string keywords) and its type.
  std::vector<std::string> list_formats;
  std::vector<std::string> list_types_at_start;
  // Per open list level: the definition its start wrote (the items' base), and the one in
  // force before it (returned to at its end).
  std::vector<_CDPABDEFEXT> list_definitions;
  std::vector<_CDPABDEFEXT> list_prior_definitions;
  // Lists open past the deepest level (they take that level's format).
  WORD list_overflow = 0;
  std::string base_path;                      // folder of relative references ("" none)
  // A page read from a file: its relative links name pages beside it wherever the document
  // goes, so they stay as the page writes them (never joined to the importer's folder).
  bool links_as_written = false;
  std::string image_view = "$AFIV";
  RecordNode* list_pabs[kImportListLevels] = {};
  WORD list_depth = 0;
  bool skip_children = false;
  bool in_head = false;
  bool link_open = false;
  // The last record of a picture's stand-in words (an SVG drawing's link, a left-out picture's
  // alt text): text written right after it starts with a blank.
  const RecordNode* stand_in_end = nullptr;
  bool image_consumed = false;
  bool heading_font_saved = false;
  bool page_break_pending = false;
  BYTE saved_font[4] = {};
  DWORD saved_font_color = 0;
  WORD saved_font_color_flags = 0;
  WORD saved_pab_id = 0;
  bool heading_pending = false;
  bool link_text_done = false;
  bool list_item_pending = false;
  WORD tab_type = 0;
  std::string font_color_name;
  // The font specification that restores the text font after a heading ("10pt -BOLD").
  std::string heading_restore;
  // An action that consumed a run of siblings: the walk goes on after this one.
  html::html_node* walk_resume = nullptr;

  // --- Resources, style sheets, fonts and factors --------------------------------------------
  std::string resource_prefix = "/images/";
  std::string resource_db_path;               // "" when the item's own database serves
  std::string replica_id_text;
  DHANDLE resource_db = 0;
  bool resource_db_opened = false;            // DBResource= opened it: closed at the end
  css_stylesheet* stylesheet = nullptr;
  css_stylesheet* extra_stylesheet = nullptr;
  DWORD page_color_length = 0;
  DWORD page_color_size = 0;
  WORD base_pab_id = 1;
  BYTE base_point_size = 10;
  BYTE font_sizes[7] = {8, 10, 12, 14, 18, 24, 32};
  BYTE font_stack[kImportFontStack][4] = {};
  DWORD font_stack_colors[kImportFontStack] = {};
  WORD font_depth = 0;
  int32_t text_run_length = 0;
  WORD current_point_size = 0;
  float pixel_factor = 15.0f;
  float em_factor = 0.15f;
  float cm_factor = 0.39370078f;
  float mm_factor = 0.03937008f;
  float pt_factor = 0.013888889f;
  std::string unid_text;
  std::string passthru_start;
  std::string passthru_end;
  std::string doclink_text;
  RecordNode* cell_record = nullptr;
  RecordNode* table_record = nullptr;
  RecordNode* saved_insert_after = nullptr;
  void* color_record = nullptr;
  const void* source_item = nullptr;          // RecordList of the field being imported

  // --- Beside the fields of the design -------------------------------------------------------
  // The extended colour of the item's current text font (flags and RGB, red low).
  WORD current_color_flags = 0;
  DWORD current_color_value = 0;
  // Paragraph-definition ids in force before each open list (the least list forms).
  WORD list_prior_ids[kImportListLevels] = {};
  // Where linked style sheets and package members are looked up: the folder of the page in
  // the session's package ("" at its root) when the page came from one.
  bool from_package = false;
  std::string package_folder;
  // The folder a linked sheet's relative href and a picture's src are read from ("" none:
  // nothing is read), and the limits of what is read there (SiteRoot=), set up once from it
  // (`PageFilesOf`).
  std::string page_folder;
  PageFiles page_files;
  bool page_files_ready = false;
  ImportParagraphRequest request;
  // Paragraph strings already read, by their text (the same string comes back block by block).
  std::unordered_map<std::string, ImportParagraphRequest> read_requests;
  // The paragraph definitions of the record list by their content (id left out), oldest
  // first: the reuse of an equal definition finds them without walking the list.
  std::unordered_map<std::string, std::vector<RecordNode*>> definitions;
  // The blockquotes open, innermost last: the definition each one's start wrote, to which its
  // end's shift applies.
  std::vector<_CDPABDEFEXT> blockquote_definitions;
  // Note items written only when the import succeeds.
  std::vector<NoteEdit> note_edits;
  // The field import's copied records and the cursor its input stream reads them through.
  std::vector<FieldRecord> field_records;
  std::unique_ptr<html::RichTextCursor> field_cursor;
  // The caller owns the context (ImportHTMLText with a context of its own).
  bool caller_owned = false;
  // Links, pictures and attachments: the `a` element whose hotspot is open and the end byte
  // it takes (170 or 174); the inline parts of the MIME message being imported (not owned).
  html::html_node* link_element = nullptr;
  WORD link_end = 0;
  // The fragments the page's own links name ("#x" without the "#", as written and with their
  // escapes decoded, "#%3Cx%3E" naming "<x>" too): an element
  // whose id is one of them gets a named anchor, as an `a` with that name does. The anchor
  // names written so far (as written in the page), so that an id adds no second one.
  std::unordered_set<std::string> linked_ids;
  std::unordered_set<std::string> anchors_written;
  // The ids of the row groups the parse unwrapped, by the group's first row.
  std::unordered_map<const html::html_node*, std::string> row_group_ids;
  const ImportMimeParts* mime_parts = nullptr;
  MessageFileLinks message_file_links;  // made from mime_parts at the first "cid:" link
  std::unique_ptr<MimePartIds> mime_part_ids;  // made from mime_parts at the first "cid:" picture

  ImportContext() = default;
  ~ImportContext();
  ImportContext(const ImportContext&) = delete;
  ImportContext& operator=(const ImportContext&) = delete;
};

// The target item of the pass (the writer's, else the calling chunk's), or null.
TolvaRTItem* ImportItem(const ImportContext* import);
// The note of the calling chunk's item (the one note items go to), or 0.
NOTEHANDLE ImportNote(const ImportContext* import);
// The 8-byte current text header of the item (face, attributes, colour, size at 4 .. 7); a
// context-local one when there is no item.
BYTE* CurrentTextHeader(ImportContext* import);

// The limits of the files the page names (paths.h), set up on the first call from
// `page_folder` and SiteRoot= (a folder of the system's own text, given in the options); a root
// that is not taken is said once, with why.
const PageFiles& PageFilesOf(ImportContext* import);
// The file a reference of the page names (`what` says what the page takes it for: "picture",
// "style sheet"), read by ReadPageFile inside those limits; a file that is no regular file, or
// too large, is named in a warning.
PageFileRead ReadPageFileOf(ImportContext* import, const std::string& reference, const char* what,
                            std::vector<BYTE>* bytes);

// Applies the queued note edits to `note` in order; answers the first failing status (the
// rest still run). The queue is emptied.
STATUS ApplyNoteEdits(ImportContext* import, NOTEHANDLE note);

// The tree and lexer of the parse, the style sheets and the resource database are released;
// the lexer's summary is written first. The record list must be empty (replayed or dropped).
void ReleaseImportParse(ImportContext* import);
