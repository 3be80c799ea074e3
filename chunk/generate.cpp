// The chunk's HTML generation: GenerateHTML in its five forms, GenerateXML (what goes before
// and after the rendered records, and the one engine pass that renders them),
// GenerateHTMLForDesignInPlace, ConvertBracketedHTML, and the HTML attribute values of ID and
// name records (GetHTMLValue, SetHTMLValue).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <strings.h>
#include <new>

#include "chunk/chunk.h"
#include "engine/actions.h"
#include "engine/html_actions.h"
#include "item/filedata.h"
#include "item/fonts.h"
#include "engine/rendered_note.h"
#include "platform/attach.h"
#include "platform/database.h"
#include "platform/ini.h"
#include "platform/note.h"
#include "platform/notes.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/charsets.h"
#include "render/css.h"
#include "render/context.h"
#include "render/heap.h"
#include "render/output.h"
#include "render/pipeline.h"
#include "render/render.h"
#include "render/text.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "session/session.h"
#include "zip/writer.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr DWORD kResultBlockSize = 65406;
constexpr const char* kXhtmlNamespace = "http://www.w3.org/1999/xhtml";

std::string Value(const RenderContext* c, const char* key) {
  char v[kPropertyValueSize] = "";
  if (!OptionValue(c, key, v, sizeof v)) return {};
  return v;
}
bool Present(const RenderContext* c, const char* key) { return OptionPresent(c, key); }

// UseStyleSheet=: the file resource of that name in the item's database is read into the
// context's style sheet (through the HTML import's parser when it is linked in) and, with
// ExportStylesheet=, written to that path, which the head links. A resource that does not
// connect is skipped.
void UseStyleSheet(RenderContext* c, TolvaRTItem* item) {
  const std::string name = Value(c, "UseStyleSheet=");
  TolvaRTItem resource(c->session);
  if (name.empty() || !ConnectSiblingFileResource(item, name.c_str(), &resource)) return;
  std::string css;
  if (ReadItemContent(resource.hNote, "$FileData", &css, false, true, false, false) != NOERROR)
    return;
  if (c->exportStylesheet && *c->exportStylesheet)
    ExportFileResource(resource.hNote, c->exportStylesheet);
  if (gRenderCssHooks.parseStyleSheet && !css.empty())
    gRenderCssHooks.parseStyleSheet(c, css.data(), css.size());
}

// The presets of a new context (GenerateHTML's and GenerateHTMLForDesignInPlace's).
void NewContextPresets(RenderContext* c) {
  c->forceFontSize = c->forceFontFace = 1;
  c->flags[0] |= 0x4000 | 0x200 | 0x8000 | 0x40 | 0x1;
  c->flags[0] &= ~0x8u;
  c->flags[1] |= 0x8000 | 0x2000 | 0x1 | 0x4000;
  c->flags[2] |= 0x8;
  c->flags[3] |= 0x200;
  c->flags[4] |= 0x20 | 0x40;
}

void StripTrailingSlash(std::string& v) {
  if (!v.empty() && (v.back() == '\\' || v.back() == '/')) v.pop_back();
}

bool SetTracked(RenderContext* c, char** field, const std::string& text) {
  if (*field) return true;
  if (text.empty()) return true;
  *field = TOLVA_STRDUP(c->session, text.c_str(), 0);
  return *field != nullptr;
}

// Link and twisty icons: the option, the MIME part, the caller's icon list, else none.
bool PrepareIcons(RenderContext* c) {
  const char* options[] = {"DBLinkGraphic=", "ViewLinkGraphic=", "DoclinkGraphic=",
                           "AnchorLinkGraphic="};
  const char* local[] = {"icons/dblink.gif", "icons/viewlink.gif", "icons/doclink.gif",
                         "icons/textlink.gif"};
  const char* parts[] = {"_a_dblink", "_a_viewlink", "_a_doclink", "_an_anchorlink"};
  const bool mimeIcons = c->mimeMode && HasFlag(c, rflag::kMimeIcons);
  for (int i = 0; i < 4; ++i) {
    if (c->linkIcons[i]) continue;
    std::string v;
    if (c->localSymbols) {
      v = local[i];
    } else if (!(v = Value(c, options[i])).empty()) {
      StripTrailingSlash(v);
    } else if (mimeIcons) {
      v = std::string("cid:") + parts[i];
    } else if (const char* s = IconListSource(c, parts[i])) {
      v = s;
    }
    if (!SetTracked(c, &c->linkIcons[i], v)) return false;
  }
  std::string v = Value(c, "BrokenLinkGraphic=");
  StripTrailingSlash(v);
  if (!SetTracked(c, &c->brokenLinkGraphic, v)) return false;
  v = Value(c, "BrokenLinkURL=");
  StripTrailingSlash(v);
  if (!SetTracked(c, &c->brokenLinkURL, v)) return false;
  v = Value(c, "CollapseGraphic=");
  if (v.empty() && mimeIcons) v = "cid:_a_collapse";
  if (v.empty())
    if (const char* s = IconListSource(c, "_a_collapse")) v = s;
  if (!SetTracked(c, &c->collapseGraphic, v)) return false;
  v = Value(c, "ExpandGraphic=");
  StripTrailingSlash(v);
  return SetTracked(c, &c->expandGraphic, v);
}

// The wiki-link base: ResolveWiki=, else built from the database path and the form.
void PrepareWikiBase(RenderContext* c, TolvaRTChunk* chunk) {
  if (c->wikiBase) TOLVA_FREE(c->session, c->wikiBase);
  c->wikiBase = nullptr;
  std::string base = Value(c, "ResolveWiki=");
  if (base.empty()) {
    std::string path = chunk->item && chunk->item->filePath ? chunk->item->filePath : "";
    char data[MAXPATH] = "";
    OSGetDataDirectory(data, sizeof data);
    const size_t dl = std::strlen(data);
    if (dl && path.size() > dl && strncasecmp(path.c_str(), data, dl) == 0) {
      path = path.substr(dl);
      while (!path.empty() && (path[0] == '/' || path[0] == '\\')) path.erase(0, 1);
      path = "/" + path;
    }
    for (char& ch : path)
      if (ch == '\\') ch = '/';
    std::string form = Value(c, "Form=");
    if (form.empty() && chunk->item && chunk->item->hNote) {
      char name[256] = "";
      NSFItemGetText(chunk->item->hNote, "Form", name, sizeof name - 1);
      form = name;
    }
    if (form.empty()) form = "Document";
    for (char& ch : form) {
      if (ch == '\\') ch = '/';
      if (ch == ' ') ch = '+';
    }
    const std::string js = Value(c, "UseJavaScript=");
    if (Present(c, "UseJavaScript=") && strcasecmp(js.c_str(), "no") != 0)
      base = path + "/" + form + "?OpenForm";
    else
      base = path + "/ResolveWikiLink?OpenAgent&amp;Form=" + form + "&amp;WikiText=";
  }
  c->wikiBase = TOLVA_STRDUP(c->session, base.c_str(), 0);
}

// The document's title: Title=, else the Title or Subject item of the render note or the
// item's note, at most 63 characters.
std::string DocumentTitle(RenderContext* c, TolvaRTChunk* chunk) {
  std::string title = Value(c, "Title=");
  if (!title.empty()) return title.substr(0, 63);
  NOTEHANDLE notes[2] = {chunk->item ? chunk->item->renderNote : 0,
                         chunk->item ? chunk->item->hNote : 0};
  for (NOTEHANDLE note : notes) {
    if (!note) continue;
    // A title of blanks shows nothing: it counts as none.
    auto shows = [](const char* t) { return std::string_view(t).find_first_not_of(" \t\r\n") != std::string_view::npos; };
    char text[64] = "";
    if (NSFItemGetText(note, "Title", text, 63) && shows(text)) return text;
    if (NSFItemGetText(note, "Subject", text, 63) && shows(text)) return text;
  }
  return {};
}

// Everything before the first rendered record: declaration, document type, html, head.
void WritePreamble(RenderContext* c, TolvaRTChunk* chunk, const char* subDefinition) {
  const bool fragment = HasFlag(c, rflag::kFragment);
  const bool sparse = HasFlag(c, rflag::kSparse);
  const bool epub = HasFlag(c, rflag::kEpub);
  std::string charset = Value(c, "Charset=");
  // The set the page is written in: a name no set answers to fell back to the default.
  if (!charset.empty() && CharsetIdFromName(charset.c_str(), 0) == 0) charset = "ISO-8859-1";
  if (Present(c, "Preface=")) {
    OutWrite(c, Value(c, "Preface="));
  } else if (!fragment && !sparse) {
    if (epub) {
      OutWrite(c, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n");
    } else if (IsXHTML(c) && !charset.empty() && strcasecmp(charset.c_str(), "UTF8") != 0 &&
               strcasecmp(charset.c_str(), "UTF-8") != 0 &&
               charset.find_first_of("\"<>&' ") == std::string::npos) {
      OutFormat(c, "<?xml version=\"1.0\" encoding=\"%s\" ?>\n", charset.c_str());
    }
  }
  if (IsPlainText(c)) return;
  if (Present(c, "Doctype=")) {
    OutWrite(c, Value(c, "Doctype="));
  } else if (!fragment && !sparse && !epub) {
    OutWrite(c, IsXHTML(c)
                    ? "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                    : "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n");
  }
  // Only an html element the preamble opened is closed at the end (a fragment opens none).
  bool htmlOpened = true;
  if (Present(c, "OpeningTag=") || fragment) {
    if (HasFlag(c, rflag::kKreoLinks)) OutWrite(c, "<html>");
    else OutWrite(c, Value(c, "OpeningTag="));
    htmlOpened = HasFlag(c, rflag::kKreoLinks) ||
                 FindNoCase(Value(c, "OpeningTag=").c_str(), "<html") != nullptr;
  } else {
    if (sparse) {
      OutWrite(c, "<html>");
    } else if (epub) {
      OutFormat(c, "<html xmlns=\"%s\">", kXhtmlNamespace);
    } else {
      std::string lang = Value(c, "LanguageAbbrev=");
      if (lang.empty() && chunk->item && chunk->item->hNote) {
        char text[11] = "";
        NSFItemGetText(chunk->item->hNote, "$LANGUAGE", text, 10);
        lang = text;
      }
      // A language code is letters, digits and hyphens; anything else falls back.
      if (lang.empty() || lang.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
                              std::string::npos)
        lang = "en";
      if (IsXHTML(c))
        OutFormat(c, "<html xmlns=\"%s\" lang=\"%s\" xml:lang=\"%s\">", kXhtmlNamespace,
                  lang.c_str(), lang.c_str());
      else
        OutFormat(c, "<html lang=\"%s\">", lang.c_str());
    }
    if (!sparse) {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      OutFormat(c, "\n<!-- %s, %.2d/%.2d/%.4d -->\n", gShortBanner, local.tm_mon + 1,
                local.tm_mday, local.tm_year + 1900);
    }
  }
  c->htmlTagWritten = htmlOpened ? 1 : 0;
  const char* empty = c->emptyEnd ? c->emptyEnd : "";
  if (Present(c, "HeadTag=")) {
    OutWrite(c, Value(c, "HeadTag="));
  } else if (!fragment) {
    OutWrite(c, "<head><title>");
    const std::string title = DocumentTitle(c, chunk);
    AppendTranslatedText(c, title.data(), title.size());
    OutWrite(c, "</title>");
    const std::string base = Value(c, "BaseHREF=");
    if (!base.empty()) OutFormat(c, "<base href=\"%s\"%s>", EscapeMarkup(base).c_str(), empty);
    if (!charset.empty() && charset.find_first_of("\"<>&' ") == std::string::npos)
      OutFormat(c, "<meta http-equiv=\"content-type\" content=\"text/html; charset=%s\"%s>",
                charset.c_str(), empty);
    const char* definition = chunk->Definition ? chunk->Definition : "Everything";
    std::string abstract;
    if (strcasecmp(definition, "Everything") != 0) {
      abstract = definition;
      if (subDefinition && *subDefinition) abstract += std::string("; ") + subDefinition;
    } else if (subDefinition && *subDefinition && strcasecmp(subDefinition, "Everything") != 0) {
      abstract = std::string("Rendering of chunk '") + subDefinition + "'";
    }
    if (!abstract.empty())
      OutFormat(c, "<meta name=\"ABSTRACT\" content=\"%s\"%s>", EscapeMarkup(abstract).c_str(),
                empty);
    OutWrite(c, "</head>");
  }
  // The head stays open: the main loop adds its styles and scripts and closes it.
  if (c->outUsed > 10 && OutEndsWithNoCase(c, "</head>")) OutTruncate(c, c->outUsed - 7);
}

// What follows the rendered records: the fragment's closing division and Postscript=.
void WriteClosing(RenderContext* c) {
  if (IsPlainText(c)) {
    if (Present(c, "Postscript=")) OutWrite(c, Value(c, "Postscript="));
    return;
  }
  // A page without a body gets the thread map after its text.
  WriteThreadMap(c);
  if (HasFlag(c, rflag::kFragment)) {
    const std::string capsule = Value(c, "Capsule=");
    const std::string ajax = Value(c, "AjaxID=");
    if (capsule.find(':') != std::string::npos ||
        (!ajax.empty() && ajax.find_first_of(" \"&'<") == std::string::npos))
      OutWrite(c, "</div>");
  }
  if (Present(c, "Postscript=")) OutWrite(c, Value(c, "Postscript="));
}

// The options copy the element handlers read.
bool CopyOptions(RenderContext* c, const char* options, WORD length) {
  if (!options || length == 0) {
    if (c->optionsCopy) c->optionsCopy[0] = 0;
    return true;
  }
  if (length < 1024) {
    if (!c->optionsCopy || c->optionsCopyCapacity < 1024) {
      if (c->optionsCopy) TOLVA_FREE(c->session, c->optionsCopy);
      c->optionsCopy = static_cast<char*>(TOLVA_ALLOC(c->session, 1024, 1));
      c->optionsCopyCapacity = c->optionsCopy ? 1024 : 0;
    }
  } else {
    if (c->optionsCopy) TOLVA_FREE(c->session, c->optionsCopy);
    c->optionsCopy = static_cast<char*>(TOLVA_ALLOC(c->session, length + 256u, 1));
    c->optionsCopyCapacity = c->optionsCopy ? length + 256u : 0;
  }
  if (!c->optionsCopy) return false;
  std::memcpy(c->optionsCopy, options, length);
  c->optionsCopy[length] = 0;
  return true;
}

void SetFormatOnly(RenderContext* c, const char* format) {
  c->format = kFormatHTML;
  c->emptyEnd = "";
  if (!format) return;
  if (strncasecmp(format, "XHTML", 5) == 0) {
    c->format = kFormatXHTML;
    c->emptyEnd = " /";
  } else if (strcasecmp(format, "Plain Text") == 0 || strcasecmp(format, "Passthrough") == 0) {
    c->format = kFormatPlainText;
  }
}

void RaiseChunkActOnText(RenderContext* c, const char* text, WORD length) {
  if (c->chunk) c->chunk->RaiseActOnText(text, length);
}

// The context of a Generate call: the session's cached one, a new cached one (CacheContext=),
// or a new one.
RenderContext* ChooseContext(TolvaRTChunk* chunk, const char* options, bool* isNew,
                             bool* cached) {
  LSXLsiSession* s = chunk->session;
  *isNew = false;
  *cached = false;
  if (s->globals->renderOptions) {
    *cached = true;
    return s->globals->renderOptions;
  }
  char scratch[16];
  RenderContext* c = NewRenderContext(s);
  if (!c) return nullptr;
  *isNew = true;
  if (options && GetPropertyYesNo(options, "CacheContext=", scratch, false)) {
    s->globals->renderOptions = c;
    *cached = true;
  }
  return c;
}

void ReleaseContext(TolvaRTChunk* chunk, RenderContext* c, bool cached) {
  LSXLsiSession* s = chunk->session;
  if (cached) {
    s->ResetXMLProperties(c);
  } else {
    FreeRenderContext(s, c);
  }
}

// A copy of the list's records (bytes copied, numbers kept), for a rendering that converts.
RecordList* CopyRecordList(LSXLsiSession* session, const RecordList* source) {
  RecordList* list = NewRecordList(session);
  if (!list) return nullptr;
  RecordNode* tail = nullptr;
  for (const RecordNode* n = source->first; n; n = n->next) {
    if (AppendRecordCopy(n->bytes, n->signature, n->length, &tail) != NOERROR) {
      FreeRecordList(session, list);
      return nullptr;
    }
    tail->number = n->number;
    if (!list->first) list->first = tail;
  }
  list->tail = tail;
  list->itemName = source->itemName;
  list->note = source->note;
  return list;
}

RecordNode* NewMarker(WORD signature, RecordNode* near) {
  BYTE r[8] = {};
  WriteWordLE(r, 0, signature);
  WriteWordLE(r, 2, 8);
  RecordNode* n = NewRecordNodeCopy(r, signature, 8);
  if (n) n->number = near->number;
  return n;
}

void LinkBefore(RecordList* list, RecordNode* at, RecordNode* n) {
  n->next = at;
  n->previous = at->previous;
  if (at->previous) at->previous->next = n;
  else list->first = n;
  at->previous = n;
}

void LinkAfter(RecordList* list, RecordNode* at, RecordNode* n) {
  n->previous = at;
  n->next = at->next;
  if (at->next) at->next->previous = n;
  else list->tail = n;
  at->next = n;
}

// The text of a text record replaced by `text` (the 8-byte header kept).
bool ReplaceText(RecordNode* n, const std::string& text) {
  const DWORD length = 8 + static_cast<DWORD>(text.size());
  BYTE* bytes = static_cast<BYTE*>(std::calloc(1, (length + 1) & ~1u));
  if (!bytes) return false;
  std::memcpy(bytes, n->bytes, 8);
  std::memcpy(bytes + 8, text.data(), text.size());
  WriteWordLE(bytes, 2, static_cast<WORD>(length));
  if (n->flags & kNodeOwnsBytes) std::free(n->bytes);
  n->bytes = bytes;
  n->length = length;
  n->flags |= kNodeOwnsBytes;
  return true;
}

}  // namespace

STATUS ConvertBracketedHTML(LSXLsiSession* session, RecordList* list, const char* start,
                            const char* end) {
  (void)session;
  if (!list) return 0;
  const std::string startMarker = start && *start ? start : "<!--DelimitedStart-->";
  const std::string endMarker = end && *end ? end : "<!--DelimitedEnd-->";
  bool inside = false;
  for (RecordNode* n = list->first; n; n = n->next) {
    if (n->signature == SIG_CD_HTMLBEGIN) {
      inside = true;
    } else if (n->signature == SIG_CD_HTMLEND) {
      inside = false;
    } else if (n->signature == SIG_CD_TEXT && n->length == 10) {
      if (!inside && n->bytes[8] == '[' && n->bytes[9] == '<') {
        RecordNode* begin = NewMarker(SIG_CD_HTMLBEGIN, n);
        if (!begin) return ERR_MEMORY;
        LinkBefore(list, n, begin);
        if (!ReplaceText(n, startMarker + "<")) return ERR_MEMORY;
        inside = true;
      } else if (inside && n->bytes[8] == '>' && n->bytes[9] == ']') {
        RecordNode* finish = NewMarker(SIG_CD_HTMLEND, n);
        if (!finish) return ERR_MEMORY;
        if (!ReplaceText(n, ">" + endMarker)) return ERR_MEMORY;
        LinkAfter(list, n, finish);
      }
    }
    if (!n->next && inside) {
      RecordNode* finish = NewMarker(SIG_CD_HTMLEND, n);
      if (!finish) return ERR_MEMORY;
      LinkAfter(list, n, finish);
      inside = false;
    }
  }
  return 0;
}

// --- GenerateXML -----------------------------------------------------------------------------

void TolvaRTChunk::GenerateXML(int reserved, int mime, const char* subDefinition,
                               const char* format, const char* options, WORD optionsLength,
                               char* buffer, DWORD* size, WORD fileTag, FILE* file, void*,
                               const char* outputPath, TolvaCollection* collection,
                               void* actOnText, void* queryLinkData, void* queryExportNames) {
  ExtendedCode = 0;
  if (actOnText) state->ActOnText = reinterpret_cast<ActOnTextFn>(actOnText);
  if (queryLinkData) state->QueryLinkData = reinterpret_cast<QueryLinkDataFn>(queryLinkData);
  if (queryExportNames)
    state->QueryExportNames = reinterpret_cast<QueryExportNamesFn>(queryExportNames);
  if (!subDefinition) subDefinition = "";
  if (!format) format = "HTML";
  if (!options) options = "";
  RenderContext* c = static_cast<RenderContext*>(state->ActiveRenderContext);
  if (!c) return;
  // The files and folders the rendering makes beside its output (pictures, icons, saved
  // attachments) go again when it fails; a caller's own run keeps or removes them with the rest
  // of its work.
  FileRun sideFiles;
  c->item = item;
  c->session = session;
  const bool cached = session->globals->renderOptions == c;
  // Step 2: targets the call does not give are off.
  if (!collection) {
    if (!actOnText) {
      SetFlag(c, rflag::kOutputToEvent, false);
      SetFlag(c, rflag::kOutputAllToEvent, false);
      if (!file) c->flushSize = 0;
    }
    if (!queryLinkData) c->flags[0] &= ~(0x10u | 0x20u);
    if (!queryExportNames) c->flags[6] &= ~(0x200u | 0x400u);
  }
  // Step 3: options.
  char scratch[16];
  if (cached && c->optionCount) {
    SetFormatOnly(c, format);
    if (GetPropertyYesNo(options, "ICS=", scratch, false)) {
      c->flags[8] = 0x200;
      c->flags[10] = 1;
      if (!GetPropertyYesNo(options, "ICSEscape=", scratch, true)) c->flags[8] |= 0x4000;
    } else {
      c->flags[8] &= ~0x200u;
    }
  } else {
    session->PreprocessXMLProperties(c, reserved, mime, format, options, optionsLength,
                                     file ? 1 : 0, outputPath);
  }
  const DWORD savedEncoding = c->flags[8];
  // A cached context's folders may have gone with an earlier rendering that failed: each
  // rendering makes its folders again when its first file goes into them.
  c->imageDirCreated = c->iconsDirCreated = 0;
  c->mimeMode = mime ? 1 : 0;
  c->collection = collection;
  c->fileTag = fileTag;
  c->outputFile = file;
  c->raiseActOnText = state->ActOnText ? RaiseChunkActOnText : nullptr;
  // Step 5: the output buffer.
  if (buffer && size) {
    if (c->ownsBuffer && c->out) TOLVA_FREE(session, c->out);
    c->out = buffer;
    c->capacity = *size;
    c->ownsBuffer = 0;
    if (c->capacity) std::memset(buffer, 0, c->capacity);
  } else {
    if (!c->out || !c->ownsBuffer) {
      c->out = static_cast<char*>(TOLVA_ALLOC(session, kResultBlockSize, 1));
      if (!c->out) return;
      c->ownsBuffer = 1;
    }
    // A cached context keeps its block, but step 22 of the last rendering left the capacity
    // at that rendering's length.
    c->capacity = kResultBlockSize;
  }
  c->outUsed = 0;
  c->passStart = 0;
  c->out[0] = 0;
  // Step 6: the options copy.
  if (!CopyOptions(c, options, optionsLength)) return;
  c->chunk = this;
  // A sub-definition below the chunk's own: tables may stay open from chunk to chunk.
  c->additionalDefinition = *subDefinition ? 1 : 0;
  // Step 8: options that only a collection export uses.
  if (!collection) {
    c->includeTOC = 0;
    if (c->collectionPrefix) TOLVA_FREE(session, c->collectionPrefix);
    c->collectionPrefix = nullptr;
  }
  // Steps 9 and 10: the style sheet file resource, the table-header font.
  UseStyleSheet(c, item);
  const std::string thFont = Value(c, "AutoTHFont=");
  if (!thFont.empty()) {
    ItemFaceLookup faces(item);
    if (ParseFontSpec(thFont.c_str(), nullptr, item ? &faces : nullptr, &c->tableHeaderFont,
                      nullptr, &c->tableHeaderMask, nullptr) == NOERROR)
      c->tableHeaderFontSet = 1;
  }
  // Step 11: the link extension.
  if (Present(c, "Extension=")) {
    const std::string v = Value(c, "Extension=");
    std::snprintf(c->linkExtension, sizeof c->linkExtension, "%s", v.empty() ? "none" : v.c_str());
  } else if (c->linkExtension[0] != '.') {
    std::snprintf(c->linkExtension, sizeof c->linkExtension, ".html");
  }
  if (!collection) c->capsuleMode = 0;
  // Step 12: bracketed HTML becomes pass-through in a copy of the records (the rendering
  // stores nothing, so the item's own list stays as it was).
  RecordList* converted = nullptr;
  RecordList* original = nullptr;
  if (HasFlag(c, rflag::kMarkDelimitedHTML) && item && item->state) {
    if (!item->state->loadedList)
      item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
    if (item->state->loadedList) {
      converted = CopyRecordList(session, item->state->loadedList);
      if (converted) {
        const std::string start = Value(c, "DelimitedHTMLStart=");
        const std::string end = Value(c, "DelimitedHTMLEnd=");
        ConvertBracketedHTML(session, converted, start.empty() ? nullptr : start.c_str(),
                             end.empty() ? nullptr : end.c_str());
        original = item->state->loadedList;
        item->state->loadedList = converted;
      }
    }
  }
  // Step 13, 14.
  if (!PrepareIcons(c)) return;
  PrepareWikiBase(c, this);
  // Steps 15, 16.
  WritePreamble(c, this, subDefinition);
  Heap(c)->threadMapWritten = false;
  // Step 17: the pass that renders.
  if (ExtendedCode == 0 && !c->failStatus) {
    const std::string design = Value(c, "DesignToHTML=");
    if (Present(c, "DesignToHTML=") && strcasecmp(design.c_str(), "No") != 0) {
      // Rendering back into the design element: "Yes" and "Inline" drop the chunk's records,
      // other values keep them.
      const DWORD mode = strcasecmp(design.c_str(), "Yes") == 0 ||
                                 strcasecmp(design.c_str(), "Inline") == 0
                             ? 1
                             : 2;
      AlterRichText(action::kDesignRendering, mode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      if (c->failStatus && Status == 0) Status = c->failStatus;
    } else {
      // A definition that names more than one target ("Table 1; Row *") renders its chunks
      // one after another into one page, as a sub-definition does.
      if (state->DefinitionChain && !state->SingleTarget) c->additionalDefinition = 1;
      AlterRichText(action::kGenerateXML, 0, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
      if (c->failStatus && Status == 0) Status = c->failStatus;
    }
  }
  if (converted) {
    item->state->loadedList = original;
    FreeRecordList(session, converted);
  }
  // Steps 19, 20: the closing parts, then the rest goes the way the rendering went.
  const size_t before = c->outUsed;
  WriteClosing(c);
  if (c->outputFile || c->zipArchive || c->tempFile) {
    // The last piece that does not reach its target fails the rendering like any other.
    if (c->outUsed > before || (c->outputFile && c->outUsed > 0))
      if (const STATUS s = RunOutputPipeline(c, 1); s && !Status) Status = s;
  } else {
    // The returned text: what is pending was never translated (the closing parts, or the text
    // of a rendering that stopped early), and none of it leaves in LMBCS.
    TranslateOutputBuffer(c);
  }
  if (c->outputFile) std::fflush(c->outputFile);
  // Step 22.
  session->returnLength = 0;
  DWORD length = static_cast<DWORD>(c->outUsed);
  if (length > c->capacity) length = c->capacity;
  c->capacity = length ? length : c->capacity;
  session->returnLength = static_cast<WORD>(length > 65535 ? 65535 : length);
  if (c->zipArchive && length &&
      AddZipData(c->zipArchive, c->zipMemberName, c->out, length, c->zipFirstWrite ? 1 : 0, 1, 0) != 0 &&
      !Status)
    Status = ERR_FILE;
  if (c->optionsCopy) c->optionsCopy[0] = 0;
  c->flags[8] = savedEncoding;
  if (!Status && !c->failStatus) sideFiles.Keep();
}

// --- GenerateHTML ----------------------------------------------------------------------------

char* TolvaRTChunk::GenerateHTML(const char* subDefinition, const char* format,
                                 const char* options, WORD optionsLength) {
  return GenerateHTML(subDefinition, format, options, optionsLength, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
}

char* TolvaRTChunk::GenerateHTML(const char* subDefinition, const char* format,
                                 const char* options, WORD optionsLength,
                                 TolvaCollection* collection, void* callback1, void* callback2,
                                 void*) {
  return GenerateHTML(subDefinition, format, options, optionsLength, collection, nullptr,
                      callback1, callback2, nullptr);
}

char* TolvaRTChunk::GenerateHTML(const char* subDefinition, const char* format,
                                 const char* options, WORD optionsLength,
                                 TolvaCollection* collection, void* callback1, void* callback2) {
  return GenerateHTML(subDefinition, format, options, optionsLength, collection, nullptr,
                      callback1, callback2, nullptr);
}

char* TolvaRTChunk::GenerateHTML(const char* subDefinition, const char* format,
                                 const char* options, WORD optionsLength,
                                 TolvaCollection* collection, FILE* file, void* callback1,
                                 void* callback2) {
  return GenerateHTML(subDefinition, format, options, optionsLength, collection, file,
                      callback1, callback2, nullptr);
}

char* TolvaRTChunk::GenerateHTML(const char* subDefinition, const char* format,
                                 const char* options, WORD optionsLength,
                                 TolvaCollection* collection, FILE* file, void* actOnText,
                                 void* queryLinkData, void* queryExportNames) {
  if (!session || !session->globals || !state) return nullptr;
  Status = 0;
  if (actOnText) state->ActOnText = reinterpret_cast<ActOnTextFn>(actOnText);
  if (queryLinkData) state->QueryLinkData = reinterpret_cast<QueryLinkDataFn>(queryLinkData);
  if (queryExportNames)
    state->QueryExportNames = reinterpret_cast<QueryExportNamesFn>(queryExportNames);
  ExtendedCode = 0;
  session->returnBuffer[0] = 0;
  session->messageArea[0] = 0;
  session->returnLength = 0;
  bool isNew = false, cached = false;
  RenderContext* c = ChooseContext(this, options, &isNew, &cached);
  if (!c) {
    Status = ERR_MEMORY;
    return nullptr;
  }
  state->ActiveRenderContext = c;
  if (isNew) {
    NewContextPresets(c);
    if (cached)
      session->PreprocessXMLProperties(c, 0, 0, format, options, optionsLength, file ? 1 : 0,
                                       nullptr);
  } else {
    session->ResetXMLProperties(c);
  }
  if (optionsLength == 0 && options) optionsLength = static_cast<WORD>(std::strlen(options));
  c->attachmentCounter = 0;
  c->collection = collection;
  GenerateXML(0, 0, subDefinition ? subDefinition : "", format, options, optionsLength, nullptr,
              nullptr, 0, file, nullptr, nullptr, collection, actOnText, queryLinkData,
              queryExportNames);
  c->collection = nullptr;
  char* result = nullptr;
  const WORD length = session->returnLength;
  if (length > 0 && c->out) {
    result = static_cast<char*>(TOLVA_ALLOC(session, kResultBlockSize, 0));
    if (result) {
      const WORD n = length < kResultBlockSize ? length : kResultBlockSize - 1;
      std::memcpy(result, c->out, n);
      result[n] = 0;
    }
  }
  if (ExtendedCode == 0 && c->imageDatabase) {
    NSFDbClose(c->imageDatabase);
    c->imageDatabase = 0;
  }
  ReleaseContext(this, c, cached);
  state->ActiveRenderContext = nullptr;
  state->ActOnText = nullptr;
  state->QueryLinkData = nullptr;
  return result;
}

WORD TolvaRTChunk::GenerateHTMLForDesignInPlace(const char* options, WORD optionsLength) {
  if (!session || !session->globals || !state) return 0;
  Status = 0;
  ExtendedCode = 0;
  session->returnLength = 0;
  bool isNew = false, cached = false;
  RenderContext* c = ChooseContext(this, options, &isNew, &cached);
  if (!c) return 0;
  state->ActiveRenderContext = c;
  if (isNew) {
    NewContextPresets(c);
    c->flags[0] |= 0x2;
    c->flags[1] |= 0x1;
    c->attachmentHandling = kAttachReference;
    c->dataImageLimit = 0xFFFFFFFF;
    if (cached) session->PreprocessXMLProperties(c, 0, 0, "HTML", options, optionsLength, 0, nullptr);
  } else {
    session->ResetXMLProperties(c);
  }
  if (optionsLength == 0 && options) optionsLength = static_cast<WORD>(std::strlen(options));
  c->attachmentCounter = 0;
  GenerateXML(0, 0, "", "HTML", options, optionsLength, nullptr, nullptr, 0, nullptr, nullptr,
              nullptr, nullptr, nullptr, nullptr, nullptr);
  ReleaseContext(this, c, cached);
  state->ActiveRenderContext = nullptr;
  state->ActOnText = nullptr;
  state->QueryLinkData = nullptr;
  return 0;
}

// --- HTML attribute values --------------------------------------------------------------------

namespace {

DWORD AttributeNumber(const char* word) {
  static const char* const kWords[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
  if (!word) return 0;
  for (DWORD i = 0; i < 6; ++i)
    if (strcasecmp(word, kWords[i]) == 0) return i + 1;
  return 0;
}

DWORD ScopeNumber(const char* word) {
  if (word && strcasecmp(word, "Table") == 0) return 1;
  if (word && strcasecmp(word, "Cell") == 0) return 2;
  return 0;
}

}  // namespace

char* TolvaRTChunk::GetHTMLValue(const char* attribute, const char* scope) {
  session->returnBuffer[0] = 0;
  session->returnLength = 0;
  const DWORD number = AttributeNumber(attribute);
  if (!number) {
    Status = ERR_BAD_ARG;
    ExtendedCode = kExtendedBadArgument;
    return session->returnBuffer;
  }
  AlterRichText(action::kGetHTMLValue, number, ScopeNumber(scope), 0, 0, attribute, nullptr,
                nullptr, nullptr);
  return session->returnBuffer;
}

int TolvaRTChunk::SetHTMLValue(const char* attribute, const char* value, const char* scope) {
  const DWORD number = AttributeNumber(attribute);
  if (!number) {
    Status = ERR_BAD_ARG;
    ExtendedCode = kExtendedBadArgument;
    return 0;
  }
  AlterRichText(action::kSetHTMLValue, number, ScopeNumber(scope), 0, 0, attribute,
                value ? value : "", nullptr, nullptr);
  return Status == 0;
}

// --- GenerateHTMLToMime and GenerateHTMLToEPub -------------------------------------------------

namespace {

// The callers' icon words (document, view, database, anchor link) and the renderer's written
// bits (anchor 0, document 1, view 2, database 3, broken link 4).
constexpr int kIconBit[4] = {1, 2, 3, 0};

void IconWordsIn(RenderContext* c, const DWORD* words, const DWORD* fifth) {
  c->iconUse[0] = 0;
  if (words)
    for (int i = 0; i < 4; ++i)
      if (words[i]) c->iconUse[0] |= 1u << kIconBit[i];
  c->iconUse[4] = fifth ? *fifth : 0;
}

// The fifth word goes back as the caller gave it.
void IconWordsOut(const RenderContext* c, DWORD* words, DWORD* fifth) {
  if (words)
    for (int i = 0; i < 4; ++i)
      if ((c->iconUse[0] >> kIconBit[i]) & 1) words[i] = 1;
  if (fifth) *fifth = c->iconUse[4];
}

}  // namespace

void TolvaRTChunk::GenerateHTMLToMime(int reserved, int mime, const char* format,
                                      const char* options, WORD optionsLength, char* buffer,
                                      DWORD* size, WORD fileTag, char* nameBuffer, FILE* file,
                                      const char* outputPath, TolvaCollection* collection,
                                      void* actOnText, void* queryLinkData, DWORD* iconUse,
                                      DWORD* fifth, _Image_Offset_Info* iconList,
                                      const ORIGINATORID* originatorId,
                                      WORD imageSequenceBase) {
  if (nameBuffer) nameBuffer[0] = 0;
  if (!session || !session->globals || !state) {
    if (size) *size = 0;
    return;
  }
  Status = 0;
  ExtendedCode = 0;
  session->returnBuffer[0] = 0;
  session->messageArea[0] = 0;
  session->returnLength = 0;
  if (optionsLength == 0 && options) optionsLength = static_cast<WORD>(std::strlen(options));
  bool isNew = false, cached = false;
  RenderContext* c = ChooseContext(this, options, &isNew, &cached);
  if (!c) {
    Status = ERR_MEMORY;
    if (size) *size = 0;
    return;
  }
  state->ActiveRenderContext = c;
  if (isNew) {
    c->forceFontSize = c->forceFontFace = 1;
    c->flags[0] &= ~0x8u;
    c->flags[0] |= 0x40 | 0x4000 | 0x200 | 0x1 | 0x8000 | (mime ? 0x2u : 0u);
    c->flags[1] |= 0x8000 | 0x2000 | 0x4000;
    c->flags[2] |= 0x8;
    c->flags[3] |= 0x200;
    c->flags[4] |= 0x20 | 0x40 | (mime ? 0x100u : 0u);
    if (cached)
      session->PreprocessXMLProperties(c, reserved, mime, format, options, optionsLength,
                                       file ? 1 : 0, outputPath);
  } else {
    session->ResetXMLProperties(c);
  }
  c->imageSequenceBase = imageSequenceBase;
  c->iconList = iconList;
  IconWordsIn(c, iconUse, fifth);
  if (originatorId) {
    c->originatorId = *originatorId;
    c->originatorKnown = 1;
  }
  c->attachmentCounter = 0;
  c->improvementCounter = 0;
  const NOTEHANDLE renderNote = item ? item->renderNote : 0;
  GenerateXML(reserved, mime, "", format, options, optionsLength, buffer, size, fileTag, file,
              nullptr, outputPath, collection, actOnText, queryLinkData);
  // LogImprovements=: a rendering in which the renderer counted improvements counts in the
  // session's renderCount, and in renderCountLarge as well when it counted more than five.
  if (HasFlag(c, rflag::kLogImprovements) && c->improvementCounter > 0) {
    ++session->renderCount;
    if (c->improvementCounter > 5) ++session->renderCountLarge;
  }
  if (item) item->renderNote = renderNote;
  IconWordsOut(c, iconUse, fifth);
  if (file) {
    std::fflush(file);
  } else if (c->tempFile) {
    // The rendering outgrew the buffer: its file travels with the note, when it is whole (a
    // write that failed on the way recorded its reason where it failed).
    bool whole = !std::ferror(c->tempFile);
    if (std::fclose(c->tempFile) != 0 && whole) {
      RecordFileFault(c->tempFilePath, errno);
      whole = false;
    }
    if (!whole && LastFileFault().path != c->tempFilePath) RecordFileFault(c->tempFilePath, EIO);
    c->tempFile = nullptr;
    // The caller learns the attachment's name through its buffer: a name that would not fit
    // there is not attached (the temporary names are far shorter).
    const size_t nameLength = strnlen(c->tempFileName, sizeof c->tempFileName);
    STATUS attached = ERR_NOT_SUPPORTED;
    if (!whole)
      attached = ERR_FILE;
    else if (nameLength >= kSpillNameSize)
      attached = ERR_NOT_FIT;
    else if (item && item->hNote)
      attached = NSFNoteAttachFile(item->hNote, "$FILE", 5, c->tempFilePath, c->tempFileName,
                                   2304);
    if (attached) {
      char text[1025] = "";
      OSLoadString(0, attached, text, sizeof text - 1);
      ShowUserMessage(text);
      if (!Status) Status = attached;
    }
    // The file is removed either way: a failed attach must not leave it behind, nor name it.
    std::remove(c->tempFilePath);
    if (!attached) {
      if (session->CachedStuffExists("ActOnText"))
        session->CopyToCachedStuff(static_cast<DWORD>(nameLength), "ActOnText", c->tempFileName,
                                   0);
      if (nameBuffer) {
        std::memcpy(nameBuffer, c->tempFileName, nameLength);
        nameBuffer[nameLength] = 0;
      }
    }
  }
  if (size) *size = session->returnLength ? session->returnLength : static_cast<DWORD>(c->outUsed);
  if (c->failStatus && !Status) Status = c->failStatus;
  if (ExtendedCode == 0 && c->imageDatabase && !cached) {
    NSFDbClose(c->imageDatabase);
    c->imageDatabase = 0;
  }
  if (buffer && c->out == buffer) {
    // The caller's buffer is not ours to keep.
    c->out = nullptr;
    c->ownsBuffer = 0;
  }
  ReleaseContext(this, c, cached);
  state->ActiveRenderContext = nullptr;
  state->ActOnText = nullptr;
  state->QueryLinkData = nullptr;
}

const char* TolvaRTChunk::GenerateHTMLToEPub(zipstorage* archive, const char* memberName,
                                             const char* options, WORD optionsLength,
                                             const char*, DWORD*, TolvaCollection* collection,
                                             void* queryLinkData, DWORD* iconUse, DWORD* fifth,
                                             _Image_Offset_Info*, const ORIGINATORID* originatorId,
                                             WORD imageSequenceBase) {
  if (!session || !session->globals || !state) return "";
  if (queryLinkData) state->QueryLinkData = reinterpret_cast<QueryLinkDataFn>(queryLinkData);
  Status = 0;
  ExtendedCode = 0;
  session->returnBuffer[0] = 0;
  session->messageArea[0] = 0;
  session->returnLength = 0;
  if (!archive || !memberName || !*memberName) {
    Status = ERR_BAD_ARG;
    return "";
  }
  RenderContext* c = NewRenderContext(session);
  if (!c) {
    Status = ERR_MEMORY;
    return "";
  }
  state->ActiveRenderContext = c;
  if (optionsLength == 0 && options) optionsLength = static_cast<WORD>(std::strlen(options));
  c->zipArchive = archive;
  c->zipMemberName = memberName;
  c->zipFirstWrite = 1;
  c->flags[0] |= 0x400 | 0x4000 | 0x200 | 0x1;
  c->flags[1] |= 0x8000 | 0x2000;
  c->flags[2] |= 0x800;
  c->flags[4] |= 0x200 | 0x400 | 0x1000;
  c->flags[5] |= 0x100;
  if (c->lineLength == 0) c->lineLength = 72;
  std::snprintf(c->linkExtension, sizeof c->linkExtension, ".xhtml");
  c->nbsp = "&#160;";
  c->imageSequenceBase = imageSequenceBase;
  c->forceFontSize = 1;
  IconWordsIn(c, iconUse, fifth);
  if (originatorId) {
    c->originatorId = *originatorId;
    c->originatorKnown = 1;
  }
  c->attachmentCounter = 0;
  GenerateXML(1, 0, "", "XHTML", options, optionsLength, nullptr, nullptr, 0, nullptr, nullptr,
              nullptr, collection, nullptr, queryLinkData);
  // GenerateXML closes the member with the text it still held; when the pipeline had
  // delivered everything, or nothing was written at all, the member is closed here.
  if (session->returnLength == 0) {
    const int rc = AddZipData(archive, memberName, "", 0, c->zipFirstWrite ? 1 : 0, 1, 0);
    if (rc < 0 && !Status) Status = ERR_FILE;
  }
  if (c->failStatus && !Status) Status = c->failStatus;
  IconWordsOut(c, iconUse, fifth);
  if (ExtendedCode == 0 && c->imageDatabase) {
    NSFDbClose(c->imageDatabase);
    c->imageDatabase = 0;
  }
  FreeRenderContext(session, c);
  state->ActiveRenderContext = nullptr;
  state->ActOnText = nullptr;
  return "";
}
