// The settle delay's length for one build variant: netsetup and the demo
// pause 0xFFFFFF ns, netsetup-short one eighth of that.
#include "link/link.h"

const uint32_t SettleCount = NETSETUP_SETTLE_COUNT;
