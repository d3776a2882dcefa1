// The network components in one include: the socket layer's exceptions, T_TcpIp (the socket
// component), T_FTP (the FTP client) and the directory listing parser. Each has its own header;
// this one gathers them for callers that use the network unit as a whole.
#pragma once

#include "net/FtpClient.h"
#include "net/ListParser.h"
#include "net/SocketComponent.h"
#include "net/TcpIpErrors.h"
