// The real-server tests' common parts: their cases (a server, blocking or message-driven), the
// client pointed at a server, and one file's round trip through it as they check it: upload (the
// stored file compared), download (byte-compared), listing (the name in it) and delete.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/FtpTestSupport.h"
#include "support/RealFtpServer.h"

// One case of the real-server tests: the "_active" servers are used in active mode, the others in
// passive unless active is set (the IPv6 servers on ::1 serve both modes).
struct RealServerCase {
    const char* server;
    bool async;
    bool active = false;
};

// "vsftpd_active_async", "vsftpd6_eprt_async": the case's name in the test's name and in
// messages.
inline std::string CaseName(const RealServerCase& c) {
    return std::string(c.server) + (c.active ? "_eprt" : "") + (c.async ? "_async" : "_blocking");
}
inline void PrintTo(const RealServerCase& c, std::ostream* os) {
    *os << CaseName(c);
}

// The server, the port and the account of server on ftp.
inline void PointAt(T_FTP& ftp, const RealFtpServer& server) {
    ftp.Hostname = server.host;
    ftp.Port = server.port;
    ftp.Username = server.user;
    ftp.Password = server.password;
}
// As PointAt, in the case's mode: active for an "_active" server, message-driven when async.
inline void PointAt(T_FTP& ftp, const RealFtpServer& server, const RealServerCase& c) {
    PointAt(ftp, server);
    ftp.Passive = std::string(c.server).find("_active") == std::string::npos && !c.active;
    ftp.Async = c.async;
}

// The commands that opened the session's data connections follow the control connection's family:
// PASV or PORT to an IPv4 server, EPSV or "EPRT |2|<the client's own IPv6 address>|" to an IPv6
// one (server.host holds a colon), and nothing else.
inline void ExpectDataCommandsOfItsFamily(const TraceLog& log, const RealFtpServer& server,
                                          bool passive) {
    const bool ipv6 = server.host.find(':') != std::string::npos;
    const std::string expected =
        ipv6 ? (passive ? "EPSV" : "EPRT |2|" + server.host + "|") : (passive ? "PASV" : "PORT ");
    int opened = 0;
    for (const std::string& command : log.At(trace_command)) {
        for (const char* verb : {"PASV", "PORT", "EPSV", "EPRT"}) {
            if (command.rfind(verb, 0) != 0) continue;
            ++opened;
            EXPECT_EQ(command.rfind(expected, 0), 0u) << command;
        }
    }
    EXPECT_GT(opened, 0) << "no data connection was opened";
}

// No trace line holds the account's password.
inline void ExpectNoPassword(const TraceLog& log, const RealFtpServer& server) {
    for (const auto& [s, level] : log.lines)
        ASSERT_EQ(s.find(server.password), std::string::npos) << "a trace line holds the password";
}

// Logs in first when ftp is not logged in. Failures are reported as test failures; ASSERT-style
// ones end only this helper.
inline void ExpectRoundTrip(T_FTP& ftp, const RealFtpServer& server, const std::string& name,
                            std::size_t size) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string data = Pattern(size);
    ftp.URI = name;
    ftp.DataStream.Clear();
    ftp.DataStream.Write(data);
    ftp.Upload();
    EXPECT_LT(ftp.ReplyCode, 400);
    std::string stored;
    ASSERT_TRUE(ReadServerFile(server, name, stored));
    EXPECT_TRUE(stored == data) << "stored " << stored.size() << " of " << size << " bytes";

    ftp.DataStream.Clear();
    ftp.Download();
    EXPECT_EQ(ftp.TransferSize, static_cast<int32_t>(size));
    EXPECT_EQ(ftp.DataStream.Position(), 0u);
    EXPECT_TRUE(ftp.DataStream.ToString() == data)
        << "downloaded " << ftp.DataStream.Size() << " of " << size << " bytes";

    ftp.GetDirectory(".");
    bool listed = false;
    for (const std::string& line : ftp.Listing)
        listed = listed || (line.size() > name.size() &&
                            line.compare(line.size() - name.size(), name.size(), name) == 0);
    EXPECT_TRUE(listed) << "the listing lacks " << name;

    ftp.RemoveFile(name);
    EXPECT_FALSE(ReadServerFile(server, name, stored));
    EXPECT_FALSE(ftp.Busy);
}
