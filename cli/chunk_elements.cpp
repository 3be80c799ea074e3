// `tolva chunk` sub-commands of the built elements and sections: append-hotspot,
// insert-hotspot, append-link, insert-link, append-field, append-resource, append-graphic,
// insert-graphic, append-layer, append-file-attachment, insert-file-attachment, the inserted
// rich text (append-rt-chunk, insert-rt-chunk, append-rt-item, append-form-body,
// append-page-body, append-subform-body, append-html, insert-html) and make-section.
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/chunk_args.h"
#include "cli/chunk_commands.h"
#include "session/propstring.h"

namespace tolva_cli {
namespace {

// A method's refusal that left Status alone is reported as the call's status.
int Done(ChunkCall& call, WORD status) {
  // An error the chunk already holds wins: a returned 5 fills a Status of 0 but leaves a Status of
  // 7 alone. The result is 0 either way, because a chunk's refusal travels in Status and the
  // return code is kept for errors the handlers find themselves.
  if (status && !call.chunk->Status) call.chunk->Status = status;
  return 0;
}

// The append flag only picks the chunk method. The user types TITLE before PROPS but the method
// takes the properties first, so the two change places in the call.
int Hotspot(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  // The command may come with KINDS alone, so the optional words are read through LmbcsArg and not
  // as args[i]. The results are named strings because their c_str pointers must stay valid until
  // the method returns.
  const std::string kinds = LmbcsArg(args, 0), code = LmbcsArg(args, 1), title = LmbcsArg(args, 2),
                    props = LmbcsArg(args, 3);
  if (append)
    Done(call, call.chunk->AppendHotspot(kinds.c_str(), code.c_str(), 0, props.c_str(),
                                         title.c_str(), 0));
  else
    Done(call, call.chunk->InsertHotspot(kinds.c_str(), code.c_str(), 0, props.c_str(),
                                         title.c_str(), 0));
  return 0;
}
// The registrar takes a handler of the call and the words only, so each command has a thin
// function like this one to fix the append flag of the shared code.
int AppendHotspot(ChunkCall& call, const std::vector<std::string>& args) {
  return Hotspot(call, args, true);
}
int InsertHotspot(ChunkCall& call, const std::vector<std::string>& args) {
  return Hotspot(call, args, false);
}

// TEXT and TARGET are required and go in as plain strings; VIEW, NOTE and POPUP may be missing and
// go through OrNull. Telling a replica id from a URL is left to the chunk method.
int Link(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  std::string a[6];
  for (size_t i = 0; i < 6; ++i) a[i] = LmbcsArg(args, i);
  auto text = [&](size_t i) { return OrNull(a[i]); };
  const char* popup = text(4);
  if (append)
    Done(call, call.chunk->AppendLink(a[0].c_str(), 0, a[1].c_str(), text(2), text(3), popup, 0,
                                      nullptr, 0, nullptr, 0));
  else
    Done(call, call.chunk->InsertLink(a[0].c_str(), 0, a[1].c_str(), text(2), text(3), popup, 0,
                                      nullptr, 0, nullptr, 0));
  return 0;
}
int AppendLink(ChunkCall& call, const std::vector<std::string>& args) {
  return Link(call, args, true);
}
int InsertLink(ChunkCall& call, const std::vector<std::string>& args) {
  return Link(call, args, false);
}

// DEFAULT goes in as a pointer with its length. The length must come from the converted string,
// since the LMBCS form can have another number of bytes than the word the user typed.
int AppendField(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string name = LmbcsArg(args, 0), type = LmbcsArg(args, 1), kind = LmbcsArg(args, 2),
                    formula = LmbcsArg(args, 3), props = LmbcsArg(args, 4);
  Done(call, call.chunk->AppendField(name.c_str(), type.c_str(), kind.c_str(),
                                     OrNull(formula),
                                     static_cast<WORD>(formula.size()), nullptr, 0, nullptr, 0,
                                     nullptr, nullptr, 0, nullptr, props.c_str()));
  return 0;
}

// The resource type is fixed to IMAGE, so the command has no way to refer to a resource of another
// type.
int AppendResource(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string name = LmbcsArg(args, 0), props = LmbcsArg(args, 1);
  Done(call, call.chunk->AppendResource("IMAGE", name.c_str(), props.c_str(), 0));
  return 0;
}

// Both checks return before the chunk is touched; only then are the words converted and the method
// called. args[0] and args[1] are indexed without a size test, so the two graphic commands must
// keep their minimum of two words.
int Graphic(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  // The first word says what SOURCE is; a file must read before anything changes.
  if (strcasecmp(args[0].c_str(), "FILE") != 0 && strcasecmp(args[0].c_str(), "URL") != 0)
    return Usage(std::string(append ? "append" : "insert") + "-graphic: the first word is FILE or "
                 "URL (what SOURCE is), not '" + args[0] + "'");
  if (strcasecmp(args[0].c_str(), "FILE") == 0)
    if (int rc = CheckInputFile(args[1])) return rc;
  // A file's path is the system's own (UTF-8), as every command reads it; a URL is text.
  const bool file = strcasecmp(args[0].c_str(), "FILE") == 0;
  const std::string type = LmbcsArg(args, 0), source = file ? args[1] : LmbcsArg(args, 1),
                    props = LmbcsArg(args, 2);
  if (append)
    Done(call, call.chunk->AppendGraphic(type.c_str(), source.c_str(), props.c_str()));
  else
    Done(call, call.chunk->InsertGraphic(type.c_str(), source.c_str(), props.c_str()));
  // This has to follow Done, which moves a returned status into Status: the test then sees
  // ERR_INVALID_DATA whether the method returned it or recorded it. For a URL the status simply
  // stays on the chunk.
  if (call.chunk->Status == ERR_INVALID_DATA && strcasecmp(args[0].c_str(), "FILE") == 0)
    return Failure("cannot read the picture " + args[1] +
                   ": it is empty, cut short or damaged; nothing was changed");
  return 0;
}
int AppendGraphic(ChunkCall& call, const std::vector<std::string>& args) {
  return Graphic(call, args, true);
}
int InsertGraphic(ChunkCall& call, const std::vector<std::string>& args) {
  return Graphic(call, args, false);
}

// NUMBER, the fifth word, is read from args as a number with 0 as the fallback; the words around
// it go in as LMBCS text.
int AppendLayer(ChunkCall& call, const std::vector<std::string>& args) {
  std::string a[7];
  for (size_t i = 0; i < 7; ++i) a[i] = LmbcsArg(args, i);
  Done(call, call.chunk->AppendLayer(a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(),
                                     static_cast<WORD>(LeadingNumberArg(args, 4, 0)), a[5].c_str(),
                                     a[6].c_str(), nullptr, 0));
  return 0;
}

int Attachment(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  if (int rc = CheckInputFile(args[0])) return rc;
  // PATH keeps the bytes the user gave, because it has to name a file on this system, while NAME
  // and PROPS are converted for the chunk. NAME goes through OrNull since it may be left out.
  const std::string path = args[0], shown = LmbcsArg(args, 1), props = LmbcsArg(args, 2);
  const char* display = OrNull(shown);
  if (append)
    Done(call, call.chunk->AppendFileAttachment(path.c_str(), display, props.c_str()));
  else
    Done(call, call.chunk->InsertFileAttachment(path.c_str(), display, props.c_str()));
  return 0;
}
int AppendAttachment(ChunkCall& call, const std::vector<std::string>& args) {
  return Attachment(call, args, true);
}
int InsertAttachment(ChunkCall& call, const std::vector<std::string>& args) {
  return Attachment(call, args, false);
}

// Inserted rich text: another chunk of the item, an item of another note, bodies, HTML.
int RtChunk(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  const std::string definition = LmbcsArg(args, 0);
  // DEFINITION is resolved in the same item as the command's own chunk. The result is a second
  // chunk object owned by this function, so each path after the null test must delete it.
  TolvaRTChunk* other = call.item->DefineChunk(definition.c_str());
  if (!other) return 2;
  // A source that matches nothing is the user's word to name, not a missing note item.
  if (!other->Exists() && !other->Status) {
    // The message uses only args, so the source can be freed first. A source with a Status of its
    // own does not come here, as its error is not the same as matching nothing; it goes on to the
    // copy call.
    delete other;
    return Failure(std::string(append ? "append-rt-chunk" : "insert-rt-chunk") + ": the chunk '" +
                   args[0] + "' to copy matches nothing in the item; nothing changed");
  }
  if (append)
    Done(call, call.chunk->AppendRTChunk(other, 0));
  else
    Done(call, call.chunk->InsertRTChunk(other, 0));
  // The copy call reads this chunk, so it can be freed only now; the outcome is already on
  // call.chunk.
  delete other;
  return 0;
}
int AppendRtChunk(ChunkCall& call, const std::vector<std::string>& args) {
  return RtChunk(call, args, true);
}
int InsertRtChunk(ChunkCall& call, const std::vector<std::string>& args) {
  return RtChunk(call, args, false);
}

// Each word is treated differently: DB goes through DatabasePath, NOTEID stays as typed because it
// is hexadecimal digits, and ITEM is a name and becomes LMBCS.
int AppendRtItem(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string database = DatabasePath(args[0]), note = args[1], name = LmbcsArg(args, 2);
  return Done(call, call.chunk->AppendRTItem("", database.c_str(), note.c_str(), name.c_str()));
}

// The chunk method comes in as a pointer to member, so form and page share this code. Only a
// method of the exact shape WORD (const char*) fits; the subform method takes a second argument
// and is therefore called directly.
int Body(ChunkCall& call, const std::vector<std::string>& args,
         WORD (TolvaRTChunk::*method)(const char*)) {
  const std::string name = LmbcsArg(args, 0);
  return Done(call, (call.chunk->*method)(name.c_str()));
}
int AppendFormBody(ChunkCall& call, const std::vector<std::string>& args) {
  return Body(call, args, &TolvaRTChunk::AppendFormBody);
}
int AppendPageBody(ChunkCall& call, const std::vector<std::string>& args) {
  return Body(call, args, &TolvaRTChunk::AppendPageBody);
}
int AppendSubformBody(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string name = LmbcsArg(args, 0);
  Done(call, call.chunk->AppendSubformBody(name.c_str(), 0));
  return 0;
}

int Html(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  // The source is a page's own bytes (INLINE, read by the page's character set, UTF-8 unless it
  // says otherwise) or a file's path: neither is turned into LMBCS.
  const std::string type = LmbcsArg(args, 0), props = args.size() > 2 ? OptionsToLmbcs(args[2]) : std::string();
  const std::string source = args.size() > 1 ? args[1] : std::string();
  const char* name = append ? "append-html" : "insert-html";
  const bool file = strcasecmp(type.c_str(), "FILE") == 0;
  // INLINE is recognised by its first two letters in either case, so 'in' passes and 'I' is
  // refused. The other three words must be complete.
  if (!file && strcasecmp(type.c_str(), "BODYCONTEXT") != 0 && strcasecmp(type.c_str(), "NONE") != 0 &&
      strncasecmp(type.c_str(), "IN", 2) != 0)
    return Usage(std::string(name) + ": the first word is FILE, INLINE, BODYCONTEXT or NONE, not '" +
                 args[0] + "'");
  // A file is read before anything changes; with Package= it is a member of that package.
  char package[kPropertyValueSize] = "";
  // Package= decides first, whatever the source word is: with FILE page.html and Package=site.zip
  // the file checked is site.zip, and page.html is not looked for on disk here. Without a package
  // only FILE has something to check.
  if (!props.empty() && GetPropertyValue(props.c_str(), "Package=", package) == 1) {
    if (int rc = CheckInputFile(package)) return rc;
  } else if (file) {
    if (int rc = CheckInputFile(source)) return rc;
  }
  return Done(call, append ? call.chunk->AppendHTML(type.c_str(), source.c_str(), props.c_str())
                           : call.chunk->InsertHTML(type.c_str(), source.c_str(), props.c_str()));
}
int AppendHtml(ChunkCall& call, const std::vector<std::string>& args) {
  return Html(call, args, true);
}
int InsertHtml(ChunkCall& call, const std::vector<std::string>& args) {
  return Html(call, args, false);
}

// The section goes around what the chunk already covers, so unlike its neighbours this command has
// no append and insert pair.
int MakeSection(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string title = LmbcsArg(args, 0), font = LmbcsArg(args, 1), colour = LmbcsArg(args, 2);
  Done(call, call.chunk->MakeSection(title.c_str(), font.c_str(), colour.c_str()));
  return 0;
}

// The registrars are namespace-scope objects, so their constructors run without a call from this
// file. The two numbers are the fewest and most words after the command and must agree with the
// usage text and the handler: KINDS alone is 1, with CODE, TITLE and PROPS it is 4.
ChunkCommandRegistrar appendHotspot({"append-hotspot", "KINDS [CODE [TITLE [PROPS]]]",
                                     "a hotspot or button at the chunk's end (KINDS: Action, "
                                     "Button, Popup, MouseOver, ComputedText with Formula, "
                                     "LotusScript, JavaScript, Text)",
                                     1, 4, AppendHotspot, kModifies, "Button 'x := 1' {text}"});
ChunkCommandRegistrar insertHotspot({"insert-hotspot", "KINDS [CODE [TITLE [PROPS]]]",
                                     "a hotspot or button at the chunk's start", 1, 4,
                                     InsertHotspot, kModifies, "Button 'x := 1' {text}"});
ChunkCommandRegistrar appendLink({"append-link", "TEXT TARGET [VIEW [NOTE [POPUP]]]",
                                  "a link at the chunk's end: TARGET a replica id (16 digits) "
                                  "with a view and note UNID, or a URL",
                                  2, 5, AppendLink,
                                  kModifies, "{text} https://example.com/edited"});
ChunkCommandRegistrar insertLink({"insert-link", "TEXT TARGET [VIEW [NOTE [POPUP]]]",
                                  "a link at the chunk's start", 2, 5, InsertLink,
                                  kModifies, "{text} https://example.com/edited"});
ChunkCommandRegistrar appendField({"append-field", "NAME [TYPE [KIND [DEFAULT [PROPS]]]]",
                                   "a form field at the chunk's end", 1, 5, AppendField,
                                   kModifies, "EditField Text Editable"});
ChunkCommandRegistrar appendResource({"append-resource", "NAME [PROPS]",
                                      "a reference to an image resource of the database", 1, 2,
                                      AppendResource, kModifies, "week.gif"});
ChunkCommandRegistrar appendGraphic({"append-graphic", "FILE|URL SOURCE [PROPS]",
                                     "a graphic from a file (the word FILE, then its path; "
                                     "Attach=yes: attached) or a URL (URL, then the address)", 2, 3,
                                     AppendGraphic, kModifies, "FILE data/samples/week.gif"});
ChunkCommandRegistrar insertGraphic({"insert-graphic", "FILE|URL SOURCE [PROPS]",
                                     "a graphic at the chunk's start", 2, 3, InsertGraphic,
                                     kModifies, "FILE data/samples/week.gif"});
// The four positions plus NUMBER, PROPS and STYLE make the 7 slots AppendLayer reads. An empty
// word still counts, so a default position is typed as an empty string, not left out.
ChunkCommandRegistrar appendLayer({"append-layer", "TOP LEFT HEIGHT WIDTH [NUMBER [PROPS [STYLE]]]",
                                   "a positioned layer (\"\" for the defaults)", 4, 7,
                                   AppendLayer, kModifies, "1in 1in 1in 2in"});
ChunkCommandRegistrar appendAttachment({"append-file-attachment", "PATH [NAME [PROPS]]",
                                        "the file attached to the note with its icon", 1, 3,
                                        AppendAttachment, kModifies, "data/demo-notes.txt"});
ChunkCommandRegistrar insertAttachment({"insert-file-attachment", "PATH [NAME [PROPS]]",
                                        "the file attached, its icon at the chunk's start", 1, 3,
                                        InsertAttachment, kModifies, "data/demo-notes.txt"});
ChunkCommandRegistrar appendRtChunk({"append-rt-chunk", "DEFINITION",
                                     "a copy of another chunk of the item at the chunk's end", 1, 1,
                                     AppendRtChunk, kModifies, "'Paragraph 1'"});
ChunkCommandRegistrar insertRtChunk({"insert-rt-chunk", "DEFINITION",
                                     "a copy of another chunk of the item at the chunk's start", 1,
                                     1, InsertRtChunk, kModifies, "'Paragraph 1'"});
ChunkCommandRegistrar appendRtItem({"append-rt-item", "DB NOTEID ITEM",
                                    "a copy of an item of another note (NOTEID hexadecimal)", 3, 3,
                                    AppendRtItem, kModifies, "demo.nsf 8 Body"});
ChunkCommandRegistrar appendFormBody({"append-form-body", "NAME",
                                      "the body of the database's form NAME", 1, 1,
                                      AppendFormBody, kModifies, "Memo"});
ChunkCommandRegistrar appendPageBody({"append-page-body", "NAME",
                                      "the body of the database's page NAME", 1, 1,
                                      AppendPageBody, kModifies, "Cover"});
ChunkCommandRegistrar appendSubformBody({"append-subform-body", "NAME",
                                         "the body of the database's subform NAME", 1, 1,
                                         AppendSubformBody, kModifies, "Footer"});
// SOURCE is required with each of the four first words, so BODYCONTEXT and NONE need a second word
// too.
ChunkCommandRegistrar appendHtml({"append-html", "FILE|INLINE|BODYCONTEXT|NONE SOURCE [PROPS]",
                                  "HTML converted into rich text (Package= for a zip member)", 2, 3,
                                  AppendHtml, kModifies, "INLINE '<p>{text}</p>'"});
ChunkCommandRegistrar insertHtml({"insert-html", "FILE|INLINE|BODYCONTEXT|NONE SOURCE [PROPS]",
                                  "HTML converted into rich text at the chunk's start", 2, 3,
                                  InsertHtml, kModifies, "INLINE '<p>{text}</p>'"});
ChunkCommandRegistrar makeSection({"make-section", "TITLE [FONT [COLOR]]",
                                   "wrap the chunk in a collapsible section (COLOR: the border "
                                   "colour or Expanded=, BorderStyle=, ... options)",
                                   1, 3, MakeSection, kModifies, "{text}"});

}  // namespace
}  // namespace tolva_cli
