// T_FTP: explicit TLS (AUTH TLS) on the control connection and on every data connection.
#include "net/FtpClient.h"
#include "net/TlsChannel.h"

bool T_FTP::TlsActive() const {
    return controlTls_ != nullptr;
}

std::string T_FTP::TlsProtocol() const {
    return controlTls_ ? controlTls_->Protocol() : std::string();
}

TlsChannel* T_FTP::TlsFor(SOCKET s) const {
    if (s == -1) return nullptr;
    if (controlTls_ && s == ControlSocket) return controlTls_.get();
    if (data_.Tls() && s == Socket && data_.State() != FtpDataState::None) return data_.Tls();
    return nullptr;
}

void T_FTP::NegotiateTls() {
    SendCommand("AUTH TLS");
    try {
        ReadReply();
    } catch (const EProtocolError& e) {
        const bool refused = e.ErrorCode >= 500 && e.ErrorCode <= 599;
        if (!refused || control_ == FtpControlState::Broken) throw;
        if (Security == FtpSecurity::Auto) {
            fellBack_ = true;
            Trace("The FTP server does not offer TLS; the session goes on in clear");
            return;
        }
        // TLS is required: the session ends here, before the user name.
        const std::string message = "The FTP server " + PeerName() +
                                    " does not offer TLS (it answered AUTH TLS with " +
                                    std::to_string(e.ErrorCode) + " " + e.Message() +
                                    "); the user name and password were not sent";
        try {
            Logout();
        } catch (const Exception&) {
            SetControlState(FtpControlState::Broken);
        }
        throw ETlsError(message, true);
    }
    if (ReplyCode < 200 || ReplyCode > 299) {
        SetControlState(FtpControlState::Broken);
        throw EProtocolError("FTP", ReplyText, static_cast<uint16_t>(ReplyCode));
    }
    // Bytes that came after the answer were sent before TLS began: anyone on the way could have
    // put them there, so they must not be read as the protected session's replies.
    if (!controlLines_.Empty()) {
        SetControlState(FtpControlState::Broken);
        throw ETcpIpError("The FTP server " + PeerName() +
                          " sent more than its answer to AUTH TLS; the connection was dropped");
    }
    StartControlTls();
}

void T_FTP::StartControlTls() {
    if (!tlsContext_ || tlsContextCaFile_ != CaFile) {
        tlsContext_.reset();
        tlsContext_ = std::make_unique<TlsContext>(CaFile);
        tlsContextCaFile_ = CaFile;
    }
    controlTls_ = std::make_unique<TlsChannel>(*tlsContext_, ControlSocket, PeerName(), nullptr);
    bool failed = false;
    WaitOutcome waited = WaitOutcome::Ready;
    {
        const AsyncWaitScope wait(*this, Async);
        waited = RunTlsHandshake(ControlSocket, *controlTls_, failed);
    }
    if (waited != WaitOutcome::Ready) {
        controlTls_.reset();
        GiveUp(waited, "The FTP server " + PeerName() +
                           " did not complete the TLS handshake within " + LimitText());
    }
    if (failed) {
        const std::string why = controlTls_->ErrorText();
        controlTls_.reset();
        SetControlState(FtpControlState::Broken);
        throw ETlsError("TLS with the FTP server " + PeerName() + " could not be started (" + why +
                            "); the connection was dropped",
                        false);
    }
    const std::string fingerprint = controlTls_->PeerFingerprint();
    Trace("TLS established: " + controlTls_->Protocol() + " " + controlTls_->Cipher());
    Trace("Server certificate: " + controlTls_->PeerSubject() + "; SHA-256 " + fingerprint);
    if (controlTls_->Verified()) {
        Trace("The certificate is valid for " + PeerName());
    } else {
        const std::optional<std::string> trusted = CanonicalFingerprint(Fingerprint);
        if (!trusted || fingerprint.empty() || *trusted != fingerprint) {
            std::string reason = controlTls_->VerifyFailure();
            if (!Fingerprint.empty())
                reason += ", and it is not the certificate trusted by its fingerprint";
            controlTls_->Shutdown();
            controlTls_.reset();
            SetControlState(FtpControlState::Broken);
            throw EUntrustedCertificate("The certificate of the FTP server " + PeerName() +
                                            " is not trusted: " + reason +
                                            ". Its SHA-256 fingerprint is " + fingerprint +
                                            ". The user name and password were not sent.",
                                        reason, fingerprint);
        }
        Trace("The certificate is trusted by its fingerprint (" + controlTls_->VerifyFailure() +
              ")");
    }
    serverFingerprint_ = fingerprint;
}

void T_FTP::SecureDataConnection() {
    // Active mode: the server's connection is taken first; the data socket's notifications are
    // held back meanwhile (StartTransfer), so events may run.
    TakeDataConnection(Async ? DataWait::Dispatching : DataWait::Blocking);
    if (data_.State() != FtpDataState::Open || Socket == -1) {
        // No connection was accepted. A later one must not be taken in clear while the server
        // speaks TLS on it, so the transfer ends here.
        data_.Drop();
        SetControlState(FtpControlState::Broken);
        throw ETcpIpError("The data connection from " + PeerName() +
                          " could not be taken; the connection was dropped");
    }
    data_.Secure(std::make_unique<TlsChannel>(*tlsContext_, Socket, PeerName(), controlTls_.get()));
    TlsChannel& tls = *data_.Tls();
    bool failed = false;
    WaitOutcome waited = WaitOutcome::Ready;
    {
        const AsyncWaitScope wait(*this, Async);
        waited = RunTlsHandshake(Socket, tls, failed);
    }
    if (waited != WaitOutcome::Ready) {
        data_.Drop();
        GiveUp(waited, "The FTP server " + PeerName() +
                           " did not complete the TLS handshake on the data connection within " +
                           LimitText());
    }
    if (failed || tls.PeerFingerprint() != serverFingerprint_) {
        const std::string why = failed ? tls.ErrorText()
                                       : "the server presented another certificate than on the "
                                         "control connection";
        data_.Drop();
        // The server still waits for its side of the transfer to end: no reply can be relied on.
        SetControlState(FtpControlState::Broken);
        throw ETlsError("TLS on the data connection with " + PeerName() +
                            " could not be started (" + why + "); the connection was dropped",
                        false);
    }
    Trace("TLS established: " + tls.Protocol() + " " + tls.Cipher() +
          (tls.Resumed() ? " (data connection, session resumed)"
                         : " (data connection, new session)"));
}

void T_FTP::EndUploadTls() {
    const AsyncWaitScope wait(*this, Async);
    // The orderly end, however the server's bytes come, within one time limit.
    const OperationLimit limit(*this, Socket);
    WaitOutcome waited = WaitOutcome::Ready;
    for (;;) {
        const TlsChannel::Status status = data_.Tls()->Shutdown();
        if (status != TlsChannel::Status::WantWrite) break;
        waited = AwaitSocket(Socket, true, Async);
        if (waited != WaitOutcome::Ready) break;
    }
    if (waited == WaitOutcome::Ready) {
        winsock::shutdown(Socket, winsock::kSD_SEND);
        // The server answers with its own end; what it sent before (session tickets) is read
        // and dropped with it.
        while (data_.Receive(true) > 0) {
        }
        waited = LastWaitOutcome();
    }
    if (waited == WaitOutcome::Ready) return;
    // The server neither ended the connection nor let it end: whether it has all of the data,
    // and what its next reply will belong to, cannot be known.
    data_.Drop();
    GiveUp(waited, "The FTP server " + PeerName() + " did not end the TLS data connection within " +
                       LimitText());
}

void T_FTP::EndControlTls(bool notify) {
    if (controlTls_ && notify) controlTls_->Shutdown();
    controlTls_.reset();
    protectData_ = false;
}

void T_FTP::ThrowIfDataTruncated() {
    if (dataTlsFailure_.empty()) return;
    const std::string why = dataTlsFailure_;
    dataTlsFailure_.clear();
    Busy = false;
    throw ETcpIpError("The data connection with " + PeerName() + " failed (" + why +
                      "); the transfer is incomplete");
}
