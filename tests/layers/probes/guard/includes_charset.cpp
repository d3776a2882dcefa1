// The one byte/QString crossing, which the window may include and the command line may not.
#include "platform/Charset.h"  // refused by cli
