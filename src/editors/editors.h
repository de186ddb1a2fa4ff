// The edit dialog: device selection, settings fetch and dispatch to the
// editor of the device's DeviceType.
#pragma once

void EditDevice();
