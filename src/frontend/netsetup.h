// The program's entry: start-up, then the main loop until choice "0".
#pragma once

[[noreturn]] void RunNetsetup();
// Choice "0" and the end of input: link closed, console released, status 0.
[[noreturn]] void ExitNetsetup();
// The main screen as the main loop draws it (clock, menu, both lists).
void DrawMainScreen();
