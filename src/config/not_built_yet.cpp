// Placeholders until the add and delete dialogs are built: the main loop
// already calls these. Nothing here is finished behaviour.
#include "config/config.h"

void AddDevice() {}
void DeleteDevice() {}
