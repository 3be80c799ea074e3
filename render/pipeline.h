// The output pipeline of a rendering: whenever the output buffer is emptied, the text goes
// through up to three steps in this order.
//
//   TranslateOutputBuffer  LMBCS into the output character set, once, for every piece (the
//                          buffer always holds LMBCS; nothing is translated twice). C0
//                          controls other than tab, CR and LF are dropped on the way.
//   EncodeOutputBuffer     a transfer or quoting encoding (flag word 8, bits 0x123F):
//                          base64, quoted-printable, formula string, CSV field, JSON string,
//                          iCalendar text.
//   FlushOutputBuffer      wraps into lines (line length L > 0) and hands the text to one
//                          target: a zip member, the caller's file, a temporary file, the
//                          ActOnText callback or rich text again as pass-through HTML. Without
//                          a target the text stays in the buffer for the caller.
//
// Each step works on the whole buffer and copies its result back; a result that would not fit
// the buffer's capacity leaves the buffer as it was and answers 263.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/types.h"

struct RenderContext;
class TolvaRTItem;

STATUS TranslateOutputBuffer(RenderContext* context);
STATUS EncodeOutputBuffer(RenderContext* context);
STATUS FlushOutputBuffer(RenderContext* context, int final);

// The three steps, each when it applies: translate, encode when the encoding word asks for
// it, flush.
STATUS RunOutputPipeline(RenderContext* context, int final);

// Rendered MIME text (LF line ends, no transfer encoding) wrapped into lines of at most about
// `lineLength` characters as a MIME rendering's own deliveries wrap it, the text given in
// pieces: a line is settled only with the text after it, so the lines do not depend on where
// the pieces were cut. For text rendered apart (MaxLineLength=zero) that is written as one.
//
// What one rendering hands on to the next when the renderings of pieces make one page: the
// numbers of the tables, sections and attached files so far, the element ids taken, and the
// records rendered before (image maps and choice groups are named by their record's number),
// so that no two pieces name an element alike. Lent through the session state's renderCarry for
// the renderings of `item`: each takes it at its start and gives it back at its end.
struct RenderCarry {
  const TolvaRTItem* item = nullptr;
  WORD tables = 0, sections = 0, attachments = 0;
  DWORD recordBase = 0;
  std::set<std::string> elementIds;
};
// The carry lent for the context's rendering, or null.
RenderCarry* LentCarry(const RenderContext* context);
// The start and the end of a rendering that has a carry lent.
void TakeCarry(RenderContext* context);
void GiveBackCarry(RenderContext* context);
// The number a record's element is named by: its own, after the records rendered before.
DWORD NamingNumber(const RenderContext* context, DWORD recordNumber);

class MimeLineWrapper {
 public:
  explicit MimeLineWrapper(size_t lineLength) : lineLength_(lineLength) {}
  // The lines `text` settles; the rest waits for the text after it.
  std::string Add(std::string_view text);
  // The text still waiting, wrapped.
  std::string Finish();

 private:
  size_t lineLength_;
  std::string held_;
  DWORD marks_ = 0;
};
