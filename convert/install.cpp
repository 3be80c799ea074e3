#include "convert/install.h"

#include "convert/mail/dates.h"
#include "convert/storedform.h"
#include "session/session.h"
#include "tolva/rtitem.h"

void InstallConvertHooks() {
  gSessionHooks.formatIsoDate = [](const TIMEDATE* value, char* dest, WORD* length, WORD code) {
    return FormatISODate(value, dest, length, code) != 0;
  };
  gItemHooks.removeStoredFormFields = RemoveStoredFormFields;
}
