// The scripted FTP server's TLS, against a bare OpenSSL client: the certificates made at run time
// verify (or fail) as they should, a client refusing the certificate ends the session quietly,
// and each TLS data connection records session resumption and the client's close_notify.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/ScriptedFtpServer.h"
#include "support/TestCertificates.h"

namespace {

using S = ScriptedFtpServer;
using Step = ScriptedFtpServer::Step;

std::string HexFingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    X509_digest(cert, EVP_sha256(), md, &len);
    std::string out;
    char pair[4];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", md[i]);
        out += pair;
    }
    return out;
}

// Keeps the fingerprint of the server's certificate in the string the SSL's app data points to,
// whether it verifies or not (a refused certificate is not kept as the peer's).
int KeepLeaf(int preverified, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    *static_cast<std::string*>(SSL_get_app_data(ssl)) =
        HexFingerprint(X509_STORE_CTX_get0_cert(store));
    return preverified;
}

// One end of a connection, in clear until Secure().
class Conn {
  public:
    Conn(const std::string& host, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval limit{10, 0};  // a server that stops answering fails the test, not hangs it
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE();
    }
    ~Conn() {
        SSL_free(ssl_);
        ::close(fd_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // The TLS client handshake; the verification result stays in Verify().
    bool Secure(SSL_CTX* ctx, SSL_SESSION* resume = nullptr) {
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd_);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
        SSL_set_app_data(ssl_, &leaf_);
        if (resume) SSL_set_session(ssl_, resume);
        return SSL_connect(ssl_) == 1;
    }
    long Verify() const { return SSL_get_verify_result(ssl_); }
    const std::string& LeafFingerprint() const { return leaf_; }
    SSL* Ssl() const { return ssl_; }

    void Write(const std::string& bytes) {
        if (ssl_)
            ASSERT_EQ(SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())),
                      static_cast<int>(bytes.size()));
        else
            ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(bytes.size()));
    }
    // Reads to the end; with TLS, the SSL_get_error that ended it.
    std::string ReadAll(int& end) {
        std::string got;
        char buf[16384];
        for (;;) {
            const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf)
                               : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
            if (n <= 0) {
                end = ssl_ ? SSL_get_error(ssl_, n) : n;
                return got;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::string Reply() {
        std::string line;
        char c = 0;
        while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
            const int n = ssl_ ? SSL_read(ssl_, &c, 1) : static_cast<int>(::recv(fd_, &c, 1, 0));
            if (n != 1) break;
            line += c;
        }
        return line;
    }
    std::string Command(const std::string& line) {
        Write(line + "\r\n");
        return Reply();
    }

  private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string leaf_;
};

struct ClientContext {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    explicit ClientContext(bool verify) {
        SSL_CTX_load_verify_locations(ctx, TestPki::Shared().CaFile().c_str(), nullptr);
        SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, KeepLeaf);
    }
    ~ClientContext() { SSL_CTX_free(ctx); }
};

uint16_t PassivePort(const std::string& reply) {
    unsigned h[6] = {};
    const auto open = reply.find('(');
    if (open == std::string::npos || std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0],
                                                 &h[1], &h[2], &h[3], &h[4], &h[5]) != 6)
        return 0;
    return static_cast<uint16_t>(h[4] * 256 + h[5]);
}

const std::vector<Step> kTlsLogin = {
    S::Connect("220 Hi\r\n"),
    S::On("AUTH TLS", "234 Go ahead\r\n").ThenTls(),
    S::On("PBSZ 0", "200 PBSZ=0\r\n"),
};

}  // namespace

// Each server certificate against a client that trusts the CA and checks 127.0.0.1: the
// certificate it sees is the one TestPki made (same fingerprint), it verifies only when good, and
// a refusing client ends the session quietly. A client that skips verification and closes right
// after the handshake (as one refusing a pinned fingerprint would) counts as refusing too.
TEST(ScriptedTlsServer, ControlHandshake) {
    const TestPki& pki = TestPki::Shared();
    const struct {
        const char* name;
        const TestPki::Credential& credential;
        bool verify;
        long verifyResult;
        bool refuses;
    } rows[] = {
        {"good", pki.Good(), true, X509_V_OK, false},
        {"self-signed", pki.SelfSigned(), true, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, true},
        {"expired", pki.Expired(), true, X509_V_ERR_CERT_HAS_EXPIRED, true},
        {"wrong name", pki.WrongName(), true, X509_V_ERR_IP_ADDRESS_MISMATCH, true},
        {"closed after the handshake", pki.SelfSigned(), false,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        S server(kTlsLogin);
        server.UseCertificate(r.credential.cert, r.credential.key);
        server.Start();
        ClientContext client(r.verify);
        {
            Conn control(server.Host(), server.Port());
            EXPECT_EQ(control.Reply(), "220 Hi\r\n");
            EXPECT_EQ(control.Command("AUTH TLS"), "234 Go ahead\r\n");
            const bool secured = control.Secure(client.ctx);
            EXPECT_EQ(secured, r.verify ? !r.refuses : true);
            EXPECT_EQ(control.Verify(), r.verifyResult);
            EXPECT_EQ(control.LeafFingerprint(), TestPki::Fingerprint(r.credential.cert));
            if (!r.refuses) {
                EXPECT_EQ(control.Command("PBSZ 0"), "200 PBSZ=0\r\n");
            }
        }
        EXPECT_TRUE(server.WaitUntilScriptDone());
        server.Stop();
        EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
        EXPECT_EQ(server.TlsFailures().size(), r.refuses ? 1u : 0u);
        std::vector<std::string> transcript{"AUTH TLS", "PBSZ 0"};
        if (r.refuses) transcript.pop_back();
        EXPECT_EQ(server.Transcript(), transcript);
    }
}

// One protected session, transfer by transfer: resumption and close_notify as the client did
// them, a cut without close_notify seen by the client, several TLS records of upload, and PROT C
// going back to clear.
TEST(ScriptedTlsServer, DataConnections) {
    enum class Client { ReadToEnd, WriteAndCloseNotify, WriteAndCut };
    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    const struct {
        const char* command;
        S::DataPlan plan;
        Client client;
        bool resume;
        std::string bytes;
        int clientEnd;  // what ended the client's read: SSL_get_error, or recv's 0 in clear;
                        // -1 for a client that does not read
        bool tls;
        S::DataTls record;
    } rows[] = {
        {"RETR a",
         S::Send("alpha"),
         Client::ReadToEnd,
         true,
         "alpha",
         SSL_ERROR_ZERO_RETURN,
         true,
         {true, true}},
        {"RETR b",
         S::SendThenCut(big),
         Client::ReadToEnd,
         false,
         big,
         SSL_ERROR_SSL,
         true,
         {false, false}},
        {"STOR c",
         S::Receive(),
         Client::WriteAndCloseNotify,
         true,
         big,
         SSL_ERROR_ZERO_RETURN,
         true,
         {true, true}},
        {"STOR d", S::Receive(), Client::WriteAndCut, true, "delta", -1, true, {true, false}},
        {"RETR e", S::Send("echo"), Client::ReadToEnd, false, "echo", 0, false, {}},
    };
    std::vector<Step> script = kTlsLogin;
    script.push_back(S::On("PROT P", "200 Private\r\n"));
    for (const auto& r : rows) {
        if (!r.tls && script.back().expect != "PROT C")
            script.push_back(S::On("PROT C", "200 Clear\r\n"));
        script.push_back(S::On("PASV", "227 Entering Passive Mode ({PASV})\r\n"));
        script.push_back(S::On(r.command, "150 Go\r\n").WithData(r.plan, "226 Done\r\n"));
    }
    S server(script);
    server.UseCertificate(TestPki::Shared().Good().cert, TestPki::Shared().Good().key);
    server.Start();
    ClientContext client(true);
    Conn control(server.Host(), server.Port());
    control.Reply();
    control.Command("AUTH TLS");
    ASSERT_TRUE(control.Secure(client.ctx));
    control.Command("PBSZ 0");  // reading its reply takes in the session tickets
    control.Command("PROT P");
    std::vector<std::string> uploads;
    std::vector<S::DataTls> records;
    bool clear = false;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        if (!r.tls && !clear) {
            EXPECT_EQ(control.Command("PROT C"), "200 Clear\r\n");
            clear = true;
        }
        const uint16_t port = PassivePort(control.Command("PASV"));
        Conn data(server.Host(), port);
        EXPECT_EQ(control.Command(r.command), "150 Go\r\n");
        if (r.tls) {
            SSL_SESSION* session = r.resume ? SSL_get1_session(control.Ssl()) : nullptr;
            ASSERT_TRUE(data.Secure(client.ctx, session));
            SSL_SESSION_free(session);
            records.push_back(r.record);
        }
        int end = -1;
        if (r.client == Client::ReadToEnd) {
            ERR_clear_error();
            EXPECT_EQ(data.ReadAll(end), r.bytes);
            if (end == SSL_ERROR_SSL) {  // what a missing close_notify looks like to OpenSSL
                EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), SSL_R_UNEXPECTED_EOF_WHILE_READING);
            }
            if (end == SSL_ERROR_ZERO_RETURN) SSL_shutdown(data.Ssl());
        } else {
            data.Write(r.bytes);
            uploads.push_back(r.bytes);
            if (r.client == Client::WriteAndCloseNotify) {
                SSL_shutdown(data.Ssl());
                data.ReadAll(end);  // the server answers with its own close_notify
            } else {
                ::shutdown(SSL_get_fd(data.Ssl()), SHUT_RDWR);
            }
        }
        if (r.client != Client::WriteAndCut) {
            EXPECT_EQ(end, r.clientEnd);
        }
        EXPECT_EQ(control.Reply(), "226 Done\r\n");
    }
    EXPECT_TRUE(server.WaitUntilScriptDone());
    server.Stop();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_TRUE(server.TlsFailures().empty());
    EXPECT_EQ(server.Received(), uploads);
    EXPECT_EQ(server.DataTlsRecords(), records);
}
