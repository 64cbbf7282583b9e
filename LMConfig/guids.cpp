// Defines the decoder module's class identifiers for this program.
#include <initguid.h>

#include "ivideodecodersettings.h"
