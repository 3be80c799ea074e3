// Rules with colours and gradients, collapsible sections, and the page colour of the body.
#include "import/context.h"
#include "import/tables.h"

bool IsSectionTable(ImportContext*, html::html_node*) { return false; }
