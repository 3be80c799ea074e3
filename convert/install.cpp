/*
 * Connects the session and item layers to the conversion workers by filling entries of
 * gSessionHooks and gItemHooks. Most workers are stored as they are; two go through small lambdas,
 * one turning the result into a truth value, the other working out an extra argument.
 */
#include "convert/install.h"

#include <strings.h>

#include <cstring>

#include "convert/calendar/ics.h"
#include "convert/epub.h"
#include "convert/htmlexport.h"
#include "convert/mime/export.h"
#include "convert/mail/dates.h"
#include "convert/storedform.h"
#include "session/session.h"
#include "tolva/rtitem.h"

void InstallConvertHooks() {
  gSessionHooks.formatIsoDate = [](const TIMEDATE* value, char* dest, WORD* length, WORD code) {
    return FormatISODate(value, dest, length, code) != 0;
  };
  gItemHooks.removeStoredFormFields = RemoveStoredFormFields;
  gItemHooks.saveAsHTML = SaveAsHTMLInternalWorker;
  gItemHooks.wrapMailFields = [](TolvaRTItem* item, const char* basePath, char* out, DWORD size,
                                 FILE* file, int head) {
    // The header takes the form of the page beside which it stands: XHTML for an .xhtml or
    // .xht page, HTML 4.01 otherwise.
    const char* dot = basePath ? std::strrchr(basePath, '.') : nullptr;
    // Everything after the last "." is compared, so "out/page.XHTML" counts as XHTML, while
    // "out.xhtml/page" yields ".xhtml/page" and stays HTML 4.01.
    const bool xhtml = dot && (strcasecmp(dot, ".xhtml") == 0 || strcasecmp(dot, ".xht") == 0);
    return WrapMailFieldsWorker(item, basePath, out, size, file, head, xhtml);
  };
  gItemHooks.retrieveImageForHTML = RetrieveImageForHTMLWorker;
  gItemHooks.saveAsEPub = SaveAsEPubWorker;
  gItemHooks.saveAsICS = SaveAsICSWorker;
  gItemHooks.saveAsMime = SaveAsMimeInternalWorker;
}
