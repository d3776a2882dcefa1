// The FTP client's header, which only the window's Form1.h may include (its T_FTP member).
#include "publish/Messages.h"
#include "net/tcpip.h"  // refused
