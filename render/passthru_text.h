// The words a page shows of the author's pass-through HTML, for plain text.
//
// A browser shows the text of the markup, not its tags: PassthruTextReader reads the text of
// pass-through stretches (LMBCS, as stored) and writes what a page of it would show. Tags,
// comments, declarations and the content of script, style, title, template and noscript are
// left out; character references are read (a no-break space is a blank); white space runs as
// one blank, none at a line's start (preformatted text keeps its own); a block's start and end
// and a line break end the line; a table cell stands a blank apart; a button of the markup
// shows its value and a picture its alternative text, bracketed as the renderer's own
// ("[Sign in]", "[Logo]").
//
// The markup goes on across the rich text between two stretches: a comment, a tag (an
// attribute's value) or a script the one stretch opens and the next closes holds what the
// page writes between them, and a page does not show it (`Hides`).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"

class PassthruTextReader {
 public:
  // Reads `n` bytes of pass-through text; what it shows is appended to *out. *lineShows says
  // whether the current line holds text already (kept up to date).
  void Read(const BYTE* p, size_t n, std::string* out, bool* lineShows);
  // A paragraph inside the stretch: white space of the markup, as the page reads it.
  void Blank(std::string* out, bool* lineShows);
  // The end of a stretch: a blank the markup left pending before rich text that follows.
  void End(std::string* out, bool* lineShows);
  // Whether rich text rendered now stands where the page does not show it.
  bool Hides() const { return state_ != State::kText && state_ != State::kLess; }

 private:
  enum class State { kText, kLess, kTag, kQuote, kComment, kRaw };
  void FinishTag(std::string* out, bool* lineShows);
  void Show(std::string_view text, std::string* out, bool* lineShows);
  void EndLine(std::string* out, bool* lineShows);

  State state_ = State::kText;
  std::string tag_;      // the tag's text after "<" so far (bounded)
  char quote_ = 0;       // the quote of the attribute value being read
  int dashes_ = 0;       // the dashes just read inside a comment
  std::string raw_;      // the element whose content is left out ("script"), while in it
  std::string rawTail_;  // the last characters read inside it, to find its end tag
  bool blank_ = false;   // white space read and not yet written
  int pre_ = 0;          // preformatted elements open
};
