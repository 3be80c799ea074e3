// Rich-text assembly: builds a rich-text (composite) item from text and paragraphs.
//
// The records written are the standard ones: per paragraph a paragraph record, a paragraph
// reference and text records in the given fonts; the one paragraph definition (id 1, left and
// first-line margins 1,440 twips, first tab 720) sits between the first paragraph record and
// its reference, in the order Notes writes them. Values are split at record
// boundaries (at a paragraph start where possible) so that none passes MAXONESEGSIZE bytes.
#pragma once

#include "platform/types.h"

struct NLS_INFO;

// A font id: face (byte 0), attributes (byte 1), colour index (byte 2), point size (byte 3).
using FONTID = DWORD;
constexpr BYTE FONT_FACE_ROMAN = 0;
constexpr BYTE FONT_FACE_SWISS = 1;
constexpr BYTE FONT_FACE_TYPEWRITER = 4;
constexpr BYTE ISBOLD = 0x01;
constexpr BYTE ISITALIC = 0x02;
constexpr BYTE ISUNDERLINE = 0x04;
constexpr BYTE ISSTRIKEOUT = 0x08;
constexpr FONTID MakeFontId(BYTE face, BYTE attributes, BYTE colour, BYTE pointSize) {
  return DWORD(face) | (DWORD(attributes) << 8) | (DWORD(colour) << 16) |
         (DWORD(pointSize) << 24);
}
constexpr FONTID DEFAULT_FONT_ID = MakeFontId(FONT_FACE_SWISS, 0, 0, 10);

// Style ids: the default style, and "the style of the paragraph before".
constexpr DWORD STYLE_ID_DEFAULT = 0;
constexpr DWORD STYLE_ID_SAMEASPREV = 0xFFFFFFFF;

// Flags of CompoundTextAddTextExt.
constexpr DWORD COMP_PRESERVE_LINES = 0x0001;  // every delimiter starts a paragraph (always so)

// A context appending new values to item `itemName` of `note`. With `note` 0 the context is
// free-standing and CompoundTextClose hands the records back in a memory handle.
STATUS CompoundTextCreate(NOTEHANDLE note, const char* itemName, DHANDLE* ctx);
// Appends text to the current paragraph (the first call starts one); every occurrence of
// `lineDelim` (null or "" = none) starts a new paragraph. `len` MAXDWORD = up to the NUL.
// Text is LMBCS; `info` is accepted and ignored.
STATUS CompoundTextAddTextExt(DHANDLE ctx, DWORD styleId, FONTID fontId, const char* text,
                              DWORD len, const char* lineDelim, DWORD flags, NLS_INFO* info);
// Starts a new paragraph holding the text.
STATUS CompoundTextAddParagraphExt(DHANDLE ctx, DWORD styleId, FONTID fontId, const char* text,
                                   DWORD len, NLS_INFO* info);
// Rendering a note through its form is not available here: ERR_NOT_SUPPORTED.
STATUS CompoundTextAddRenderedNote(DHANDLE ctx, NOTEHANDLE note, NOTEHANDLE form, DWORD flags);
// Writes the item (or, for a free-standing context, hands back a kind-1 memory handle of the
// records without a type word in *buffer and their length in *length) and frees the context.
// `fileName`/`size` are ignored. On failure the context is freed and the note unchanged.
STATUS CompoundTextClose(DHANDLE ctx, DHANDLE* buffer, DWORD* length, char* fileName,
                         WORD size);
// Frees the context without writing anything.
STATUS CompoundTextDiscard(DHANDLE ctx);
