#include "records/build_field_events.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/item.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/build_field.h"
#include "records/build_hotspot.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

constexpr size_t kNameMax = 63;
constexpr int kLastName = 9999;
constexpr WORD kScriptItemFlags = 1;
const char kEntering[] = "LotusScript:Entering:";
const char kExiting[] = "LotusScript:Exiting:";
const char kJavaScript[] = "Javascript:";

const char* const kEventNames[] = {"OnClick",     "OnDblClick", "OnMouseDown", "OnMouseUp",
                                   "OnMouseOver", "OnMouseMove", "OnMouseOut", "OnKeyPress",
                                   "OnKeyDown",   "OnKeyUp",    "OnFocus",     "OnBlur",
                                   "OnLoad",      "OnUnload",   "Header",      "OnSubmit",
                                   "OnReset",     "OnChange",   "OnError",     "OnHelp",
                                   "OnSelect"};

// A buffer's record when present: its length word set and its signature the expected one.
const BYTE* Present(TolvaRTChunk* chunk, int slot, WORD signature) {
  const BYTE* r = static_cast<const BYTE*>(chunk->fieldSlots[slot].data);
  if (!r || ReadWordLE(r, 0) != signature || ReadWordLE(r, 2) == 0) return nullptr;
  return r;
}

STATUS EmitBuffer(const BYTE* r, WORD signature, WriterContext* writer) {
  WORD length = ReadWordLE(r, 2);
  if (length < 4 || EvenSize(length) > kFieldBufferSize) return ERR_NOT_FIT;
  return EmitPadded(r, signature, length, writer);
}

std::string FieldName(const BYTE* field) {
  size_t at = 36u + ReadWordLE(field, 22) + ReadWordLE(field, 24) + ReadWordLE(field, 28);
  WORD n = ReadWordLE(field, 30);
  if (at + n > ReadWordLE(field, 2)) return {};
  return std::string(reinterpret_cast<const char*>(field) + at, n);
}

// Replaces the name in the field record; what follows it moves.
STATUS RenameField(BYTE* field, const std::string& name) {
  size_t at = 36u + ReadWordLE(field, 22) + ReadWordLE(field, 24) + ReadWordLE(field, 28);
  WORD oldLength = ReadWordLE(field, 30);
  WORD length = ReadWordLE(field, 2);
  if (at + oldLength > length) return ERR_FAILURE;
  size_t newLength = length - oldLength + name.size();
  if (EvenSize(newLength) > kFieldBufferSize || newLength > 0xFFFF) return ERR_NOT_FIT;
  std::memmove(field + at + name.size(), field + at + oldLength, length - at - oldLength);
  std::memcpy(field + at, name.data(), name.size());
  WriteWordLE(field, 30, static_cast<WORD>(name.size()));
  WriteWordLE(field, 2, static_cast<WORD>(newLength));
  return NOERROR;
}

bool HasItem(NOTEHANDLE note, const std::string& name) {
  return NSFItemIsPresent(note, name.c_str(), static_cast<WORD>(name.size()));
}

// The script text that binds the field's LotusScript events.
std::string ScriptText(const std::string* entering, const std::string* exiting) {
  std::vector<std::string> lines = {
      "'++LotusScript Development Environment:2:5:(Options):0:66", "",
      "'++LotusScript Development Environment:2:5:(Forward):0:1",
      "Declare Sub Entering(Source As Field)", "",
      "'++LotusScript Development Environment:2:5:(Declarations):0:2", "",
      "'++LotusScript Development Environment:2:2:BindEvents:1:129",
      "Private Sub BindEvents(Byval Objectname_ As String)", "  Static Source As FIELD",
      "  Set Source = Bind(Objectname_)"};
  if (entering) lines.push_back("  On Event Entering From Source Call Entering");
  if (exiting) lines.push_back("  On Event Exiting From Source Call Exiting");
  lines.push_back("End Sub");
  auto sub = [&](const std::string& code, const char* label, const char* word, const char* header) {
    lines.push_back("");
    lines.push_back(label);
    if (FindNoCase(code.c_str(), word)) {
      lines.push_back(code);
    } else {
      lines.push_back(header);
      lines.push_back(code);
      lines.push_back("End Sub");
    }
  };
  if (entering)
    sub(*entering, "'++LotusScript Development Environment:2:2:Entering:1:12", "Sub Entering",
        "Sub Entering(Source As Field)");
  if (exiting)
    sub(*exiting, "'++LotusScript Development Environment:2:2:Exiting:1:12", "Sub Exiting",
        "Sub Exiting(Source As Field)");
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

const char* FieldEventName(WORD type) {
  return type >= 1 && type <= sizeof kEventNames / sizeof kEventNames[0] ? kEventNames[type - 1]
                                                                         : nullptr;
}

STATUS BuildFieldEvents(const char* name, const char* fontSpec, int bracket, const char* mode,
                        ProcessingContext* context) {
  TolvaRTChunk* chunk = context ? context->chunk : nullptr;
  if (!chunk) return ERR_BAD_ARG;
  BYTE* field = static_cast<BYTE*>(chunk->fieldSlots[0].data);
  if (!Present(chunk, 0, SIG_CD_FIELD)) return ERR_BAD_ARG;
  TolvaRTItem* item = BuilderItem(context);
  NOTEHANDLE note = item && item->hNote ? item->hNote : context->note;
  std::string modeText = mode ? mode : "";
  bool modify = modeText == "Modify";
  bool raw = modeText == "Raw";

  // The name first: a field whose name cannot be made unique is not written at all.
  std::string fieldName = name ? std::string(name) : FieldName(field);
  if (fieldName.size() > kNameMax) fieldName.resize(LmbcsFitBytes(fieldName, kNameMax));
  bool exists = !modify && note && HasItem(note, fieldName);
  if (exists && !raw) {
    bool digit = !fieldName.empty() && std::isdigit(static_cast<unsigned char>(fieldName.back()));
    std::string candidate;
    int number = 1;
    for (; number <= kLastName; ++number) {
      candidate = fieldName + (digit ? "_" : "") + std::to_string(number);
      if (!HasItem(note, candidate)) break;
    }
    if (number > kLastName) return ERR_FAILURE;
    fieldName = candidate;
  }
  if (name || exists) {
    if (STATUS st = RenameField(field, fieldName)) return st;
  }

  WriterContext* writer = &context->writer;
  const BYTE* control = Present(chunk, 3, SIG_CD_EMBEDDEDCTL);
  WORD bracketSignature = control ? SIG_CD_EMBEDDEDCTL : SIG_CD_FIELD;
  STATUS st = NOERROR;
  if (bracket && (st = EmitBeginRecord(bracketSignature, 0, writer))) return st;
  if (control && (st = EmitBuffer(control, SIG_CD_EMBEDDEDCTL, writer))) return st;
  if (const BYTE* r = Present(chunk, 2, SIG_CD_EXT2_FIELD); r && (st = EmitBuffer(r, SIG_CD_EXT2_FIELD, writer)))
    return st;
  if (const BYTE* r = Present(chunk, 1, SIG_CD_EXT_FIELD); r && (st = EmitBuffer(r, SIG_CD_EXT_FIELD, writer)))
    return st;

  if (!modify && note) {
    if ((st = NSFItemAppendTextList(note, "$Fields", fieldName.c_str(),
                                    static_cast<WORD>(fieldName.size()), TRUE)))
      return st;
    if ((st = NSFItemAppend(note, ITEM_PLACEHOLDER, fieldName.c_str(),
                            static_cast<WORD>(fieldName.size()), TYPE_TEXT, "", 0)))
      return st;
  }
  if (fontSpec) {
    BYTE header[8];
    DefaultTextHeader(item, header);
    std::memcpy(field + 18, header + 4, 4);
    if (*fontSpec) ApplyFontText(context, 1, fontSpec, field + 18, nullptr, nullptr);
  }
  if ((st = EmitBuffer(field, SIG_CD_FIELD, writer))) return st;

  // Events.
  int count = std::min<int>(chunk->EventRetshort1, 6);
  const std::string* entering = nullptr;
  const std::string* exiting = nullptr;
  std::string scripts[6];
  for (int i = 0; i < count; ++i) {
    const char* e = chunk->eventRetStrings[i];
    if (!e) continue;
    if (StartsNoCase(e, kEntering)) {
      scripts[i] = e + std::strlen(kEntering);
      entering = &scripts[i];
    } else if (StartsNoCase(e, kExiting)) {
      scripts[i] = e + std::strlen(kExiting);
      exiting = &scripts[i];
    }
  }
  STATUS working = NOERROR;
  if ((entering || exiting) && note) {
    std::string script = ScriptText(entering, exiting);
    if (script.size() > kOneSegment) return ERR_NOT_FIT;
    std::string compiledName = "$" + fieldName + "_O";
    std::string scriptName = "$$" + fieldName;
    NSFItemDelete(note, compiledName.c_str(), static_cast<WORD>(compiledName.size()));
    NSFItemDelete(note, scriptName.c_str(), static_cast<WORD>(scriptName.size()));
    if ((st = NSFItemAppend(note, kScriptItemFlags, scriptName.c_str(),
                            static_cast<WORD>(scriptName.size()), TYPE_TEXT, script.data(),
                            static_cast<DWORD>(script.size()))))
      return st;
  }
  for (int i = 0; i < count; ++i) {
    const char* e = chunk->eventRetStrings[i];
    if (!e || !StartsNoCase(e, kJavaScript)) continue;
    const char* rest = e + std::strlen(kJavaScript);
    WORD number = 0;
    size_t nameLength = 0;
    for (WORD k = 0; k < sizeof kEventNames / sizeof kEventNames[0]; ++k)
      if (StartsNoCase(rest, kEventNames[k])) {
        number = static_cast<WORD>(k + 1);
        nameLength = std::strlen(kEventNames[k]);
        break;
      }
    // The name, one separating character, then the code; no code is no event.
    if (!number || std::strlen(rest) <= nameLength + 1) {
      if (!working) working = ERR_FAILURE;
      continue;
    }
    const char* code = rest + nameLength + 1;
    if ((st = EmitJavaScriptEvent(SIG_CD_EVENT, number, code, static_cast<DWORD>(std::strlen(code)),
                                  16000, true, context)))
      return st;
  }
  if (!working) {
    if (const BYTE* html = Present(chunk, 4, SIG_CD_IDNAME);
        html && (st = EmitBuffer(html, SIG_CD_IDNAME, writer)))
      return st;
  }
  if (bracket) {
    if ((st = EmitEndRecord(bracketSignature, 0, writer))) return st;
    if ((st = EmitTextRun("", 0, nullptr, context))) return st;
  }
  return working;
}
