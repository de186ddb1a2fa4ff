// Ending the process. The program always ends with status 0; tests replace
// the ending so that a whole session can run inside one test process.
#pragma once

[[noreturn]] void ProcessExit(int status);
void SetProcessExitHookForTest(void (*hook)(int status));
// For a test that runs the program many times inside one process: the hook
// runs in place of the process's end once an asked end's cleanup is done
// (it must not return), and ProcessStartAgainForTest puts the ending back as
// a new process finds it, its own wake-up descriptors closed.
void SetAskedEndHookForTest(void (*hook)());
void ProcessStartAgainForTest();

// SIGINT (Ctrl+C), SIGQUIT (Ctrl+\), SIGTERM and SIGHUP (on Windows the
// console's control events) ask for the end: cleanup runs and the process
// ends with status 0 at the next end point. On Windows cleanup may also run
// on the control handler's thread when the main thread does not come in time.
void InstallSignalHandlers(void (*cleanup)());

// Ending on request, at a point where the program may end. A signal's handler
// (on Linux) and the console's control handler (on Windows, on a thread of
// its own) only ask, and the main thread ends at its next end point, so the
// link is closed in full there (libftdi gives the chip back to ftdi_sio).
// Every wait for CTS and every console read is one; every blocking wait
// comes back to one when an end is asked.
// ProcessEndPoint carries out an end that was asked for (cleanup, status 0);
// it returns when none was.
void ProcessEndPoint();
// Between ProcessHoldEnd and ProcessAllowEnd an asked end waits instead of
// happening at once (the steps of a change that must not be cut apart);
// ProcessAllowEnd then carries it out. An end point inside the hold ends the
// program only when the end was asked for a second time (a second Ctrl+C, a
// kill after a hang-up), so a wait without a bound can still be left.
void ProcessHoldEnd();
void ProcessAllowEnd();
// True once an end has been asked for and not yet carried out: a wait inside
// a hold that may give up (the bounded wait before a registration's first
// frame) gives up at once instead of running out its bound.
bool ProcessEndAsked();
// The end point of a wait between two Frames of one sequence: the hub takes
// whatever comes next for the Frame it waits for, so one asked end waits for
// the sequence's last Frame (and is carried out at the next end point after
// it); only a second one ends the program here.
void ProcessEndPointInSequence();
