/*
 * Opens databases and notes for the session's operations, makes renamed copies of design notes,
 * reads the default form's title and appends to number items. OpenDatabaseByName is the common
 * first step of the routines that take a server and path; when their second step fails they close
 * the database again, and on success the caller owns the handles. The operation's property string
 * in the session's globals steers how a design note is copied. Folder making, file writing and the
 * two table lookups stand apart from this and need no open database.
 */
#include "session/notesaccess.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/database.h"
#include "platform/design.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/propstring.h"

namespace {

constexpr WORD kDesignOpenFlag = 0x0100;
constexpr WORD kDefaultFormIndex = NOTE_CLASS_DEFAULT | NOTE_CLASS_FORM;  // 0x8004
constexpr size_t kTitleMax = 63;
constexpr int kTitleNumberMax = 9998;
constexpr size_t kDirectoryPathMax = 256;
// Room for the 4-byte head and 8,167 doubles: 4 + 8,167 * 8 = 65,340 bytes. One more double would
// need 65,348, so this size and kNumberListFull must change together.
constexpr DWORD kNumberListBuffer = 65342;
constexpr WORD kNumberListFull = 8167;
// A list shorter than this is stored as a summary item: 4,087 numbers take 32,700 bytes and still
// qualify, 4,088 take 32,708 and do not.
constexpr DWORD kSummaryLimit = 32703;

// Texts held in the rows, not pointed to: the loader writes no relocation into the table.
struct MimeRow {
  // Both widths fit the longest entries exactly: 7 characters and a NUL for "texinfo", 73 and a
  // NUL for the pptx type. A longer text does not compile until the array is widened.
  char extension[8];
  char type[74];
};

// Sorted by extension without regard to case; the first of two equal extensions wins.
constexpr MimeRow kMimeTypes[] = {
    {"acx", "application/internet-property-stream"},
    {"ai", "application/postscript"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"asf", "video/x-ms-asf"},
    {"asr", "video/x-ms-asf"},
    {"asx", "video/x-ms-asf"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"axs", "application/olescript"},
    {"bas", "text/plain"},
    {"bcpio", "application/x-bcpio"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"c", "text/plain"},
    {"cat", "application/vnd.ms-pkiseccat"},
    {"cdf", "application/x-cdf"},
    {"cdf", "application/x-netcdf"},
    {"cer", "application/x-x509-ca-cert"},
    {"class", "application/octet-stream"},
    {"clp", "application/x-msclip"},
    {"cmx", "image/x-cmx"},
    {"cod", "image/cis-cod"},
    {"cpio", "application/x-cpio"},
    {"crd", "application/x-mscardfile"},
    {"crl", "application/pkix-crl"},
    {"crt", "application/x-x509-ca-cert"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"dcr", "application/x-director"},
    {"der", "application/x-x509-ca-cert"},
    {"dir", "application/x-director"},
    {"dll", "application/x-msdownload"},
    {"dms", "application/octet-stream"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"},
    {"dotm", "application/vnd.ms-word.template.macroEnabled.12"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"dvi", "application/x-dvi"},
    {"dxr", "application/x-director"},
    {"eps", "application/postscript"},
    {"etx", "text/x-setext"},
    {"evy", "application/envoy"},
    {"exe", "application/octet-stream"},
    {"fif", "application/fractals"},
    {"flr", "x-world/x-vrml"},
    {"gif", "image/gif"},
    {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"},
    {"h", "text/plain"},
    {"hdf", "application/x-hdf"},
    {"hlp", "application/winhlp"},
    {"hqx", "application/mac-binhex40"},
    {"hta", "application/hta"},
    {"htc", "text/x-component"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"htt", "text/webviewhtml"},
    {"ico", "image/x-icon"},
    {"ief", "image/ief"},
    {"iii", "application/x-iphone"},
    {"ins", "application/x-internet-signup"},
    {"isp", "application/x-internet-signup"},
    {"jfif", "image/pjpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"latex", "application/x-latex"},
    {"lha", "application/octet-stream"},
    {"lsf", "video/x-la-asf"},
    {"lsx", "video/x-la-asf"},
    {"lzh", "application/octet-stream"},
    {"m13", "application/x-msmediaview"},
    {"m14", "application/x-msmediaview"},
    {"m3u", "audio/x-mpegurl"},
    {"man", "application/x-troff-man"},
    {"mdb", "application/x-msaccess"},
    {"me", "application/x-troff-me"},
    {"mht", "message/rfc822"},
    {"mhtml", "message/rfc822"},
    {"mid", "audio/mid"},
    {"mny", "application/x-msmoney"},
    {"mov", "video/quicktime"},
    {"movie", "video/x-sgi-movie"},
    {"mp2", "video/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpp", "application/vnd.ms-project"},
    {"mpv2", "video/mpeg"},
    {"ms", "application/x-troff-ms"},
    {"msg", "application/vnd.ms-outlook"},
    {"mvb", "application/x-msmediaview"},
    {"nc", "application/x-netcdf"},
    {"nws", "message/rfc822"},
    {"oda", "application/oda"},
    {"odb", "application/vnd.oasis.opendocument.database"},
    {"odc", "application/vnd.oasis.opendocument.chart"},
    {"odf", "application/vnd.oasis.opendocument.formula"},
    {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"odi", "application/vnd.oasis.opendocument.image"},
    {"odm", "application/vnd.oasis.opendocument.text-master"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"otg", "application/vnd.oasis.opendocument.graphics-template"},
    {"oth", "application/vnd.oasis.opendocument.text-web"},
    {"otp", "application/vnd.oasis.opendocument.presentation-template"},
    {"ots", "application/vnd.oasis.opendocument.spreadsheet-template"},
    {"ott", "application/vnd.oasis.opendocument.text-template"},
    {"oxt", "application/vnd.openofficeorg.extension"},
    {"p10", "application/pkcs10"},
    {"p12", "application/x-pkcs12"},
    {"p7b", "application/x-pkcs7-certificates"},
    {"p7c", "application/x-pkcs7-mime"},
    {"p7m", "application/x-pkcs7-mime"},
    {"p7r", "application/x-pkcs7-certreqresp"},
    {"p7s", "application/x-pkcs7-signature"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pfx", "application/x-pkcs12"},
    {"pgm", "image/x-portable-graymap"},
    {"pko", "application/vnd.ms-pkipko"},
    {"pma", "application/x-perfmon"},
    {"pmc", "application/x-perfmon"},
    {"pml", "application/x-perfmon"},
    {"pmr", "application/x-perfmon"},
    {"pmw", "application/x-perfmon"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"pot", "application/vnd.ms-powerpoint"},
    {"potm", "application/vnd.ms-powerpoint.template.macroEnabled.12"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"ppam", "application/vnd.ms-powerpoint.addin.macroEnabled.12"},
    {"ppm", "image/x-portable-pixmap"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"prf", "application/pics-rules"},
    {"ps", "application/postscript"},
    {"pub", "application/x-mspublisher"},
    {"qt", "video/quicktime"},
    {"ra", "audio/x-pn-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"},
    {"rgb", "image/x-rgb"},
    {"rmi", "audio/mid"},
    {"roff", "application/x-troff"},
    {"rtf", "application/rtf"},
    {"rtx", "text/richtext"},
    {"scd", "application/x-msschedule"},
    {"sct", "text/scriptlet"},
    {"setpay", "application/set-payment-initiation"},
    {"setreg", "application/set-registration-initiation"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"sit", "application/x-stuffit"},
    {"snd", "audio/basic"},
    {"spc", "application/x-pkcs7-certificates"},
    {"spl", "application/futuresplash"},
    {"src", "application/x-wais-source"},
    {"sst", "application/vnd.ms-pkicertstore"},
    {"stl", "application/vnd.ms-pkistl"},
    {"stm", "text/html"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"svg", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"t", "application/x-troff"},
    {"tar", "application/x-tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"},
    {"tgz", "application/x-compressed"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tr", "application/x-troff"},
    {"trm", "application/x-msterminal"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"uls", "text/iuls"},
    {"ustar", "application/x-ustar"},
    {"vcf", "text/x-vcard"},
    {"vrml", "x-world/x-vrml"},
    {"wav", "audio/x-wav"},
    {"wcm", "application/vnd.ms-works"},
    {"wdb", "application/vnd.ms-works"},
    {"wks", "application/vnd.ms-works"},
    {"wmf", "application/x-msmetafile"},
    {"wps", "application/vnd.ms-works"},
    {"wri", "application/x-mswrite"},
    {"wrl", "x-world/x-vrml"},
    {"wrz", "x-world/x-vrml"},
    {"xaf", "x-world/x-vrml"},
    {"xbm", "image/x-xbitmap"},
    {"xla", "application/vnd.ms-excel"},
    {"xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
    {"xlc", "application/vnd.ms-excel"},
    {"xlm", "application/vnd.ms-excel"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlt", "application/vnd.ms-excel"},
    {"xltm", "application/vnd.ms-excel.template.macroEnabled.12"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"xlw", "application/vnd.ms-excel"},
    {"xof", "x-world/x-vrml"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"z", "application/x-compress"},
    {"zip", "application/zip"},
};
// Stops the build when a row is lost or added without changing the count. It does not test the
// order, which GetMimeContentType relies on to end its search early.
static_assert(sizeof kMimeTypes / sizeof kMimeTypes[0] == 222);

constexpr const char kOctetStream[] = "application/octet-stream";

// Sorted by byte value.
constexpr char kReservedWords[][13] = {
    "Infinity", "NaN", "abstract", "arguments", "boolean", "break", "byte", "case", "catch",
    "char", "class", "const", "continue", "debugger", "default", "delete", "do", "double",
    "else", "enum", "eval", "export", "extends", "false", "final", "finally", "float", "for",
    "function", "goto", "if", "implements", "import", "in", "instanceof", "int", "interface",
    "let", "long", "native", "new", "null", "package", "private", "protected", "public",
    "return", "short", "static", "super", "switch", "synchronized", "this", "throw", "throws",
    "transient", "true", "try", "typeof", "var", "void", "volatile", "while", "with", "yield",
};
static_assert(sizeof kReservedWords / sizeof kReservedWords[0] == 65);

// The platform's text for a status into a caller's buffer.
void StatusTextInto(STATUS status, char* buf, size_t size) {
  // The platform takes the size as a WORD, so a larger one is capped; a plain cast would turn
  // 65,536 into 0.
  OSLoadString(0, status, buf, static_cast<WORD>(size > 0xFFFF ? 0xFFFF : size));
}

// The value of `name` in the operation's property string, when there is one.
bool CurrentProperty(LSXLsiSession* session, const char* name, char* value) {
  // value is emptied first, so it is a valid text even when there is no session or property
  // string. Its size is not passed on, so the caller must provide room for the longest value.
  const char* props = session && session->globals ? session->globals->currentProperties : nullptr;
  value[0] = 0;
  return props && GetPropertyValue(props, name, value);
}

}  // namespace

// The handle goes to *database only after a successful open. An empty path returns before
// *database is touched; later failures leave it 0. With a session, the platform's text for a
// failed step is kept in startupLine, while the user sees the fixed message.
STATUS OpenDatabaseByName(LSXLsiSession* session, const char* server, const char* path,
                          DBHANDLE* database) {
  if (!path || !*path) {
    ShowUserMessage("QUARN: Invalid database name");
    return ERR_BAD_ARG;
  }
  if (!database) return ERR_BAD_ARG;
  *database = 0;
  char netPath[MAXPATH_NET];
  const char* openPath = path;
  // A null or empty server, or one that begins with a blank, means that path is used as it stands;
  // otherwise server and path are joined into one network path first.
  if (server && *server && *server != ' ') {
    STATUS st = OSPathNetConstruct(nullptr, server, path, netPath);
    if (st != NOERROR) {
      if (session) StatusTextInto(st, session->startupLine, sizeof session->startupLine);
      ShowUserMessage("QUARN: Invalid server-database name");
      return st;
    }
    openPath = netPath;
  }
  DBHANDLE db = 0;
  STATUS st = NSFDbOpen(openPath, &db);
  if (st != NOERROR) {
    ShowUserMessage("QUARN: Unable to open database.");
    if (session) StatusTextInto(st, session->startupLine, sizeof session->startupLine);
    return st;
  }
  *database = db;
  return NOERROR;
}

// A non-empty designName is looked up and replaces noteId; otherwise noteId is opened directly.
// Without newName the caller gets the opened note itself. With newName it gets an altered copy,
// which this routine does not save, and the opened note is closed here.
STATUS FindAndOpenDesignNote(LSXLsiSession* session, DBHANDLE database, NOTEID noteId,
                             const char* designName, const char* flagPattern,
                             const char* newName, NOTEHANDLE* note, DWORD openFlags,
                             int decrypt, const void* key) {
  if (!note) return ERR_BAD_ARG;
  *note = 0;
  if (designName && *designName) {
    // Only the exact pattern "*" searches the field class; a null or other pattern searches forms.
    WORD noteClass = flagPattern && std::strcmp(flagPattern, "*") == 0 ? NOTE_CLASS_FIELD
                                                                       : NOTE_CLASS_FORM;
    NOTEID found = 0;
    STATUS st = NIFFindDesignNoteExt(database, designName, noteClass, flagPattern, &found, 0);
    if (st != NOERROR) {
      ShowUnlessSuppressedF(session, "QUARN: Unable to find design element '%s'.", designName);
      return st;
    }
    noteId = found;
  }

  NOTEHANDLE source = 0;
  STATUS st = openFlags == 0
                  ? NSFNoteOpen(database, noteId, kDesignOpenFlag, &source)
                  : NSFNoteOpenExt(database, noteId, openFlags | kDesignOpenFlag, &source);
  if (st != NOERROR) {
    ShowUserMessage("QUARN: Unable to find note using NoteID.");
    char text[1024];
    StatusTextInto(st, session ? session->textSlot2 : text,
                   session ? 1024 : sizeof text);
    ShowUserMessage(session ? session->textSlot2 : text);
    return st;
  }
  // Decryption comes before the copy is made, so that the copy starts from the note as decryption
  // left it.
  if (decrypt) NSFNoteDecrypt(source, 0, key);

  if (!newName || !*newName) {
    *note = source;
    return NOERROR;
  }

  NOTEHANDLE copy = 0;
  st = NSFNoteCopy(source, &copy);
  if (st != NOERROR) {
    NSFNoteClose(source);
    return st;
  }
  // A new originator id and note id 0: saving the copy creates a new design note.
  ORIGINATORID oid{};
  // Each step runs only when the one before it succeeded. Two notes are open by now, so a failure
  // closes both, and *note is still 0.
  st = NSFDbGenerateOID(database, &oid);
  if (st == NOERROR) st = NSFNoteSetInfo(copy, _NOTE_OID, &oid);
  NOTEID zeroId = 0;
  if (st == NOERROR) st = NSFNoteSetInfo(copy, _NOTE_ID, &zeroId);
  if (st != NOERROR) {
    NSFNoteClose(copy);
    NSFNoteClose(source);
    return st;
  }

  char value[4096];
  // toHtml needs a DesignToHTML= property with a value other than "No" (in any case). It can be
  // true only when session, globals and property string all exist, which the property tests
  // further down depend on.
  bool toHtml = CurrentProperty(session, "DesignToHTML=", value) && strcasecmp(value, "No") != 0;

  char title[kTitleMax + 1];
  std::snprintf(title, sizeof title, "%s", newName);
  // Looks for a free title: with "Order" and "Order1" taken, the lookups for i = 0 and 1 succeed
  // and i = 2 leaves "Order2". Any status but NOERROR counts as free. In the HTML case the name is
  // kept without a number, even when it exists already.
  if (!toHtml) {
    for (int i = 0; i <= kTitleNumberMax; ++i) {
      if (i == 0)
        std::snprintf(title, sizeof title, "%s", newName);
      else
        std::snprintf(title, sizeof title, "%s%d", newName, i);
      NOTEID existing = 0;
      if (NIFFindDesignNoteExt(database, title, NOTE_CLASS_FORM, flagPattern, &existing, 0) !=
          NOERROR)
        break;
    }
  }

  char flags[65] = "";
  NSFItemGetText(copy, "$Flags", flags, sizeof flags);
  char add = 0;
  // touch turns false when the HTML case finds neither hide property switched on; $Flags then
  // stays as it was copied.
  bool touch = true;
  if (!toHtml) {
    add = 'n';
  } else {
    const char* props = session && session->globals ? session->globals->currentProperties : "";
    char scratch[11];
    if (GetPropertyYesNo(props, "HideFromWeb=", scratch, 0))
      add = 'n';
    else if (GetPropertyYesNo(props, "HideFromNotes=", scratch, 0))
      add = 'w';
    else
      touch = false;
  }
  st = NOERROR;
  if (touch) {
    // The loop stops at 64 characters, which leaves index 64 for the added letter and 65 for the
    // NUL. Old 'w' and 'n' are dropped first, so the result holds just one of them, once: "Cw3"
    // with 'n' added becomes "C3n".
    char changed[66];
    size_t n = 0;
    for (const char* p = flags; *p && n < sizeof changed - 2; ++p)
      if (*p != 'w' && *p != 'n') changed[n++] = *p;
    changed[n++] = add;
    changed[n] = 0;
    st = NSFItemSetText(copy, "$Flags", changed, MAXWORD);
  }
  if (st == NOERROR) st = NSFItemSetText(copy, "$TITLE", title, MAXWORD);
  if (st == NOERROR) st = NSFItemSetText(copy, "$$ScriptName", title, MAXWORD);
  NSFNoteClose(source);
  *note = copy;
  // The copy is handed over even when setting an item failed, so *note can be nonzero together
  // with an error; the caller then has to close it.
  return st;
}

STATUS OpenDatabaseAndDesignNote(LSXLsiSession* session, const char* server, const char* path,
                                 NOTEID noteId, const char* designName,
                                 const char* flagPattern, const char* newName,
                                 DBHANDLE* database, NOTEHANDLE* note, DWORD openFlags,
                                 int decrypt, const void* key) {
  if (!database || !note) return ERR_BAD_ARG;
  *note = 0;
  STATUS st = OpenDatabaseByName(session, server, path, database);
  if (st != NOERROR) return st;
  st = FindAndOpenDesignNote(session, *database, noteId, designName, flagPattern, newName, note,
                             openFlags, decrypt, key);
  if (st != NOERROR) {
    // FindAndOpenDesignNote can fail and still hand over a copy. It is closed before its database,
    // since a note handle depends on the open database.
    if (*note) NSFNoteClose(*note);
    NSFDbClose(*database);
    *database = 0;
    *note = 0;
  }
  return st;
}

STATUS OpenNoteByUnid(LSXLsiSession* session, DBHANDLE database, const UNID* unid,
                      NOTEHANDLE* note, WORD openFlags, int decrypt, const void* key) {
  (void)session;
  if (!note || !unid) return ERR_BAD_ARG;
  *note = 0;
  NOTEHANDLE opened = 0;
  STATUS st = NSFNoteOpenByUNID(database, unid, openFlags, &opened);
  if (st != NOERROR) {
    ShowUserMessage("QUARN: Unable to find note using Universal ID.");
    return st;
  }
  if (decrypt) NSFNoteDecrypt(opened, 0, key);
  *note = opened;
  return NOERROR;
}

// A null unid is noticed only by OpenNoteByUnid, after the database is open; the database is
// closed again in that case too. No note needs closing here, because OpenNoteByUnid hands one over
// only on success.
STATUS OpenDatabaseAndNoteByUnid(LSXLsiSession* session, const char* server, const char* path,
                                 const UNID* unid, DBHANDLE* database, NOTEHANDLE* note,
                                 WORD openFlags, int decrypt, const void* key) {
  if (!database || !note) return ERR_BAD_ARG;
  *note = 0;
  STATUS st = OpenDatabaseByName(session, server, path, database);
  if (st != NOERROR) return st;
  st = OpenNoteByUnid(session, *database, unid, note, openFlags, decrypt, key);
  if (st != NOERROR) {
    NSFDbClose(*database);
    *database = 0;
    *note = 0;
  }
  return st;
}

// Accepts 0 for either handle, so it can be called after a partial open. The note goes first
// because it belongs to the database. The answer is NOERROR whatever was closed.
STATUS CloseNoteAndDatabase(DBHANDLE database, NOTEHANDLE note) {
  if (note) NSFNoteClose(note);
  if (database) NSFDbClose(database);
  return NOERROR;
}

// destination must hold at least 64 bytes. It is emptied before the first platform call, so a
// failed lookup leaves an empty text; a null argument returns earlier.
STATUS GetDefaultFormTitle(DBHANDLE database, char* destination) {
  if (!database || !destination) return ERR_FAILURE;
  destination[0] = 0;
  NOTEID id = 0;
  STATUS st = NSFDbGetSpecialNoteID(database, kDefaultFormIndex, &id);
  if (st != NOERROR) return st;
  NOTEHANDLE note = 0;
  st = NSFNoteOpen(database, id, 0, &note);
  if (st != NOERROR) return st;
  // The values of $TITLE are joined with commas and the text is cut at the first one, which keeps
  // the first value: "Order,OrderForm" becomes "Order".
  NSFItemConvertToText(note, "$TITLE", destination, 64, ',');
  if (char* comma = std::strchr(destination, ',')) *comma = 0;
  NSFNoteClose(note);
  return NOERROR;
}

STATUS GetDefaultFormTitleByPath(LSXLsiSession* session, const char* server, const char* path,
                                 char* destination) {
  if (!path || !*path || !destination) return ERR_FAILURE;
  DBHANDLE db = 0;
  STATUS st = OpenDatabaseByName(session, server, path, &db);
  if (st != NOERROR) return st;
  st = GetDefaultFormTitle(db, destination);
  NSFDbClose(db);
  return st;
}

// Reads the old values into a buffer, adds the number at the end, deletes the item and appends a
// new one of type TYPE_NUMBER_RANGE; a single number thus becomes a list. An item of another type
// counts as empty and is replaced. A missing item is created with the one number.
STATUS AppendNumberToItem(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                          double number, int allowDuplicate) {
  if (!note) return ERR_NULL_NOTE;
  if (!itemName) return ERR_ITEM_NOT_FOUND;
  auto* buffer = static_cast<BYTE*>(TOLVA_ALLOC(session, kNumberListBuffer, 1));
  if (!buffer) return ERR_MEMORY;

  // Layout of a number list: WORD list entries, WORD range entries, then the doubles.
  WORD count = 0;
  BYTE* entries = buffer + 4;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD valueLen = 0;
  if (NSFItemInfo(note, itemName, MAXWORD, &item, &type, &value, &valueLen) == NOERROR) {
    const BYTE* v = OSLockBlock(BYTE, value);
    // The stored value starts with a type WORD, so the list count is at offset 2 and the doubles
    // at 6. The count is limited to what the length can hold: valueLen 30 gives (30 - 6) / 8 = 3,
    // even if the list claims 5.
    if (type == TYPE_NUMBER_RANGE && v && valueLen >= 6) {
      WORD listed = 0;
      std::memcpy(&listed, v + 2, 2);
      DWORD present = (valueLen - 6) / 8;
      count = static_cast<WORD>(listed < present ? listed : present);
    } else if (type == TYPE_NUMBER && v && valueLen >= 10) {
      count = 1;
    }
    const BYTE* values = type == TYPE_NUMBER ? v + 2 : v + 6;
    if (count > 0) {
      if (!allowDuplicate) {
        for (WORD i = 0; i < count; ++i) {
          double d;
          // Copied out, because a double at offset 2 or 6 need not be aligned for a direct read.
          std::memcpy(&d, values + 8 * i, 8);
          // The comparison is exact. On a match the item stays as it is and the call still
          // succeeds; like the full-list exit below, this one must unlock the value and free the
          // buffer.
          if (d == number) {
            OSUnlockBlock(value);
            TOLVA_FREE(session, buffer);
            return NOERROR;
          }
        }
      }
      if (count >= kNumberListFull) {
        OSUnlockBlock(value);
        TOLVA_FREE(session, buffer);
        return ERR_NUMBER_LIST_FULL;
      }
      std::memcpy(entries, values, size_t(count) * 8);
    }
    if (v) OSUnlockBlock(value);
    // By now the old numbers are in the buffer and the value is unlocked; deleting earlier would
    // take away the storage that values points into.
    NSFItemDelete(note, itemName, MAXWORD);
  }

  std::memcpy(entries + size_t(count) * 8, &number, 8);
  ++count;
  WORD ranges = 0;
  std::memcpy(buffer, &count, 2);
  std::memcpy(buffer + 2, &ranges, 2);
  // NSFItemAppend gets the type as a separate argument, so the buffer has no type WORD and its
  // head is 4 bytes, not 6. Three numbers give 4 + 24 = 28.
  DWORD length = 4 + DWORD(count) * 8;
  WORD flags = length < kSummaryLimit ? ITEM_SUMMARY : 0;
  STATUS st = NSFItemAppend(note, flags, itemName, MAXWORD, TYPE_NUMBER_RANGE, buffer, length);
  TOLVA_FREE(session, buffer);
  return st;
}

int CreateDirectoryPath(const char* path) {
  if (!path || !*path) return 0;
  // "\" separates levels as well as "/".
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (IsFolder(p)) return 1;
  if (p.size() > kDirectoryPathMax) {
    // A last missing level is still made; a longer way is refused.
    if (MakeFolderAt(AT_FDCWD, p, p) == 0) return 1;
    // Recorded here by hand, so that the caller finds a fault for this exit as it does after
    // MakeFolders.
    RecordFileFault(p, ENAMETOOLONG);
    AddInLogMessageText("Failed to create directory '%s' as it exceeded length allowed", NOERROR,
                        path);
    return 0;
  }
  // Every level made here is noted in the operation's FileRun, which takes it away again when
  // the operation fails; the failing level and its errno are recorded for the caller.
  if (const int error = MakeFolders(p)) {
    const FileFault fault = LastFileFault();
    // The recorded path tells which level failed. If it is the full path, the log calls the
    // directory inaccessible; otherwise the failing level is named with its error code.
    if (fault.path == p)
      AddInLogMessageText("Directory '%s' inaccessible", NOERROR, path);
    else
      AddInLogMessageText("Failed to create directory '%s' with error code %d", NOERROR,
                          fault.path.c_str(), error);
    return 0;
  }
  return 1;
}

// Answers 0 on success and 0xFFFF for a null path or a failed write. Null data goes out with
// length 0, whatever length says. As length is a WORD, one call takes at most 65,535 bytes.
WORD WriteBufferToFile(const char* path, const void* data, WORD length) {
  if (!path) return 0xFFFF;
  return WriteFileReplacing(path, data, data ? length : 0) ? 0xFFFF : 0;
}

const char* GetMimeContentType(const char* fileName) {
  if (!fileName) return kOctetStream;
  const char* ext = fileName;
  // A name without a dot, or one ending in its only dot, is compared whole: "zip" gives
  // application/zip. "report.PDF" is compared as "PDF".
  if (const char* dot = std::strrchr(fileName, '.'); dot && dot[1]) ext = dot + 1;
  for (const MimeRow& row : kMimeTypes) {
    int c = strcasecmp(row.extension, ext);
    if (c == 0) return row.type;
    // The rows are sorted, so the first one beyond ext ends the search: "bar" stops at "bas".
    if (c > 0) break;
  }
  return kOctetStream;
}

// Answers 1 for a word that is not in the table, 0 for a reserved word or null. Case counts:
// "class" gives 0, "Class" gives 1.
int IsNotScriptReservedWord(const char* word) {
  if (!word) return 0;
  for (const char* w : kReservedWords) {
    int c = std::strcmp(w, word);
    if (c == 0) return 0;
    // Capitals sort before small letters in byte order, which is why "Infinity" and "NaN" lead the
    // table. "apple" passes them and "abstract" and stops at "arguments".
    if (c > 0) break;
  }
  return 1;
}
