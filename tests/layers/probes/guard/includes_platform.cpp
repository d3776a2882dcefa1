// A stand-in of the platform layer.
#include "platform/Files.h"  // refused
