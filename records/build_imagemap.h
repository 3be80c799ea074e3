// Image references and image maps: ParseImageProperties writes a graphic that refers to an
// image by name (storage link and bitmap header, with size, alternate text, caption, wrapping,
// HTML attributes and border); BuildImageMap adds one clickable area to the image map after a
// graphic, opening the map when there is none; ParseAreaCoordinates turns an area's
// coordinates into the area record's coordinate bytes.
#pragma once

#include "platform/types.h"

class LSXLsiSession;
struct ProcessingContext;

// Code kinds of an image hotspot (the pass's hotspotCodeKind, which SetImageHotspot fills).
constexpr DWORD kAreaCodeFormula = 1;
constexpr DWORD kAreaCodeScript = 3;
constexpr DWORD kAreaCodeJavaScript = 4;
// Largest coordinate data: a point count and 100 points.
constexpr size_t kAreaCoordinatesMax = 2 + 8 * 100;

// `kind` 2 stores the storage kind 4, any other 1. Answers 0 or the first failing status.
STATUS ParseImageProperties(WORD kind, const char* name, const char* properties,
                            ProcessingContext* context);

// Adds one area: `shape` names it ("default", "rect", "circle", "poly", anywhere, any case;
// none of them: a rectangle) and, without `coordinates`, may carry left=, top=, width=,
// right=, height=, bottom=, NumPoints= and x1=, y1= ...; `coordinates` is a comma list. The
// action is the URL, else the code in the session's returnBuffer by the context's
// hotspotCodeKind (a compiled formula, or JavaScript with its click event; LotusScript has
// no area record: 1028). `name`
// names the area (its HTML id); without one the Hotspot HTML keys apply. TabIndex= and
// CommonJavaScript= are read from the properties. 1028 when there is no record at hand to
// attach the map to; else 0 or the first failing status.
STATUS BuildImageMap(const char* shape, const char* coordinates, const char* url,
                     const char* name, const char* target, int firstArea, int lastArea,
                     const char* properties, WORD propertiesLength, ProcessingContext* context);

// Writes the coordinate bytes (at most kAreaCoordinatesMax) and answers their number; a
// polygon without readable points is its count 0 alone (2 bytes).
WORD ParseAreaCoordinates(LSXLsiSession* session, const char* shape, const char* coordinates,
                          BYTE* output);
