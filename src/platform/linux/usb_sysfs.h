// What sysfs and /dev tell about an attached converter, for both hardware
// backends: a device number read from sysfs, the /dev/serial/by-id name of a
// tty, and a short attribute (a USB serial number) made safe to print.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>

// First line of a sysfs attribute, with every byte outside printable ASCII
// shown as '?': device strings must not reach the terminal as controls.
bool ReadAttribute(const char* path, char* out, size_t size);
// A "major:minor" attribute (a tty's dev file) as a device number.
bool ReadDeviceNumber(const char* path, dev_t* device);
// The name under <deviceFolder>/serial/by-id that leads to this device
// number, as a full path; false when udev made none.
bool FindByIdName(const char* deviceFolder, dev_t device, char* out, size_t size);
// Copies text for a message, controls shown as '?'.
void CopyPrintable(const char* text, char* out, size_t size);
// Joins the parts of a line for UsbAdvice into the backends' one advice
// buffer, each part's controls shown as '?'; the joined line.
const char* JoinAdvice(std::initializer_list<const char*> parts);
