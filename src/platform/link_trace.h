// The wire trace of the real link (--trace): the same lines as the virtual
// hub's virtualhub.log, written by the hardware backends (tty, libftdi and
// D2XX) and the real pause. The file calls are the one part that differs
// between Linux and Windows.
// Every call does nothing while no trace file is open.
#pragma once

#include <cstdint>

// "tx" and the whole frame written, "rx" and the bytes of one read.
void LinkTraceBytes(const char* tag, const uint8_t* bytes, uint32_t count);
void LinkTraceSettle();
// RTS as the program sets it, CTS as a modem-status query shows it: a line
// only when the line changes.
void LinkTraceRts(bool raised);
void LinkTraceCts(bool high);
// One "note" line: something about the link the events do not show (on
// Windows, whether the driver library brought user32 in with it).
void LinkTraceNote(const char* text);
// Hands the buffered lines to the file; the pause and the close call it.
void LinkTraceFlush();
// The same from a signal handler: only write(2), no locking.
void LinkTraceFlushFromSignal();
