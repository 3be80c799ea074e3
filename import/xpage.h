// The design elements an XPage's XML source uses, listed for the user or copied into another
// database (the item's FindDependencies and CopyWithDependencies reach this through
// gItemHooks.processXmlBuffer, installed by InstallImportHooks).
#pragma once

#include "platform/database.h"
#include "platform/types.h"

class LSXLsiSession;

// Walks the XML for xp:script (a "/name.jss" src, clientSide="true"), xp:bundle ("/src"),
// xp:vuzodeDocument (formName), xp:vuzodeView (viewName), xp:image ("/url") and xc:NAME
// custom controls (NAME.xsp, and the page of their first "/gotoPage"). Without a destination
// each finding is shown as one line (" exists", " form does not exist in this database", ...).
// With one, each element found in the source is copied into it; one the destination already
// has is replaced only with Overwrite=Yes, its old note removed after the copy succeeded;
// Exclude= (comma-separated names, any case) skips elements. Every step is logged and shown.
// 0; 257 for a destination without its identity, or an XML text the cleaner reports errors
// in; the parse's status.
STATUS ProcessXMLBuffer(LSXLsiSession* session, DBHANDLE source, DBHANDLE destination,
                        const DBREPLICAINFO* sourceReplica, const TIMEDATE* destinationId,
                        const DBREPLICAINFO* destinationReplica, const char* xml, DWORD length,
                        const char* properties);
// The same walk over an XML file, as a listing.
STATUS ProcessXMLFile(LSXLsiSession* session, DBHANDLE source, const char* path, const char* properties);
// 1 when `db` holds an XPage of that name (*id its note id), else 0.
int FindDesignResource(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
