// The item's property table: the rows behind TolvaRTItem::GetPropertyText, GetPropertyNumber,
// SetPropertyText and SetPropertyNumber (ids 1801-1834), in their stored order.
#pragma once

#include "tolva/session.h"

extern const PropertyAccessDef kItemProperties[];

// Property ids of the item.
constexpr WORD kItemPropAutoMergeText = 1801;
constexpr WORD kItemPropAutoSave = 1802;
constexpr WORD kItemPropContainerType = 1803;
constexpr WORD kItemPropFieldName = 1804;
constexpr WORD kItemPropFilePath = 1805;
constexpr WORD kItemPropHandle = 1808;
constexpr WORD kItemPropHighlightFont = 1809;
constexpr WORD kItemPropHyperlinkFont = 1810;
constexpr WORD kItemPropIsConnected = 1811;
constexpr WORD kItemPropModified = 1812;
constexpr WORD kItemPropNoteID = 1813;
constexpr WORD kItemPropPermanentPen = 1814;
constexpr WORD kItemPropPermanentPenFont = 1815;
constexpr WORD kItemPropServer = 1816;
constexpr WORD kItemPropURLFont = 1818;
constexpr WORD kItemPropDefaultTableWidth = 1819;
constexpr WORD kItemPropForceToWindow = 1820;
constexpr WORD kItemPropCacheRecords = 1821;
constexpr WORD kItemPropImportNativeImages = 1822;
constexpr WORD kItemPropImportExportFile = 1823;
constexpr WORD kItemPropActionHotspotFont = 1824;
constexpr WORD kItemPropWebQueryOpen = 1825;
constexpr WORD kItemPropWebQuerySave = 1826;
constexpr WORD kItemPropSuppressMessages = 1827;
constexpr WORD kItemPropCacheLinkMatching = 1828;
constexpr WORD kItemPropWindowTitle = 1829;
constexpr WORD kItemPropPopUpFont = 1831;
constexpr WORD kItemPropClientPreference = 1832;
constexpr WORD kItemPropAutoDecrypt = 1833;
constexpr WORD kItemPropHTMLHeadContent = 1834;
