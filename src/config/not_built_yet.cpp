// Placeholders until the configuration store is built: the main loop already
// calls these. Nothing here is finished behaviour.
#include "config/config.h"

void PushPendingRecords() {}
void ListDevices() {}
int32_t ListControlledDevices() { return 1; }
void AddDevice() {}
void DeleteDevice() {}
