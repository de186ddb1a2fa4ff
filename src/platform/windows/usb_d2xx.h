// What the D2XX backend found once ftd2xx.dll was loaded, for the trace and
// the tests: whether user32 came into the process with it, and whether the
// hidden window that takes logoff and shutdown is there.
#pragma once

bool D2xxUser32Loaded();
// The same as one line for the trace's header ("ftd2xx.dll loaded; user32
// not loaded", ...).
const char* D2xxLoadNote();
bool D2xxSessionEndWatched();
