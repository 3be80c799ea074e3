// The hooks the conversion folder fills for the floors below it.
#pragma once

// Fills gSessionHooks.formatIsoDate (formula date texts and sort keys in the ISO forms of
// FormatISODate), gItemHooks.removeStoredFormFields (TolvaRTItem::UnstoreForm and the
// overwrite of form and subform design notes) and the item exports' hooks (HTML, EPUB,
// iCalendar, the memo header, picture retrieval). Called once at start-up; calling again changes
// nothing.
void InstallConvertHooks();
