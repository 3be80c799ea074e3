// Internal side of the chunk (the exported class is in include/tolva/rtchunk.h): what the
// item and the chunk's own files share.
#pragma once

#include <string>

#include "item/rtitem.h"
#include "tolva/rtchunk.h"
#include "tolva/session.h"

struct chunkdef_info;

// The session's per-call property string (the option text the engine's handlers read) for the
// length of one call; the one in force before comes back when the object goes.
class CallProperties {
 public:
  explicit CallProperties(LSXLsiSession* s) : s_(s), saved_(s->globals->currentProperties) {}
  ~CallProperties() { s_->globals->currentProperties = saved_; }
  CallProperties(const CallProperties&) = delete;
  CallProperties& operator=(const CallProperties&) = delete;
  void Set(const char* text) {
    text_ = text ? text : "";
    s_->globals->currentProperties = text_.empty() ? nullptr : text_.data();
  }

 private:
  LSXLsiSession* s_;
  char* saved_;
  std::string text_;
};

// Installs the hooks the chunk fills for the floors below it: the session's reach to chunks
// (gSessionHooks), the item's release of its chunks (gItemChunkHooks) and the renderer's chunk
// events (gRenderEventHooks). Called once by the library's start-up.
void InstallChunkHooks();

// Installs `chain` as the chunk's definition (freeing the old one unless it is the same), and
// reprints Definition and LastTargetKind from it.
void SetChunkChain(TolvaRTChunk* chunk, chunkdef_info* chain);
// Lets go of the chunk's item and of everything the definition held: chain, definition texts,
// return texts. The chunk stays registered with its session.
void DetachChunkFromItem(TolvaRTChunk* chunk);

// Compiles a formula into the session's returnBuffer (returnLength its length). Answers 0, the
// compiler's status, or 1033 for a compiled formula past the buffer.
STATUS CompileFormulaIntoReturnBuffer(LSXLsiSession* session, const char* formula, WORD length);
// The LotusScript program of a button's Click event around `code` (`length` bytes): the code
// as it is when it holds its own "Sub Click", else wrapped in one.
std::string ButtonScriptProgram(const char* code, size_t length);

// The chunk's text as GetTextValue reads it (`flag` 1: every run, joined by `separator`; 0:
// the first run), whole: no return buffer cuts it. chunk->Status says whether the pass
// failed (the text is then empty).
std::string ChunkWholeText(TolvaRTChunk* chunk, const char* subDefinition, int flag,
                           const char* separator);

// Appends `count` texts (each with its length; no font) at the chunk's end as so many
// AppendText calls would, each its own run, in one pass: a script's run of appends then costs
// one walk of the item, not one per text. Only where each appended run becomes the chunk's
// end (the whole item, one numbered paragraph) and no permanent pen restyles the runs; true
// when the texts are written. False, with the item unchanged, when the chunk does not allow
// it or the pass failed: the caller then appends them one call each.
bool AppendTextsInOnePass(TolvaRTChunk* chunk, const char* const* texts, const WORD* lengths,
                          size_t count);

// Sets the chunk's AppendMode for one call (0: Insert) and puts 1 back afterwards.
class AppendModeScope {
 public:
  AppendModeScope(TolvaRTChunk* chunk, DWORD mode) : chunk_(chunk) { chunk_->AppendMode = mode; }
  ~AppendModeScope() { chunk_->AppendMode = 1; }
  AppendModeScope(const AppendModeScope&) = delete;
  AppendModeScope& operator=(const AppendModeScope&) = delete;

 private:
  TolvaRTChunk* chunk_;
};

// A query of an item its note holds as MIME parts reads the rich text an edit would work on:
// for the scope's life the chunk's item is the item's conversion in a private copy of the note
// (MimeSourceCopy), whose records, faces and files the passes read; the stored note stays as
// it is and nothing is saved. Nothing changes for an item of rich text, a MIME container, or a
// chunk that reads a conversion already (an inner scope). A conversion that fails leaves the
// chunk on its own item with Status and ExtendedCode (20026) set: `failed()`, and the query
// must not run.
class MimeReadingScope {
 public:
  explicit MimeReadingScope(TolvaRTChunk* chunk);
  ~MimeReadingScope();
  MimeReadingScope(const MimeReadingScope&) = delete;
  MimeReadingScope& operator=(const MimeReadingScope&) = delete;
  bool failed() const { return failed_; }

 private:
  TolvaRTChunk* chunk_;
  TolvaRTItem* own_ = nullptr;  // the chunk's item while it reads the conversion
  bool failed_ = false;
  // Goes after the chunk has its item back: the copy's item takes its own chunks with it.
  MimeSourceCopy view_;
};

// The row of the chunk's property table named `name` (without regard to case), else the first
// row of property id `id`; null when there is neither.
const PropertyAccessDef* FindChunkPropertyRow(const char* name, WORD id);
// The chunk's property table, by name, ending in a row with a null name (a host lists the
// names it knows).
const PropertyAccessDef* ChunkPropertyTable();

// The table pass alone, on a work area the caller has filled (the session's column widths, fit
// flags, total width and cell texts): a HideFormula= of `properties` compiled, the
// fit-to-window switch set from `fit`, then one pass of 2359 at the chunk's end (`mode` 1) or
// start (0). Rows 1 to 255 and columns 1 to 64, else 1028 with ExtendedCode 20017. The work
// area is cleared afterwards. Answers Status.
WORD AppendPreparedTable(TolvaRTChunk* chunk, WORD rows, WORD columns, int fit,
                         const char* properties, DWORD mode);
