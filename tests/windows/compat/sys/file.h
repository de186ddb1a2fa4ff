// Stands in for the POSIX header in the Windows build of the tests.
#pragma once
#include "platform/windows/posix_compat.h"
