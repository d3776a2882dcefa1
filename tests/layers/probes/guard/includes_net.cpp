// A header of the transport, which the window and the command line reach through the layers
// between. The guard's tests expect each line marked "refused" named, and no other.
#include "net/WebFetch.h"  // refused
