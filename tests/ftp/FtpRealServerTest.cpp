// The FTP client against real servers (vsftpd and pyftpdlib on loopback, started by the
// "ftp_servers" fixture): upload, download, listing and delete, blocking and message-driven,
// passive and active.
#include <gtest/gtest.h>

#include <ostream>

#include "support/FtpTestSupport.h"
#include "support/RealFtpRoundTrip.h"
#include "support/RealFtpServer.h"

namespace {

struct Case {
    const char* server;  // the "_active" servers are used in active mode, the others in passive
    bool async;
};

std::string CaseName(const Case& c) {
    return std::string(c.server) + (c.async ? "_async" : "_blocking");
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << CaseName(c);
}

class FtpRealServer : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(FtpRealServer, UploadDownloadListDelete) {
    const Case& c = GetParam();
    SKIP_WITHOUT_REAL_FTP_SERVER(c.server);
    const RealFtpServer server = LoadRealFtpServer(c.server);
    T_FTP ftp;
    ftp.Hostname = server.host;
    ftp.Port = server.port;
    ftp.Username = server.user;
    ftp.Password = server.password;
    ftp.Passive = std::string(c.server).find("_active") == std::string::npos;
    ftp.Async = c.async;
    TraceLog log;
    log.Attach(ftp);
    ftp.Login();

    const std::size_t sizes[] = {0, 2 * kBufferSize + 7, 10u << 20};
    for (const std::size_t size : sizes)
        ExpectRoundTrip(ftp, server, CaseName(c) + "_" + std::to_string(size) + ".bin", size);
    ftp.Logout();
    EXPECT_FALSE(ftp.LoggedIn);
    for (const auto& [s, level] : log.lines)
        ASSERT_EQ(s.find(server.password), std::string::npos) << "a trace line holds the password";
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServer,
                         testing::Values(Case{"vsftpd", false}, Case{"vsftpd", true},
                                         Case{"vsftpd_active", false}, Case{"vsftpd_active", true},
                                         Case{"pyftpd", false}, Case{"pyftpd", true},
                                         Case{"pyftpd_active", false}, Case{"pyftpd_active", true}),
                         [](const testing::TestParamInfo<Case>& param) {
                             return CaseName(param.param);
                         });
