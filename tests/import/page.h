// A parsed page for the import's unit tests: the cleaner's tree of a text in an ImportContext
// (no pass, no item), elements found by their id, and the page's style sheet.
#pragma once

#include <string>

#include "html/options.h"
#include "html/types.h"
#include "import/context.h"
#include "import/css.h"
#include "import/parse.h"
#include "import/queries.h"

namespace import_test {

class Page {
 public:
  explicit Page(const std::string& html, const std::string& css = "") {
    ParseHtmlText(html.c_str(), static_cast<DWORD>(html.size()), "indent", false, &im, nullptr);
    if (!css.empty()) ParseStyleSheet(&im, nullptr, css.data(), css.size());
  }
  ~Page() {
    ReleaseImportParse(&im);
    html::FreeHtmlParser();
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  // The element with that id (null when none).
  html::html_node* operator[](const char* id) const {
    return FindElementByAttribute(im.document, nullptr, "id", id, false);
  }
  ImportContext im;
};

}  // namespace import_test
