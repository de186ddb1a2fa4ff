// netsetup --apply FILE: the set-up text brought to the network as the
// dialogs bring an edit, without the screens.
#pragma once

#include <cstdio>

#include "readback/readback.h"

// Takes "--apply FILE" (two words: *i moves past FILE) or "--apply=FILE"
// from the command line. Refused for a missing FILE, or beside another
// read-back option; *problem is then the rest of the usage line.
ReadbackTake TakeApplyOption(int argc, char** argv, int* i, ReadbackRequest* request, const char** problem);
// Whether the word is --apply, with or without its FILE.
bool IsApplyOption(const char* arg);

// Reads the text against config.xex and scenario.xex (locked as a session
// locks them), and with every line right makes its scenario changes and
// saves each record it changes. Exit status: 0 all done (or nothing to do),
// 1 a device that did not answer or did not confirm (named on out), 2 not
// run: a wrong line (its line and column on err), the files held by
// another netsetup, no converter or no hub.
int RunApply(const char* path, const char* name, FILE* out, FILE* err);
