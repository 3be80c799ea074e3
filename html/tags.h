// The tag dictionary: what every known element is (versions, content model, content parser,
// attribute check), and the entries the parser, the passes, the printer and the HTML import
// compare by identity.
//
// Dictionary entries are static records: building the dictionary links them into the hash
// buckets, freeing it unlinks them. Entries declared at run time live in a process-wide pool
// and are reused by name, so nodes of a kept tree never point at freed memory.
#pragma once

#include <cstdint>

#include "html/types.h"

namespace html {

constexpr uint32_t kTagBuckets = 397;

void InitTagTable();
void FreeTagTable();
// Whether a tag was installed (declared by a conversion's options) since InitTagTable.
bool TagTableChanged();
uint32_t HashTagName(const char* name);
const tag_def* LookupTag(const char* name);
tag_def* InstallTag(const char* name, uint32_t versions, uint32_t model, ContentParser parser,
                    TagCheck check);
bool AssignNodeTag(html_node* node);
ContentParser ContentParserOf(const html_node* node);
uint32_t LowestHtmlVersion(const html_lexer* lexer);
int IsKnownHTMLTag(const char* name);
void DefineEmptyTag(const char* name);
void DefineInlineTag(const char* name);
void DefineBlockTag(const char* name);
void DefinePreTag(const char* name);

// The generic tag of every element of XML input.
extern const tag_def* const xml_generic_tag;

// Entries tested by identity.
extern const tag_def* const tag_html;
extern const tag_def* const tag_head;
extern const tag_def* const tag_body;
extern const tag_def* const tag_frameset;
extern const tag_def* const tag_frame;
extern const tag_def* const tag_noframes;
extern const tag_def* const tag_meta;
extern const tag_def* const tag_title;
extern const tag_def* const tag_base;
extern const tag_def* const tag_hr;
extern const tag_def* const tag_pre;
extern const tag_def* const tag_listing;
extern const tag_def* const tag_h1;
extern const tag_def* const tag_h2;
extern const tag_def* const tag_h3;
extern const tag_def* const tag_h4;
extern const tag_def* const tag_h5;
extern const tag_def* const tag_h6;
extern const tag_def* const tag_p;
extern const tag_def* const tag_ul;
extern const tag_def* const tag_ol;
extern const tag_def* const tag_dir;
extern const tag_def* const tag_menu;
extern const tag_def* const tag_li;
extern const tag_def* const tag_dl;
extern const tag_def* const tag_dt;
extern const tag_def* const tag_dd;
extern const tag_def* const tag_td;
extern const tag_def* const tag_th;
extern const tag_def* const tag_tr;
extern const tag_def* const tag_col;
extern const tag_def* const tag_br;
extern const tag_def* const tag_a;
extern const tag_def* const tag_abbr;
extern const tag_def* const tag_acronym;
extern const tag_def* const tag_link;
extern const tag_def* const tag_button;
extern const tag_def* const tag_b;
extern const tag_def* const tag_i;
extern const tag_def* const tag_strong;
extern const tag_def* const tag_em;
extern const tag_def* const tag_var;
extern const tag_def* const tag_dfn;
extern const tag_def* const tag_big;
extern const tag_def* const tag_small;
extern const tag_def* const tag_param;
extern const tag_def* const tag_option;
extern const tag_def* const tag_optgroup;
extern const tag_def* const tag_img;
extern const tag_def* const tag_map;
extern const tag_def* const tag_area;
extern const tag_def* const tag_input;
extern const tag_def* const tag_nobr;
extern const tag_def* const tag_wbr;
extern const tag_def* const tag_font;
extern const tag_def* const tag_tt;
extern const tag_def* const tag_samp;
extern const tag_def* const tag_code;
extern const tag_def* const tag_kbd;
extern const tag_def* const tag_spacer;
extern const tag_def* const tag_layer;
extern const tag_def* const tag_center;
extern const tag_def* const tag_style;
extern const tag_def* const tag_script;
extern const tag_def* const tag_noscript;
extern const tag_def* const tag_table;
extern const tag_def* const tag_caption;
extern const tag_def* const tag_form;
extern const tag_def* const tag_textarea;
extern const tag_def* const tag_blockquote;
extern const tag_def* const tag_applet;
extern const tag_def* const tag_object;
extern const tag_def* const tag_div;
extern const tag_def* const tag_span;
extern const tag_def* const tag_tbody;
extern const tag_def* const tag_thead;
extern const tag_def* const tag_tfoot;
extern const tag_def* const tag_colgroup;
extern const tag_def* const tag_v_imagedata;
extern const tag_def* const tag_w_wrap;
// Not in the identity list above but tested by the passes.
extern const tag_def* const tag_select;
extern const tag_def* const tag_server;
extern const tag_def* const tag_xmp;
extern const tag_def* const tag_plaintext;

// Model bits of a node's tag, 0 without a tag.
inline uint32_t ModelOf(const html_node* node) { return node && node->tag ? node->tag->model : 0; }
inline bool HasModel(const html_node* node, uint32_t bits) { return (ModelOf(node) & bits) != 0; }

}  // namespace html
