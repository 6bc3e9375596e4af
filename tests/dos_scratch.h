// Moved to tests/support; this name stays until every branch includes the new one.
#pragma once
#include "support/dos_scratch.h"
