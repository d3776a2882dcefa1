/*
 * Makes a set of test certificates by running the openssl command as a child process. The
 * constructor creates a temporary folder, writes a CA configuration there and calls Issue for each
 * credential. Issue makes a key, a request and a certificate through RunOpenssl, which turns a
 * failure into an exception. The order matters: folder_ and config_ must be set before the first
 * Issue, and ca_ before any certificate that the CA signs.
 */
#include "support/TestCertificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace {

// Runs openssl with args; its standard output and error together, or an exception when it
// cannot be started or does not exit with 0.
std::string RunOpenssl(const std::vector<std::string>& args) {
    std::string shown = "openssl";
    // The pointers borrow the strings in args, which must stay unchanged until the spawn; shown is
    // only for error messages.
    std::vector<char*> argv{const_cast<char*>("openssl")};
    for (const std::string& a : args) {
        shown += " " + a;
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    int out[2];
    // O_CLOEXEC closes the pipe's own descriptors in the child at exec. The copies made on 1 and 2
    // below do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("TestPki: pipe: " + shown);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A read of standard input gets end of file at once instead of waiting on a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    // The error number is the return value, not errno, hence strerror(spawned) below.
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("TestPki: cannot run the openssl command (" +
                                 std::string(std::strerror(spawned)) +
                                 "); install the openssl package");
    }
    // End of file comes only once every write end is closed, so the parent has closed its own
    // above. Reading before waitpid keeps a child with much output from blocking on a full pipe.
    std::string output;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("TestPki: `" + shown + "` failed:\n" + output);
    return output;
}

// now + days, as openssl ca takes it: YYYYMMDDHHMMSSZ.
std::string DaysFromNow(long days) {
    // Negative days lie in the past: -1 gives the moment 86400 seconds ago. The Z in the format
    // means UTC, hence gmtime_r.
    const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 24 * 3600;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
    return text;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // The flush pushes buffered text out before the check, so a failed write shows here, as does a
    // failed open.
    if (!f.flush()) throw std::runtime_error("TestPki: cannot write " + path);
}

}  // namespace

TestPki::TestPki() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hailpost-pki-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("TestPki: cannot make a folder from " + pattern);
    folder_ = pattern;
    // The destructor does not run when a constructor throws, so the handler below removes the
    // folder itself and passes the exception on.
    try {
        // openssl ca sets any validity period (openssl x509 -req only starts now) and keeps a
        // database of what it issued, here a throwaway one.
        std::filesystem::create_directory(folder_ + "/issued");
        // openssl ca expects its database file to exist, even when nothing has been issued.
        WriteFile(folder_ + "/index.txt", "");
        // {dir} stands for the folder; {server} for what every server certificate has.
        std::string config = R"([ca]
default_ca = test_ca
[test_ca]
database = {dir}/index.txt
new_certs_dir = {dir}/issued
rand_serial = yes
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no
[any_name]
commonName = supplied
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
{server}
subjectAltName = IP:127.0.0.1,IP:127.0.0.2,DNS:localhost
[wrong_name_ext]
{server}
subjectAltName = DNS:other.example
)";
        const std::string server = R"(basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid)";
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{dir}", folder_}, {"{server}", server}})
            for (auto at = config.find(key); at != std::string::npos;
                 at = config.find(key, at + value.size()))
                config.replace(at, key.size(), value);
        config_ = folder_ + "/ca.cnf";
        WriteFile(config_, config);
        // The CA's period, from 60 days ago to 365 ahead, encloses the period of each certificate
        // it signs, including the expired one that began 30 days ago.
        ca_ = Issue("ca", "/CN=Hailpost Test CA", "ca_ext", -60, 365, true);
        good_ = Issue("good", "/CN=localhost", "server_ext", -1, 30, false);
        selfSigned_ = Issue("self-signed", "/CN=localhost", "server_ext", -1, 30, true);
        expired_ = Issue("expired", "/CN=localhost", "server_ext", -30, -1, false);
        wrongName_ = Issue("wrong-name", "/CN=other.example", "wrong_name_ext", -1, 30, false);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

TestPki::~TestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

const TestPki& TestPki::Shared() {
    // Initialised once even when several threads arrive together. If the constructor throws, the
    // next call tries again.
    static const TestPki pki;
    return pki;
}

TestPki::Credential TestPki::Issue(const std::string& name, const std::string& subject,
                                   const std::string& extensions, long fromDays, long untilDays,
                                   bool selfSigned) {
    Credential c{folder_ + "/" + name + ".pem", folder_ + "/" + name + ".key"};
    const std::string request = folder_ + "/" + name + ".csr";
    RunOpenssl(
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", c.key});
    RunOpenssl({"req", "-new", "-key", c.key, "-subj", subject, "-out", request});
    // With -batch openssl asks for no confirmation. The extensions come from the named section of
    // the configuration, as copy_extensions is none.
    std::vector<std::string> args{"ca",    "-batch", "-notext", "-config",     config_,   "-in",
                                  request, "-out",   c.cert,    "-extensions", extensions};
    args.insert(args.end(),
                {"-startdate", DaysFromNow(fromDays), "-enddate", DaysFromNow(untilDays)});
    // The CA itself has to take this branch, since ca_ is still empty while it is being issued.
    if (selfSigned) {
        args.insert(args.end(), {"-selfsign", "-keyfile", c.key});
    } else {
        args.insert(args.end(), {"-cert", ca_.cert, "-keyfile", ca_.key});
    }
    RunOpenssl(args);
    return c;
}

std::string TestPki::Fingerprint(const std::string& certFile) {
    const std::string output =
        RunOpenssl({"x509", "-noout", "-fingerprint", "-sha256", "-in", certFile});
    // "sha256 Fingerprint=AB:CD:...\n"
    const auto eq = output.find('=');
    // If there is no '=', eq is npos and this search finds nothing either, so the check can follow
    // it.
    const auto end = output.find_first_of("\r\n", eq);
    if (eq == std::string::npos)
        throw std::runtime_error("TestPki: no fingerprint in openssl's output: " + output);
    // For "sha256 Fingerprint=AB:CD\n", eq is 18 and end is 24, so 5 characters are taken:
    // "AB:CD".
    return output.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
}
