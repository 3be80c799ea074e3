// A rendered page's references to a picture that cannot be delivered with it (an image
// resource its database lacks, a bitmap that does not convert): taken out of the page, so no
// reader is sent after something that is not there, and the rest of the page stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Removes every reference to `url` (the exact URL, as the page writes it, with or without a
// fragment after it) from `page`:
// - an img element whose src it is gives way to its alt text (the element's alt value, which
//   is already escaped for the page; nothing without one);
// - a link to it (href) loses its target and keeps its text;
// - a CSS url() of it becomes "none";
// - any other attribute holding it (a background) is dropped.
// A mention in the page's text is left alone. Answers how many references went.
size_t RemovePictureReferences(std::string* page, std::string_view url);
