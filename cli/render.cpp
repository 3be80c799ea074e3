// `tolva render DB NOTE [--item NAME] [--format HTML|XHTML|"Plain Text"] [--options "..."]
// --out FILE`: one rich-text item rendered into a file through GenerateHTML's file form.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "convert/mimeview.h"
#include "platform/heldnames.h"
#include "platform/notes.h"
#include "records/describe.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace tolva_cli {

namespace {

int RunRender(const std::vector<std::string>& args);

const std::string kRenderUsage =
    "DB NOTE [--item NAME] [--format " + FormatNames("render", "|", true) + "] [--options \"...\"] --out FILE";
const std::string kRenderDetails = "Formats (--format):\n" + FormatLines("render") + "\n" +
    "Options (--options \"Name=value ...\"): the rendering options: AddFontColor=, AddNewlines=,\n"
    "AddStyleSheetInfo=, AllowEmptyDivs=, AnchorLinkGraphic=, AttachedFileNewline=,\n"
    "AttachmentDirectory=, AttachmentGraphic=, AttachmentHandling=, AttachmentImageInLink=,\n"
    "AttachmentLinks=, AttachmentMD5AsName=, AttachmentTextInLink=, AttachmentUNIDAsFolder=,\n"
    "AttachmentUNIDAsPrefix=, AttachmentUNIDFldAsFolder=, AttachmentURLDirectory=, AutoClass=,\n"
    "AutoQuoteHTMLParams=, AutoTag=, AutoTHFont=, BackgroundImgNoteID=, BaseHREF=, BasePathname=,\n"
    "bgcolor=, BlankAltString=, Brisal=, BrokenLinkGraphic=, BrokenLinkURL=, CacheContext=, Capsule=,\n"
    "CaptionTablesInCSS=, Charset=, CharsetNum=, CheckParaIDs=, CollapseGraphic=, CollectionPrefix=,\n"
    "ConsolidatePABIDS=, ContentTransferEncoding=, CSS3=, CSSBorders=, CSSBulletGraphic=,\n"
    "CSSCheckBulletGraphic=, CSSCircleBulletGraphic=, CSSSquareBulletGraphic=, CSV=, DataImages=,\n"
    "DBLinkGraphic=, DBResource=, DefaultSubdirectory=, DefaultURLDirectory=, DesignToHTML=,\n"
    "DisableDoclinks=, DoclinkGraphic=, DoclinksRelative=, Doctype=, Dovrane=, EncapsulateTable=,\n"
    "ExpandAll=, ExpandGraphic=, ExportStylesheet=, ExtendedSpecialCharacters=, Extension=,\n"
    "ExtraFileHotspotParams=, FileNamesFld=, FillEmptyTableCells=, ForceDirection=, ForceFontColor=,\n"
    "ForceFontFace=, ForceFontSize=, ForceParagraphs=, Form=, FormulaLanguage=, FormulaTrue=,\n"
    "Generation=, HeadTag=, HideAttachments=, HideFullPercent=, HTML5=, HybridFontTags=, IconFont=,\n"
    "IconPtSize=, ICS=, ImageAttachmentsAtBottom=, ImageDirectory=, ImageHandling=, ImageMD5AsName=,\n"
    "ImageOverwrite=, ImageRelativeToPage=, ImageResourceToDisk=, ImageUNIDAsFolder=,\n"
    "ImageUNIDAsPrefix=, ImageUNIDFldAsFolder=, ImageURLDirectory=, ImageUseName=, IncludeCSSLink=,\n"
    "IncludeJavaScript=, IncludeTOC=, InitialFont1=, InitialFont2=, InitialFont3=, InitialFont4=,\n"
    "InitialFont5=, InPlaceAttachmentURLDirectory=, InPlaceImageURLDirectory=, JSON=, KreoLinks=,\n"
    "KreoLinksSections=, KreoLinksTabs=, LanguageAbbrev=, LinkURLDirectory=, LocalVuzodeSymbols=,\n"
    "MakeURLHotspots=, MarkDelimitedHTML=, MaxLineLength=, MD5AsName=, MoveStylesInline=,\n"
    "NewlineOnParagraph=, OnClickTablesInCSS=, Onload=, OpenDatabaseString=, OpenDocumentString=,\n"
    "OpenElementString=, OpenFormData=, OpenFormElement=, OpenImageResourceString=, OpeningBody=,\n"
    "OpeningGlobalStyle=, OpeningTag=, OpenViewString=, OutputToEvent=, Postscript=, Preface=,\n"
    "PreserveSpaces=, PreserveTabs=, PreviewMode=, PseudoJavaScript=, RaiseLinkEvent=,\n"
    "RaiseNamesEvent=, RelativeIndents=, RelativePtSize=, RenderBegin=, ReplaceWingdings=,\n"
    "ResolveWiki=, ResourcePath=, RespectHiddenFormulas=, RestoreCSSRefs=, SectionsInCSS=,\n"
    "SparseTable=, StandardFontTags=, SubstituteFont1=, SubstituteFont2=, SubstituteFont3=,\n"
    "SubstituteFont4=, SubstituteFont5=, SupportGMail=, SupportOutlook=, SupportRoundtrip=,\n"
    "SuppressAttachments=, SuppressDivInfo=, SuppressFonts=, SuppressImages=, SuppressLinks=,\n"
    "SuppressSectionLines=, SymbolFont=, TabbedTablesInCSS=, TextButtons=, Title=, Translation=,\n"
    "UNIDAsFolder=, UNIDAsPrefix=, UniqueIDCalculated=, UniqueIDFormula=, URLEncodeFilenames=,\n"
    "UseAttachCaption=, UseCurlyBracesInline=, UseFileReference=, UseImageResourceRef=,\n"
    "UseJavaScript=, UsePTags=, UseStyleSheet=, UseXMLEntities=, ViewLinkGraphic=, WAICompliant=,\n"
    "WebMode=, WikiDelimiters=, WrapMailFields=, XML=, XPage=.\n";
const Command kRender{"", "render", kRenderUsage.c_str(),
                      "render a rich-text item as HTML 4.01, XHTML 1.0 or plain text",
                      RunRender, kRenderDetails.c_str()};
CommandRegistrar renderCommand(kRender);

int RunRender(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError(kRender);
  std::string itemName = "Body", format = "HTML", options, out;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!IsOptionWord(args, i)) return UsageError(kRender, "unexpected argument '" + a + "'");
    if (a != "--item" && a != "--format" && a != "--options" && a != "--out")
      return Usage("render: unknown option '" + a + "'");
    if (i + 1 >= args.size()) return Usage("render: " + a + " needs a value");
    if (a == "--item") itemName = args[++i];
    else if (a == "--format") format = args[++i];
    else if (a == "--options") options = args[++i];
    else out = args[++i];
  }
  if (out.empty()) return Usage("render: --out FILE names the file to write");
  if (!FindFormat("render", format))
    return Usage("render: unknown format '" + format + "' (" + FormatNames("render", ", ", true) + ")");
  NoteRef note;
  if (!ParseNoteRef(args[1], &note)) return BadNoteRef("NOTE", args[1]);
  if (int rc = CheckOptionString("render --options", options)) return rc;
  const std::string given = options;
  // The output is UTF-8 unless the options name a character set.
  char probe[8];
  if (!GetPropertyValueN(LmbcsFromUtf8(options).c_str(), "Charset=", probe, 7))
    options = options.empty() ? "Charset=UTF-8" : options + " Charset=UTF-8";
  // Pictures and attachments the page links to are written beside it (its links are
  // relative), unless the options name another folder; a page that goes to a device
  // (/dev/null) has no folder beside it, and they are dropped.
  std::optional<ScratchFolder> scratch;
  std::vector<char> named(options.size() + 1, '\0');
  std::string side;
  if (GetPropertyValueN(options.c_str(), "BasePathname=", named.data(), static_cast<WORD>(named.size() - 1))) {
    side = named.data();
  } else {
    // Beside the page itself: a link's file may lie in another folder.
    const std::string parent = std::filesystem::path(WrittenPath(out)).parent_path().string();
    side = parent.empty() ? std::string(".") : parent;
    if (IsDevice(out)) side = scratch.emplace().path();
    const char quote = ChooseQuoteChar(side.c_str(), static_cast<WORD>(side.size()));
    options += std::string(" BasePathname=") + quote + side + quote;
  }
  OutputPlace place;
  if (int rc = place.File(out)) return rc;
  // What the rendering writes beside the page goes again when it fails.
  if (!scratch && !side.empty())
    if (int rc = place.Folder(side)) return rc;
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], itemName, &opened)) return rc;
  const std::string what = "rendering item " + itemName + " of note " + args[1] + " in " + args[0];
  // A mail's body is rendered from its message converted to rich text (in a copy of the note);
  // its attached files go where the page's pictures go, linked the way the pictures are.
  MimeRichTextView view;
  TolvaRTItem* source = opened.item.get();
  // The page's own name is no name for a file of the mail written beside it.
  const HeldOutputName pageName(out);
  if (IsMimeItem(source)) {
    std::vector<char> folder(options.size() + 1, '\0');
    GetPropertyValueN(options.c_str(), "BasePathname=", folder.data(), static_cast<WORD>(folder.size() - 1));
    if (STATUS st = view.Open(source, "", folder.data()))
      return Failure(what + ": the message cannot be converted", st);
    source = view.Item();
  }
  std::unique_ptr<TolvaRTChunk> chunk(source->DefineChunk("Everything"));
  if (!chunk) return Failure(what + ": the item cannot be read as rich text");
  // The page replaces FILE only when it is whole: a failed rendering leaves FILE as it was.
  ReplacingFile file;
  if (file.Open(out)) return FileFailure(out, file.Error());
  RecordingStream stream(file.Descriptor());
  if (!stream.Stream()) return FileFailure(out, errno);
  const std::string lmbcsOptions = OptionsToLmbcs(options);
  chunk->GenerateHTML(nullptr, format.c_str(), lmbcsOptions.c_str(),
                      static_cast<WORD>(lmbcsOptions.size()), nullptr, stream.Stream(), nullptr,
                      nullptr, nullptr);
  // The text went to the file; the block it also answers is the session's to release.
  // A write to FILE that failed is told as such, whatever status the rendering answered.
  if (int error = stream.Finish()) return FileFailure(out, error);
  if (chunk->Status)
    return Failure(what + " failed (" + out + " left as it was)", chunk->Status,
                   chunk->ExtendedCode, "");
  if (file.Commit()) return FileFailure(out, file.Error());
  place.Keep();
  return 0;
}

}  // namespace
}  // namespace tolva_cli
