// Placeholders until the configuration store is built: the main loop already
// calls these. Nothing here is finished behaviour.
#include "config/config.h"

void PushPendingRecords() {}
void ListDevices() {}
int32_t ListControlledDevices() { return 1; }
void AddDevice() {}
void DeleteDevice() {}
#include "config/records.h"
bool LocateRecord(const uint8_t*, int64_t*) { return false; }
bool SaveRecord(uint8_t*) { return false; }
