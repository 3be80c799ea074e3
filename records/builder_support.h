// What the element builders share: the services of the folders above the record layer that
// they call through hooks, the session's table work area, and the small steps every builder
// takes (padding a record to even length, resource records, HTML attribute records, text runs
// in the item's default style, replica ids read from text).
//
// Statuses. A builder answers the first status that failed, of a record or of a step, and
// stops there (the engine discards a failed pass's output); it never answers 0 after a
// failure. Records are built in blocks of their own size; a record longer than the emitter
// takes, or a length that does not fit its WORD, answers 1033 before anything is emitted.
//
// Process-wide state: gBuilderHooks (installed once by the folders that fill it) and the two
// switches of the table actions, TableFitToWindow and TableHideWhen (set by the chunk's table
// operations before a pass, read by BuildTable). One call at a time, as everywhere.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "session/fonts.h"

class LSXLsiSession;
class TolvaRTItem;
class TolvaRTChunk;
struct ProcessingContext;
struct WriterContext;
struct RecordNode;

// --- Services of the folders above ---------------------------------------------------------

struct BuilderHooks {
  // Applies the pass's paragraph changes (the values the engine keeps in the context) to a
  // 90-byte paragraph-definition image in place. Null: the definition stays as it is.
  void (*applyParagraphChanges)(BYTE* definition, ProcessingContext* context) = nullptr;
  // Copies records from the context's source into the output (the record inserter). BuildImage
  // with MakeInLine=Yes sets context->imageName, imageProperties, imageWidth and imageHeight
  // for the call. Null: ERR_NOT_SUPPORTED (3603).
  STATUS (*insertRecordsFromSource)(TolvaRTChunk* chunk, ProcessingContext* context,
                                    WORD paragraphBase) = nullptr;
  // Translates LMBCS text into a character set (171 UTF-8), writing at most destSize - 1 bytes
  // and a terminator; answers the length. Null: the text is copied unchanged, cut there.
  WORD (*convertFromLMBCS)(LSXLsiSession* session, const char* text, WORD length, char* dest,
                           WORD destSize, WORD charset) = nullptr;
  // While the writer redirects into the HTML import's list: converts the import's current
  // element as a link's visible text when it is a text node. Answers true and *status when it
  // did; false leaves the builder to write its own text run. Null: false.
  bool (*convertImportTextNode)(ProcessingContext* context, STATUS* status) = nullptr;
  // While the writer redirects into the HTML import's list: that list's record at hand (its
  // insertion point, else its last record). Null, or a redirect of another caller's: none.
  RecordNode* (*importRecordAtHand)(const WriterContext* writer) = nullptr;
};
extern BuilderHooks gBuilderHooks;

// The translation of ConvertFromLMBCS (one of the item services) with its fallback.
WORD BuilderConvertFromLMBCS(LSXLsiSession* session, const char* text, WORD length, char* dest,
                             WORD destSize, WORD charset);

// --- The table actions' switches and work area ---------------------------------------------

// Set by the chunk's table operations for one pass: cells get fractional widths; the new
// paragraphs get the compiled hide-when formula left in the session's returnBuffer
// (returnLength bytes).
extern DWORD TableFitToWindow;
extern DWORD TableHideWhen;

// The session's table work area as the table builder reads it (the caller fills it before a
// table action): per column a width in twips (WORD c of tableWork1), per column a fit flag
// (byte c of tableWork2), the total width (first WORD of tableSums), and per column an
// optional cell property string (tableTexts[c], borrowed).
constexpr WORD kTableMaxColumns = 64;
constexpr WORD kTableMaxRows = 255;
// Said to a user whose row was refused because its table already holds kTableMaxRows.
constexpr char kTableRowLimitText[] = "a table holds at most 255 rows";
WORD TableColumnWidth(const LSXLsiSession* session, WORD column);
void SetTableColumnWidth(LSXLsiSession* session, WORD column, WORD twips);
bool TableColumnFits(const LSXLsiSession* session, WORD column);
void SetTableColumnFits(LSXLsiSession* session, WORD column, bool fits);
WORD TableTotalWidth(const LSXLsiSession* session);
void SetTableTotalWidth(LSXLsiSession* session, WORD twips);
// Sets every column to `width` twips, no fit flags, no cell strings, and the total.
void SetTableColumns(LSXLsiSession* session, WORD columns, WORD width);

// --- Context access -------------------------------------------------------------------------

// The item the pass writes to (the writer's target, else the chunk's item), or null.
TolvaRTItem* BuilderItem(const ProcessingContext* context);
// The session of the pass.
LSXLsiSession* BuilderSession(const ProcessingContext* context);
// Raises context->highestPabId to the largest paragraph-definition id of the item's loaded
// list (records too short to hold an id are passed over).
void FindHighestPABId(ProcessingContext* context);

// The item's default text style (8-byte text header, stored form), or face 1 size 10 when
// there is no item.
void DefaultTextHeader(const TolvaRTItem* item, BYTE header[8]);

// The item's face table for the font routines (none without an item).
class BuilderFaceLookup : public FontFaceLookup {
 public:
  explicit BuilderFaceLookup(const TolvaRTItem* item) : item_(item) {}
  size_t FaceCount() const override;
  BYTE FaceId(size_t i) const override;
  const char* FaceName(size_t i) const override;

 private:
  const TolvaRTItem* item_;
};

// Parses `text` (face names from the item's face table) into spec and mask and applies it to
// the font id at `fontId` (4 bytes). *colorValue / *colorFlags (optional) receive what the
// change gives. Answers the parse status; on a failed parse the font id stays.
STATUS ApplyFontTextTo(const TolvaRTItem* item, const char* text, FontSpec* spec,
                       FontSpecMask* mask, BYTE* fontId, DWORD* colorValue, WORD* colorFlags);
// The same into the context's font change `which` (0 or 1).
STATUS ApplyFontText(ProcessingContext* context, int which, const char* text, BYTE* fontId,
                     DWORD* colorValue, WORD* colorFlags);

// --- Records --------------------------------------------------------------------------------

// A record under construction: bytes in stored form, grown with zeros as fields are set.
class RecordBytes {
 public:
  explicit RecordBytes(size_t size = 0) : bytes_(size, 0) {}
  BYTE* data() { return bytes_.data(); }
  const BYTE* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  void Resize(size_t size) { bytes_.resize(size, 0); }
  void SetByte(size_t offset, BYTE v);
  void SetWord(size_t offset, WORD v);
  void SetDword(size_t offset, DWORD v);
  void SetBytes(size_t offset, const void* bytes, size_t n);
  void Append(const void* bytes, size_t n);
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  void AppendByte(BYTE v) { bytes_.push_back(v); }

 private:
  std::vector<BYTE> bytes_;
};

// Emits the record with its signature; an odd size is passed with a zero pad byte. The length
// field is the caller's. 1033 when the padded size passes what one value holds.
STATUS EmitPadded(const BYTE* record, WORD signature, size_t size, WriterContext* writer);
STATUS EmitPadded(const RecordBytes& record, WORD signature, WriterContext* writer);
// Sets the WORD length field (offset 2) to the record's size and emits it padded. 1033 when
// the size does not fit the WORD.
STATUS EmitWordRecord(RecordBytes& record, WORD signature, WriterContext* writer);

// A text run in the given 8-byte header, or the item's default style when null.
STATUS EmitTextRun(const char* text, size_t length, const BYTE* header, ProcessingContext* context);

// A SIG_CD_PABHIDE for paragraph id `id` holding the compiled formula.
STATUS EmitPabHide(WORD id, const BYTE* formula, WORD formulaLength, WriterContext* writer);

// The HTML attribute record (signature 0xFF7A or another of the same layout) from the
// <prefix>HTML... keys of the properties; emitted only when a value was given. *emitted
// (optional) tells whether it was.
STATUS EmitHtmlAttributes(LSXLsiSession* session, WORD signature, const char* prefix,
                          const char* properties, WriterContext* writer, bool* emitted = nullptr);

// Reads a replica id of exactly 16 hexadecimal digits (with `leading`, the first 16 characters
// of a longer text): the last eight form the first DWORD, the first eight the second (stored
// form, 8 bytes). Any other text, or one with a character that is no hexadecimal digit, leaves
// the bytes zero and answers false.
bool ReadReplicaIdText(const char* text, BYTE out[8], bool leading = false);
// Reads a UNID of exactly 32 hexadecimal digits in its text order (file part high and low,
// note part high and low) into 16 bytes stored form. Any other text answers false, bytes zero.
bool ReadUnidText(const char* text, BYTE out[16]);

// A resource record (the 26-byte layout of the HREF records): flags, type, class, the server
// and file hints, `link` bytes (a replica id or a note link; may be empty) and the name.
// The length field counts everything; the record is built to its own size.
RecordBytes ResourceRecord(WORD signature, DWORD flags, WORD type, WORD resourceClass,
                           std::string_view serverHint, std::string_view fileHint,
                           const BYTE* link, size_t linkLength, std::string_view name);

// Reads the values of one property string; each answer stays valid until the next call.
class PropertyReader {
 public:
  explicit PropertyReader(const char* properties) : properties_(properties) {}
  const char* properties() const { return properties_; }
  // The value, or null when the name is missing (or there is no property string).
  const char* Get(const char* name);
  bool Has(const char* name) { return Get(name) != nullptr; }
  // The value is present and not empty.
  bool NonEmpty(const char* name);
  // The value equals / begins with the word, without regard to ASCII case.
  bool Is(const char* name, const char* word);
  bool Starts(const char* name, const char* prefix);
  // The text occurs anywhere in the string, without regard to ASCII case.
  bool Mentions(const char* text) const;
  long Long(const char* name, long dflt);

 private:
  const char* properties_;
  char value_[4096];
};

// A CSS length value as records store it (12 bytes): flags WORD, value double, unit byte, a
// zero byte.
constexpr size_t kCssLengthSize = 12;
void WriteCssLength(BYTE* at, const CSSLength& length);
CSSLength ReadCssLength(const BYTE* at);
void WriteDoubleLE(BYTE* at, double value);
double ReadDoubleLE(const BYTE* at);

// The end of a hotspot begun by `beginSignature` (170 after 0xFFA9, 174 after any other) and
// of its bracket (naming 0x00AE).
STATUS EmitMatchingHotspotEnd(ProcessingContext* context, WORD beginSignature);

// Text of a property into `dest` (kPropertyValueSize bytes); empty when missing.
bool PropertyText(const char* properties, const char* name, char* dest);
// True when `text` begins with `prefix` without regard to ASCII case.
bool StartsNoCase(const char* text, const char* prefix);
bool EqualsNoCase(const char* a, const char* b);
// Inches (decimal text) as twips, truncated toward zero; negative values give 0.
WORD InchesToTwips(const char* text);
// Rounds up to even.
inline size_t EvenSize(size_t n) { return n + (n & 1); }
