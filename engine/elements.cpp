// The built-element family: AppendLink 2353, AppendField 2411, AppendHotspot 2423,
// AppendResource 2424, AppendGraphic 2438, AppendLayer 2442 and AppendFileAttachment 2812 (the
// Insert forms by the chunk's AppendMode) call their builder at the chunk's start or end;
// MakeSection 2404 opens a section at the chunk's start and closes it at its end
// (engine/sections.cpp). Records inside the chunk are copied as they are.
#include "engine/elements.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "attachments/scanner.h"
#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/paragraph_actions.h"
#include "item/build_attachment.h"
#include "item/fonts.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/build_field_events.h"
#include "records/build_hotspot.h"
#include "records/build_image.h"
#include "records/build_imagemap.h"
#include "records/build_layer.h"
#include "records/build_link.h"
#include "records/emitter.h"
#include "records/signatures.h"
#include "session/fonts.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

using namespace element_action;

constexpr char kDefaultHotspotFont[] = "DARKGREEN +UNDERLINE";
constexpr size_t kAttachmentNameLimit = 255;
constexpr int kAttachmentNameTries = 1000;

bool Serves(WORD code) { return IsElementCode(code); }

// Parses `text` as a font change into the builders' first font scratch.
void ParseBuilderFont(ProcessingContext* c, const char* text) {
  if (!text || !*text) return;
  ItemFaceLookup faces(c->chunk->item);
  c->fontSpecs[0] = FontSpec{};
  c->fontMasks[0] = FontSpecMask{};
  ParseFontSpec(text, nullptr, &faces, &c->fontSpecs[0], nullptr, &c->fontMasks[0], nullptr);
}

// The part of `text` after its fourth ";", or null.
const char* AfterFourthSemicolon(const char* text) {
  if (!text) return nullptr;
  int seen = 0;
  for (const char* p = text; *p; ++p)
    if (*p == ';' && ++seen == 4) return p + 1;
  return nullptr;
}

STATUS SetUp(ProcessingContext* c) {
  TolvaRTItem* item = c->chunk->item;
  switch (c->action) {
    case kAppendLink:
      // The link's texts are given with their lengths (0: the text's own).
      c->commentLength = c->actionArg2;
      c->serverHintLength = c->actionArg3;
      c->anchorLength = c->actionArg4;
      break;
    case kAppendHotspot:
      ParseBuilderFont(c, item->ActionHotspotFont && *item->ActionHotspotFont
                              ? item->ActionHotspotFont
                              : kDefaultHotspotFont);
      break;
    case kMakeSection:
      ParseBuilderFont(c, c->actionText2);
      return SectionPassSetUp(c);
    case kAppendLayer:
      // The fifth position text is the layer paragraph's style and font; the four lengths
      // before it are no font words.
      if (const char* style = AfterFourthSemicolon(c->actionText2)) {
        PrepareParagraphChange(c, item, style);
        ParseBuilderFont(c, style);
      }
      break;
    default: break;
  }
  return 0;
}

STATUS Record(RecordWork&, WORD, ProcessingContext* c) {
  return c->action == kMakeSection ? SectionRecord(c) : 0;
}

void Release(ProcessingContext* c) {
  if (c->action == kMakeSection) SectionPassRelease(c);
}

// The Insert form of a field, resource, graphic or layer at the item's first record: the
// element opens a paragraph of its own.
STATUS OpenParagraphAtItemStart(ProcessingContext* c) {
  if (c->chunk->AppendMode != 0 || c->recordNumber != 1) return 0;
  if (STATUS st = EmitRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer)) return st;
  return EmitTextRecord("", 0, c->chunk->item->state->defaultTextStyle, &c->writer);
}

// The attachment's name in the note: the display name's (else the path's) last part, or the
// first free "Att<n><extension>" when the note holds that name already (unless
// AlreadyAttached=Yes says it is the same file). Every name taken: 1028 with 20017.
STATUS ChooseAttachmentName(ProcessingContext* c, std::string* name, std::string* display) {
  const char* path = c->actionText1 ? c->actionText1 : "";
  const bool given = c->actionText2 && *c->actionText2;
  const char* shown = given ? c->actionText2 : path;
  const char* last = shown;
  for (const char* p = shown; *p; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  // A name given is LMBCS already; the path is the system's (UTF-8), and the file's name
  // taken from it is stored as every other name is.
  *display = given ? std::string(last) : LmbcsFromUtf8(last);
  name->assign(display->c_str(), strnlen(display->c_str(), kAttachmentNameLimit));
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  if (dot && ((slash && dot < slash) || (backslash && dot < backslash))) dot = nullptr;
  const std::string extension = dot ? dot : "";
  char value[kSessionTextSlotSize];
  const char* options = c->session->globals->currentProperties;
  if (GetPropertyValue(options, "AlreadyAttached=", value) && strcasecmp(value, "Yes") == 0)
    return 0;
  if (FreeAttachmentName(c->chunk->item->hNote, extension.c_str(), name)) {
    c->chunk->ExtendedCode = kExtendedBadArgument;
    return ERR_BAD_ARG;
  }
  return 0;
}

// The elements that are hotspots themselves.
bool IsHotspotElement(WORD code) {
  return code == kAppendLink || code == kAppendHotspot || code == kAppendFileAttachment;
}

STATUS WriteElement(ProcessingContext* c, bool atStart) {
  LSXLsiSession* s = c->session;
  STATUS st = 0;
  if (IsHotspotElement(c->action) && WritesInsideHotspot(c, atStart))
    return RefuseStructure(c, "a link or hotspot cannot go inside another link or hotspot, and "
                              "the chunk lies inside one");
  switch (c->action) {
    case kAppendLink:
      st = BuildDoclinkHotspot(c->actionText1, static_cast<WORD>(c->actionArg1), c, 1);
      break;
    case kAppendHotspot:
      st = BuildHotspot(c->hotspotKind, c->hotspotCodeKind, c->actionText2,
                        static_cast<WORD>(c->actionArg4), c->actionText1,
                        static_cast<WORD>(c->actionArg3), c);
      break;
    case kAppendField:
      if ((st = OpenParagraphAtItemStart(c))) return st;
      st = BuildFieldEvents(c->actionText1, c->actionText2, 1, "Add", c);
      break;
    case kAppendResource:
      if ((st = OpenParagraphAtItemStart(c))) return st;
      st = BuildImage(static_cast<WORD>(c->actionArg1), static_cast<WORD>(c->actionArg2),
                      c->actionText1, c->actionText2, 0, c, 0, 0, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
      break;
    case kAppendGraphic:
      if ((st = OpenParagraphAtItemStart(c))) return st;
      st =
          ParseImageProperties(static_cast<WORD>(c->actionArg1), c->actionText1, c->actionText2, c);
      break;
    case kAppendLayer:
      if ((st = OpenParagraphAtItemStart(c))) return st;
      st = BuildLayer(static_cast<WORD>(c->actionArg1), c, c->actionText1, c->actionText2);
      break;
    case kAppendFileAttachment: {
      std::string name, display;
      if ((st = ChooseAttachmentName(c, &name, &display))) return st;
      st =
          BuildAttachmentHotspot(c->actionText1, name.c_str(), display.c_str(),
                                 static_cast<int>(c->actionArg1), s->globals->currentProperties, c, true);
      break;
    }
    default: return 0;
  }
  if (st == 0) MarkModified(c);
  return st;
}

}  // namespace

STATUS FreeAttachmentName(NOTEHANDLE note, const char* extension, std::string* name) {
  char stored[kAttachmentNameLimit + 1];
  // A look-up that fails for any reason counts as a free name.
  if (FindAttachmentByName(note, name->c_str(), 0, stored, sizeof stored) != 0) return 0;
  for (int n = 0; n < kAttachmentNameTries; ++n) {
    char candidate[kAttachmentNameLimit + 32];
    std::snprintf(candidate, sizeof candidate, "Att%d%s", n, extension ? extension : "");
    if (FindAttachmentByName(note, candidate, 0, stored, sizeof stored) != 0) {
      name->assign(candidate, strnlen(candidate, kAttachmentNameLimit));
      return 0;
    }
  }
  return ERR_BAD_ARG;
}

bool IsElementCode(WORD code) {
  switch (code) {
    case kAppendLink:
    case kMakeSection:
    case kAppendField:
    case kAppendHotspot:
    case kAppendResource:
    case kAppendGraphic:
    case kAppendLayer:
    case kAppendFileAttachment: return true;
    default: return false;
  }
}

STATUS ElementContentAtStart(ProcessingContext* c) {
  if (c->action == kMakeSection) return SectionAtChunkStart(c);
  return c->chunk->AppendMode == 0 ? WriteElement(c, true) : 0;
}

STATUS ElementContentAtEnd(ProcessingContext* c) {
  if (c->action == kMakeSection) return SectionAtChunkEnd(c);
  return c->chunk->AppendMode != 0 ? WriteElement(c, false) : 0;
}

extern const ActionFamily kElementFamily = {Serves, SetUp, Record, nullptr, Release};
