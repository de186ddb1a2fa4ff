// The Linux end-on-request machinery as the console layer sees it: whether an
// end was asked for, and a descriptor its waits poll so that a signal wakes them.
#pragma once

// ProcessEndAsked, whether an end was asked for, is declared beside the rest
// of the ending.
#include "platform/process.h"

// Becomes readable when an end is asked for; -1 before InstallSignalHandlers.
// Never drained: once asked, the end is carried out at the next end point.
int ProcessEndWakeDescriptor();
