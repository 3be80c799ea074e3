// Attachment icons: the font and point size of an icon's caption (GetIconFont), and the
// built-in file-type pictures by extension (GetIconForExtension).
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

constexpr size_t kIconFontSize = 64;  // the font path, terminator included
constexpr size_t kIconTableSlots = 52;
constexpr WORD kIconPointSizeDefault = 12;

// "KEY,base64 of a GIF": the upper-case extension (the first slot "DEFAULT") and its picture;
// at most 39 x 39 pixels, the default picture 28 x 32. Related extensions share a picture.
extern const char* const kIconTable[kIconTableSlots];

// The caption's font: with `useSettings`, the option IconFont= of `options`, else notes.ini
// QuarnIconFont (at most 63 characters). Otherwise, for a caption (LMBCS), the font of the
// script of its first character outside ASCII (its LMBCS group): Japanese meiryo.ttc, Korean
// batang.ttc, traditional Chinese msjh.ttf, simplified Chinese msyh.ttf, Thai angsa.ttf, the
// European groups arialuni.ttf; a caption of another group or of ASCII alone gives
// arialuni.ttf with `useSettings` and leaves `fontPath` as it is without. Font names are the
// platform's font files ("c:\windows\fonts\..."); the icon drawer here uses built-in faces.
// The point size, only with `useSettings`: IconPtSize=, else notes.ini QuarnIconPtSize,
// else 12; 0 gives 12, below 8 gives 8, above 72 (or negative) 72.
// Answers 1; 0 when `fontPath` or `pointSize` is missing.
int GetIconFont(LSXLsiSession* session, const char* caption, const char* options,
                int useSettings, char* fontPath, WORD* pointSize);

// The base64 picture for the extension of `fileName` (after its last "."; compared without
// regard to case), or the default picture for a name without an extension, with one of 11
// characters or more, or with one the table does not list.
const char* GetIconForExtension(const char* fileName);
