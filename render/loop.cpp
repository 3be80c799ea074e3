// The render main loop: ProcessXMLStream and its record cases for text records and bracketed
// HTML, horizontal rules, anchors, table records, BEGIN and END brackets, spans and hotspot
// ends, the plain-text pass and the end of a call.
#include "render/render.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/encode.h"
#include "engine/html_actions.h"
#include "item/fieldtext.h"
#include "platform/nls.h"
#include "platform/notes.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/el_table.h"
#include "render/handlers.h"
#include "render/heap.h"
#include "render/markup.h"
#include "render/output.h"
#include "render/page.h"
#include "render/paramap.h"
#include "render/passes.h"
#include "render/passthru_text.h"
#include "render/stylesheet.h"
#include "render/pictures.h"
#include "render/pipeline.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/colour.h"
#include "session/design.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "tolva/collection.h"
#include "tolva/rtitem.h"

RenderAttachmentHooks gRenderAttachmentHooks;

void InstallRenderHooks() {
  InstallRenderSessionHooks();  // the session's end releases a CacheContext= context's contents
  gRenderAttachmentHooks.writeEncodedToFile = [](LSXLsiSession* session, NOTEHANDLE note,
                                                 const char* name, const void* key,
                                                 FILE* file) -> STATUS {
    return WriteAttachmentEncoded(session, note, nullptr, 0, name, key, file, kLineModeLf,
                                  nullptr);
  };
  gRenderPassHooks.prepare = PrepareRenderPass;
  gRenderPassHooks.noteRecord = NoteRenderedRecord;
  gRenderPassHooks.renderChunkEnd = RenderChunkAtEnd;
  gRenderPassHooks.renderPassEnd = RenderPassEnd;
  gRenderPassHooks.designChunkEnd = DesignRenderChunkAtEnd;
  gFieldFormulaHooks.prepare = PrepareFormulaForRender;
  gRenderPassHooks.restoreParagraphIds = RestoreRenderedParagraphIds;
}

namespace {

bool IsText(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }
WORD Begun(const RecordNode* n) { return n && n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0; }
bool InRange(const RenderContext* c, const RecordNode* n) {
  return n && (!c->lastNode || n->number <= c->lastNode->number);
}
void Advance(RenderContext* c) {
  if (c->currentNode) c->currentNode = c->currentNode->next;
}
TableDepthState& Depth(RenderContext* c) {
  return c->tables[c->tableDepth < kTableDepths ? c->tableDepth : kTableDepths - 1];
}

// --- Text records and bracketed HTML -------------------------------------------------------------

// The pool handle of a collection export the capsule marker names, or 0.
DBHANDLE CapsuleDatabase(const RenderContext* c, const char* digits) {
  if (!c->collection) return 0;
  const unsigned long handle = std::strtoul(digits, nullptr, 10);
  for (int i = 0; i < kPoolArraySlots; ++i)
    if (c->collection->handles[i] && c->collection->handles[i] == handle) return handle;
  return 0;
}

// The capsule's navigation bar beside the page, once per render; a page whose bars carry the
// picture as a data URI needs no file.
STATUS WriteCapsuleNavigationImage(RenderContext* c) {
  if (c->dataImageLimit && CapsuleNavBarBase64().size() <= c->dataImageLimit) return NOERROR;
  const std::vector<BYTE>& jpeg = BuiltInPictureBytes(kCapsuleNavBarName);
  if (jpeg.empty()) return ERR_MEMORY;
  std::string folder = c->imageDirectory ? c->imageDirectory : c->basePath;
  if (c->imageDirectory && !(c->imageDirCreated & 1)) {
    if (!CreateDirectoryPath(c->imageDirectory)) return ERR_FILE;
    c->imageDirCreated |= 1;
  }
  const std::string path = JoinPath(folder, kCapsuleNavBarName);
  if (GetDebugLevel(c->session) >= 1) TraceLine(0, "DBG: Saving image to '%s'", path.c_str());
  return WriteFileReplacing(path, jpeg.data(), jpeg.size()) ? ERR_FILE : NOERROR;
}

// Capsule markers switch the note whose items the rendering reads; false when the text is not
// one that is acted on here.
bool CapsuleMarker(RenderContext* c, std::string_view text, const RecordNode* r, STATUS* status) {
  if (text.compare(0, 9, "<!--$hDB=") == 0 && r->length >= 44) {
    const std::string marker(text);
    const size_t dollar = marker.find('$', 9);
    if (dollar == std::string::npos || dollar + 6 + 32 > marker.size()) return false;
    const DBHANDLE db = CapsuleDatabase(c, marker.c_str() + 9);
    if (!db || !c->item) return false;
    UNID unid;
    if (!ParseUNIDText(&unid, marker.substr(dollar + 6, 32).c_str(), 0, 0, 0)) return false;
    if (c->capsuleNote) NSFNoteClose(c->capsuleNote);
    c->capsuleNote = 0;
    c->item->renderNote = 0;
    NOTEHANDLE note = 0;
    *status = NSFNoteOpenByUNID(db, &unid, 0, &note);
    if (*status == NOERROR) {
      c->capsuleNote = note;
      c->item->renderNote = note;
      c->capsuleNoteOpen = 1;
      c->imageOffsetFlag = 0;
      if (!c->capsuleNavWritten && !c->mimeMode) {
        c->capsuleNavWritten = 1;
        *status = WriteCapsuleNavigationImage(c);
      }
    }
    return true;
  }
  if (text.compare(0, 11, "<!--$hNote=") == 0 && r->length >= 25) {
    // Only a note the export named itself: the item's own, the capsule's current document or
    // the end pages the caller's CapsuleEndNote= names; any other number in the rich text is no
    // handle to trust.
    if (!c->collection || !c->item) return false;
    const unsigned long handle = std::strtoul(std::string(text.substr(11)).c_str(), nullptr, 10);
    char endNote[24] = "";
    const bool named = OptionValue(c, "CapsuleEndNote=", endNote, sizeof endNote) && *endNote &&
                       std::strtoul(endNote, nullptr, 10) == handle;
    if (handle == 0 || (handle != c->item->hNote && handle != c->capsuleNote && !named)) return false;
    c->item->renderNote = static_cast<NOTEHANDLE>(handle);
    return true;
  }
  return false;
}

STATUS TextRecord(RenderContext* c, WORD nested, WORD level, bool* returnNow) {
  RecordNode* cur = c->currentNode;
  TraceLine(3, "PrXMLStr - Step 5b");
  if (c->pendingBreak) {
    c->pendingBreak = 0;
    if (!c->elementWritten) AppendLineBreak(c, true);
    Depth(c).paragraphOpen = 0;
  }
  c->elementWritten = 0;
  STATUS status = NOERROR;
  const RecordNode* prev = cur->previous;
  const bool afterReference =
      prev && (prev->signature == SIG_CD_PABREFERENCE ||
               (prev->signature == SIG_CD_BEGIN && prev->previous &&
                prev->previous->signature == SIG_CD_PABREFERENCE));
  bool done = false;
  if (afterReference && IsEmptyParagraph(cur)) {
    const RecordNode* next = cur->next;
    if (cur->number >= 6 && next && next->signature != SIG_CD_V4HOTSPOTBEGIN &&
        !(next->signature == SIG_CD_BEGIN && Begun(next) == SIG_CD_V4HOTSPOTBEGIN)) {
      status = ProcessXMLText(c, nested, true);
      done = true;
    }
  }
  if (!done && (HasFlag(c, rflag::kKreoLinks) || c->mimeMode || c->collection) &&
      cur->length >= 13 && cur->bytes[8] == '[' && cur->bytes[9] == '<' &&
      cur->bytes[cur->length - 1] == ']') {
    std::string text(reinterpret_cast<const char*>(cur->bytes + 9), cur->length - 10);
    bool marker = text.compare(0, 5, "<!--$") == 0;
    if (!marker || CapsuleMarker(c, text, cur, &status)) {
      for (char& ch : text)
        if (ch == 0) ch = ' ';
      OutWrite(c, text);
      Advance(c);
      done = true;
    }
  }
  if (!done) {
    const bool wrap = HasFlag(c, rflag::kEpub) && !IsTagOpen(c, 0, "</p>", false) &&
                      !IsTagOpen(c, 0, "</li>", false) && !IsTagOpen(c, 0, "</div>", false);
    if (wrap) OpenBookParagraph(c);
    status = ProcessXMLText(c, nested, false);
    if (HasFlag(c, rflag::kEpub)) EndBookParagraph(c);
  }
  TraceLine(3, "PrXMLStr - Step 5b - after");
  if (!c->currentNode && level > 0) *returnNow = true;
  return status;
}

// --- Horizontal rules and anchors -------------------------------------------------------------

void HorizontalRule(RenderContext* c) {
  const RecordNode* r = c->currentNode;
  const bool epub = HasFlag(c, rflag::kEpub);
  const bool standard = HasFlag(c, rflag::kStandardFontTags);
  BeginBlock(c);
  std::string t = "<hr";
  const DWORD flags = r->length >= 8 ? ReadDwordLE(r->bytes, 4) : 0;
  const WORD width = r->length >= 10 ? ReadWordLE(r->bytes, 8) : 0;
  const WORD height = r->length >= 12 ? ReadWordLE(r->bytes, 10) : 0;
  const WORD color = r->length >= 14 ? ReadWordLE(r->bytes, 12) : 0;
  char text[200];
  if (!epub) {
    const RecordNode* ref = r->previous;
    while (ref && ref->signature != SIG_CD_PABREFERENCE) ref = ref->previous;
    if (ref && ref->length >= 4) {
      const WORD id = MapParagraphID(c, ReadWordLE(ref->bytes, 2));
      for (const RecordNode* d = ref->previous; d; d = d->previous) {
        if (d->signature != SIG_CD_PABDEFINITION) continue;
        const PabView v(d);
        if (MapParagraphID(c, v.Id()) != id) continue;
        const bool rtl = v.Flags2() & 0x4000;
        if (v.Justification() == 0) t += rtl ? " align='right'" : " align='left'";
        else if (v.Justification() == 1) t += rtl ? " align='left'" : " align='right'";
        else if (v.Justification() == 3) t += " align='center'";
        break;
      }
    }
  }
  const int px = width * 96 / 1440, hpx = height * 96 / 1440;
  if (standard && !epub) {
    std::snprintf(text, sizeof text, (flags & 0x4) ? " width=\"%d%%\"" : " width=\"%d\"",
                  (flags & 0x4) ? width : px);
    t += text;
    std::snprintf(text, sizeof text, " size=\"%d\"", hpx);
    t += text;
  }
  if ((flags & 0x8) && !epub && !c->mimeMode) t += " noshade='noshade'";
  // The colour record directly after the rule or one record later.
  const RecordNode* colorNode = nullptr;
  if (r->next && r->next->signature == SIG_CD_COLOR) colorNode = r->next;
  else if (r->next && r->next->next && r->next->next->signature == SIG_CD_COLOR) colorNode = r->next->next;
  const BYTE* cv = colorNode && colorNode->length >= 8 ? colorNode->bytes + 2 : nullptr;
  const BYTE* gv = colorNode && colorNode->length >= 14 ? colorNode->bytes + 8 : nullptr;
  bool styleOpen = false;
  if ((flags & 0x2) && cv && (ReadWordLE(cv, 0) & 0x0010) && gv) {
    t += " style=\"";
    styleOpen = true;
    const WORD f = ReadWordLE(cv, 0);
    if ((CSS3Features(c) & kCSS3Rgba) && (f & 0x0004))
      std::snprintf(text, sizeof text,
                    "background:linear-gradient(to bottom, rgba(255,255,255,.0), rgb(%d,%d,%d));",
                    gv[2], gv[3], gv[4]);
    else if (f & 0x000C)
      std::snprintf(text, sizeof text,
                    "background:linear-gradient(to bottom, rgb(240,240,240), rgb(%d,%d,%d));",
                    gv[2], gv[3], gv[4]);
    else
      std::snprintf(text, sizeof text,
                    "background:linear-gradient(to bottom, rgb(%d,%d,%d), rgb(%d,%d,%d));", cv[2],
                    cv[3], cv[4], gv[2], gv[3], gv[4]);
    t += text;
  } else if (flags & 0x1) {
    t += " style=\"background-color:";
    styleOpen = true;
    if (cv && (ReadWordLE(cv, 0) & 0x0001) && (color == 0 || cv[2] || cv[3] || cv[4])) {
      std::snprintf(text, sizeof text, "rgb(%d,%d,%d)", cv[2], cv[3], cv[4]);
    } else if (ColorIndexToText(color, text, sizeof text, kColorTextRgb) != NOERROR) {
      std::strcpy(text, "rgb(0,0,0)");
    }
    t += text;
    t += ";";
  } else if (epub || !standard) {
    t += " style=\"";
    styleOpen = true;
  }
  if (epub || !standard) {
    if (!styleOpen) {
      t += " style=\"";
      styleOpen = true;
    }
    std::snprintf(text, sizeof text, (flags & 0x4) ? "width: %d%%;" : "width: %dpx;",
                  (flags & 0x4) ? width : px);
    t += text;
    std::snprintf(text, sizeof text, "height: %dpx;", hpx);
    t += text;
  }
  if (styleOpen) t += "\"";
  t += IsXHTML(c) ? " />" : ">";
  OutWrite(c, t);
  Advance(c);
}

namespace {

// Whether text of the anchor's paragraph comes before it (past the brackets, colours, spans,
// links' own records and other anchors between them): the anchor then stands in running text.
bool AfterRunningText(const RecordNode* anchor) {
  for (const RecordNode* n = anchor->previous; n; n = n->previous) {
    const WORD s = n->signature;
    if (s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) {
      if (n->length > 8) return true;
      continue;
    }
    if (s != SIG_CD_BEGIN && s != SIG_CD_END && s != SIG_CD_COLOR && s != SIG_CD_SPAN_BEGIN &&
        s != SIG_CD_SPAN_END && s != SIG_CD_TEXTEFFECT && s != SIG_CD_HREF && s != SIG_CD_ANCHOR &&
        s != SIG_CD_HOTSPOTBEGIN && s != SIG_CD_V4HOTSPOTBEGIN && s != SIG_CD_V5HOTSPOTBEGIN &&
        s != SIG_CD_HOTSPOTEND && s != SIG_CD_V4HOTSPOTEND && s != SIG_CD_V5HOTSPOTEND)
      return false;
  }
  return false;
}

// Whether the element on top of the stack takes inline content where the page's document type
// says so: the body and a quotation do on a page of HTML 4.01 or XHTML 1.0 Transitional, not
// in a book's XHTML 1.1.
bool TakesInlineContent(const RenderContext* c) {
  if (InInlineContext(c)) return true;
  const std::string_view top = TopOpenTag(c, 0);
  for (const char* flow : {"</li>", "</td>", "</th>", "</div>", "</dd>", "</dt>", "</center>", "</caption>"})
    if (top == flow) return true;
  return !HasFlag(c, rflag::kEpub) && (top.empty() || top == "</body>" || top == "</blockquote>");
}

}  // namespace

void Anchor(RenderContext* c) {
  const std::string id = EscapeMarkup(AnchorRecordId(c, c->currentNode));
  // An anchor is an element of its own: inside a link it would be a link in a link. It stands
  // beside the link, which the hotspot's walk opens again after it.
  CloseDownTo(c, "</a>");
  // In running text the anchor is an inline element (a division there would end the line
  // inside the word it stands in); between blocks a div.
  if (InInlineContext(c) || IsTagOpen(c, 0, "</li>", true) || IsTagOpen(c, 0, "</td>", true) ||
      (AfterRunningText(c->currentNode) && TakesInlineContent(c)))
    OutWrite(c, "<a id=\"" + id + "\"></a>");
  else {
    EnsureFlowContent(c);
    OutWrite(c, "<div id=\"" + id + "\"></div>");
  }
  Advance(c);
}

// --- Table records -----------------------------------------------------------------------------

STATUS TableBegin(RenderContext* c, WORD nested, WORD level, bool* returnNow) {
  RecordNode* cur = c->currentNode;
  TableDepthState& d = Depth(c);
  if (cur->signature == SIG_CD_PRETABLEBEGIN) {
    d.extension = nullptr;
    c->preTableNode = cur;
    for (RecordNode* n = cur->next; n; n = n->next) {
      if (n->signature == SIG_CD_TABLEBEGIN || n->signature == SIG_CD_NESTEDTABLEBEGIN) break;
      if (n->signature == SIG_CD_TABLEDATAEXTENSION && !d.extension) d.extension = n;
    }
  } else {
    c->tableBeginNode = cur;
    c->preTableNode = nullptr;
  }
  if (HasFlag(c, rflag::kStandardFontTags)) {
    if (IsTagOpen(c, 0, "</p>", true)) CloseDownTo(c, "</p>");
    const PabView def(c->currentDef);
    const bool rtl = c->currentDef && (def.Flags2() & 0x4000);
    const WORD j = c->currentDef ? def.Justification() : 0;
    BeginBlock(c);
    auto breakUnlessThere = [&]() {
      if (c->firstParagraph) return;
      const bool html = c->format == kFormatHTML;
      if (html ? (OutEndsWith(c, "<br>") || OutEndsWith(c, "<br clear=\"all\">") ||
                  OutEndsWith(c, "<br style=\"clear:both;\">"))
               : (OutEndsWith(c, "<br />") || OutEndsWith(c, "<br clear=\"all\" />") ||
                  OutEndsWith(c, "<br style=\"clear:both;\" />")))
        return;
      AppendLineBreak(c, false);
    };
    if (!c->currentDef || (j == 0 && !rtl)) {
      breakUnlessThere();
    } else if (j == 0) {
      OutWrite(c, "<div" + DirectionMarkup(c, true, '\'') + " align='right'>");
      PushOpenTag(c, 0, "</div>");
    } else if (j == 1) {
      OutWrite(c, rtl ? "<div" + DirectionMarkup(c, true, '\'') + " align='left'>" : "<div align='right'>");
      PushOpenTag(c, 0, "</div>");
    } else if (j == 3 || j == 2) {
      OutWrite(c, j == 3 ? "<div align='center'" : "<div align='justify'");
      OutWrite(c, rtl ? DirectionMarkup(c, true, '\'') + ">" : ">");
      PushOpenTag(c, 0, "</div>");
    } else if (!c->firstParagraph) {
      AppendLineBreak(c, false);
    }
  }
  if (nested && level > 0 && cur->previous && cur->previous->signature == SIG_CD_END &&
      IsClosingSignature(nested, Begun(cur->previous))) {
    *returnNow = true;
    return NOERROR;
  }
  return ProcessXMLTable(c, nested, static_cast<WORD>(level + 1));
}

STATUS TableCell(RenderContext* c, WORD nested, WORD level, bool* returnNow) {
  c->blockStart = 1;
  if (c->listDepth > 0) CloseListsAtCellEnd(c);
  if (level > 0) {
    TableDepthState& d = Depth(c);
    // Inside a merged cell the table's cell logic goes on to the next cell of its area first.
    if (d.resumeFlag && d.resumeNode && !d.areaSpan) {
      c->currentNode = d.resumeNode;
      d.resumeNode = nullptr;
      d.resumeFlag = 0;
    }
    *returnNow = true;
    return NOERROR;
  }
  return ProcessXMLTable(c, nested, 1);
}

void TableEnd(RenderContext* c, WORD level, bool* returnNow) {
  if (c->listDepth > 0) CloseListsAtCellEnd(c);
  if (level > 0) {
    *returnNow = true;
    return;
  }
  if (IsTagOpen(c, 0, "</table>", false)) {
    CloseDownTo(c, "</table>");
    if (Depth(c).wrapper) CloseDownTo(c, "</div>");
    if (c->tableDepth > 0) --c->tableDepth;
  }
  Advance(c);
}

// --- Brackets, spans and hotspot ends -----------------------------------------------------------

void SpanBegin(RenderContext* c) {
  const RecordNode* r = c->currentNode;
  c->spanFlag = 1;
  const DWORD id = r->length >= 6 ? ReadDwordLE(r->bytes, 2) : 0;
  const unsigned char first = static_cast<unsigned char>(c->textPropertyName[0]);
  if (id != c->spanPropertyId || !std::isalpha(first)) {
    c->spanPropertyId = id;
    NOTEHANDLE note = c->item ? (c->item->renderNote ? c->item->renderNote : c->item->hNote) : 0;
    // A property the note does not name leaves the span unnamed.
    if (GetTextPropertyName(note, id, c->textPropertyName, sizeof c->textPropertyName) != NOERROR) {
      c->spanFlag = 0;
      c->textPropertyName[0] = 0;
      c->spanPropertyId = 0;
    }
  }
  // The property's name is the language of the text that follows.
  std::snprintf(c->language, sizeof c->language, "%s",
                c->spanFlag && std::isalpha(static_cast<unsigned char>(c->textPropertyName[0]))
                    ? c->textPropertyName
                    : "");
  for (char* p = c->language; *p; ++p)
    if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '-')) {
      c->language[0] = 0;
      break;
    }
  Advance(c);
}

void HotspotEnd(RenderContext* c, WORD level, bool* returnNow) {
  const bool attachment = c->insideLink == 2;
  // A section's own end record closes its divisions (an end record of a hotspot inside the
  // section leaves them open). In a nested call the section's hotspot call, which gets the
  // end record back, also leaves the section; at the top level (the section begun by an
  // earlier chunk of the pass) the loop does.
  if (!attachment && IsSectionEnd(c, c->currentNode)) {
    if (level > 0) CloseSectionDivisions(c);
    else LeaveSection(c);
  }
  if (level > 0) {
    *returnNow = true;
    return;
  }
  // At the top level the hotspot's begin was rendered by an earlier chunk of the pass (its
  // own call ended at that chunk's edge): the link or pop-up it opened ends here, so the text
  // after it is neither linked nor undecorated.
  if (IsTagOpen(c, 0, "</abbr>", false)) CloseDownTo(c, "</abbr>");
  else if (IsTagOpen(c, 0, "</a>", false)) CloseDownTo(c, "</a>");
  c->insideLink = 0;
  if (c->currentNode->signature == SIG_CD_HOTSPOTEND && c->currentNode->next &&
      c->currentNode->next->signature == SIG_CD_HOTSPOTEND)
    Advance(c);
  Advance(c);
}

STATUS BeginRecord(RenderContext* c, WORD nested, WORD level, bool* returnNow) {
  RecordNode* cur = c->currentNode;
  if (!cur->next) {
    Advance(c);
    if (level > 0) *returnNow = true;
    return NOERROR;
  }
  if (cur->next->signature == SIG_CD_END) {
    c->currentNode = cur->next->next;
    if (level > 0) *returnNow = true;
    return NOERROR;
  }
  const WORD begun = Begun(cur);
  switch (begun) {
    case SIG_CD_TEXT: case SIG_CD_BIDI_TEXT: case SIG_CD_HORIZONTALRULE: case SIG_CD_PRETABLEBEGIN:
      Advance(c);
      return NOERROR;
    case SIG_CD_LAYER: {
      ++c->layerDepth;
      if (!HasFlag(c, rflag::kStandardFontTags)) {
        if (c->layerMarker == 0) c->layerMarker = static_cast<WORD>(level + 1);
        STATUS s = ProcessXMLLayer(c, nested, static_cast<WORD>(level + 1));
        if (c->layerMarker <= level + 1) c->layerMarker = 0;
        return s;
      }
      break;
    }
    case SIG_CD_FIELD: case SIG_CD_EMBEDDEDCTL:
      return ProcessXMLField(c, nested);
    case SIG_CD_V4HOTSPOTBEGIN: case SIG_CD_HOTSPOTBEGIN: case SIG_CD_V5HOTSPOTBEGIN: {
      Advance(c);
      if (!c->currentNode) return NOERROR;
      STATUS s = ProcessXMLHotspot(c, begun, static_cast<WORD>(level + 1));
      if (c->currentNode && c->currentNode->signature == SIG_CD_END &&
          IsClosingSignature(begun, Begun(c->currentNode)))
        Advance(c);
      return s;
    }
    default:
      break;
  }
  Advance(c);
  STATUS s = ProcessXMLStream(c, begun, static_cast<WORD>(level + 1), 0);
  if (!c->currentNode) {
    if (level > 0) *returnNow = true;
    return s;
  }
  const RecordNode* before = c->currentNode->previous;
  if (nested && before && before->signature == SIG_CD_END) {
    if (IsClosingSignature(nested, Begun(before)) ||
        ((nested == SIG_CD_V4HOTSPOTBEGIN || nested == SIG_CD_PRETABLEBEGIN ||
          nested == SIG_CD_TABLEBEGIN) &&
         Begun(before) == SIG_CD_TEXT))
      *returnNow = true;
  }
  return s;
}

void EndRecord(RenderContext* c, WORD nested, WORD level, bool* returnNow) {
  const RecordNode* cur = c->currentNode;
  const WORD begun = Begun(cur);
  if (begun == SIG_CD_TEXT || begun == SIG_CD_BIDI_TEXT || begun == SIG_CD_HORIZONTALRULE ||
      begun == SIG_CD_PRETABLEBEGIN) {
    Advance(c);
    if (level >= 2 && (nested == SIG_CD_V4HOTSPOTBEGIN || nested == SIG_CD_HOTSPOTBEGIN ||
                       nested == SIG_CD_V5HOTSPOTBEGIN || nested == SIG_CD_PRETABLEBEGIN ||
                       nested == SIG_CD_TABLEBEGIN))
      *returnNow = true;
    return;
  }
  if (begun == SIG_CD_LAYER) {
    if (c->layerDepth > 0) --c->layerDepth;
    if (!HasFlag(c, rflag::kStandardFontTags)) {
      if (IsTagOpen(c, 0, "</div>", true)) CloseDownTo(c, "</div>");
      if (level > 0) {
        Advance(c);
        *returnNow = true;
        return;
      }
    }
  }
  Advance(c);
  if (level == 0) return;
  if (IsClosingSignature(nested, begun)) {
    if (begun == SIG_CD_BAR && c->currentNode && IsText(c->currentNode->signature) &&
        c->currentNode->length <= 8)
      Advance(c);
    *returnNow = true;
  }
}

// --- Plain text --------------------------------------------------------------------------------

void PlainFlushCheck(RenderContext* c) {
  const DWORD s = c->flushSize;
  if (s && OutHasTarget(c) && c->outUsed > static_cast<size_t>((s + 4) / 4) * 3) OutDeliver(c);
}

// Stored text as plain text: a NUL ends a line, a hard space is a blank, a tab is the
// context's tab width in blanks, other control characters are left out.
void AppendPlainChars(const RenderContext* c, const BYTE* p, size_t len, std::string& out) {
  const int tabs = c->tabWidth;
  for (size_t i = 0; i < len;) {
    const size_t k = RenderCharBytes(p + i, len - i);
    const BYTE b = p[i];
    if (k > 1) {
      AppendRenderChar(out, p + i, k);
    } else if (b == 0) {
      out += "\r\n";
    } else if (b == 0xFF) {
      out += ' ';
    } else if (b == '\t') {
      if (tabs > 0) {
        if (HasFlag(c, rflag::kSupportRoundtrip)) out += "<kbd class='NotesTab'>";
        out.append(static_cast<size_t>(tabs), ' ');
        if (HasFlag(c, rflag::kSupportRoundtrip)) out += "</kbd>";
      } else {
        out += ' ';
      }
    } else if (b >= 0x20 || b == '\r' || b == '\n') {
      out += static_cast<char>(b);
    }
    i += k;
  }
}

}  // namespace

namespace {

// The paragraph ids hidden from this output, as a page leaves them out: by their definition's
// hide flags, or by a hide-when formula that is true on the note. None unless
// RespectHiddenFormulas= is on (it is unless the caller says No).
std::set<WORD> PlainHiddenIds(RenderContext* c) {
  std::set<WORD> hidden;
  if (!HasFlag(c, rflag::kRespectHiddenFormulas)) return hidden;
  std::set<WORD> byFormula;
  for (const RecordNode* n = c->currentNode; n && InRange(c, n); n = n->next)
    if (n->signature == SIG_CD_PABHIDE && n->length > 14 && HideFormulaValue(c, n))
      byFormula.insert(MapParagraphID(c, ReadWordLE(n->bytes, 4)));
  for (const RecordNode* n = c->currentNode; n && InRange(c, n); n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    const PabView d(n);
    const WORD id = MapParagraphID(c, d.Id());
    if (HiddenByFlags(c, d.Flags(), d.Flags2()) || ((d.Flags() & 0x0800) && byFormula.count(id))) hidden.insert(id);
  }
  return hidden;
}

}  // namespace

namespace {

// What plain text carries from record to record.
struct PlainState {
  std::set<WORD> hiddenIds;
  bool hidden = false;     // the current paragraph is hidden: its text and its end are left out
  bool titleEnds = false;  // a section title was written and no paragraph has ended it yet
  bool lineShows = false;  // the line holds text written since the last paragraph ended
  bool ruleEnded = false;  // a rule ended the line and nothing was written since
  // The paragraphs of a layout region's elements are the region's own: after its end the
  // paragraph that holds the region goes on, shown or hidden as it was.
  std::vector<bool> regions;
  // Pass-through HTML shows the words a page shows of it (SkipPassthru=Yes: its markup as
  // text); `markup` reads it, and says when rich text stands where the markup hides it.
  bool skipPassthru = false;
  bool inPassthru = false;
  PassthruTextReader markup;
};

// Whether a character of two or more bytes (or one past ASCII) shows in a picture's
// alternative text: a letter or digit of any script and the marks that belong to them, not
// punctuation, symbols, blanks or controls.
bool AltTextKeeps(const BYTE* p, size_t n) {
  if (!LmbcsCharIsWhole(p, n) || n > 8) return false;
  BYTE one[10] = {};
  std::memcpy(one, p, n);
  return NLS_ispunct(one, nullptr) != 0 && NLS_isspace(one, nullptr) != 0 && NLS_iscntrl(one, nullptr) != 0;
}

// One record of plain text (tables are read by PlainRange).
void PlainRecord(RenderContext* c, PlainState& st, RecordNode* n) {
  const WORD s = n->signature;
  if (s == SIG_CD_LAYOUT) st.regions.push_back(st.hidden);
  if (s == SIG_CD_LAYOUTEND && !st.regions.empty()) {
    st.hidden = st.regions.back();
    st.regions.pop_back();
  }
  if (IsText(s) && n->length > 8) st.titleEnds = false;
  if (s == SIG_CD_PABREFERENCE && n->length >= 4) {
    st.hidden = !st.hiddenIds.empty() && st.hiddenIds.count(MapParagraphID(c, ReadWordLE(n->bytes, 2)));
    return;
  }
  if (st.hidden && (IsText(s) || s == SIG_CD_BUTTON || s == SIG_CD_BAR || s == SIG_CD_PARAGRAPH ||
                    s == SIG_CD_GRAPHIC || s == SIG_CD_HORIZONTALRULE)) {
    // As a page hides it: the hidden paragraph ends at its end; a paragraph after it without
    // a reference of its own shows.
    if (s == SIG_CD_PARAGRAPH) st.hidden = false;
    return;
  }
  if (s == SIG_CD_HTMLBEGIN && !st.skipPassthru) {
    st.inPassthru = true;
    return;
  }
  if (s == SIG_CD_HTMLEND && st.inPassthru) {
    st.inPassthru = false;
    std::string out;
    st.markup.End(&out, &st.lineShows);
    OutWrite(c, out);
    return;
  }
  if (st.inPassthru) {
    // Only the stretch's text and paragraphs are its markup; a page writes nothing else of it.
    std::string out;
    if (IsText(s) && n->length > 8) st.markup.Read(n->bytes + 8, n->length - 8, &out, &st.lineShows);
    else if (s == SIG_CD_PARAGRAPH) st.markup.Blank(&out, &st.lineShows);
    if (!out.empty()) st.ruleEnded = st.titleEnds = false;
    OutWrite(c, out);
    PlainFlushCheck(c);
    return;
  }
  // Rich text between two stretches that stands inside a comment, a tag or a script of the
  // markup: the page does not show it.
  if (st.markup.Hides()) return;
  auto wrote = [&](const std::string& out) {
    if (out.empty()) return;
    st.lineShows = true;
    st.ruleEnded = false;
  };
  if (IsText(s)) {
    std::string out;
    AppendPlainChars(c, n->bytes + 8, n->length > 8 ? n->length - 8 : 0, out);
    wrote(out);
    OutWrite(c, out);
    PlainFlushCheck(c);
  } else if (s == SIG_CD_BUTTON && n->length > 16) {
    // A button shows its label, bracketed as a text button is.
    const char* label = reinterpret_cast<const char*>(n->bytes) + 16;
    std::string out = "[";
    AppendPlainChars(c, n->bytes + 16, strnlen(label, n->length - 16), out);
    out += "]";
    wrote(out);
    OutWrite(c, out);
    PlainFlushCheck(c);
  } else if (s == SIG_CD_BAR && n->length >= 12) {
    // A section's title: its title bar is a paragraph of its own, as the page shows it
    // (all sections are open in plain text, so a title hidden while expanded stays out).
    constexpr DWORD kBarFormulaTitle = 0x2000, kBarHideTitleExpanded = 0x4000,
                    kBarColorFollows = 1u << 26;
    const DWORD flags = ReadDwordLE(n->bytes, 4);
    const size_t start = (flags & kBarColorFollows) ? 14 : 12;
    if ((flags & kBarHideTitleExpanded) || n->length <= start) return;
    const char* title = reinterpret_cast<const char*>(n->bytes) + start;
    size_t length = n->length - start;
    std::string value;
    if (flags & kBarFormulaTitle) {
      if (FormulaValueToText(c, n->bytes + start, length, &value) != NOERROR) return;
      title = value.data();
      length = value.size();
    } else {
      length = strnlen(title, length);
    }
    // A section that opens with a section: the two titles are two paragraphs; so are text
    // in front of a section's begin and its title.
    std::string out = st.titleEnds || (st.lineShows && c->newlineOnParagraph) ? "\r\n" : "";
    AppendPlainChars(c, reinterpret_cast<const BYTE*>(title), length, out);
    OutWrite(c, out);
    PlainFlushCheck(c);
    st.titleEnds = true;
    st.lineShows = false;
    st.ruleEnded = false;
  } else if (s == SIG_CD_PARAGRAPH) {
    // A rule that ended the line ended this paragraph's line too: no empty line after it.
    if (c->newlineOnParagraph && !st.ruleEnded) OutWrite(c, "\r\n", 2);
    st.titleEnds = st.lineShows = st.ruleEnded = false;
    PlainFlushCheck(c);
  } else if (s == SIG_CD_HORIZONTALRULE) {
    // A rule stands on a line of its own, as a page shows it: the words on either side of
    // one inside a paragraph are on two lines, never one word.
    if (st.lineShows) {
      OutWrite(c, "\r\n", 2);
      st.lineShows = false;
      st.ruleEnded = true;
      PlainFlushCheck(c);
    }
  } else if (s == SIG_CD_GRAPHIC) {
    for (RecordNode* a = n->next; a && InRange(c, a); a = a->next) {
      const WORD as = a->signature;
      if (IsText(as) || as == SIG_CD_PARAGRAPH || as == SIG_CD_PABREFERENCE) break;
      if (as != SIG_CD_ALTTEXT || a->length < 12) continue;
      size_t m = ReadWordLE(a->bytes, 4);
      if (m == 0) continue;
      if (m > a->length - 12) m = a->length - 12;
      std::string alt = "[";
      for (size_t i = 0; i < m;) {
        const BYTE* p = a->bytes + 12 + i;
        const BYTE b = *p;
        const bool ascii = b >= 0x20 && b < 0x80;
        const size_t k = ascii ? 1 : RenderCharBytes(p, m - i);
        if (b == 0xFF && k == 1) alt += ' ';
        else if (ascii ? std::isalnum(b) || b == ' ' : AltTextKeeps(p, k)) AppendRenderChar(alt, p, k);
        i += k;
      }
      alt += "]";
      wrote(alt);
      OutWrite(c, alt);
      break;
    }
  }
}

bool IsPlainTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }

void PlainRange(RenderContext* c, PlainState& st, RecordNode* from, const RecordNode* stop);

// A table read as a page shows it: each merged area's text at its place, in the order of the
// places (row by row), not in the order its cells are stored (a cell that spans rows is stored
// after the cells of its first row that lie beside it). Answers the table's end record, or
// null when the table is not whole within the rendering (its records are then read in order).
RecordNode* PlainTable(RenderContext* c, PlainState& st, RecordNode* begin) {
  RecordNode* first = begin->next;
  while (first && !IsTableCellRecord(first) && !IsPlainTableBegin(first->signature) &&
         first->signature != SIG_CD_TABLEEND && first->signature != SIG_CD_NESTEDTABLEEND)
    first = first->next;
  if (!first || !IsTableCellRecord(first)) return nullptr;
  struct Cell {
    RecordNode* cell;
    RecordNode* place;  // the cell whose place shows this cell's text
  };
  std::vector<Cell> cells;
  RecordNode* at = first;
  for (; IsTableCellRecord(at); at = NextCellRecord(at)) {
    if (!InRange(c, at)) return nullptr;
    cells.push_back({at, MergedAreaPlaceOf(at)});
  }
  if (!at || !InRange(c, at) || at != FindTableEndRecord(first)) return nullptr;
  // Records between the begin and the first cell (none of them text) are read first.
  PlainRange(c, st, begin->next, first);
  std::vector<bool> done(cells.size(), false);
  for (size_t i = 0; i < cells.size(); ++i) {
    if (done[i]) continue;
    // The text of every cell of this one's area, in the order the cells are stored.
    for (size_t j = i; j < cells.size(); ++j) {
      if (done[j] || cells[j].place != cells[i].place) continue;
      done[j] = true;
      const RecordNode* next = j + 1 < cells.size() ? cells[j + 1].cell : at;
      PlainRange(c, st, cells[j].cell->next, next);
    }
  }
  return at;
}

// The records from `from` up to `stop` (not included), tables read by their places.
void PlainRange(RenderContext* c, PlainState& st, RecordNode* from, const RecordNode* stop) {
  for (RecordNode* n = from; n && n != stop && InRange(c, n) && !c->failStatus; n = n->next) {
    if (IsPlainTableBegin(n->signature)) {
      if (RecordNode* end = PlainTable(c, st, n)) {
        n = end;
        continue;
      }
    }
    PlainRecord(c, st, n);
  }
}

}  // namespace

void RenderPlainText(RenderContext* c) {
  PlainState st;
  st.hiddenIds = PlainHiddenIds(c);
  st.skipPassthru = OptionYesNo(c, "SkipPassthru=", false);
  PlainRange(c, st, c->currentNode, nullptr);
}

namespace {

// Writes the base64 data of the attachment named in the context at the output position. A
// caller's file without a transfer encoding takes it straight from the encoder; any other
// output (in memory, a zip member, the ActOnText event, an encoded file) gets it through the
// output writer in pieces, so that it lands where the placeholder stood and passes the same
// pipeline as the rest of the page. The encoder's failure is traced; the page goes on.
void WriteEncodedAttachment(RenderContext* c, NOTEHANDLE note, const void* key) {
  const auto encode = gRenderAttachmentHooks.writeEncodedToFile;
  if (!encode) return;
  STATUS s = NOERROR;
  if (c->outputFile && !HasTransferEncoding(c)) {
    if (c->outUsed) OutDeliver(c, true);
    if (c->failStatus) return;
    s = encode(c->session, note, c->attachmentName, key, c->outputFile);
  } else {
    FILE* scratch = OpenScratchFile();
    if (!scratch) {
      s = ERR_FILE;
    } else {
      s = encode(c->session, note, c->attachmentName, key, scratch);
      if (!s && std::fflush(scratch) == 0) {
        std::rewind(scratch);
        char piece[4096];
        size_t n;
        while (!c->failStatus && (n = std::fread(piece, 1, sizeof piece, scratch)) > 0)
          OutWrite(c, piece, n);
      }
      std::fclose(scratch);
    }
  }
  if (s) TraceLine(1, "Attachment '%s' not written at the bottom: status %d", c->attachmentName, s);
}

// Expands the placeholders of the attachments-at-bottom text ("<[" name "]>") into the
// attachments' base64 data.
void WriteAttachmentsAtBottom(RenderContext* c) {
  std::string& text = Heap(c)->attachmentsAtBottom;
  size_t i = 0;
  while (i < text.size() && !c->failStatus) {
    const size_t open = text.find("<[", i);
    if (open == std::string::npos || c->dataImageLimit == 0) {
      OutWrite(c, text.substr(i));
      break;
    }
    const size_t close = text.find("]>", open + 2);
    const size_t n = close == std::string::npos ? 0 : close - open - 2;
    OutWrite(c, text.substr(i, open - i));
    if (n < 1 || n > 254) {
      // Not a placeholder: kept as text, escaped so that the page stays well-formed.
      OutWrite(c, "&lt;[");
      i = open + 2;
      continue;
    }
    std::snprintf(c->attachmentName, sizeof c->attachmentName, "%s", text.substr(open + 2, n).c_str());
    if (OutHasTarget(c)) OutDeliver(c);
    NOTEHANDLE note = c->item ? (c->item->renderNote ? c->item->renderNote : c->item->hNote) : 0;
    bool anyKey = false;
    if (c->item)
      for (BYTE b : c->item->decryptKey) anyKey = anyKey || b;
    const void* key = anyKey ? c->item->decryptKey : nullptr;
    WriteEncodedAttachment(c, note, key);
    i = close + 2;
  }
  text.clear();
}

// The end of a level-0 call (both exits): the per-render lists and the character-set tables
// are released. A chunk that leaves the rendering open (mode 1) keeps the lists for the chunks
// that continue it.
void EndOfRender(RenderContext* c, int mode = 0) {
  if (mode != 1) {
    GiveBackCarry(c);
    ReleaseRenderLists(c);
  }
  if (c->item && c->item->renderNote == c->item->hNote) c->item->renderNote = 0;
  if (c->outputTable) NLS_unload_charset(c->outputTable);
  if (c->utf8Table) NLS_unload_charset(c->utf8Table);
  c->outputTable = c->utf8Table = nullptr;
}

// The end of the body: the attachments collected for the bottom, the thread map, then every
// element still open, the body and the document included.
void FinishBody(RenderContext* c) {
  if (HasFlag(c, rflag::kImageAttachmentsAtBottom) && c->heap &&
      !c->heap->attachmentsAtBottom.empty() && IsTagOpen(c, 0, "</body>", false)) {
    CloseOptions o;
    o.stopBefore = true;
    CloseOpenTags(c, 0, "</body>", o);
    WriteAttachmentsAtBottom(c);
  }
  if (ThreadMapWanted(c) && IsTagOpen(c, 0, "</body>", false)) {
    CloseOptions o;
    o.stopBefore = true;
    CloseOpenTags(c, 0, "</body>", o);
    WriteThreadMap(c);
  }
  CloseAllOpenTags(c);
}

bool ValueEncoding(const RenderContext* c) {
  return (c->flags[8] & (0x20 | 0x08)) && c->collection;
}

}  // namespace

STATUS ProcessXMLStream(RenderContext* c, WORD nested, WORD level, int mode) {
  if (!c) return ERR_BAD_ARG;
  gTraceLevel = GetDebugLevel(c->session);
  if (gTraceLevel >= 2) {
    char line[128];
    std::snprintf(line, sizeof line, "ProcessXMLStream - Nesting %d - Ctx_->record#=%ld", level,
                  c->currentNode ? static_cast<long>(c->currentNode->number) : 0L);
    ShowUserMessage(line);
    TraceLine(2, "%s", line);
  }
  if (gTraceLevel >= 3) {
    TraceLine(3, "PrXMLStr - IN with nested_datatype=%ld and nesting_level=%ld",
              static_cast<long>(nested), static_cast<long>(level));
    if (c->currentNode && c->currentNode->signature == SIG_CD_BEGIN)
      TraceLine(3, "PrXMLStr - IN with BEGIN record_type=%ld length=%ld Signature=%ld", 221L,
                static_cast<long>(c->currentNode->length), static_cast<long>(Begun(c->currentNode)));
    if (level >= 9) TraceLine(3, "PrXMLStr - Nesting deep at %d", level);
  }
  ResetMarkupBuffer(c, kScratch1, 0);
  if (!c->out) return ERR_BAD_ARG;
  if (level == 0) RenderSetUp(c);
  STATUS status = NOERROR;
  // A later chunk of a rendering with a sub-definition goes on in the body the first chunk
  // opened: one head, one body for the whole rendering.
  const bool continuing = level == 0 && mode == 1 && c->headWritten;
  if (mode == 2) {
    TraceLine(3, "PrXMLStr - Step 2");
    // The tables the last chunk ended inside close with what is open inside them.
    if (gElementHandlers.tablesLeftOpen) gElementHandlers.tablesLeftOpen(c);
    if (c->headWritten && !IsPlainText(c)) FinishBody(c);
    if (c->pendingClosing[0]) OutWrite(c, c->pendingClosing, std::strlen(c->pendingClosing));
    status = c->failStatus ? c->failStatus : RunOutputPipeline(c, 1);
    if (status) {
      EndOfRender(c);
      return status;
    }
  } else if (IsPlainText(c)) {
    RenderPlainText(c);
  } else {
    if (continuing) {
      // Tables an earlier chunk ended inside keep their depths.
      if (!c->openTable) c->tableDepth = 0;
      c->layerDepth = 0;
    } else if (level == 0) {
      // The first chunk of several surveys every chunk's records: their paragraph rules,
      // hide formulas and fonts belong in the one head.
      RecordNode* last = c->lastNode;
      if (mode == 1)
        while (c->lastNode && c->lastNode->next) c->lastNode = c->lastNode->next;
      RenderDocumentHead(c);
      c->lastNode = last;
      c->headWritten = 1;
    }
    // A piece of a page rendered apart goes on with the numbering of the pieces before it.
    if (level == 0 && !continuing) {
      TakeCarry(c);
      // The anchors' ids are settled before any element takes one: a page's anchors keep the
      // ids their names make (a clash among them aside), so another page's link to one, which
      // reads them from the document's records alone, names the id it gets.
      PageAnchorId(c, std::string());
    }
    OutCheckBuffer(c);
    if (level == 0) {
      // A chunk that begins inside a table: its table, row and cell first.
      c->keepTableOpen = mode == 1 ? 1 : 0;
      if (gElementHandlers.tableChunkStart && gElementHandlers.tableChunkStart(c, continuing, &status))
        OutCheckBuffer(c);
    }
    while (!c->failStatus && status == NOERROR && c->currentNode && InRange(c, c->currentNode)) {
      RecordNode* cur = c->currentNode;
      bool returnNow = false;
      switch (cur->signature) {
        case SIG_CD_V5HOTSPOTBEGIN: case SIG_CD_HOTSPOTBEGIN: case SIG_CD_V4HOTSPOTBEGIN:
          status = ProcessXMLHotspot(c, nested, static_cast<WORD>(level + 1));
          if (nested && level > 0 && c->currentNode) {
            if (c->currentNode->signature == SIG_CD_END && c->currentNode->next) Advance(c);
            const RecordNode* before = c->currentNode->previous;
            if (before && before->signature == SIG_CD_END && IsClosingSignature(nested, Begun(before)))
              returnNow = true;
          }
          break;
        case SIG_CD_PABDEFINITION:
          Advance(c);
          break;
        case SIG_CD_TEXT: case SIG_CD_BIDI_TEXT:
          status = TextRecord(c, nested, level, &returnNow);
          break;
        case SIG_CD_FIELD:
          ProcessXMLField(c, nested);
          if (c->currentNode == cur) Advance(c);
          break;
        case SIG_CD_KEYWORD:
          ProcessXMLChoiceControl(c);
          Advance(c);
          break;
        case SIG_CD_LINK2: case SIG_CD_LINKEXPORT2:
          TraceLine(3, "PrXMLStr - About to ProcessXMLDoclink");
          status = ProcessXMLDoclink(c, nested, level, 1, 0);
          TraceLine(3, "PrXMLStr - Done with ProcessXMLDoclink");
          if (c->currentNode == cur) Advance(c);
          break;
        case SIG_CD_BAR:
          RenderSectionBar(c);
          break;
        case SIG_CD_HORIZONTALRULE:
          HorizontalRule(c);
          break;
        case SIG_CD_ANCHOR:
          Anchor(c);
          break;
        case SIG_CD_HTMLBEGIN:
          if (OptionYesNo(c, "SkipPassthru=", false)) {
            Advance(c);
          } else {
            Advance(c);
            status = ProcessXMLPassthru(c, nested);
          }
          break;
        case SIG_CD_HTMLEND:
          Advance(c);
          break;
        case SIG_CD_LARGE_PARAGRAPH:
          c->suppressBreak = cur->length >= 8 && (ReadWordLE(cur->bytes, 6) & 1) ? 1 : 0;
          Advance(c);
          break;
        case SIG_CD_SPAN_BEGIN:
          SpanBegin(c);
          break;
        case SIG_CD_SPAN_END:
          c->spanFlag = 0;
          c->language[0] = 0;
          Advance(c);
          break;
        case SIG_CD_V5HOTSPOTEND: case SIG_CD_HOTSPOTEND: case SIG_CD_V4HOTSPOTEND:
          HotspotEnd(c, level, &returnNow);
          break;
        case SIG_CD_PARAGRAPH:
          HandleParagraph(c);
          break;
        case SIG_CD_PABREFERENCE:
          if (!HandleParagraphReference(c, nested, level)) returnNow = true;
          break;
        case SIG_CD_GRAPHIC:
          TraceLine(3, "About to enter PXMLGr");
          status = ProcessXMLGraphic(c, nested, static_cast<WORD>(level + 1));
          TraceLine(3, "After PXMLGr");
          if (c->currentNode == cur) Advance(c);
          break;
        case SIG_CD_TABLEBEGIN: case SIG_CD_NESTEDTABLEBEGIN: case SIG_CD_PRETABLEBEGIN:
          status = TableBegin(c, nested, level, &returnNow);
          break;
        case SIG_CD_TABLECELL: case SIG_CD_NESTEDTABLECELL:
          status = TableCell(c, nested, level, &returnNow);
          break;
        case SIG_CD_TABLEEND: case SIG_CD_NESTEDTABLEEND:
          TableEnd(c, level, &returnNow);
          break;
        case SIG_CD_STYLENAME:
          Advance(c);
          break;
        case SIG_CD_LAYOUT:
          status = ProcessXMLLayout(c, static_cast<WORD>(level + 1));
          if (c->currentNode == cur) Advance(c);
          break;
        case SIG_CD_BEGIN:
          status = BeginRecord(c, nested, level, &returnNow);
          break;
        case SIG_CD_END:
          EndRecord(c, nested, level, &returnNow);
          break;
        default:
          Advance(c);
          break;
      }
      if (returnNow) {
        if (level > 0) return c->failStatus ? c->failStatus : status;
        break;
      }
      if (c->failStatus) break;
      OutCheckBuffer(c);
    }
  }
  if (c->failStatus && !status) status = c->failStatus;
  if (status) {
    if (level == 0) EndOfRender(c);
    return status;
  }
  if (level > 0) return NOERROR;
  if (mode == 1 && c->headWritten) {
    // The elements stay open: the next chunk goes on inside them, the end of the pass
    // (mode 2) closes them.
  } else if (mode != 2) {
    if (c->openTable && gElementHandlers.tablesLeftOpen) gElementHandlers.tablesLeftOpen(c);
    // Whether the head's body is still open: closing it below writes "</body></html>" from the
    // stack, and the value must not get them a second time.
    const bool bodyOnStack = IsTagOpen(c, 0, "</body>", false);
    FinishBody(c);
    if (mode == 0) {
      if (c->pendingClosing[0]) OutWrite(c, c->pendingClosing, std::strlen(c->pendingClosing));
      if (HasFlag(c, rflag::kImageAttachmentsAtBottom) && c->heap &&
          !c->heap->attachmentsAtBottom.empty())
        WriteAttachmentsAtBottom(c);
      // A CSV or JSON value of a page whose body was not on the stack still ends as a page; a
      // plain-text value (an iCalendar description among them) holds no markup at all.
      if (ValueEncoding(c) && !IsPlainText(c) && !bodyOnStack &&
          (!HasFlag(c, rflag::kFragment) || HasFlag(c, rflag::kKreoLinks)))
        OutWrite(c, "</body></html>");
      const int final = ValueEncoding(c) || HasFlag(c, rflag::kFormulaLanguage) ||
                        !HasFlag(c, rflag::kOutputAllToEvent);
      if (!c->failStatus) status = RunOutputPipeline(c, final);
    }
  }
  if (c->failStatus && !status) status = c->failStatus;
  EndOfRender(c, mode);
  return status;
}
