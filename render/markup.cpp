#include "render/markup.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "render/context.h"
#include "render/output.h"

namespace {

struct Scratch {
  char* base;
  char** ptr;
};

bool ScratchOf(RenderContext* c, WORD buffer, Scratch* s) {
  if (buffer == kScratch1) {
    *s = {c->scratch1, &c->scratch1Ptr};
  } else if (buffer == kScratch2) {
    *s = {c->scratch2, &c->scratch2Ptr};
  } else {
    return false;
  }
  if (!*s->ptr || *s->ptr < s->base || *s->ptr >= s->base + kRenderScratchSize) *s->ptr = s->base;
  return true;
}

size_t Room(const Scratch& s, const char* at) {
  return kRenderScratchSize - static_cast<size_t>(at - s.base);
}

std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return "";
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Copies at `at` (cut to the room left, terminated); answers the bytes copied.
size_t Put(const Scratch& s, char* at, const char* text, size_t n, bool terminate = true) {
  const size_t room = Room(s, at);
  if (room == 0) return 0;
  if (n > room - 1) n = room - 1;
  std::memcpy(at, text, n);
  if (terminate) at[n] = 0;
  return n;
}

// Writes after the end of the output without making it part of the text.
void PutAfterOutput(RenderContext* c, const char* text, size_t n) {
  if (!OutReserve(c, n)) return;
  std::memcpy(c->out + c->outUsed, text, n);
  c->out[c->outUsed + n] = 0;
}

}  // namespace

WORD ResetMarkupBuffer(RenderContext* c, WORD buffer, size_t length) {
  Scratch s;
  if (buffer == kOutputBuffer) {
    const size_t size = c->capacity;
    if (length > 0 && length <= size) std::memset(c->out, 0, length);
    c->outUsed = 0;
    c->passStart = 0;
    c->wrapHeld = 0;
    c->sectionClosedAt = 0;
    if (c->out) c->out[0] = 0;
    return buffer;
  }
  if (!ScratchOf(c, buffer, &s)) return buffer;
  *s.ptr = s.base;
  if (length > 0 && length <= kRenderScratchSize) std::memset(s.base, 0, length);
  else s.base[0] = 0;
  return buffer;
}

const char* MarkupText(RenderContext* c, WORD buffer) {
  Scratch s;
  if (buffer == kOutputBuffer) return c->out ? c->out + c->outUsed : "";
  if (!ScratchOf(c, buffer, &s)) return "";
  return *s.ptr;
}

char* AppendMarkupFormat(RenderContext* c, WORD buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  if (buffer == kOutputBuffer) {
    OutWrite(c, text);
    return c->out ? c->out + c->outUsed : nullptr;
  }
  Scratch s;
  if (!ScratchOf(c, buffer, &s)) return nullptr;
  *s.ptr += Put(s, *s.ptr, text.data(), text.size());
  return *s.ptr;
}

void FormatMarkupInPlace(RenderContext* c, WORD buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  if (buffer == kOutputBuffer) {
    PutAfterOutput(c, text.data(), text.size());
    return;
  }
  Scratch s;
  if (ScratchOf(c, buffer, &s)) Put(s, *s.ptr, text.data(), text.size());
}

char* AppendMarkupText(RenderContext* c, WORD buffer, const char* text) {
  if (buffer == kOutputBuffer) {
    if (text) OutWrite(c, text, std::strlen(text));
    return c->out ? c->out + c->outUsed : nullptr;
  }
  Scratch s;
  if (!ScratchOf(c, buffer, &s)) return nullptr;
  if (!text) return *s.ptr;
  char* end = *s.ptr + strnlen(*s.ptr, Room(s, *s.ptr) - 1);
  end += Put(s, end, text, std::strlen(text));
  *s.ptr = end;
  return end;
}

void ConcatMarkupText(RenderContext* c, WORD buffer, const char* text) {
  if (!text) return;
  if (buffer == kOutputBuffer) {
    PutAfterOutput(c, text, std::strlen(text));
    return;
  }
  Scratch s;
  if (!ScratchOf(c, buffer, &s)) return;
  char* end = *s.ptr + strnlen(*s.ptr, Room(s, *s.ptr) - 1);
  Put(s, end, text, std::strlen(text));
}

void CopyMarkupText(RenderContext* c, WORD buffer, const char* text) {
  if (!text) return;
  if (buffer == kOutputBuffer) {
    OutWrite(c, text, std::strlen(text));
    return;
  }
  Scratch s;
  if (ScratchOf(c, buffer, &s)) *s.ptr += Put(s, *s.ptr, text, std::strlen(text));
}

void SetMarkupText(RenderContext* c, WORD buffer, const char* text) {
  if (!text) return;
  if (buffer == kOutputBuffer) {
    PutAfterOutput(c, text, std::strlen(text));
    return;
  }
  Scratch s;
  if (ScratchOf(c, buffer, &s)) Put(s, *s.ptr, text, std::strlen(text));
}

void CopyMarkupTextN(RenderContext* c, WORD buffer, const char* text, WORD count) {
  if (!text) return;
  const size_t n = strnlen(text, count);
  if (buffer == kOutputBuffer) {
    OutWrite(c, text, n);
    return;
  }
  Scratch s;
  if (ScratchOf(c, buffer, &s)) *s.ptr += Put(s, *s.ptr, text, n);
}

void SetMarkupTextN(RenderContext* c, WORD buffer, const char* text, WORD count) {
  if (!text) return;
  const size_t n = strnlen(text, count);
  if (buffer == kOutputBuffer) {
    PutAfterOutput(c, text, n);
    return;
  }
  Scratch s;
  if (ScratchOf(c, buffer, &s)) Put(s, *s.ptr, text, n, n < count);
}

void EmitMarkupStartTag(RenderContext* c, const char* tag, const char* attributes,
                        const char* style, bool empty) {
  if (!tag || !*tag) return;
  const bool attrs = attributes && *attributes;
  const bool css = style && *style;
  OutFormat(c, "<%s%s%s%s%s%s%s>", tag, attrs ? " " : "", attrs ? attributes : "",
            css ? " style=\"" : "", css ? style : "", css ? "\"" : "",
            empty && c->format != kFormatHTML ? " /" : "");
}

void EmitMarkupEndTag(RenderContext* c, const char* tag) {
  if (tag && *tag) OutFormat(c, "</%s>", tag);
}

void EmitStyledElement(RenderContext* c, const char* tag, WORD kind) {
  if (!tag || !*tag) return;
  const char* attributes = MarkupText(c, kScratch1);
  const char* style = MarkupText(c, kScratch2);
  std::string text = "<";
  text += tag;
  if (*attributes) text += std::string(" ") + attributes;
  if (*style) text += std::string(" style=\"") + style + "\"";
  if (kind == 1) text += c->format != kFormatHTML ? " />" : ">";
  else if (kind == 2) text += std::string("></") + tag + ">";
  else text += ">";
  OutWrite(c, text);
}
