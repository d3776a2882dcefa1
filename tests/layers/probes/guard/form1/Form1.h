// A Form1.h that includes the FTP client's header twice: its allowance is for one include.
#include "net/tcpip.h"
#include "net/tcpip.h"  // refused
