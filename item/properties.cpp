#include "item/properties.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <strings.h>

#include "item/builders.h"
#include "item/rtitem.h"
#include "platform/formula/formula.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/colour.h"
#include "session/messages.h"
#include "session/numbers.h"
#include "session/properties.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kNumber = kPropertyTypeNumber;
constexpr WORD kText = kPropertyTypeText;
constexpr WORD kNumberReturn = 7;
constexpr double kTwipsPerInch = 1440.0;

// Formula items of the note behind four text properties.
constexpr char kWebQueryOpenItem[] = "$WEBQueryOpen";
constexpr char kWebQuerySaveItem[] = "$WEBQuerySave";
constexpr char kWindowTitleItem[] = "$WindowTitle";
constexpr char kHTMLHeadTagItem[] = "$HTMLHeadTag";

const char* FormulaItemOf(WORD id) {
  switch (id) {
    case kItemPropWebQueryOpen: return kWebQueryOpenItem;
    case kItemPropWebQuerySave: return kWebQuerySaveItem;
    case kItemPropWindowTitle: return kWindowTitleItem;
    case kItemPropHTMLHeadContent: return kHTMLHeadTagItem;
    default: return nullptr;
  }
}

WORD* SwitchOf(TolvaRTItem* item, WORD id) {
  switch (id) {
    case kItemPropAutoMergeText: return &item->AutoMergeText;
    case kItemPropAutoSave: return &item->AutoSave;
    case kItemPropIsConnected: return &item->IsConnected;
    case kItemPropModified: return &item->Modified;
    case kItemPropPermanentPen: return &item->PermanentPen;
    case kItemPropCacheRecords: return &item->CacheRecords;
    case kItemPropImportNativeImages: return &item->ImportNativeImages;
    case kItemPropSuppressMessages: return &item->SuppressMessages;
    case kItemPropCacheLinkMatching: return &item->CacheLinkMatching;
    case kItemPropAutoDecrypt: return &item->AutoDecrypt;
    default: return nullptr;
  }
}

// The option text field of an id with its constant default.
const char** OptionTextOf(TolvaRTItem* item, WORD id, const char** defaultText) {
  switch (id) {
    case kItemPropHighlightFont: *defaultText = kItemTextRedBold; return &item->HighlightFont;
    case kItemPropHyperlinkFont:
      *defaultText = kItemTextBlueUnderline;
      return &item->HyperlinkFont;
    case kItemPropPermanentPenFont:
      *defaultText = kItemTextBlueBold;
      return &item->PermanentPenFont;
    case kItemPropURLFont: *defaultText = kItemTextBlueUnderline; return &item->URLFont;
    case kItemPropImportExportFile:
      *defaultText = kItemTextDefaultCd;
      return &item->ImportExportFile;
    case kItemPropActionHotspotFont:
      *defaultText = kItemTextDarkGreenUnderline;
      return &item->ActionHotspotFont;
    case kItemPropPopUpFont: *defaultText = kItemTextHighlight; return &item->PopUpFont;
    default: return nullptr;
  }
}

}  // namespace

// Name, data type, return kind, id, query action, set action, read-only, switch, enabled.
const PropertyAccessDef kItemProperties[] = {
    {"ActionHotspotFont", kText, 0, kItemPropActionHotspotFont, 0, 0, 0, 0, 1},
    {"AutoDecrypt", kNumber, kNumberReturn, kItemPropAutoDecrypt, 0, 0, 0, 1, 1},
    {"AutoMergeText", kNumber, kNumberReturn, kItemPropAutoMergeText, 0, 0, 0, 1, 1},
    {"AutoSave", kNumber, kNumberReturn, kItemPropAutoSave, 0, 0, 0, 1, 1},
    {"CacheLinkMatching", kNumber, kNumberReturn, kItemPropCacheLinkMatching, 0, 0, 0, 1, 1},
    {"CacheRecords", kNumber, kNumberReturn, kItemPropCacheRecords, 0, 0, 0, 1, 1},
    {"ClientPreference", kText, 0, kItemPropClientPreference, 0, 0, 0, 0, 1},
    {"ContainerType", kText, 0, kItemPropContainerType, 0, 0, 1, 0, 1},
    {"DefaultTableWidth", kNumber, kNumberReturn, kItemPropDefaultTableWidth, 0, 0, 0, 0, 1},
    {"FilePath", kText, 0, kItemPropFilePath, 0, 0, 1, 0, 1},
    {"ForceToWindow", kNumber, kNumberReturn, kItemPropForceToWindow, 0, 0, 0, 1, 1},
    {"Handle", kNumber, kNumberReturn, kItemPropHandle, 0, 0, 1, 0, 1},
    {"HighlightFont", kText, 0, kItemPropHighlightFont, 0, 0, 0, 0, 1},
    {"HTMLHeadContent", kText, 0, kItemPropHTMLHeadContent, 0, 0, 0, 0, 1},
    {"HyperlinkFont", kText, 0, kItemPropHyperlinkFont, 0, 0, 0, 0, 1},
    {"ImportExportFile", kText, 0, kItemPropImportExportFile, 0, 0, 0, 0, 1},
    {"ImportNativeImages", kNumber, kNumberReturn, kItemPropImportNativeImages, 0, 0, 0, 1, 1},
    {"IsConnected", kNumber, kNumberReturn, kItemPropIsConnected, 0, 0, 1, 1, 1},
    {"Modified", kNumber, kNumberReturn, kItemPropModified, 0, 0, 0, 1, 1},
    {"NoteID", kText, 0, kItemPropNoteID, 0, 0, 1, 0, 1},
    {"PermanentPen", kNumber, kNumberReturn, kItemPropPermanentPen, 0, 0, 0, 1, 1},
    {"PermanentPenFont", kText, 0, kItemPropPermanentPenFont, 0, 0, 0, 0, 1},
    {"PopUpFont", kText, 0, kItemPropPopUpFont, 0, 0, 0, 0, 1},
    {"Server", kText, 0, kItemPropServer, 0, 0, 1, 0, 1},
    {"FieldName", kText, 0, kItemPropFieldName, 0, 0, 1, 0, 1},
    {"SuppressMessages", kNumber, kNumberReturn, kItemPropSuppressMessages, 0, 0, 0, 1, 1},
    {"URLFont", kText, 0, kItemPropURLFont, 0, 0, 0, 0, 1},
    {"WebQueryOpen", kText, 0, kItemPropWebQueryOpen, 0, 0, 0, 0, 1},
    {"WebQuerySave", kText, 0, kItemPropWebQuerySave, 0, 0, 0, 0, 1},
    {"WindowTitle", kText, 0, kItemPropWindowTitle, 0, 0, 0, 0, 1},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

WORD TolvaRTItem::GetPropertyText(const char* name, char* buffer, WORD size) {
  if (buffer) buffer[0] = 0;
  const PropertyAccessDef* row = FindPropertyRow(kItemProperties, name);
  if (!row || !buffer || !session) return 0;
  char* text = session->returnBuffer;
  text[0] = 0;
  session->returnLength = 0;
  auto put = [&](const char* value) {
    if (value) std::snprintf(text, sizeof session->returnBuffer, "%s", value);
  };
  const char* defaultText = nullptr;
  if (const char** option = OptionTextOf(this, row->propertyId, &defaultText)) {
    put(*option);
  } else if (const char* formulaItem = FormulaItemOf(row->propertyId)) {
    if (IsConnected && hNote) GetFormulaItem(formulaItem, text);
  } else {
    switch (row->propertyId) {
      case kItemPropFieldName: put(itemName); break;
      case kItemPropFilePath: put(filePath); break;
      case kItemPropServer: put(serverName); break;
      case kItemPropNoteID:
        std::snprintf(text, sizeof session->returnBuffer, "%x", unsigned(noteId));
        break;
      case kItemPropClientPreference:
        put(state && state->ClientPreference == 0 ? "Web" : "Notes");
        break;
      default: break;
    }
  }

  // Length in bytes of the LMBCS text, measured through the session's character set.
  DWORD bytes = 0;
  size_t length;
  NLS_PINFO info = session->globals ? session->globals->charsetInfo : nullptr;
  if (NLS_string_bytes(reinterpret_cast<const BYTE*>(text), MAXWORD, &bytes, info) == NOERROR &&
      bytes > 0 && bytes <= sizeof session->returnBuffer)
    length = bytes - 1;
  else
    length = strnlen(text, sizeof session->returnBuffer);

  // The buffer holds size + 1 bytes: the text is cut to `size` bytes, at a whole character.
  size_t written = 0;
  CopyLmbcsText(std::string_view(text, length), buffer, size_t(size) + 1, &written);
  return static_cast<WORD>(written);
}

double TolvaRTItem::GetPropertyNumber(const char* name) {
  const PropertyAccessDef* row = FindPropertyRow(kItemProperties, name);
  if (!row || !row->enabled) return 0;
  if (WORD* sw = SwitchOf(this, row->propertyId)) return static_cast<int16_t>(*sw);
  switch (row->propertyId) {
    case kItemPropContainerType: return GetContainerType();
    case kItemPropHandle: return hNote;
    case kItemPropDefaultTableWidth: return DefaultTableWidth / kTwipsPerInch;
    case kItemPropForceToWindow: return state ? state->ForceToWindow : 0;
    default: return 0;
  }
}

WORD TolvaRTItem::SetPropertyNumber(const char* name, double value) {
  const PropertyAccessDef* row = FindPropertyRow(kItemProperties, name);
  if (!row || RefusePropertySet(session, row)) return 0;
  // A switch becomes 1 when the whole part of the value is non-zero in its low 16 bits.
  auto asSwitch = [](double v) -> WORD {
    if (!(v > -9.2e18 && v < 9.2e18)) return 1;  // out of range or NaN: not zero
    return (static_cast<int64_t>(v) & 0xFFFF) ? 1 : 0;
  };
  WORD id = row->propertyId;
  if (id != kItemPropIsConnected) {
    if (WORD* sw = SwitchOf(this, id)) {
      *sw = asSwitch(value);
      return 0;
    }
  }
  if (id == kItemPropForceToWindow) {
    if (state) state->ForceToWindow = asSwitch(value);
  } else if (id == kItemPropDefaultTableWidth) {
    DefaultTableWidth = ClampedInteger<WORD>(value * kTwipsPerInch, 0, 0xFFFF);
  }
  return 0;
}

const char* TolvaRTItem::SetPropertyTextWithDefault(const char* value, WORD length,
                                                    const char* current,
                                                    const char* defaultText) {
  auto sameText = [&](const char* other) {
    return other && std::strlen(other) == length && strncasecmp(value, other, length) == 0;
  };
  if (sameText(defaultText)) {
    if (current && current != defaultText && !IsConstantItemText(current)) delete[] current;
    return defaultText;
  }
  if (sameText(current)) return current;
  if (current && !IsConstantItemText(current)) delete[] current;
  char* copy = CopyItemText(value, length);
  return copy ? copy : defaultText;
}

int TolvaRTItem::SetPropertyText(const char* name, const char* value, WORD length) {
  if (!value) {
    // A property string: no row of this table has a set method, so nothing is set.
    if (!name || !std::strchr(name, '=')) return 0;
    return 1;
  }
  if (length == 0) length = static_cast<WORD>(strnlen(value, MAXWORD));
  const PropertyAccessDef* row = FindPropertyRow(kItemProperties, name);
  if (!row || RefusePropertySet(session, row)) return 0;
  WORD id = row->propertyId;
  const char* defaultText = nullptr;
  if (const char** option = OptionTextOf(this, id, &defaultText)) {
    *option = SetPropertyTextWithDefault(value, length, *option, defaultText);
    return 1;
  }
  if (const char* formulaItem = FormulaItemOf(id)) {
    if (!IsConnected || !hNote) return 0;
    SetFormulaItem(formulaItem, value, length);
    return 1;
  }
  if (id == kItemPropClientPreference) {
    DWORD preference = (length == 3 && strncasecmp(value, "Web", 3) == 0) ? 0 : 1;
    if (state) state->ClientPreference = preference;
    UseNotesColorNames = static_cast<int>(preference);
    return 1;
  }
  return 0;
}

// --- Formula items -------------------------------------------------------------------------

WORD TolvaRTItem::GetFormulaItem(const char* name, char* buffer) {
  if (!buffer) return 0;
  buffer[0] = 0;
  if (!name || !hNote) return 0;
  WORD type = 0;
  BLOCKID value{};
  DWORD valueLength = 0;
  if (NSFItemInfo(hNote, name, MAXWORD, nullptr, &type, &value, &valueLength)) return 0;
  if (type != TYPE_FORMULA || valueLength <= 2) return 0;
  const BYTE* data = OSLockBlock(const BYTE, value);
  if (!data) return 0;
  DHANDLE hText = 0;
  WORD textLength = 0;
  STATUS st = NSFFormulaDecompile(data + 2, valueLength - 2, FALSE, &hText, &textLength);
  OSUnlockBlock(value);
  if (st || !hText) return 0;
  const char* text = static_cast<const char*>(OSLockObject(hText));
  WORD n = 0;
  if (text) {
    // The caller's buffer holds one text slot of the session.
    n = textLength < kSessionReturnBufferSize - 1 ? textLength : WORD(kSessionReturnBufferSize - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    OSUnlockObject(hText);
  }
  OSMemFree(hText);
  return n;
}

STATUS TolvaRTItem::SetFormulaItem(const char* name, const char* text, WORD length) {
  if (!name || !hNote) return ERR_NO_INPUT;
  if (length == 0 || !text) {
    NSFItemDelete(hNote, name, MAXWORD);
    return 0;
  }
  FORMULAHANDLE hFormula = 0;
  WORD formulaLength = 0;
  STATUS compileStatus = 0;
  WORD line = 0, column = 0, offset = 0, errLength = 0;
  STATUS st = NSFFormulaCompile(nullptr, 0, text, length, &hFormula, &formulaLength,
                                &compileStatus, &line, &column, &offset, &errLength);
  if (st) {
    char reason[1001];
    OSLoadString(0, ERR(st), reason, sizeof reason);
    char* area = session ? session->messageArea : nullptr;
    char local[kSessionTextSlotSize];
    if (!area) area = local;
    std::snprintf(area, kSessionTextSlotSize, "%s: %s", session ? session->programName : "Quarn",
                  reason);
    ShowUserMessage(area);
    AddInLogMessageText("%s", NOERROR, area);
    extendedStatus = kExtendedFormula;
    if (hFormula) OSMemFree(hFormula);
    return ERR_FAILURE;
  }
  const BYTE* formula = static_cast<const BYTE*>(OSLockObject(hFormula));
  if (!formula) {
    OSMemFree(hFormula);
    return ERR_MEMORY;
  }
  // Stored with an even length: a zero pad byte when the compiled form is odd.
  DWORD stored = formulaLength + (formulaLength & 1u);
  BYTE* copy = new (std::nothrow) BYTE[stored + 1]{};
  if (!copy) {
    OSUnlockObject(hFormula);
    OSMemFree(hFormula);
    return ERR_MEMORY;
  }
  std::memcpy(copy, formula, formulaLength);
  OSUnlockObject(hFormula);
  OSMemFree(hFormula);
  // The new formula goes in before the old one goes: a failed write keeps the old formula.
  st = ReplaceNoteItem(hNote, name, TYPE_FORMULA, copy, stored);
  delete[] copy;
  return st;
}
