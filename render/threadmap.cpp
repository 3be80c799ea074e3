// The thread map of a document rendered for a collection (Threadmap=): the rendered document's
// thread as an indented list of links, the document itself marked, optionally led by a link
// to the table of contents (IncludeTOC=) with its icon.
#include <gd.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/fonts.h"
#include "render/heap.h"
#include "render/output.h"
#include "render/render.h"
#include "render/tagstack.h"
#include "session/charset.h"
#include "session/design.h"
#include "session/notesaccess.h"
#include "tolva/collection.h"
#include "tolva/rtitem.h"

namespace {

// Lines of the map: 0 when the map is off.
int ThreadMapDepth(const RenderContext* c) {
  if (!c->collection) return 0;
  char v[32];
  if (!OptionValue(c, "Threadmap=", v, sizeof v)) return 0;
  if (strcasecmp(v, "No") == 0) return 0;
  if (strcasecmp(v, "Full") == 0) return 100;
  const long n = std::strtol(v, nullptr, 10);
  if (n == 0) return 15;
  return n < 3 ? 3 : n > 30 ? 30 : static_cast<int>(n);
}

// Title text of an entry for the page: entity references in it stay, every other markup
// character is escaped, control characters are dropped; characters beyond ASCII stay whole.
std::string EntryTitle(const tolva_collection* e) {
  // The key in LMBCS, the text the page's writer translates from.
  const EntrySortKey* k = e->SortKey();
  const std::string text = k && k->titleKey[0] ? KeyLmbcs(k->titleKey, k->titleKeyCharset) : "No Title";
  const char* t = text.c_str();
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char ch = t[i];
    const size_t n = LmbcsCharBytes(reinterpret_cast<const BYTE*>(t + i), text.size() - i);
    if (n > 1) {
      if (LmbcsCharIsWhole(reinterpret_cast<const BYTE*>(t + i), n)) out.append(t + i, n);
      else out += kLmbcsReplacement;
      i += n;
      continue;
    }
    if (ch == '&') {
      size_t j = i + 1;
      if (t[j] == '#') ++j;
      while (std::isalnum(static_cast<unsigned char>(t[j]))) ++j;
      out += t[j] == ';' && j > i + 1 ? "&" : "&amp;";
    } else if (ch == '<') {
      out += "&lt;";
    } else if (ch == '>') {
      out += "&gt;";
    } else if (ch == '"') {
      out += "&quot;";
    } else if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t') {
      out += ch;
    }
    ++i;
  }
  return out;
}

// The table-of-contents icon (a small list page), written as GIF once per rendering into
// "icons" below the base path. A file that cannot be written fails the rendering: the page
// would show a picture that is not there.
void WriteTocIcon(RenderContext* c) {
  const std::string folder = JoinPath(c->basePath, "icons");
  gdImagePtr image = gdImageCreate(30, 30);
  if (!image) return;
  const int white = gdImageColorAllocate(image, 0xFF, 0xFF, 0xFF);
  const int frame = gdImageColorAllocate(image, 0x50, 0x60, 0x80);
  const int line = gdImageColorAllocate(image, 0x30, 0x70, 0xC0);
  gdImageFilledRectangle(image, 0, 0, 29, 29, white);
  // The page's outline, side by side (only the filled shapes are forwarded to libgd).
  gdImageFilledRectangle(image, 4, 1, 25, 1, frame);
  gdImageFilledRectangle(image, 4, 28, 25, 28, frame);
  gdImageFilledRectangle(image, 4, 1, 4, 28, frame);
  gdImageFilledRectangle(image, 25, 1, 25, 28, frame);
  for (int y = 6; y <= 24; y += 6) {
    gdImageFilledRectangle(image, 7, y, 9, y + 2, line);
    gdImageFilledRectangle(image, 12, y + 1, 22, y + 1, line);
  }
  int size = 0;
  void* gif = gdImageGifPtr(image, &size);
  gdImageDestroy(image);
  if (!gif) return;
  const std::string path = JoinPath(folder, "tocicon.gif");
  const bool written = CreateDirectoryPath(folder.c_str()) &&
                       WriteFileReplacing(path, gif, static_cast<size_t>(size)) == NOERROR;
  gdFree(gif);
  if (!written && !c->failStatus) c->failStatus = ERR_FILE;
}

// The UNID of the rendered note as 32 digits.
std::string RenderedUNID(const RenderContext* c) {
  char text[33] = "";
  if (c->originatorKnown) {
    UNIVERSALNOTEID unid{c->originatorId.File, c->originatorId.Note};
    UNIDText(unid, text);
  } else if (c->item) {
    NoteUNIDText(c->item->renderNote ? c->item->renderNote : c->item->hNote, text);
  }
  return text;
}

// The default face of the item for the map's style, or "" when it has none or one that would
// leave its attribute.
std::string MapFace(RenderContext* c) {
  if (!c->item) return "";
  const std::string face = RunFaceName(c, c->item->defaultTextFace, true);
  if (strcasecmp(face.c_str(), "sans-serif") == 0) return "";
  return face.find_first_of("'\"<>&;{}\\") == std::string::npos ? face : "";
}

}  // namespace

bool ThreadMapWanted(const RenderContext* c) {
  return !IsPlainText(c) && ThreadMapDepth(c) > 0 &&
         !(c->heap && c->heap->threadMapWritten);
}

void WriteThreadMap(RenderContext* c) {
  const int depth = ThreadMapDepth(c);
  if (depth == 0 || IsPlainText(c) || Heap(c)->threadMapWritten) return;
  Heap(c)->threadMapWritten = true;
  const bool xml = HasFlag(c, rflag::kUseXMLEntities);
  const char* space = xml ? "&#160;" : "&nbsp;";
  const std::string face = MapFace(c);
  const long size = c->item ? c->item->defaultTextSize * 10L : 100L;
  OutFormat(c, "<div><br%s><hr style='width:100%%'%s><span style='font-size: %ld%%; font-family: %s%ssans-serif;'>",
            c->emptyEnd, c->emptyEnd, size, face.c_str(), face.empty() ? "" : ", ");
  const bool tocIcon = c->includeTOC && !c->mimeMode && !HasFlag(c, rflag::kEpub);
  if (tocIcon) WriteTocIcon(c);

  // The thread's top entry: the latest entry not deeper than the top before it, up to the
  // rendered document.
  const std::string rendered = RenderedUNID(c);
  tolva_collection* top = c->collection->firstEntry;
  tolva_collection* found = nullptr;
  int between = 0;
  for (tolva_collection* e = c->collection->firstEntry; e; e = e->next) {
    if (e->indentLevel <= top->indentLevel) {
      top = e;
      between = 0;
    } else {
      ++between;
    }
    char unid[33];
    if ((e->flags & kEntryDocument) && rendered == UNIDText(e->link.noteUnid, unid)) {
      found = e;
      break;
    }
  }
  const std::string rawPrefix = c->collectionPrefix ? c->collectionPrefix : "";
  const std::string prefixText = EscapeMarkup(rawPrefix);
  const char* prefix = prefixText.c_str();
  std::string extension = c->linkExtension;
  if (extension.empty()) extension = ".html";
  if (extension == "none") extension.clear();
  extension = EscapeMarkup(extension);
  if (found) {
    if (c->includeTOC) {
      const char* icon = c->mimeMode ? "cid:_a_tocicon" : "icons/tocicon.gif";
      const std::string toc = !rawPrefix.empty()
                                  ? EscapeMarkup(rawPrefix.substr(0, rawPrefix.size() - 1)) + extension
                                  : "toc" + extension;
      OutFormat(c,
                "<a href=\"%s\"><img src=\"%s\" height=\"16\" width=\"16\" alt=\"Table of "
                "Contents\" style=\"border:none;\"%s>Table of Contents</a><br%s><br%s>",
                toc.c_str(), icon, c->emptyEnd, c->emptyEnd, c->emptyEnd);
    }
    tolva_collection* e = top;
    // A long thread starts half the depth before the rendered document, so that it is listed.
    for (int skip = between > depth / 2 ? between - depth / 2 : 0; skip > 0 && e->next; --skip)
      e = e->next;
    for (int lines = 0; e && lines < depth && (e == top || e->indentLevel > top->indentLevel);
         e = e->next, ++lines) {
      for (WORD l = 0; l < e->indentLevel; ++l) OutFormat(c, "%s%s%s", space, space, space);
      char unid[33];
      UNIDText(e->link.noteUnid, unid);
      OutFormat(c, "<a href=\"%s%s%s\">%s%s</a><br%s>", prefix, unid, extension.c_str(),
                EntryTitle(e).c_str(), e == found ? (xml ? "&#160;&lt;&lt;&lt;" : "&nbsp;&lt;&lt;&lt;") : "",
                c->emptyEnd);
    }
    OutFormat(c, "</span><hr style='width:100%%'%s><br%s></div>", c->emptyEnd, c->emptyEnd);
  } else {
    OutWrite(c, "</span></div>");
  }
}
