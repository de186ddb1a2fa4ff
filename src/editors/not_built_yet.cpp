// Placeholder until the editors are built: the main loop already calls it.
#include "editors/editors.h"

void EditDevice() {}
