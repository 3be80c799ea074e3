// The graphic and attachment family of actions (one ActionFamily row): the graphic actions
// (export, bitmaps to GIF, verification and repair, display size reset, storage as an
// attachment and back), the graphic properties and queries (engine/graphic_queries.cpp), the
// attachment, resource and link-record actions and the attachment icons
// (engine/attachment_actions.cpp), and the content the family writes at a chunk's start or end
// (imported files).
#pragma once

#include <string>
#include <vector>

#include "records/context.h"
#include "engine/engine.h"
#include "records/records.h"
#include "platform/types.h"

namespace action {
// Graphic properties and queries.
constexpr WORD kGraphicHeight = 29;
constexpr WORD kSetGraphicHeight = 30;
constexpr WORD kGraphicWidth = 31;
constexpr WORD kSetGraphicWidth = 32;
constexpr WORD kImageInPixels = 39;
constexpr WORD kSetImageInPixels = 40;
constexpr WORD kGraphicFormat = 50;
constexpr WORD kGraphicOffset = 51;
constexpr WORD kGraphicRatio = 52;
constexpr WORD kGraphicUnit = 53;
constexpr WORD kGraphicIdentifier = 56;
constexpr WORD kGraphicStorageQuery = 67;
constexpr WORD kGraphicStorage = 68;
constexpr WORD kGraphicMD5 = 78;
constexpr WORD kGraphicLen = 86;
constexpr WORD kGraphicExt = 90;
constexpr WORD kGraphicAltText = 91;
constexpr WORD kGraphicHeightPX = 92;
constexpr WORD kGraphicWidthPX = 93;
constexpr WORD kGraphicUnitAbbrev = 94;
// Attachment, resource and link-record actions.
constexpr WORD kClearLinkMark = 54;
constexpr WORD kLinkURL = 55;
constexpr WORD kClientEventData = 61;
constexpr WORD kEventDataPart = 63;
constexpr WORD kAttachmentTime = 65;
constexpr WORD kFileSize = 66;
constexpr WORD kStoredSize = 70;
constexpr WORD kAttachmentMD5 = 79;
constexpr WORD kAttachmentCompression = 85;
constexpr WORD kResourceName = 87;
// Methods.
constexpr WORD kAppendImportFile = 2352;
constexpr WORD kExportGraphic = 2367;
constexpr WORD kConvertBitmaps = 2807;
constexpr WORD kRefreshAttachmentIcon = 2814;
constexpr WORD kRenameAttachment = 2815;
constexpr WORD kFixupGraphics = 2822;
constexpr WORD kVerifyGraphics = 2823;
constexpr WORD kGetEncodedValue = 2825;
constexpr WORD kResetGraphicDimensions = 2827;
}  // namespace action

// Property ids some actions read from their first number.
constexpr DWORD kPropertyCreated = 2627;
constexpr DWORD kPropertyAttachedFrom = 2621;
constexpr DWORD kPropertyLinkURL = 2341;
constexpr DWORD kPropertySubformName = 2657;

// The size record after a PNG's image header.
constexpr WORD kSigPngSizes = 82;
// Storage link (0xFFC4): storage type at 4, name length at 10, the name from 24.
constexpr WORD kStorageAttachment = 1;
constexpr WORD kStorageUrl = 4;
constexpr size_t kStorageNameLengthAt = 10;
constexpr size_t kStorageNameAt = 24;
// Resource references (0xFFF6, 0xFF71, 0xFF78, 0xFF5A): flags at 4 (bit 0 formula, bit 12 16
// more bytes before a named element's name), type at 8, class at 10, value length at 12, the
// hint lengths at 14 and 16; the hints from 26, a named element's name after them and an
// 8-byte replica id.
constexpr DWORD kResourceFormula = 0x0001;
constexpr DWORD kResourceExtraBytes = 0x1000;
constexpr WORD kResourceUrl = 1;
constexpr WORD kResourceNamedElement = 3;
constexpr WORD kResourceClassSharedImage = 19;
constexpr size_t kResourceFixed = 26;
constexpr size_t kResourceNameBase = 34;

// A field of a node's record, 0 when the record is too short for it.
inline WORD NodeWord(const RecordNode* n, size_t at) {
  return at + 2 <= n->length ? static_cast<WORD>(n->bytes[at] | (n->bytes[at + 1] << 8)) : 0;
}
inline DWORD NodeDword(const RecordNode* n, size_t at) {
  return at + 4 <= n->length ? NodeWord(n, at) | (static_cast<DWORD>(NodeWord(n, at + 2)) << 16)
                             : 0;
}
inline BYTE NodeByte(const RecordNode* n, size_t at) { return at < n->length ? n->bytes[at] : 0; }

bool IsResourceReference(WORD signature);
// The name of a named-element reference (bounded by the record); false when it does not fit.
bool ReadResourceName(const RecordNode* node, std::string* name);
// True for a shared-image reference (named element of the shared-image class); its formula
// flag and name when asked for.
bool ReadSharedImage(const RecordNode* node, bool* formula, std::string* name);
// The attachment name of a storage link; false when it has none or it does not fit.
bool ReadStorageLinkName(const RecordNode* node, std::string* name);

// Per-pass state of the family (ProcessingContext::familyState): what GraphicStorage added or
// restored, settled once the pass is over (restored attachments go only after the restored
// records are committed; attachments a failed pass added go again), and the attachment icons'
// current file hotspot.
struct GraphicPassState {
  std::vector<BLOCKID> added;
  std::vector<std::string> restored;
  STATUS finished = 257;
  STATUS itemStatus = 0;
  std::string iconName;
  bool insideFileHotspot = false;
};
inline GraphicPassState* GraphicState(ProcessingContext* c) {
  return static_cast<GraphicPassState*>(c->familyState);
}

// True for the codes the family serves.
bool IsGraphicFamilyCode(WORD code);

// Per-record work of the graphic properties and queries (engine/graphic_queries.cpp).
bool IsGraphicQueryCode(WORD code);
STATUS GraphicQueryRecord(RecordWork& work, WORD signature, ProcessingContext* context);

// Per-record work of the attachment actions and icons (engine/attachment_actions.cpp).
bool IsAttachmentActionCode(WORD code);
STATUS AttachmentActionRecord(RecordWork& work, WORD signature, ProcessingContext* context);

// Content of the pass's action at the chunk's start (`atStart`, the insert form) or end: the
// file import of AppendImportFile. Codes of other families answer 0 and write nothing.
STATUS WriteGraphicContent(ProcessingContext* context, bool atStart);

// Writes the text file at `path` as paragraphs of at most `lineLength` - 1 characters: each
// line a text run in the item's default style, a paragraph record and the paragraph reference
// in force between them. 0; 259 when the file cannot be opened (the chunk's secondary code
// becomes 20029); an emitter status.
STATUS ImportTextFileLines(const char* path, WORD lineLength, ProcessingContext* context);
