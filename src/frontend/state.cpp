// The one instance of the state block, zero at start like every static.
#include "state.h"

StateBlock State;

void ResetState() { State = StateBlock{}; }
