// The FTP client's header, which only the window's Form1.h may include (its T_FTP member).
#include "net/tcpip.h"  // refused
#include "publish/Messages.h"
