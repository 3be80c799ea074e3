// The chunk's property table and its readers and setters. Most properties are answered by one
// query pass of the engine; the option flags, the definition texts, Exists and a few others by
// the chunk itself.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "chunk/chunk.h"
#include "engine/answers.h"
#include "engine/definition.h"
#include "engine/kinds.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/colour.h"
#include "session/numbers.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace {

// A property number as the host hands it, cut to an integer the way the stored words take it
// (a negative number wraps as before); NaN answers 0 and a value past the range of int holds
// at its end instead of converting out of range.
int HostInteger(double value) {
  // Callers cast the answer to WORD, so -1 is stored as 65535.
  return ClampedInteger<int>(value, INT_MIN, INT_MAX, 0);
}

// These equal the platform's own type words for numbers and text.
constexpr WORD kNumber = 0x0300;
constexpr WORD kText = 0x0500;

// Return slots.
constexpr WORD kSlotLarge = 0;
// The numbering carries meaning: slots 0 to 3 hold text, and tests such as slot <= 3, slot < 10
// and slot < 11 part them from the numeric slots, which start at 11. A new slot has to keep to its
// side.
constexpr WORD kSlotText1 = 1;
constexpr WORD kSlotText3 = 3;
// A truth slot reads "TRUE" or another text from a text slot: 11 from slot 1 and 13 from slot 3.
constexpr WORD kSlotTruth1 = 11;
constexpr WORD kSlotTruth3 = 13;
constexpr WORD kSlotHits = 14;
constexpr WORD kSlotFirst = 15;
constexpr WORD kSlotLast = 16;
// Marks the option flags, whose values are fields of the chunk, so no pass runs for them.
constexpr WORD kSlotFlag = 17;
constexpr WORD kSlotSignature = 18;
// The number arrives as text in slot 3 and is converted with atof.
constexpr WORD kSlotNumber3 = 19;
constexpr WORD kSlotPabId = 20;

// Table queries run the table-properties reader (action 2414) with this sub-query.
constexpr WORD kTableQuery = 2414;

// name, type, slot, id, query, set, read-only, (flag), enabled. Alphabetical without regard to
// case. "Chunk flag" rows are enabled without a set code; read-only and no-handler rows refuse
// setting with their messages.
#define FLAG(n, id) {n, kNumber, kSlotFlag, id, 0, 0, 0, 0, 1}
// RO and NH rows are both refused by the setters; the readOnly column only selects which of the
// two messages appears.
#define RO(n, t, s, id, q) {n, t, s, id, q, 0, 1, 0, 0}
#define RW(n, t, s, id, q, set) {n, t, s, id, q, set, 0, 0, 0}
#define NH(n, t, s, id, q) {n, t, s, id, q, 0, 0, 0, 0}
// Rows may share a query or set code, and the id sent along tells the pass which part is wanted:
// LinkNoteUniversalID and LinkReplicaID both use query 15, with ids 2322 and 2323. Searches run
// from the top to the row with a null name, so order matters where ids repeat and in the
// Name=value form of SetPropertyText.
const PropertyAccessDef kProperties[] = {
    FLAG("AccentSensitive", 2622),
    RW("ActionFormula", kText, kSlotLarge, 2301, 20, 21),
    RW("AnchorText", kText, kSlotLarge, 2302, 16, 17),
    RO("AttachmentMD5", kText, kSlotText1, 2649, 79),
    RW("ButtonText", kText, kSlotLarge, 2303, 22, 23),
    RO("Bytes", kNumber, kSlotFirst, 2653, 83),
    RO("BytesOfText", kNumber, kSlotFirst, 1, 77),
    FLAG("CaseSensitive", 2611),
    RO("CellBorderColor", kText, kSlotLarge, 2414, 5),
    RO("CellBorderStyle", kText, kSlotLarge, 2414, 4),
    RW("CellColor", kText, kSlotLarge, 2606, 38, 2394),
    RO("CellIsMerged", kNumber, kSlotTruth3, 2601, 2601),
    RO("Chars", kNumber, kSlotFirst, 2, 77),
    RO("ComplexText", kNumber, kSlotHits, 2644, 2644),
    RO("ContainsSomething", kNumber, kSlotHits, 2304, 2304),
    RO("ContainsText", kNumber, kSlotHits, 2305, 2305),
    RO("Definition", kText, kSlotLarge, 2306, 0),
    RO("Exists", kNumber, kSlotFirst, 2315, 0),
    RO("FileName", kText, kSlotText1, 2337, 12),
    RO("FileSize", kNumber, kSlotNumber3, 2629, 66),
    RO("FirstRecord", kNumber, kSlotFirst, 2316, 1),
    RW("Font", kText, kSlotText3, 2317, 13, 2363),
    RW("FontColor", kText, kSlotText3, 2318, 13, 2363),
    RW("FontFace", kText, kSlotText3, 2319, 13, 2363),
    RO("ForbiddenContent", kNumber, kSlotFirst, 4, 77),
    RO("GraphicAltText", kText, kSlotText3, 91, 91),
    RO("GraphicExt", kText, kSlotText1, 90, 90),
    RO("GraphicFormat", kText, kSlotText1, 2617, 50),
    NH("GraphicHeight", kNumber, kSlotNumber3, 2345, 29),
    NH("GraphicHeightPX", kNumber, kSlotNumber3, 2345, 92),
    RO("GraphicLen", kNumber, kSlotFirst, 2655, 86),
    RO("GraphicMD5", kText, kSlotText1, 2648, 78),
    RO("GraphicOffset", kText, kSlotText1, 2618, 51),
    RO("GraphicRatio", kNumber, kSlotNumber3, 2619, 52),
    RW("GraphicStorage", kText, kSlotText1, 2630, 67, 68),
    RO("GraphicUnit", kText, kSlotText3, 2620, 53),
    RO("GraphicUnitAbbrev", kText, kSlotText3, 2620, 94),
    NH("GraphicWidth", kNumber, kSlotNumber3, 2346, 31),
    NH("GraphicWidthPX", kNumber, kSlotNumber3, 2346, 93),
    RW("HideFormula", kText, kSlotLarge, 2333, 24, 25),
    RW("HotspotBorder", kNumber, kSlotTruth1, 2320, 18, 19),
    NH("ImageInPixels", kNumber, kSlotTruth1, 2607, 39),
    RO("InsideHotspot", kNumber, kSlotHits, 2615, 2615),
    RW("LanguageTag", kText, kSlotText3, 2645, 74, 2824),
    RO("LastRecord", kNumber, kSlotLast, 2321, 1),
    RW("LinkAnchorText", kText, kSlotText3, 2338, 15, 2362),
    RW("LinkHintServer", kText, kSlotText3, 2339, 15, 2362),
    RW("LinkNoteUniversalID", kText, kSlotText3, 2322, 15, 2362),
    RW("LinkPopupText", kText, kSlotText3, 2340, 15, 2362),
    RW("LinkReplicaID", kText, kSlotText3, 2323, 15, 2362),
    RO("LinkURL", kText, kSlotText3, 2341, 15),
    RW("LinkViewUniversalID", kText, kSlotText3, 2324, 15, 2362),
    RO("ListType", kText, kSlotText3, 2659, 14),
    RO("MaxRightMargin", kNumber, kSlotNumber3, 2604, 36),
    RO("MinLeftMargin", kNumber, kSlotNumber3, 2605, 36),
    RO("OLEFileName", kText, kSlotText1, 2621, 12),
    RO("OnlyAttachments", kNumber, kSlotHits, 2647, 2647),
    RO("OriginalFileName", kText, kSlotText1, 2621, 12),
    RO("PABID", kNumber, kSlotPabId, 2343, 26),
    RW("ParagraphStyle", kText, kSlotText3, 2327, 14, 2364),
    RO("ParagraphType", kText, kSlotText3, 2658, 14),
    RW("PassthruHTML", kNumber, kSlotTruth1, 2612, 47, 48),
    NH("PointSize", kNumber, kSlotNumber3, 2328, 13),
    RW("PopupText", kText, kSlotText3, 2340, 15, 2362),
    RO("RecordType", kNumber, kSlotSignature, 2330, 2330),
    FLAG("RegularExpression", 2632),
    RO("ResourceName", kText, kSlotText1, 2656, 87),
    RO("RichTextLen", kNumber, kSlotFirst, 2653, 83),
    RO("RichTextMD5", kText, kSlotLarge, 2651, 81),
    RO("RowCycleMilliseconds", kText, kSlotLarge, 2414, 2),
    RW("RowLabel", kText, kSlotText1, 2608, 41, 42),
    FLAG("SearchWordBoundaries", 2613),
    RW("SectionTitle", kText, kSlotText1, 2331, 7, 8),
    FLAG("SetImpliedProperties", 2616),
    RW("SimpleParagraphStyle", kText, kSlotText3, 2614, 14, 2364),
    RO("StyleName", kText, kSlotText1, 2344, 27),
    RO("SubformName", kText, kSlotText1, 2657, 87),
    RO("TableBodyColor", kText, kSlotLarge, 2414, 8),
    RO("TableBorderEffects", kText, kSlotLarge, 2414, 11),
    RO("TableColor", kText, kSlotLarge, 2414, 7),
    RO("TableColorStyle", kText, kSlotLarge, 2414, 6),
    RO("TableFit", kText, kSlotLarge, 2414, 0),
    RW("TableFitToWindow", kNumber, kSlotTruth1, 2347, 33, 34),
    RO("TableType", kText, kSlotLarge, 2414, 1),
    RO("TargetColumn", kNumber, kSlotNumber3, 2602, 2602),
    RW("TargetFrame", kText, kSlotText1, 2609, 43, 44),
    RO("TargetNth", kNumber, kSlotNumber3, 2623, 0),
    RO("TargetRow", kNumber, kSlotNumber3, 2603, 2603),
    RO("TargetType", kText, kSlotText1, 2348, 0),
    RW("Text", kText, kSlotLarge, 2332, 9, 10),
    RW("TextAttributes", kText, kSlotText3, 2333, 13, 2363),
    RO("TextDirection", kText, kSlotText3, 2333, 95),
    RO("TextLen", kNumber, kSlotFirst, 2652, 82),
    RO("TextMD5", kText, kSlotLarge, 2650, 80),
    FLAG("TextWildcards", 2334),
    RW("UnformattedText", kText, kSlotLarge, 2610, 9, 10),
    RO("UnzoomedDefinition", kText, kSlotLarge, 2335, 0),
    RO("Words", kNumber, kSlotFirst, 3, 77),
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};
#undef FLAG
#undef RO
#undef RW
#undef NH

// Rows read from the table-properties reader rather than one query pass.
bool IsTableRow(const PropertyAccessDef* row) { return row->propertyId == kTableQuery; }

// Names compare without regard to case. A null name and an unknown one both give null, which the
// callers treat as "no such property".
const PropertyAccessDef* FindRow(const char* name) {
  if (!name) return nullptr;
  for (const PropertyAccessDef* row = kProperties; row->name; ++row)
    if (strcasecmp(row->name, name) == 0) return row;
  return nullptr;
}

}  // namespace

const PropertyAccessDef* ChunkPropertyTable() { return kProperties; }

// The name wins, and the id is tried only if the name is unknown. Ids are not unique: 2340 belongs
// to LinkPopupText and PopupText, and the search gives LinkPopupText because it comes first.
const PropertyAccessDef* FindChunkPropertyRow(const char* name, WORD id) {
  if (const PropertyAccessDef* row = FindRow(name)) return row;
  for (const PropertyAccessDef* row = kProperties; row->name; ++row)
    if (row->propertyId == id) return row;
  return nullptr;
}

namespace {

// Gives the address of the field, so the getter and both setters share one list; null means the
// row is not an option flag. The ids have to agree with the FLAG rows: such a row without a case
// here would pass the setters' checks and reach the engine with a set code of 0.
WORD* OptionFlag(TolvaRTChunk* chunk, WORD id) {
  switch (id) {
    case 2622: return &chunk->AccentSensitive;
    case 2611: return &chunk->CaseSensitive;
    case 2632: return &chunk->RegularExpression;
    case 2613: return &chunk->SearchWordBoundaries;
    case 2616: return &chunk->SetImpliedProperties;
    case 2334: return &chunk->TextWildcards;
    default: return nullptr;
  }
}

// The palette of CellColor's index answer (0x00BBGGRR).
constexpr DWORD kCellPalette[16] = {0x000000, 0xffffff, 0x0000ff, 0x00ff00, 0xff0000, 0xff00ff,
                                    0x00ffff, 0xffff00, 0x000080, 0x008000, 0x800000, 0x800080,
                                    0x008080, 0x808000, 0x808080, 0xc0c0c0};

// Copies `text` (n bytes) into the caller's buffer, cut to size - 1 at a whole character.
// Answers the length.
WORD CopyOut(const char* text, size_t n, char* buffer, WORD size) {
  // Answers 0 without writing when there is no buffer. With size 8, ten bytes of text are cut to
  // 7, or to fewer if the seventh would split a multi-byte character.
  if (!buffer || size == 0) return 0;
  if (n > static_cast<size_t>(size - 1)) n = LmbcsFitBytes(std::string_view(text, n), size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return static_cast<WORD>(n);
}

void ShowSetRefusal(LSXLsiSession* session, const char* format, const char* name) {
  char text[512];
  // Both formats take the program name first and the property name second. The session may be null
  // here, as the setters look up the row without testing it.
  std::snprintf(text, sizeof text, format, session ? session->programName : "Quarn", name);
  ShowUserMessage(text);
}

constexpr char kReadOnly[] = "%s: Unable to set read-only property '%s'";
constexpr char kNoHandler[] = "%s: No handler enabled to set property '%s'";

}  // namespace

// Finds the row, clears the answer slots, then either works the answer out here or runs one pass
// and reads the slot the row names. The return value is the length of the text put in buffer; a
// number goes to *number. With numeric set, number rows write no text and answer 0.
WORD TolvaRTChunk::GetPropertyInternal(const char* name, char* buffer, WORD size,
                                        double* number, WORD numeric, const char* text2,
                                        const char* subDefinition) {
  // Cleared before the lookup, so an unknown name yields an empty text and 0.
  if (buffer && size) buffer[0] = 0;
  if (number) *number = 0;
  const PropertyAccessDef* row = FindRow(name);
  if (!row || !session || !session->globals) return 0;
  LSXLsiSession* s = session;
  const WORD slot = row->returnKind;
  // The slots belong to the session and still hold the previous query's answer. Without this
  // reset, a pass that finds nothing would seem to answer with the old value.
  if (slot <= 3) AnswerText(s, slot)[0] = 0;
  if (slot == kSlotLarge) s->returnLength = 0;
  if (slot == kSlotTruth1) AnswerText(s, 1)[0] = 0;
  if (slot == kSlotTruth3 || slot == kSlotNumber3) AnswerText(s, 3)[0] = 0;
  AnswerHits(s) = 0;
  AnswerValue(s) = 0;
  AnswerValue2(s) = 0;
  AnswerSignature(s) = 0;
  AnswerPabId(s) = 0;

  // Rows the chunk answers itself.
  std::string local;
  bool answered = true;
  double value = 0;
  // Any nonzero flag reads as 1, whatever number was stored in it.
  if (WORD* flag = OptionFlag(this, row->propertyId)) {
    value = *flag ? 1 : 0;
  } else if (row->propertyId == 2306) {
    local = Definition ? Definition : "";
  } else if (row->propertyId == 2335) {
    local = UnzoomedDefinition ? UnzoomedDefinition : "";
  } else if (row->propertyId == 2315) {
    value = Exists() ? 1 : 0;
  } else if (row->propertyId == 2348) {
    // The kind is given only if the last element of the definition chain is a "contains" or
    // "starts with" relation; otherwise the answer is empty.
    const chunkdef_info* last = state ? LastChunkElement(state->DefinitionChain) : nullptr;
    if (last && (last->relation == kRelationContains || last->relation == kRelationStartsWith))
      local = GetTargetKindName(LastTargetKind, "");
  } else if (row->propertyId == 2623) {
    local = "0";
  } else if (row->propertyId == 2606) {
    // Set up so that a pass that changes neither leaves value 0 and index 1, which the palette
    // turns into white, "#ffffff".
    CellColorValue(s) = 0;
    CellColorIndex(s) = 1;
    AlterRichText(row->queryAction, row->propertyId, 0, 0, 0, nullptr, text2, subDefinition,
                  nullptr);
    DWORD colour = CellColorValue(s);
    // A value of 0 means that no direct colour was given, so the index is looked up; the test
    // against 16 keeps it inside the palette.
    if (colour == 0 && CellColorIndex(s) < 16) colour = kCellPalette[CellColorIndex(s)];
    char hex[8];
    // Red is the low byte: palette entry 2 is 0x0000ff and comes out as "#ff0000".
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF,
                  (colour >> 16) & 0xFF);
    local = hex;
  } else if (IsTableRow(row)) {
    AnswerText(s, 2)[0] = 0;
    // For table rows the query column holds the sub-query, so TableType runs action 2414 with 1
    // where an ordinary row would send its property id.
    AlterRichText(kTableQuery, row->queryAction, 1, 0, 0, nullptr, text2, subDefinition,
                  nullptr);
    local.assign(s->returnBuffer, s->returnLength ? s->returnLength : std::strlen(s->returnBuffer));
  } else {
    answered = false;
  }
  if (answered) {
    WORD n = 0;
    if (slot < 10) {
      n = CopyOut(local.data(), local.size(), buffer, size);
      if (numeric && number) *number = std::atof(local.c_str());
    } else {
      if (slot == kSlotNumber3) value = std::atof(local.c_str());
      if (!numeric && buffer) {
        const std::string text = slot == kSlotNumber3 ? local : std::to_string(value);
        n = CopyOut(text.data(), text.size(), buffer, size);
      }
      if (number) *number = value;
    }
    return n;
  }

  // One query pass.
  const DWORD flag = row->propertyId == 2610 ? 1 : 0;
  AlterRichText(row->queryAction, row->propertyId, flag, 0, 0, nullptr, text2, subDefinition,
                nullptr);
  // An action formula is answered as its source text.
  if (row->propertyId == 2301 && s->returnLength) {
    DHANDLE handle = 0;
    WORD n = 0;
    std::string formula;
    if (NSFFormulaDecompile(s->returnBuffer, s->returnLength, FALSE, &handle, &n) == 0) {
      if (const char* text = static_cast<const char*>(OSLockObject(handle))) formula.assign(text, n);
      OSUnlockObject(handle);
      OSMemFree(handle);
    }
    return CopyOut(formula.data(), formula.size(), buffer, size);
  }
  // Text rows end here, and *number keeps the 0 it was given at the top. For the large slot
  // returnLength is preferred over strlen, since it also covers content with zero bytes in it.
  if (slot < 11) {
    if (!buffer) return 0;
    const char* text = AnswerText(s, slot);
    size_t n = slot == kSlotLarge && s->returnLength ? s->returnLength : std::strlen(text);
    return CopyOut(text, n, buffer, size);
  }
  // The answer as text, whole: the caller's buffer is the one bound.
  std::string text;
  switch (slot) {
    case kSlotTruth1:
    case kSlotTruth3: {
      const char* answer = AnswerText(s, slot == kSlotTruth1 ? 1 : 3);
      // A comparison without regard to case gives 1 or 0, while the text form passes the engine's
      // own word through.
      value = strcasecmp(answer, "TRUE") == 0 ? 1 : 0;
      text = answer;
      break;
    }
    case kSlotHits:
      value = AnswerHits(s);
      text = std::to_string(AnswerHits(s));
      break;
    case kSlotFirst:
      value = AnswerValue(s);
      text = std::to_string(static_cast<long>(AnswerValue(s)));
      break;
    case kSlotLast:
      value = AnswerValue2(s);
      text = std::to_string(static_cast<long>(AnswerValue2(s)));
      break;
    case kSlotSignature:
      value = AnswerSignature(s);
      text = std::to_string(static_cast<long>(AnswerSignature(s)));
      break;
    case kSlotNumber3:
      value = std::atof(AnswerText(s, 3));
      text = AnswerText(s, 3);
      break;
    case kSlotPabId:
      value = AnswerPabId(s);
      text = std::to_string(static_cast<long>(AnswerPabId(s)));
      break;
    default:
      text = "0";
      break;
  }
  if (number) *number = value;
  return !numeric && buffer ? CopyOut(text.data(), text.size(), buffer, size) : 0;
}

WORD TolvaRTChunk::GetPropertyText(const char* name, char* buffer, WORD size) {
  return GetPropertyText(name, buffer, size, static_cast<const char*>(nullptr));
}

WORD TolvaRTChunk::GetPropertyText(const char* name, char* buffer, WORD size,
                                   const char* subDefinition) {
  WORD n = GetPropertyInternal(name, buffer, size, nullptr, 0, nullptr, subDefinition);
  // The result never exceeds size - 1, so a caller may use it as an index for the closing zero.
  if (n == 0 && buffer && size) n = static_cast<WORD>(std::strlen(buffer));
  if (size && n > size - 1) n = size - 1;
  return n;
}

WORD TolvaRTChunk::GetPropertyText(const char* name, char* buffer, WORD size,
                                   const char* pattern, const char* separator) {
  return GetPropertyText(name, buffer, size, pattern, separator, nullptr);
}

// Runs the expression over the property's text and returns the matched part alone. If the
// definition's first element already names an occurrence, that one is read; otherwise occurrences
// 1 to 99 are tried in turn and their matches joined with the separator.
WORD TolvaRTChunk::GetPropertyText(const char* name, char* buffer, WORD size,
                                   const char* pattern, const char* separator,
                                   const char* subDefinition) {
  if (!separator || !*separator) separator = ";";
  chunkdef_info* first = state ? state->DefinitionChain : nullptr;
  // Without an expression, a usable first element or a buffer there is nothing to match or step
  // through, so the plain text is answered.
  if (!pattern || !*pattern || !first || first->kind == 0 || !buffer || size == 0)
    return GetPropertyText(name, buffer, size, subDefinition);
  // The state owns at most one compiled expression; one still there is freed before its pointer is
  // replaced.
  if (state->CompiledRegex) {
    pcre2_code_free(static_cast<pcre2_code*>(state->CompiledRegex));
    state->CompiledRegex = nullptr;
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   0, &error, &offset, nullptr);
  // An expression that does not compile gives the unfiltered text, not an error.
  if (!code) return GetPropertyText(name, buffer, size, subDefinition);
  // The passes over every occurrence read one conversion of an item stored as MIME parts.
  MimeReadingScope reading(this);
  if (reading.failed()) {
    pcre2_code_free(code);
    buffer[0] = 0;
    return 0;
  }
  state->CompiledRegex = code;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);

  // The whole match of the expression in the property's text, or empty.
  auto matchOf = [&](std::string* out) {
    // Each occurrence is read into 1024 bytes, so a match beyond the first 1023 is not seen.
    char work[1024];
    GetPropertyText(name, work, sizeof work, subDefinition);
    out->clear();
    if (!match) return;
    // For [0-9]+ on "Order 123" the vector holds 6 and 9, which gives "123". A negative result,
    // meaning no match or an error, and an empty match both leave out empty.
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(work), std::strlen(work), 0, 0,
                         match, nullptr);
    if (rc < 0) return;
    PCRE2_SIZE* v = pcre2_get_ovector_pointer(match);
    if (v[1] > v[0]) out->assign(work + v[0], v[1] - v[0]);
  };

  std::string result;
  // The loop below rewrites the caller's own definition chain, so both fields are saved here and
  // put back before returning.
  const int32_t savedCount = first->numberCount;
  const uint32_t savedNumber = first->numbers[0];
  if (first->numberCount > 0) {
    std::string found;
    matchOf(&found);
    if (!found.empty() && found.size() < size) result = found;
  } else {
    // Every occurrence: the first element steps through occurrences 1 to 99.
    for (int i = 1; i < 100 && result.size() + 2 < size; ++i) {
      first->numberCount = 1;
      first->numbers[0] = static_cast<uint32_t>(i);
      std::string found;
      matchOf(&found);
      if (!found.empty() && result.size() + found.size() + std::strlen(separator) < size) {
        result += found;
        result += separator;
      }
    }
  }
  first->numberCount = savedCount;
  first->numbers[0] = savedNumber;
  if (match) pcre2_match_data_free(match);
  pcre2_code_free(code);
  // The expression was just freed, and a pointer left here would be freed again by the next call.
  state->CompiledRegex = nullptr;
  WORD n = CopyOut(result.data(), result.size(), buffer, size);
  return n ? n : static_cast<WORD>(std::strlen(buffer));
}

double TolvaRTChunk::GetPropertyNumber(const char* name) {
  return GetPropertyNumber(name, nullptr);
}

double TolvaRTChunk::GetPropertyNumber(const char* name, const char* subDefinition) {
  double value = 0;
  char buffer[kSessionTextSlotSize];
  // The buffer is there for text rows. Those the chunk answers itself, such as the table rows, are
  // converted with atof; those read by a query pass leave value at 0.
  GetPropertyInternal(name, buffer, sizeof buffer, &value, 1, nullptr, subDefinition);
  return value;
}

int TolvaRTChunk::SetPropertyNumber(const char* name, double value) {
  return SetPropertyNumber(name, value, nullptr);
}

// Answers 1 for success and 0 for an unknown name, a refusal or a failed pass; after a pass,
// Status holds the reason. An unknown name is the one refusal without a message.
int TolvaRTChunk::SetPropertyNumber(const char* name, double value, const char* subDefinition) {
  const PropertyAccessDef* row = FindRow(name);
  if (!row) return 0;
  if (row->readOnly) {
    ShowSetRefusal(session, kReadOnly, row->name);
    return 0;
  }
  // Flag rows have no set code either, but their enabled mark lets them through to the next step.
  if (!row->setAction && !row->enabled) {
    ShowSetRefusal(session, kNoHandler, row->name);
    return 0;
  }
  if (WORD* flag = OptionFlag(this, row->propertyId)) {
    *flag = static_cast<WORD>(HostInteger(value));
    return 1;
  }
  Status = 0;
  const WORD n = static_cast<WORD>(HostInteger(value));
  // Pass-through marking takes two passes, and the second runs only if the first left Status at 0.
  if (row->propertyId == 2612) {
    AlterRichText(48, n, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
    if (Status == 0) AlterRichText(49, 0, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
    return Status == 0;
  }
  if (row->dataType == kText && session && row->returnKind <= 3)
    std::snprintf(AnswerText(session, row->returnKind), kSessionTextSlotSize, "%s",
                  n == 0 ? "TRUE" : "FALSE");
  AlterRichText(row->setAction, row->propertyId, n, 0, 0, nullptr, nullptr, subDefinition,
                nullptr);
  return Status == 0;
}

int TolvaRTChunk::SetPropertyText(const char* name, const char* value, WORD length) {
  return SetPropertyText(name, value, length, nullptr);
}

// Has two forms: a name with a value, or a null value with "Name=value" in name. Both lead to one
// row and one text, and the row then decides between a flag, a compiled formula, a colour, a
// number or plain text for the pass.
int TolvaRTChunk::SetPropertyText(const char* name, const char* value, WORD length,
                                  const char* subDefinition) {
  if (!name) return 0;
  const PropertyAccessDef* row = nullptr;
  std::string text;
  if (!value) {
    // The Name=value form: the first row in table order that the string names.
    if (!std::strchr(name, '=')) return 0;
    char found[kSessionTextSlotSize];
    for (const PropertyAccessDef* r = kProperties; r->name; ++r) {
      // Rows that cannot be set are skipped here, so a string naming only such a property returns
      // 0 without a message; the refusals further down concern the form with a separate value.
      if (!r->setAction && !r->enabled) continue;
      std::string key = std::string(r->name) + "=";
      if (GetPropertyValue(name, key.c_str(), found)) {
        row = r;
        text = found;
        break;
      }
    }
    if (!row) return 0;
  } else {
    row = FindRow(name);
    if (!row) return 0;
    // A length of 0 means the value ends at its closing zero; otherwise exactly that many bytes
    // are taken.
    text.assign(value, length ? length : std::strlen(value));
  }
  if (row->readOnly) {
    ShowSetRefusal(session, kReadOnly, row->name);
    return 0;
  }
  if (!row->setAction && !row->enabled) {
    ShowSetRefusal(session, kNoHandler, row->name);
    return 0;
  }
  // The option flags take the value's number; they need no pass.
  if (WORD* flag = OptionFlag(this, row->propertyId)) {
    *flag = static_cast<WORD>(std::atoi(text.c_str()));
    return 1;
  }
  Status = 0;
  const WORD n = static_cast<WORD>(text.size());
  // Formulas (ActionFormula, HideFormula) go to the pass compiled; an empty hide-when formula
  // removes it.
  const bool hideFormula = row->queryAction == 24;
  // HideFormula is recognised by its query code and not by its id, because TextAttributes and
  // TextDirection have the same id, 2333.
  if (hideFormula && n == 0) {
    AlterRichText(row->setAction, row->propertyId, 0, 0, 0, "", nullptr, subDefinition, nullptr);
    return Status == 0;
  }
  if (row->propertyId == 2301 || hideFormula) {
    FORMULAHANDLE handle = 0;
    WORD compiledLength = 0;
    STATUS compileStatus = 0;
    STATUS st = NSFFormulaCompile(nullptr, 0, text.c_str(), n, &handle, &compiledLength,
                                  &compileStatus, nullptr, nullptr, nullptr, nullptr);
    // A formula that does not compile ends the call before any pass, so the rich text is unchanged
    // and Status stays 0.
    if (st) return 0;
    const char* compiled = static_cast<const char*>(OSLockObject(handle));
    // Copied by length, since compiled code may contain zero bytes; the copy lets the handle be
    // released before the pass runs.
    std::string bytes(compiled, compiledLength);
    OSUnlockObject(handle);
    OSMemFree(handle);
    // The return buffer gets the compiled code only if it fits; the pass is handed the bytes
    // directly in either case.
    if (session && compiledLength <= kSessionReturnBufferSize) {
      std::memcpy(session->returnBuffer, bytes.data(), compiledLength);
      session->returnLength = compiledLength;
    }
    AlterRichText(row->setAction, row->propertyId, compiledLength, 0, 0, bytes.data(), nullptr,
                  subDefinition, nullptr);
    return Status == 0;
  }
  // Colours are handled by a method of their own, so the set code in the CellColor row is not used
  // on this path.
  if (row->propertyId == 2606) return SetCellColor(text.c_str(), subDefinition);
  // Pass-through marking and the hotspot border are switched by the value's number, as by
  // SetPropertyNumber.
  if (row->propertyId == 2612 || row->propertyId == 2320) return SetPropertyNumber(row->name, std::atof(text.c_str()),
                                                        subDefinition);
  // The remaining rows send their text as it is, with its length: SectionTitle runs action 8 with
  // id 2331.
  AlterRichText(row->setAction, row->propertyId, n, 0, 0, text.c_str(), nullptr, subDefinition,
                nullptr);
  return Status == 0;
}
