// The Append and Insert methods of built elements (links, hotspots and buttons, fields, image
// resources, graphics, layers, file attachments) and MakeSection: each checks and prepares its
// arguments, hands what the builder needs through the session's slots and runs one engine pass
// (engine/elements.cpp). Every Insert form is its Append form with AppendMode 0 for the call.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/images.h"
#include "attachments/scanner.h"
#include "chunk/chunk.h"
#include "platform/nls.h"
#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/elements.h"
#include "platform/attach.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/build_field.h"
#include "records/build_hotspot.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

using namespace element_action;

constexpr WORD kAppendImportFile = 2352;

constexpr DWORD kCodeComputedText = 0x40010;
constexpr DWORD kCodeFormula = 0x10;
constexpr DWORD kCodeScript = 0x100;
constexpr DWORD kCodeJavaScript = 0x200000;

bool Contains(const char* text, const char* word) { return text && strcasestr(text, word); }

// Lends a property string to the pass as the session's current option string.
class OptionScope {
 public:
  OptionScope(LSXLsiSession* s, const char* options) : s_(s) {
    saved_ = s_->globals->currentProperties;
    if (options && *options) copy_ = options;
    s_->globals->currentProperties = copy_.empty() ? nullptr : copy_.data();
  }
  ~OptionScope() { s_->globals->currentProperties = saved_; }
  OptionScope(const OptionScope&) = delete;
  OptionScope& operator=(const OptionScope&) = delete;

 private:
  LSXLsiSession* s_;
  char* saved_;
  std::string copy_;
};

void ShowCompileError(LSXLsiSession* s, STATUS status) {
  char text[1025] = "";
  OSLoadString(0, status, text, sizeof text);
  ShowUserMessageF(s, "%s: %s", s->programName, text);
}

}  // namespace

STATUS CompileFormulaIntoReturnBuffer(LSXLsiSession* s, const char* formula, WORD length) {
  s->returnLength = 0;
  FORMULAHANDLE handle = 0;
  WORD compiledLength = 0;
  STATUS compileStatus = 0;
  STATUS st = NSFFormulaCompile(nullptr, 0, formula, length, &handle, &compiledLength,
                                &compileStatus, nullptr, nullptr, nullptr, nullptr);
  if (st) return compileStatus ? compileStatus : st;
  const void* compiled = OSLockObject(handle);
  if (compiled && compiledLength <= kSessionReturnBufferSize) {
    std::memcpy(s->returnBuffer, compiled, compiledLength);
    s->returnLength = compiledLength;
  } else {
    st = ERR_NOT_FIT;
  }
  OSUnlockObject(handle);
  OSMemFree(handle);
  return st;
}

std::string ButtonScriptProgram(const char* code, size_t length) {
  std::string program =
      "'++LotusScript Development Environment:2:5:(Options):0:66\n\n\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Click(Source As Button)\n\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As BUTTON\n"
      "  Set Source = Bind(Objectname_)\n"
      "  On Event Click From Source Call Click\n"
      "End Sub\n\n"
      "'++LotusScript Development Environment:2:2:Click:1:12\n";
  const std::string body(code ? code : "", code ? length : 0);
  if (strcasestr(body.c_str(), "Sub Click"))
    program += body;
  else
    program += "Sub Click(Source As Button)\n" + body + "\nEnd Sub";
  return program;
}

// --- Links ----------------------------------------------------------------------------------

WORD TolvaRTChunk::AppendLinkInternal(const char* linkText, WORD linkTextLength, const char* target,
                                      const char* viewUnid, const char* noteUnid,
                                      const char* popupText, WORD popupLength,
                                      const char* hintServer, WORD hintLength, const char* anchor,
                                      WORD anchorLength, DWORD mode) {
  for (WORD n = 1; n <= 6; ++n) CleanupEventRetString(n);
  AppendModeScope scope(this, mode);
  if (session && session->globals) session->globals->currentProperties = nullptr;
  EventRetshort1 = linkText && *linkText ? 3 : 1;
  if (!target || !*target) return ERR_BAD_ARG;
  if (std::strchr(target, ':')) EventRetshort1 = 4;
  // The texts are lent for the call: the six fields are cleared afterwards, never freed.
  const char* lent[6] = {target, viewUnid, noteUnid, popupText, hintServer, anchor};
  for (int i = 0; i < 6; ++i) eventRetStrings[i] = const_cast<char*>(lent[i]);
  if (linkText && linkTextLength == 0) linkTextLength = static_cast<WORD>(std::strlen(linkText));
  Status = 0;
  AlterRichText(kAppendLink, linkTextLength, popupLength, hintLength, anchorLength,
                linkText ? linkText : "", nullptr, nullptr, nullptr);
  for (char*& text : eventRetStrings) text = nullptr;
  return Status;
}

WORD TolvaRTChunk::AppendLink(const char* linkText, WORD linkTextLength, const char* target,
                              const char* viewUnid, const char* noteUnid, const char* popupText,
                              WORD popupLength, const char* hintServer, WORD hintLength,
                              const char* anchor, WORD anchorLength) {
  return AppendLinkInternal(linkText, linkTextLength, target, viewUnid, noteUnid, popupText,
                            popupLength, hintServer, hintLength, anchor, anchorLength, 1);
}

WORD TolvaRTChunk::InsertLink(const char* linkText, WORD linkTextLength, const char* target,
                              const char* viewUnid, const char* noteUnid, const char* popupText,
                              WORD popupLength, const char* hintServer, WORD hintLength,
                              const char* anchor, WORD anchorLength) {
  return AppendLinkInternal(linkText, linkTextLength, target, viewUnid, noteUnid, popupText,
                            popupLength, hintServer, hintLength, anchor, anchorLength, 0);
}

// --- Hotspots and buttons -------------------------------------------------------------------

WORD TolvaRTChunk::AppendHotspot(const char* kindWords, const char* code, WORD codeLength,
                                 const char* properties, const char* title, WORD titleLength) {
  if (!session || !session->globals) return ERR_BAD_ARG;
  LSXLsiSession* s = session;
  s->returnBuffer[0] = 0;
  s->returnLength = 0;
  EventRetshort1 = 0;
  struct KindWord {
    const char* word;
    WORD kind;
  };
  WORD kind = 0;
  for (const KindWord& k :
       {KindWord{"ACTION", kHotspotAction}, KindWord{"BUTTON", kHotspotButton},
        KindWord{"POPUP", kHotspotPopup}, KindWord{"MOUSEOVER", kHotspotMouseOver},
        KindWord{"COMPUTEDTEXT", kHotspotPopup}, KindWord{"SUBFORM", kHotspotSubform},
        KindWord{"FILEUPLOAD", kHotspotFileUpload}, KindWord{"FILE UPLOAD", kHotspotFileUpload}})
    if (Contains(kindWords, k.word)) {
      kind = k.kind;
      break;
    }
  if (kind == 0) return ERR_BAD_ARG;
  DWORD codeKind = kCodeFormula;
  if (Contains(kindWords, "COMPUTEDTEXT"))
    codeKind = kCodeComputedText;
  else if (Contains(kindWords, "FORMULA"))
    codeKind = kCodeFormula;
  else if (Contains(kindWords, "LOTUSSCRIPT") || Contains(kindWords, "LOTUSCRIPT"))
    codeKind = kCodeScript;
  else if (Contains(kindWords, "JAVASCRIPT"))
    codeKind = kCodeJavaScript;
  else if (Contains(kindWords, "FILEUPLOAD") || Contains(kindWords, "FILE UPLOAD") ||
           Contains(kindWords, "SUBFORM") || Contains(kindWords, "TEXT"))
    codeKind = 0;

  const bool script = codeKind == kCodeScript || codeKind == kCodeJavaScript;
  const bool design = item && item->state && item->state->designBody;
  const char* refusal = nullptr;
  if ((kind == kHotspotPopup || kind == kHotspotMouseOver) && script)
    refusal = "Error in argument #1";
  else if (kind == kHotspotSubform && !design)
    refusal = "Attempt to add subform to data document failed";
  else if (kind == kHotspotFileUpload && !design)
    refusal = "Attempt to add file upload to data document failed";
  else if (kind == kHotspotSubform && script)
    refusal = "Subform specified by other than simple name or formula";
  if (refusal) {
    ExtendedCode = kExtendedBadArgument;
    ShowUserMessageF(s, "%s: %s", s->programName, refusal);
    return ERR_BAD_ARG;
  }

  const size_t given = code ? (codeLength ? strnlen(code, codeLength) : std::strlen(code)) : 0;
  if (code && given) {
    if (codeKind & kCodeFormula) {
      if (STATUS st = CompileFormulaIntoReturnBuffer(s, code, static_cast<WORD>(given))) {
        ShowCompileError(s, st);
        ExtendedCode = kExtendedBadArgument;
        return ERR_BAD_ARG;
      }
      if (s->returnLength == 0) return ERR_BAD_ARG;
    } else {
      const std::string program =
          codeKind == kCodeScript ? ButtonScriptProgram(code, given) : std::string(code, given);
      // The program and two zero bytes must fit the buffer.
      if (program.size() + 2 > kSessionReturnBufferSize) return ERR_NOT_FIT;
      std::memcpy(s->returnBuffer, program.data(), program.size());
      s->returnBuffer[program.size()] = 0;
      s->returnBuffer[program.size() + 1] = 0;
      s->returnLength = static_cast<WORD>(program.size() + (codeKind == kCodeScript ? 0 : 1));
    }
  }
  if (!title || !*title) {
    title = "Action Hotspot";
    titleLength = 0;
  }
  if (titleLength == 0) titleLength = static_cast<WORD>(std::strlen(title));
  HotspotKindSlot(s) = kind;
  HotspotCodeKindSlot(s) = codeKind;
  Status = 0;
  AlterRichText(kAppendHotspot, 0, 0, codeLength, titleLength, properties ? properties : "", title,
                nullptr, nullptr);
  HotspotKindSlot(s) = 0;
  HotspotCodeKindSlot(s) = 0;
  s->returnLength = 0;
  return Status;
}

WORD TolvaRTChunk::InsertHotspot(const char* kindWords, const char* code, WORD codeLength,
                                 const char* properties, const char* title, WORD titleLength) {
  AppendModeScope scope(this, 0);
  return AppendHotspot(kindWords, code, codeLength, properties, title, titleLength);
}

// --- Fields ---------------------------------------------------------------------------------

WORD TolvaRTChunk::AppendField(const char* name, const char* fieldType, const char* editType,
                               const char* defaultFormula, WORD defaultLength,
                               const char* translation, WORD translationLength,
                               const char* validation, WORD validationLength, const char* fontSpec,
                               const char* choices, WORD choicesLength, const char* description,
                               const char* properties) {
  if (!item) return ERR_BAD_ARG;
  if (!name || !*name) name = "Untitled";
  if (!fieldType || !*fieldType) fieldType = "Text";
  if (!editType || !*editType) editType = "Editable";
  if (!fontSpec) fontSpec = "";
  if (!description) description = "";
  if (!defaultFormula) defaultLength = 0;
  if (!translation) translationLength = 0;
  if (!validation) validationLength = 0;
  if (!choices) choicesLength = 0;
  if (STATUS st = AllocateFieldBuffers(this)) return st;
  STATUS st = BuildField(1, item, name, fieldType, editType, defaultFormula, defaultLength,
                         translation, translationLength, validation, validationLength, fontSpec,
                         choices, choicesLength, description, properties, nullptr, this);
  if (st == 0) {
    Status = 0;
    AlterRichText(kAppendField, 0, 0, 0, 0, name, fontSpec, nullptr, nullptr);
    st = Status;
  }
  FreeFieldBuffers(this);
  return st;
}

WORD TolvaRTChunk::InsertField(const char* name, const char* fieldType, const char* editType,
                               const char* defaultFormula, WORD defaultLength,
                               const char* translation, WORD translationLength,
                               const char* validation, WORD validationLength, const char* fontSpec,
                               const char* choices, WORD choicesLength, const char* description,
                               const char* properties) {
  AppendModeScope scope(this, 0);
  return AppendField(name, fieldType, editType, defaultFormula, defaultLength, translation,
                     translationLength, validation, validationLength, fontSpec, choices,
                     choicesLength, description, properties);
}

// --- Image resources and graphics -----------------------------------------------------------

WORD TolvaRTChunk::AppendResource(const char* type, const char* name, const char* properties,
                                  WORD) {
  if (type && *type && strcasecmp(type, "IMAGE") != 0) return ERR_BAD_ARG;
  Status = 0;
  AlterRichText(kAppendResource, 3, 19, 0, 0, name ? name : "", properties, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::InsertResource(const char* type, const char* name, const char* properties,
                                  WORD number) {
  AppendModeScope scope(this, 0);
  return AppendResource(type, name, properties, number);
}

WORD TolvaRTChunk::AppendGraphic(const char* sourceType, const char* source,
                                 const char* properties) {
  if (!session || !session->globals || !item) return ERR_BAD_ARG;
  WORD kind = 0;
  if (!sourceType || !*sourceType || strcasecmp(sourceType, "FILE") == 0)
    kind = 1;
  else if (strcasecmp(sourceType, "URL") == 0)
    kind = 2;
  // "ATTACHMENT" and "BUFFER" name sources nothing here can read: refused, not ignored.
  if (kind == 0 || !source) return ERR_BAD_ARG;
  Status = 0;
  char value[kSessionTextSlotSize];
  if (kind == 1 && GetPropertyValue(properties, "Attach=", value) && strcasecmp(value, "no") != 0) {
    // The attachment becomes the graphic's picture: a file that is not one whole is refused
    // before the note changes.
    std::vector<BYTE> picture;
    WORD type = 0;
    if (STATUS st = ReadPictureFile(source, &picture, &type)) {
      Status = st;
      return st;
    }
    const char* last = source;
    for (const char* p = source; *p; ++p)
      if (*p == '/' || *p == '\\') last = p + 1;
    // The path is the system's (UTF-8); the attachment's name is stored in LMBCS.
    std::string name = LmbcsFromUtf8(std::string(last, strnlen(last, 2047)));
    const char* dot = std::strrchr(last, '.');
    const std::string extension = dot ? dot : "";
    if (FreeAttachmentName(item->hNote, extension.c_str(), &name)) {
      ExtendedCode = kExtendedBadArgument;
      return ERR_BAD_ARG;
    }
    if (STATUS st = NSFNoteAttachFile(item->hNote, "$FILE", 5, source, name.c_str(), 0)) {
      Status = st;
      return st;
    }
    item->Modified = 1;
    AlterRichText(kAppendGraphic, 1, 0, 0, 0, name.c_str(), properties, nullptr, nullptr);
  } else if (kind == 1) {
    AnswerPabId(session) = 0;
    OptionScope options(session, properties);
    AlterRichText(kAppendImportFile, 1, 0, 0, 1, source, nullptr, nullptr, nullptr);
  } else {
    AlterRichText(kAppendGraphic, 2, 0, 0, 0, source, properties, nullptr, nullptr);
  }
  return Status;
}

WORD TolvaRTChunk::InsertGraphic(const char* sourceType, const char* source,
                                 const char* properties) {
  AppendModeScope scope(this, 0);
  return AppendGraphic(sourceType, source, properties);
}

// --- Layers ---------------------------------------------------------------------------------

WORD TolvaRTChunk::AppendLayer(const char* top, const char* left, const char* height,
                               const char* width, WORD number, const char* properties,
                               const char* fifth, const char* hideFormula, WORD formulaLength) {
  if (!session || !session->globals) return ERR_BAD_ARG;
  struct Value {
    const char* name;
    const char* text;
    const char* fallback;
  };
  Value values[4] = {{"top", top, "auto"},
                     {"left", left, "auto"},
                     {"height", height, "150px"},
                     {"width", width, "250px"}};
  for (Value& v : values) {
    if (!v.text || !*v.text) {
      v.text = v.fallback;
    } else if (std::strpbrk(v.text, " ;")) {
      ExtendedCode = kExtendedBadArgument;
      ShowUserMessageF(session, "QUARN: Invalid '%s' for AppendLayer. No spaces or semicolons!",
                       v.name);
      return kExtendedBadArgument;
    }
  }
  LSXLsiSession* s = session;
  s->returnBuffer[0] = 0;
  s->returnLength = 0;
  STATUS compiled = 0;
  if (hideFormula && formulaLength &&
      CompileFormulaIntoReturnBuffer(s, hideFormula, formulaLength) != 0) {
    ExtendedCode = kExtendedBadArgument;
    compiled = ERR_FAILURE;
    s->returnLength = 0;
  }
  const std::string position = std::string(values[0].text) + ";" + values[1].text + ";" +
                               values[3].text + ";" + values[2].text + ";" + (fifth ? fifth : "");
  Status = 0;
  AlterRichText(kAppendLayer, number, 0, 0, 0, properties ? properties : "", position.c_str(),
                nullptr, nullptr);
  s->returnLength = 0;
  return compiled;
}

WORD TolvaRTChunk::InsertLayer(const char* top, const char* left, const char* height,
                               const char* width, WORD number, const char* properties,
                               const char* fifth, const char* hideFormula, WORD formulaLength) {
  AppendModeScope scope(this, 0);
  return AppendLayer(top, left, height, width, number, properties, fifth, hideFormula,
                     formulaLength);
}

// --- File attachments -----------------------------------------------------------------------

WORD TolvaRTChunk::AppendFileAttachment(const char* path, const char* displayName,
                                        const char* properties) {
  if (!session || !session->globals) return ERR_BAD_ARG;
  char value[kSessionTextSlotSize];
  const bool beside =
      GetPropertyValue(properties, "HorizIcon=", value) && strcasecmp(value, "yes") == 0;
  OptionScope options(session, properties);
  Status = 0;
  AlterRichText(kAppendFileAttachment, beside ? 0 : 1, 0, 0, 0, path ? path : "", displayName,
                nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::InsertFileAttachment(const char* path, const char* displayName,
                                        const char* properties) {
  AppendModeScope scope(this, 0);
  return AppendFileAttachment(path, displayName, properties);
}

// --- Sections -------------------------------------------------------------------------------

WORD TolvaRTChunk::MakeSection(const char* title, const char* fontSpecs, const char* fontColor) {
  if (!session || !session->globals) return ERR_BAD_ARG;
  if (!title || !*title) title = "Untitled section";
  if (!fontSpecs || !*fontSpecs) fontSpecs = "Black Plain 10pt Default Sans Serif";
  // A property string gives the section's options; a bare colour is the border's.
  std::string options;
  if (fontColor && *fontColor)
    options = std::strchr(fontColor, '=') ? std::string(fontColor)
                                          : std::string("BorderColor='") + fontColor + "'";
  OptionScope scope(session, options.c_str());
  Status = 0;
  AlterRichText(kMakeSection, 0, 0, 0, 0, title, fontSpecs, nullptr, nullptr);
  return Status;
}
