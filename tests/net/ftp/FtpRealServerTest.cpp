// The FTP client against real servers (vsftpd and pyftpdlib on loopback, started by the
// "ftp_servers" fixture): upload, download, listing and delete, blocking and message-driven,
// passive and active, over IPv4 and over IPv6 (::1).
#include <gtest/gtest.h>

#include "support/FtpTestSupport.h"
#include "support/RealFtpRoundTrip.h"
#include "support/RealFtpServer.h"

namespace {

using Case = RealServerCase;

class FtpRealServer : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(FtpRealServer, UploadDownloadListDelete) {
    const Case& c = GetParam();
    SKIP_WITHOUT_REAL_FTP_SERVER(c.server);
    const RealFtpServer server = LoadRealFtpServer(c.server);
    T_FTP ftp;
    PointAt(ftp, server, c);
    TraceLog log;
    log.Attach(ftp);
    ftp.Login();

    const std::size_t sizes[] = {0, 2 * kBufferSize + 7, 10u << 20};
    for (const std::size_t size : sizes)
        ExpectRoundTrip(ftp, server, CaseName(c) + "_" + std::to_string(size) + ".bin", size);
    ftp.Logout();
    EXPECT_FALSE(ftp.LoggedIn);
    ExpectDataCommandsOfItsFamily(log, server, ftp.Passive);
    ExpectNoPassword(log, server);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpRealServer,
    testing::Values(Case{"vsftpd", false}, Case{"vsftpd", true}, Case{"vsftpd_active", false},
                    Case{"vsftpd_active", true}, Case{"pyftpd", false}, Case{"pyftpd", true},
                    Case{"pyftpd_active", false}, Case{"pyftpd_active", true},
                    // On ::1: EPSV, and EPRT (active set).
                    Case{"vsftpd6", false}, Case{"vsftpd6", true}, Case{"vsftpd6", false, true},
                    Case{"vsftpd6", true, true}, Case{"pyftpd6", false}, Case{"pyftpd6", true},
                    Case{"pyftpd6", false, true}, Case{"pyftpd6", true, true}),
    [](const testing::TestParamInfo<Case>& param) { return CaseName(param.param); });
