#include "json/adapters.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunk/chunk.h"
#include "engine/kinds.h"
#include "json/adapter_call.h"
#include "json/params.h"
#include "platform/status.h"
#include "tolva/rtitem.h"

namespace {

// Method ids of the chunk's methods with an adapter.
enum : DWORD {
  kAppendAnchor = 2351,
  kAppendNewLines = 2354,
  kAppendRow = 2355,
  kAppendSubformBody = 2358,
  kAppendTable = 2359,
  kAppendTabs = 2360,
  kAppendText = 2361,
  kChangeFont = 2363,
  kRemove = 2366,
  kFontInUse = 2368,
  kGetNextTarget = 2369,
  kGetPreviousTarget = 2370,
  kGetTextValue = 2371,
  kHighlight = 2372,
  kHighlightText = 2373,
  kInsertAnchor = 2374,
  kInsertNewLines = 2377,
  kInsertRow = 2378,
  kInsertSubformBody = 2381,
  kInsertTable = 2382,
  kInsertTabs = 2383,
  kInsertText = 2384,
  kRemoveHotspots = 2389,
  kRemoveLinks = 2390,
  kRemoveSections = 2391,
  kReplaceText = 2392,
  kSetTextValue = 2395,
  kSortByRow = 2397,
  kZoomIn = 2400,
  kZoomOut = 2402,
  kSplitCells = 2406,
  kAppendPageBreak = 2409,
  kInsertPageBreak = 2410,
  kAppendField = 2411,
  kChangeTable = 2413,
  kInsertField = 2415,
  kGetUnformattedText = 2418,
  kGenerateXML = 2419,
  kGenerateHTML = 2431,
  kGetLastTarget = 2432,
  kGetCount = 2435,
  kAppendGraphic = 2438,
  kInsertGraphic = 2439,
  kAppendHTML = 2448,
  kInsertHTML = 2449,
  kConvertBitmaps = 2807,
  kAppendFormBody = 2808,
  kAppendPageBody = 2809,
  kInsertFormBody = 2810,
  kInsertPageBody = 2811,
  kGetEncodedValue = 2825,
};

// Property ids the chunk keeps in its own fields.
constexpr DWORD kEventShortFirst = 2307;   // EventRetshort1, EventRetShort2
constexpr DWORD kEventStringFirst = 2309;  // EventretString1 .. EventretString6
constexpr DWORD kEventStringLast = 2314;

// Text property values are read into a buffer of this size.
constexpr WORD kPropertyTextSize = 65535;

const char* OrNull(const ArgText& t) { return t.empty() ? nullptr : t.get(); }

void Anchor(AdapterCall& c) {
  ArgText text = c.args.Text(nullptr);
  if (c.Unread()) return;
  if (!text) return c.Refuse(kScriptMissingArgument, "AnchorText is required");
  c.Take(c.id == kInsertAnchor ? c.chunk->InsertAnchor(text.get(), text.length())
                               : c.chunk->AppendAnchor(text.get(), text.length()));
}

void Graphic(AdapterCall& c) {
  ArgText type = c.args.Text(nullptr);
  ArgText value = c.args.Text(nullptr);
  ArgText properties = c.args.Text();
  if (c.Unread()) return;
  if (!type || !value) return c.Refuse(kScriptMissingArgument, "ImageType and Value are required");
  for (WORD n = 1; n <= 6; ++n) c.chunk->CleanupEventRetString(n);
  c.Take(c.id == kInsertGraphic
             ? c.chunk->InsertGraphic(type.get(), value.get(), properties.get())
             : c.chunk->AppendGraphic(type.get(), value.get(), properties.get()));
}

void NewLines(AdapterCall& c) {
  const WORD count = c.args.Word();
  const int paragraph = c.args.Flag();
  if (c.Unread() || (count == 0 && !paragraph)) return;
  c.Take(c.id == kInsertNewLines ? c.chunk->InsertNewLines(count, paragraph)
                                 : c.chunk->AppendNewLines(count, paragraph));
}

void DesignBody(AdapterCall& c) {
  ArgText name = c.args.Text(nullptr);
  if (c.Unread()) return;
  if (!name) return c.Refuse(kScriptMissingArgument, "Name is required");
  if (name.empty()) return c.Refuse(kScriptBadArgument, "Name is empty");
  WORD st = 0;
  switch (c.id) {
    case kAppendFormBody: st = c.chunk->AppendFormBody(name.get()); break;
    case kInsertFormBody: st = c.chunk->InsertFormBody(name.get()); break;
    case kAppendPageBody: st = c.chunk->AppendPageBody(name.get()); break;
    case kInsertPageBody: st = c.chunk->InsertPageBody(name.get()); break;
    case kAppendSubformBody: st = c.chunk->AppendSubformBody(name.get(), 0); break;
    default: st = c.chunk->InsertSubformBody(name.get(), 0); break;
  }
  c.chunk->Status = st;
}

void Tabs(AdapterCall& c) {
  const WORD count = c.args.Word();
  if (c.Unread() || count == 0) return;
  c.chunk->Status = c.id == kInsertTabs ? c.chunk->InsertTabs(count) : c.chunk->AppendTabs(count);
}

void TextRun(AdapterCall& c) {
  ArgText text = c.args.Text();
  ArgText font = c.args.Text();
  if (c.Unread() || text.empty()) return;
  c.Take(c.id == kInsertText ? c.chunk->InsertText(text.get(), text.length(), OrNull(font))
                             : c.chunk->AppendText(text.get(), text.length(), OrNull(font)));
}

void ChangeFont(AdapterCall& c) {
  ArgText font = c.args.Text(nullptr);
  ArgText match = c.args.Text();
  const int nonText = c.args.Flag();
  if (c.Unread()) return;
  if (!font) return c.Refuse(kScriptMissingArgument, "FontSpecs is required");
  c.Take(c.chunk->ChangeFont(font.get(), OrNull(match), nonText));
}

void ChangeTable(AdapterCall& c) {
  ArgText properties = c.args.Text(nullptr);
  if (c.Unread()) return;
  if (!properties) return c.Refuse(kScriptMissingArgument, "TableProperties is required");
  c.Take(c.chunk->ChangeTable(properties.get(), properties.length()));
}

void ConvertBitmaps(AdapterCall& c) {
  ArgText properties = c.args.Text();
  if (c.Unread()) return;
  c.chunk->ConvertBitmaps(properties.get());
}

void FontInUse(AdapterCall& c) {
  ArgText font = c.args.Text(nullptr);
  if (c.Unread()) return;
  if (!font) return c.Refuse(kScriptMissingArgument, "FontSpecs is required");
  c.Bool(c.chunk->FontInUse(font.get()) != 0);
}

void Count(AdapterCall& c) {
  ArgText kind = c.args.Text(nullptr);
  if (c.Unread()) return;
  if (!kind) return c.Refuse(kScriptMissingArgument, "TargetType is required");
  if (kind.empty()) return c.Refuse(kScriptBadArgument, "TargetType is empty");
  const long n = c.chunk->GetCount(kind.get());
  if (n < 0) return c.Refuse(kScriptBadArgument, "TargetType names no kind of target");
  c.outcome->kind = ScriptOutcome::Kind::kNumber;
  c.outcome->number = static_cast<double>(n);
}

void Step(AdapterCall& c) {
  int found = 0;
  if (c.id == kGetNextTarget) found = c.chunk->GetNextTarget(1);
  else if (c.id == kGetPreviousTarget) found = c.chunk->GetPreviousTarget(1);
  else found = c.chunk->GetLastTarget(1);
  c.Bool(found != 0);
}

void TextValue(AdapterCall& c) {
  ArgText sub = c.args.Text(nullptr);
  if (c.Unread()) return;
  if (!sub) return c.Refuse(kScriptMissingArgument, "SubDef is required");
  c.session->messageArea[0] = 0;
  // Whole, past the 65,340 bytes the session's return buffer holds.
  const std::string text =
      ChunkWholeText(c.chunk, sub.get(), c.id == kGetUnformattedText ? 1 : 0, nullptr);
  if (c.chunk->Status) return;
  c.Text(text);
}

void Highlight(AdapterCall& c) {
  const int nonText = c.args.Flag();
  if (c.Unread()) return;
  c.Take(c.chunk->Highlight(nonText));
}

void HighlightText(AdapterCall& c) {
  ArgText text = c.args.Text(nullptr);
  if (c.Unread()) return;
  if (!text) return c.Refuse(kScriptMissingArgument, "Text is required");
  if (text.length() == 0) return;
  c.chunk->Status = c.chunk->HighlightText(text.get(), text.length());
}

void RemoveLinks(AdapterCall& c) {
  const int excludeUrls = c.args.Flag();
  if (c.Unread()) return;
  c.Take(c.chunk->RemoveLinks(excludeUrls));
}

void SetTextValue(AdapterCall& c) {
  ArgText sub = c.args.Text(nullptr);
  ArgText text = c.args.Text();
  ArgText font = c.args.Text();
  if (c.Unread()) return;
  if (!sub) return c.Refuse(kScriptMissingArgument, "SubDef is required");
  // An empty sub-definition names nothing to set.
  if (sub.empty()) return c.Refuse(kScriptBadArgument, "SubDef is empty");
  c.chunk->Status = c.chunk->SetTextValue(sub.get(), text.mutable_get(), text.length(),
                                          OrNull(font));
}

void SortByRow(AdapterCall& c) {
  if (c.chunk->LastTargetKind != kKindTable)
    return c.Refuse(kScriptWrongKind, "the chunk is not a table");
  const WORD row = c.args.Word();
  const int skipTitle = c.args.Flag();
  const int numeric = c.args.Flag();
  const int reverse = c.args.Flag();
  ArgText properties = c.args.Text();
  if (c.Unread()) return;
  if (row == 0) return c.Refuse(kScriptBadArgument, "Row must be 1 or more");
  c.chunk->Status = c.chunk->SortByRow(row, skipTitle, numeric, reverse, properties.get());
}

void ZoomIn(AdapterCall& c) {
  ArgText definition = c.args.Text(nullptr);
  if (c.Unread()) return;
  if (!definition) return c.Refuse(kScriptMissingArgument, "Definition is required");
  if (definition.empty()) return c.Refuse(kScriptBadArgument, "Definition is empty");
  if (!c.chunk->ZoomIn(definition.get()))
    c.Refuse(kScriptBadArgument, "the definition does not parse");
}

bool IsRowMethod(DWORD id) { return id == kAppendRow || id == kInsertRow; }

// The adapter of a method id, or null for the ids this layer does not carry out.
using Adapter = void (*)(AdapterCall&);
Adapter AdapterOf(DWORD id) {
  switch (id) {
    case kAppendAnchor:
    case kInsertAnchor: return Anchor;
    case kAppendField:
    case kInsertField: return FieldAdapter;
    case kAppendGraphic:
    case kInsertGraphic: return Graphic;
    case kAppendHTML:
    case kInsertHTML: return HtmlAdapter;
    case kAppendNewLines:
    case kInsertNewLines: return NewLines;
    case kAppendFormBody:
    case kInsertFormBody:
    case kAppendPageBody:
    case kInsertPageBody:
    case kAppendSubformBody:
    case kInsertSubformBody: return DesignBody;
    case kAppendPageBreak: return [](AdapterCall& c) { c.Take(c.chunk->AppendPageBreak()); };
    case kInsertPageBreak: return [](AdapterCall& c) { c.Take(c.chunk->InsertPageBreak()); };
    case kAppendRow:
    case kInsertRow: return RowAdapter;
    case kAppendTable:
    case kInsertTable: return TableAdapter;
    case kAppendTabs:
    case kInsertTabs: return Tabs;
    case kAppendText:
    case kInsertText: return TextRun;
    case kChangeFont: return ChangeFont;
    case kChangeTable: return ChangeTable;
    case kConvertBitmaps: return ConvertBitmaps;
    case kFontInUse: return FontInUse;
    case kGenerateHTML:
    case kGenerateXML: return GenerateAdapter;
    case kGetCount: return Count;
    case kGetEncodedValue: return EncodedValueAdapter;
    case kGetLastTarget:
    case kGetNextTarget:
    case kGetPreviousTarget: return Step;
    case kGetTextValue:
    case kGetUnformattedText: return TextValue;
    case kHighlight: return Highlight;
    case kHighlightText: return HighlightText;
    case kRemove: return [](AdapterCall& c) { c.Take(c.chunk->Remove()); };
    case kRemoveHotspots: return [](AdapterCall& c) { c.Take(c.chunk->RemoveHotspots()); };
    case kRemoveLinks: return RemoveLinks;
    case kRemoveSections: return [](AdapterCall& c) { c.Take(c.chunk->RemoveSections()); };
    case kReplaceText: return ReplaceAdapter;
    case kSetTextValue: return SetTextValue;
    case kSortByRow: return SortByRow;
    case kSplitCells: return [](AdapterCall& c) { c.Take(c.chunk->SplitCells()); };
    case kZoomIn: return ZoomIn;
    case kZoomOut: return [](AdapterCall& c) { c.chunk->ZoomOut(); };
    default: return nullptr;
  }
}

// The answer to what the chunk's status fields say after a call.
long StatusAnswer(AdapterCall& c) {
  TolvaRTChunk* chunk = c.chunk;
  if (!chunk->Status) return 0;
  c.outcome->withData = true;
  c.outcome->data = {chunk->Status, chunk->ExtendedCode};
  return chunk->ExtendedCode == kScriptBadArgument || chunk->ExtendedCode == kScriptMissingArgument
             ? kRpcInvalidParams
             : kRpcInternalError;
}

// A parameter that did not read: the chunk is told why, as a refused argument.
long UnreadAnswer(AdapterCall& c) {
  c.chunk->Status = ERR_BAD_ARG;
  c.chunk->ExtendedCode = kScriptBadArgument;
  c.outcome->detail = c.args.why();
  c.outcome->withData = true;
  c.outcome->data = {ERR_BAD_ARG, kScriptBadArgument};
  return kRpcInvalidParams;
}

}  // namespace

void AdapterCall::Refuse(WORD secondary, const std::string& why) {
  chunk->Status = ERR_BAD_ARG;
  chunk->ExtendedCode = secondary;
  outcome->detail = why;
}

void AdapterCall::Take(WORD status) {
  if (status && !chunk->Status) chunk->Status = status;
}

void AdapterCall::Text(std::string text, TextForm form) {
  outcome->kind = ScriptOutcome::Kind::kText;
  outcome->text = std::move(text);
  outcome->form = form;
}

void AdapterCall::Bool(bool value) {
  outcome->kind = ScriptOutcome::Kind::kBool;
  outcome->flag = value;
}

bool IsScriptableChunkMethod(DWORD id) { return AdapterOf(id) != nullptr; }

long DispatchChunkScriptMethod(LSXLsiSession* session, TolvaRTItem*, TolvaRTChunk* chunk,
                               DWORD id, const cJSON* params, ScriptOutcome* outcome) {
  const Adapter adapter = AdapterOf(id);
  if (!adapter) return kRpcMethodNotFound;
  if (!chunk) return kRpcNoChunk;
  chunk->ExtendedCode = 0;
  chunk->Status = 0;
  const ClassMethodDef* row = FindChunkMethod(id);
  ArgReader args(session, chunk->item ? chunk->item->hNote : 0, params,
                 row ? row->args() : nullptr, row ? row->argCount : 0);
  AdapterCall call{session, chunk, args, outcome, id};
  if (!chunk->item) {
    call.Refuse(kScriptNoItem, "the chunk belongs to no rich-text item");
    return StatusAnswer(call);
  }
  if (args.failed()) return UnreadAnswer(call);
  if (IsRowMethod(id) && chunk->LastTargetKind != kKindRow && chunk->LastTargetKind != kKindTable) {
    call.Refuse(kScriptWrongKind, "the chunk is neither a table nor a row");
    return StatusAnswer(call);
  }
  adapter(call);
  if (args.failed()) return UnreadAnswer(call);
  return StatusAnswer(call);
}

bool AppendTextRun::Take(const cJSON* params) {
  if (!chunk_ || !chunk_->item || !cJSON_IsArray(params)) return false;
  const int count = cJSON_GetArraySize(params);
  if (count < 1 || count > 2) return false;
  const ClassMethodDef* row = FindChunkMethod(kAppendText);
  if (!row) return false;
  ArgReader args(session_, chunk_->item->hNote, params, row->args(), row->argCount);
  ArgText text = args.Text();
  ArgText font = args.Text();
  if (args.failed() || text.empty() || !font.empty()) return false;
  const WORD length = text.length() ? text.length() : static_cast<WORD>(std::strlen(text.get()));
  texts_.emplace_back(text.get(), length);
  return true;
}

bool AppendTextRun::Write() {
  if (texts_.empty()) return false;
  std::vector<const char*> texts;
  std::vector<WORD> lengths;
  texts.reserve(texts_.size());
  lengths.reserve(texts_.size());
  for (const std::string& t : texts_) {
    texts.push_back(t.c_str());
    lengths.push_back(static_cast<WORD>(t.size()));
  }
  chunk_->ExtendedCode = 0;
  chunk_->Status = 0;
  return AppendTextsInOnePass(chunk_, texts.data(), lengths.data(), texts.size());
}

// --- Properties ---------------------------------------------------------------------------------

long ChunkScriptProperty(LSXLsiSession* session, TolvaRTChunk* chunk,
                         const ClassPropertyDef* property, bool set, const cJSON* params,
                         ScriptOutcome* outcome) {
  if (!property) return kRpcMethodNotFound;
  if (!chunk) return kRpcNoChunk;
  const DWORD id = property->id;
  const bool eventShort = id == kEventShortFirst || id == kEventShortFirst + 1;
  const bool eventString = id >= kEventStringFirst && id <= kEventStringLast;
  const PropertyAccessDef* row =
      eventShort || eventString ? nullptr : FindChunkPropertyRow(property->name, static_cast<WORD>(id));
  if (!eventShort && !eventString && !row) return kRpcMethodNotFound;
  chunk->ExtendedCode = 0;
  chunk->Status = 0;
  ScriptArg valueArg{{}, property->type};
  std::snprintf(valueArg.name, sizeof valueArg.name, "%s", property->name);
  ArgReader args(session, chunk->item ? chunk->item->hNote : 0, params, &valueArg, 1);
  AdapterCall call{session, chunk, args, outcome, id};
  const bool text = property->type == kArgText || property->type == kArgVariant;

  if (!set) {
    if (eventShort) {
      outcome->kind = ScriptOutcome::Kind::kNumber;
      outcome->number = id == kEventShortFirst ? chunk->EventRetshort1 : chunk->EventRetShort2;
      return 0;
    }
    if (eventString) {
      const char* value = chunk->EventRetString(static_cast<int>(id - kEventStringFirst + 1));
      call.Text(value ? value : "");
      return 0;
    }
    if (text && (strcasecmp(row->name, "Text") == 0 || strcasecmp(row->name, "UnformattedText") == 0)) {
      // The chunk's text is read whole.
      const int joined = strcasecmp(row->name, "UnformattedText") == 0 ? 1 : 0;
      const std::string whole = ChunkWholeText(chunk, nullptr, joined, nullptr);
      if (!chunk->Status) call.Text(whole);
    } else if (text) {
      std::vector<char> buffer(kPropertyTextSize);
      const WORD n = chunk->GetPropertyText(row->name, buffer.data(), kPropertyTextSize);
      if (!chunk->Status) call.Text(std::string(buffer.data(), n));
    } else {
      const double value = chunk->GetPropertyNumber(row->name);
      outcome->kind = ScriptOutcome::Kind::kNumber;
      outcome->number = value;
    }
    return StatusAnswer(call);
  }

  if (property->readOnly || (row && (row->readOnly || (!row->setAction && !row->enabled)))) {
    outcome->detail = std::string(property->name) + " cannot be set";
    return kRpcInvalidParams;
  }
  if (args.failed()) return UnreadAnswer(call);
  if (!args.HasNext()) {
    call.Refuse(kScriptMissingArgument, "the new value is required");
    return StatusAnswer(call);
  }
  if (eventShort) {
    const WORD value = args.Word();
    if (args.failed()) return UnreadAnswer(call);
    (id == kEventShortFirst ? chunk->EventRetshort1 : chunk->EventRetShort2) = value;
    return 0;
  }
  int done = 0;
  if (text || eventString) {
    ArgText value = args.Text();
    if (args.failed()) return UnreadAnswer(call);
    if (eventString) {
      chunk->SetEventRetString(static_cast<WORD>(id - kEventStringFirst + 1), value.get(),
                               value.length());
      return 0;
    }
    done = chunk->SetPropertyText(row->name, value.get(), value.length());
  } else {
    const double value = property->type == kArgInteger ? args.Short()
                         : property->type == kArgLong  ? args.Long()
                                                       : args.Double();
    if (args.failed()) return UnreadAnswer(call);
    done = chunk->SetPropertyNumber(row->name, value);
  }
  if (!done && !chunk->Status) call.Refuse(kScriptBadArgument, "the value was refused");
  return StatusAnswer(call);
}
