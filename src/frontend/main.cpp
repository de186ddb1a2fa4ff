// netsetup takes no arguments and reads no settings: it runs and ends with 0.
#include "frontend/netsetup.h"

int main() { RunNetsetup(); }
