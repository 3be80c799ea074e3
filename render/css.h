// The CSS rule store of a rendering: the three rule lists a style sheet fills (id, class and
// element rules) and the rules the renderer builds itself for named paragraph styles. The HTML
// import's style-sheet reader fills a store through `gRenderCssHooks.parseStyleSheet`; the
// renderer looks the rules of named paragraph styles up by paragraph id.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

struct RenderContext;

// One simple selector: an element name (may be empty) and an optional class condition.
struct css_selector {
  std::string element;
  std::string className;
};

struct css_rule {
  std::vector<css_selector> selectors;
  std::string declarations;   // the rule's declarations as written in a style sheet
  WORD paragraphId = 0;       // of the named paragraph style the rule stands for
  DWORD fontId = 0;           // the style's font (4 bytes: face, attributes, colour, size)
  bool hasFont = false;
  DWORD colorValue = 0;       // RGB of the font's colour index (red in the low byte)
  bool hasColor = false;

  // Attaches a simple selector of that element and class condition (either may be empty).
  void AddSimpleSelector(const char* element, const char* className);
  // The element of the first selector ("" when none).
  const std::string& Element() const;
  // The class of the first selector ("" when none).
  const std::string& ClassName() const;
};

struct css_stylesheet {
  std::vector<css_rule*> idRules;
  std::vector<css_rule*> classRules;
  std::vector<css_rule*> elementRules;  // sorted by element name without regard to case

  css_stylesheet() = default;
  ~css_stylesheet();
  css_stylesheet(const css_stylesheet&) = delete;
  css_stylesheet& operator=(const css_stylesheet&) = delete;

  // Takes the rule into the element list, keeping the list sorted by element name.
  void InsertElementRule(css_rule* rule);
  void Clear();
};

// Services of the HTML import that a rendering uses when it is linked in.
struct RenderCssHooks {
  // Parses CSS text into the context's style sheet (RenderStyleSheet). Null: UseStyleSheet=
  // texts are not read.
  void (*parseStyleSheet)(RenderContext* context, const char* css, size_t length) = nullptr;
};
extern RenderCssHooks gRenderCssHooks;

// The context's style sheet, made on first use.
css_stylesheet* RenderStyleSheet(RenderContext* context);
