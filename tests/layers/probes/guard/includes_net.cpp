// A header of the transport, which the window and the command line reach through the layers
// between.
#include "net/WebFetch.h"
