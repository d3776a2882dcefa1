// T_FTP: the session on the control connection (construction, replies, commands, login, logout).
#include "BuildSettings.h"
#include "net/FtpClient.h"
#include "net/FtpReply.h"
#include "net/ProtocolProbe.h"
#include "net/TlsChannel.h"
#include "net/ip_misc.h"

#include <algorithm>

namespace {

// A reply longer than this is no reply: endless continuation lines would otherwise keep the
// client reading (and tracing) for ever.
constexpr int kMaxReplyLines = 10000;
constexpr std::size_t kMaxReplyBytes = 1 << 20;
// Room for a typical whole reply in one receive.
constexpr int kReplyChunkSize = 512;
// The QUIT a destroyed client still sends gets this long for its answer.
constexpr int32_t kQuitLimitSeconds = 2;

// A CR, LF or zero byte would end the command line early and let the rest run as a command of its
// own; such an argument is refused before anything is sent.
void RefuseLineBreaks(const std::string& argument, const char* what) {
    if (ftp_reply::HasLineBreakOrZero(argument))
        throw ETcpIpError(std::string("The FTP ") + what +
                          " holds a line break or a zero byte; nothing was sent");
}

}  // namespace

T_FTP::T_FTP() {
    Password = kAnonymousPassword;
}

T_FTP::~T_FTP() {
    OnTrace = nullptr;
    // The last QUIT is not worth a long wait, and nothing may run from events while the owner
    // is being torn down.
    Async = false;
    AsyncWait = false;
    Timeout = std::min(TimeoutSeconds(), kQuitLimitSeconds);
    if (LoggedIn) {
        // A destructor must not throw: a dead control connection makes the QUIT exchange fail.
        try {
            Logout();
        } catch (...) {
        }
    }
    // Whatever a failed logout left open is released without a word.
    data_.Release();
    controlTls_.reset();
    if (ControlSocket != -1) winsock::closesocket(ControlSocket);
    Socket = -1;
    ControlSocket = -1;
    SetControlState(FtpControlState::Down);
    LoggedIn = false;
}

void T_FTP::SetControlState(FtpControlState state) {
    control_ = state;
    if (state == FtpControlState::Up) Closed = false;
    if (state == FtpControlState::Broken) Closed = true;
}

bool T_FTP::Paced(SOCKET s) const {
    return Busy && s != -1 && s == Socket && s != ControlSocket &&
           data_.State() != FtpDataState::None;
}

T_TcpIp::Clock::time_point T_FTP::DeadlineFor(SOCKET s, Clock::time_point started) const {
    if (finalReplyWithData_ && s != -1 && s == ControlSocket) {
        // The data moves in the handlers this wait dispatches: its pace decides until it ends,
        // and the reply has the time limit from that end on.
        if (DataStillMoving()) return pace_.Deadline();
        return std::max(T_TcpIp::DeadlineFor(s, started), data_.EndedAt() + Limit());
    }
    return T_TcpIp::DeadlineFor(s, started);
}

bool T_FTP::DataStillMoving() const {
    return Busy && data_.State() != FtpDataState::None && data_.State() != FtpDataState::Ended;
}

void T_FTP::ReadControlLine(std::string& line, bool begun) {
    const AsyncWaitScope wait(*this, Async);
    WaitOutcome waited = WaitOutcome::Ready;
    // "230-Hello\r\n230 Done\r\n" may come in one chunk: the second line waits in
    // controlLines_ for the next call.
    for (;;) {
        if (controlLines_.TakeLine(line)) return;
        if (controlLines_.Overflowed() || Eof(ControlSocket)) break;
        char chunk[kReplyChunkSize];
        int count = 0;
        ReceiveData(ControlSocket, chunk, count, sizeof chunk);
        waited = LastWaitOutcome();
        if (count <= 0) break;
        controlLines_.Feed(std::string_view(chunk, static_cast<std::size_t>(count)));
    }
    // The end, a failure, a time limit, a cancel or an endless line: the partial line is dropped
    // and no reply can come.
    const bool endless = controlLines_.Overflowed();
    begun = begun || controlLines_.HasPartialLine();
    controlLines_.Clear();
    if (control_ == FtpControlState::Down) return;  // no session: nothing was expected
    if (waited == WaitOutcome::TimedOut && finalReplyWithData_ && DataStillMoving())
        GiveUp(waited, PaceEndedText());
    if (waited != WaitOutcome::Ready) {
        std::string what;
        if (awaiting_.empty())
            what = begun ? " did not complete its greeting" : " sent no greeting";
        else
            what = (begun ? " did not complete its answer to " : " did not answer ") + awaiting_;
        GiveUp(waited, "The FTP server " + PeerName() + what + " within " + LimitText());
    }
    SetControlState(FtpControlState::Broken);
    if (endless)
        throw ETcpIpError("The FTP server " + PeerName() + " sent a reply line longer than " +
                          std::to_string(LineAssembler::kMaxLineLength) +
                          " bytes; the connection was dropped");
    const int error = LastReceiveError();
    if (error == winsock::kWSAECONNRESET || error == winsock::kWSAECONNABORTED)
        throw EConnectionLost("Connection reset by " + PeerName(), error);
    throw EConnectionLost("Connection closed by " + PeerName(), error);
}

std::string T_FTP::ReceiveOpening(Clock::duration limit) {
    const AsyncWaitScope wait(*this, Async);
    const OperationLimit span(*this, ControlSocket, limit);
    char chunk[kReplyChunkSize];
    int count = 0;
    ReceiveData(ControlSocket, chunk, count, sizeof chunk);
    return count > 0 ? std::string(chunk, static_cast<std::size_t>(count)) : std::string();
}

void T_FTP::ReadGreeting() {
    // The greeting, the probe's answer included, within one time limit.
    const OperationLimit whole(*this, ControlSocket);
    // A limit too short for a wait before the probe has none: the greeting gets all of it.
    const bool probing = Limit() > kProbeAfter;
    std::string opening = ReceiveOpening(probing ? Clock::duration(kProbeAfter) : Limit());
    bool probed = false;
    if (opening.empty() && LastWaitOutcome() == WaitOutcome::TimedOut && probing) {
        Closed = false;
        Trace("No greeting after " + std::to_string(kProbeAfter.count()) +
                  " ms: probing for an HTTP or TLS server",
              trace_socket);
        SendString(ControlSocket, ProbeBytes());
        if (LastWaitOutcome() != WaitOutcome::Ready)
            GiveUp(LastWaitOutcome(),
                   "The FTP server " + PeerName() + " sent no greeting within " + LimitText());
        probed = true;
        opening = ReceiveOpening(Limit());
        if (opening.empty() && LastWaitOutcome() != WaitOutcome::Ready)
            GiveUp(LastWaitOutcome(),
                   "The FTP server " + PeerName() + " sent no greeting within " + LimitText());
    }
    if (opening.empty() && LastWaitOutcome() != WaitOutcome::Ready)
        GiveUp(LastWaitOutcome(),
               "The FTP server " + PeerName() + " sent no greeting within " + LimitText());
    const PeerSpeaks speaks = ClassifyOpening(opening);
    if (speaks == PeerSpeaks::Ssh || speaks == PeerSpeaks::Http || speaks == PeerSpeaks::Tls) {
        // Only traced: the server's words are not FTP's and say nothing to the user.
        const std::string first = opening.substr(0, opening.find_first_of("\r\n"));
        Trace(speaks == PeerSpeaks::Tls ? std::string("(a TLS record)") : first, trace_reply);
        SetControlState(FtpControlState::Broken);
        throw EWrongProtocol(WrongProtocolText(PeerName(), RemotePort, speaks, "FTP"), "FTP",
                             PeerSpeaksName(speaks));
    }
    if (probed && speaks == PeerSpeaks::Ftp) {
        Trace("An FTP server, slow to greet: connecting again", trace_socket);
        CloseSocket(ControlSocket);
        Socket = -1;
        {
            const AsyncWaitScope wait(*this, Async);
            T_TcpIp::Login();
        }
        ControlSocket = Socket;
        serverAddress_ = RemoteSockAddr;
        controlLines_.Clear();
        SetControlState(FtpControlState::Up);
        ReadReply();
        return;
    }
    controlLines_.Feed(opening);
    ReadReply();
}

void T_FTP::GiveUp(WaitOutcome outcome, const std::string& timedOut) {
    SetControlState(FtpControlState::Broken);
    if (outcome == WaitOutcome::Cancelled)
        throw ECancelled("The FTP session with " + PeerName() + " was cancelled");
    throw ETimedOut(timedOut + "; the connection was dropped");
}

std::string T_FTP::SendTimedOut() const {
    return "The FTP server " + PeerName() + " took no more of the command " + awaiting_ + " for " +
           LimitText();
}

std::string T_FTP::PeerName() const {
    return Hostname.empty() ? AddressToText(serverAddress_) : Hostname;
}

void T_FTP::ReadReply() {
    // The whole reply, however its bytes come, within one time limit.
    const OperationLimit limit(*this, ControlSocket);
    std::string line;
    ReadControlLine(line, false);
    Trace(line, trace_reply);
    ReplyCode = ftp_reply::ReplyCode(line);
    ReplyText = ftp_reply::ReplyText(line);
    // "220-Welcome" / "Plain text" / "220 Ready": read to the line that begins with the first
    // line's code and a blank, whatever the lines between hold; an error reply too, so that none
    // of its lines is left to be taken for the next reply. The lines after the first are only
    // traced.
    if (ftp_reply::OpensMultiLineReply(line)) {
        const std::string first = line;
        int lines = 1;
        std::size_t bytes = line.size();
        do {
            ReadControlLine(line, true);
            Trace(line, trace_reply);
            bytes += line.size();
            if (++lines > kMaxReplyLines || bytes > kMaxReplyBytes) {
                SetControlState(FtpControlState::Broken);
                throw ETcpIpError("The FTP server " + PeerName() + " sent a reply of more than " +
                                  std::to_string(kMaxReplyLines) +
                                  " lines or 1 MiB; the connection was dropped");
            }
        } while (!ftp_reply::ClosesMultiLineReply(first, line));
    }
    // "421 Timeout.": the server is closing the control connection; nothing more will be
    // answered on it.
    if (ReplyCode == 421) SetControlState(FtpControlState::Broken);
    if (ReplyCode >= 400) throw EProtocolError("FTP", ReplyText, static_cast<uint16_t>(ReplyCode));
}

void T_FTP::SendCommand(const std::string& line) {
    RefuseLineBreaks(line, "command");
    awaiting_ = line.substr(0, line.find(' '));
    {
        const OperationLimit limit(*this, ControlSocket);
        SendString(ControlSocket, line + "\r\n");
    }
    if (LastWaitOutcome() != WaitOutcome::Ready) GiveUp(LastWaitOutcome(), SendTimedOut());
    Trace(line, trace_command);
}

void T_FTP::Login() {
    RefuseLineBreaks(Username, "user name");
    RefuseLineBreaks(Password, "password");
    if (LoggedIn) {
        // The old session ends first. One that cannot end in order (its ABOR or QUIT refused,
        // or its server silent) is dropped without a word: a new session must not depend on
        // what the old server says.
        try {
            Logout();
        } catch (const ECancelled&) {
            throw;
        } catch (const ETcpIpError&) {
            SetControlState(FtpControlState::Broken);
            Logout();
        }
    }
    RemotePort = Port;
    {
        const AsyncWaitScope wait(*this, Async);
        T_TcpIp::Login();
    }
    ControlSocket = Socket;
    controlLines_.Clear();
    awaiting_.clear();
    controlTls_.reset();
    data_.Secure(nullptr);
    protectData_ = false;
    fellBack_ = false;
    serverFingerprint_.clear();
    SetControlState(FtpControlState::Up);
    serverAddress_ = RemoteSockAddr;
    ReadGreeting();
    if (Security != FtpSecurity::Plain) NegotiateTls();
    SendCommand("USER " + Username);
    ReadReply();
    // The password goes out without SendCommand so that only the masked form is traced.
    awaiting_ = "PASS";
    {
        const OperationLimit limit(*this, ControlSocket);
        SendString(ControlSocket, "PASS " + Password + "\r\n");
    }
    if (LastWaitOutcome() != WaitOutcome::Ready) GiveUp(LastWaitOutcome(), SendTimedOut());
    Trace("PASS ******", trace_command);
    ReadReply();
    if (controlTls_) {
        // No buffer size on a stream connection; then every data connection under TLS.
        SendCommand("PBSZ 0");
        ReadReply();
        SendCommand("PROT P");
        ReadReply();
        protectData_ = true;
    }
    SendCommand("TYPE I");
    ReadReply();
}

void T_FTP::Logout() {
    if (control_ != FtpControlState::Broken) {
        try {
            if (Busy) Abort();
            if (LoggedIn && ControlSocket != -1) {
                SendCommand("QUIT");
                ReadReply();
            }
        } catch (const ETcpIpError&) {
            // A refused ABOR or QUIT leaves the session as it is; a connection that ended while
            // they were answered has nothing more to say and is closed below.
            if (control_ != FtpControlState::Broken) throw;
        }
    }
    // A broken connection is closed without a word: the transfer it carried ended with it.
    if (control_ == FtpControlState::Broken) Busy = false;
    if (LoggedIn) {
        data_.Release();
        EndControlTls(control_ != FtpControlState::Broken);
        Socket = ControlSocket;
        ControlSocket = -1;
        controlLines_.Clear();
        SetControlState(FtpControlState::Down);
    }
    T_TcpIp::Logout();
}

void T_FTP::Action() {
    Login();
    if (Mode != tftp_upload) DataStream.Clear();
    switch (Mode) {
        case tftp_download:
            Download();
            break;
        case tftp_upload:
            Upload();
            break;
        case tftp_getdir:
            GetDirectory(".");
            break;
    }
    Logout();
}

void T_FTP::BeginOperation(const std::string* argument, const char* what) {
    if (Busy) throw EProtocolBusy();
    if (argument) RefuseLineBreaks(*argument, what);
    if (!LoggedIn) Login();
}

void T_FTP::ChangeDirectory(const std::string& path) {
    BeginOperation(&path, "folder");
    SendCommand("CWD " + path);
    ReadReply();
}

std::string T_FTP::CurrentDirectory() {
    BeginOperation(nullptr, "");
    SendCommand("PWD");
    ReadReply();
    std::string path;
    ftp_reply::QuotedPathname(ReplyText, path);
    return path;
}
