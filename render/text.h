// Text of rich text as HTML text.
//
// ProcessXMLText renders the run of text records at the current node: the run's font markup,
// every character converted (entities, numeric references, tabs, line breaks, blanks), URLs
// in the text made into links (MakeURLHotspots=), following records of the same font joined
// into the run, and the run's inline markup closed. AppendHTMLText converts any LMBCS text, or
// the value of a computed formula, into HTML text.
//
// Escaping is complete: & < > " and ' become references in text and attribute values alike,
// also inside the href of an automatic link; C0 controls other than line ends and tabs are
// dropped. Characters outside ASCII stay LMBCS for UTF-8 output (the pipeline translates them
// once) and become named or numeric references for any other output character set.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

struct RenderContext;

STATUS ProcessXMLText(RenderContext* context, WORD enclosingSignature, bool blankRunAsBreak);

struct HTMLTextOptions {
  bool dropLineEnds = false;
  bool allBlanksNonBreaking = false;
  bool isFormula = false;     // the text is a compiled formula: its value is converted
  bool raw = false;           // blanks and "&" stay as they are
  bool lineEndsAsMarkup = false;
  bool lineEndsAsEntities = false;
};

// Converts into `dest` (emptied first).
void AppendHTMLText(RenderContext* context, const char* text, size_t length, std::string* dest,
                    const HTMLTextOptions& options);
// Converts at the end of the output; closes an automatic link left open.
void AppendTranslatedText(RenderContext* context, const char* text, size_t length,
                          const HTMLTextOptions& options = HTMLTextOptions());

// The bytes of the LMBCS character at p (at least 1, up to 6: a character beyond the Basic
// Multilingual Plane is one character of two units).
size_t RenderCharBytes(const BYTE* p, size_t avail);
// Appends the `n` bytes of one character (RenderCharBytes), or U+FFFD for a character cut
// short, whose group byte would take the bytes written after it as its own.
void AppendRenderChar(std::string& out, const BYTE* p, size_t n);
// Finishes the open automatic link, if any. A URL longer than 512 bytes is written as text.
void CloseAutoLink(RenderContext* context);

// Rewrites a compiled formula so that the render-state functions (@IsNewDoc,
// @IsDocBeingLoaded, ... @IsDocBeingEdited) answer as FormulaTrue= says and, with its "this"
// bit, @ThisName and @ThisValue stand for the field. The formula is replaced only when
// something was rewritten and the result compiles.
void PrepareFormulaForRender(const char* fieldName, DWORD bits, std::string* compiled);

// The value of a compiled formula on the rendered item's note as text: a text, a text list
// joined by ";", a number (or the first of a list) with "%g", dates and times (single values,
// then ranges, joined by ";"). Answers the status of the computation; *text is empty then.
STATUS FormulaValueToText(RenderContext* context, const BYTE* formula, size_t length,
                          std::string* text);
// The same computation on any note, without the FormulaTrue= preparation: what the page shows
// for a formula name is what a later step (a MIME part's content id) computes again.
STATUS FormulaTextOnNote(NOTEHANDLE note, const BYTE* formula, size_t length, std::string* text);
// The same for a formula that names part of one element (a popup's text, a link's URL, an image
// or background name): a formula that cannot be computed leaves that part out of the page,
// which goes on; the log says which element and why. True with the value in *text.
bool ElementFormulaText(RenderContext* context, const BYTE* formula, size_t length,
                        const char* element, std::string* text);
// Logs what became of part of one element ("popup text left out") with the status that caused
// it: "Rendering <item>: <what>: <status text>".
void LogRenderingProblem(RenderContext* context, const std::string& what, STATUS status);
