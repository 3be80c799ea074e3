// placeholder
#include "export/docrun.h"
#include "platform/status.h"
void SaveAsEPubBook(TolvaCollection* c, const char*, const char*, const char*, WORD, QueryLinkDataCallback,
                    TolvaRTItem*, TolvaRTItem*) {
  c->status = ERR_NOT_SUPPORTED;
}
