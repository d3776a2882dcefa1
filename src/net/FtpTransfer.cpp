// T_FTP: data connections (passive and active) and the transfers over them, blocking or driven by
// the hidden window's socket notifications.

#include "net/FtpClient.h"
#include "net/FtpReply.h"
#include "net/ListParserInternals.h"
#include "net/TlsChannel.h"
#include "net/ip_misc.h"
#include "platform/StrToInt.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using winsock::kFD_ACCEPT;
using winsock::kFD_READ;
using winsock::kFD_WRITE;

// Receive buffer of every data socket, set before its connection is made (the window scale is
// agreed then). Left to the kernel's tuning, it stays near its 128 KiB start when the reader
// drains it in bursts, as the message-driven mode does between notifications: the server then
// stalls on a full window every block or two, and each stall costs a notification round trip.
// A fixed buffer lets the server run ahead of the reader.
constexpr int kDataReceiveBuffer = 1 << 20;

// How many blocks one read notification may take from a data socket that keeps having data:
// enough to spare most of the event round trips, few enough to keep the window responsive.
constexpr int kBlocksPerReadNotification = 32;

// How many upload blocks go to the kernel in one call. Each block still comes out of DataStream
// through Buffer and is traced on its own; the kernel gets them together, so that a plain upload
// makes about half the system calls that one per block would take (under the unsent limit below
// a call takes two or three of them, and the rest goes with the next call).
constexpr int kBlocksPerSend = 4;

// A failure only leaves the kernel's own sizing in place: nothing to report.
void SetDataReceiveBuffer(SOCKET s) {
    const int size = kDataReceiveBuffer;
    winsock::setsockopt(s, winsock::kSOL_SOCKET, winsock::kSO_RCVBUF,
                        reinterpret_cast<const char*>(&size), sizeof size);
}

// How many bytes of a plain upload the kernel may hold not yet sent: about one block. What was
// sent and awaits its acknowledgement does not count, so the connection's window still fills.
// Left to the kernel, up to its whole send buffer (megabytes) waits unsent and leaves only as
// acknowledgements open the window, sent by the processing of those acknowledgements instead of by
// our own send. With the limit each send hands its block to the connection itself, and the upload
// moves at the pace of its own sends. Under TLS the channel's record writes would only wait more
// often, so TLS uploads keep the kernel's default.
constexpr int kPlainUploadUnsentLimit = 32 * 1024;

// On a connected socket or a listening one (whose connection takes it over); a failure leaves
// the kernel's default: nothing to report.
void LimitUnsentBytes(SOCKET s) {
    const int limit = kPlainUploadUnsentLimit;
    winsock::setsockopt(s, winsock::kIPPROTO_TCP, winsock::kTCP_NOTSENT_LOWAT,
                        reinterpret_cast<const char*>(&limit), sizeof limit);
}

// Read notifications of the control socket from the preliminary reply to the end of the final
// one (message-driven mode), cancelled also when the final reply throws.
class ControlNotifications {
  public:
    explicit ControlNotifications(T_FTP& ftp) : ftp_(ftp) {
        winsock::WSAAsyncSelect(ftp_.ControlSocket, ftp_.WindowHandle, SocketMessage, kFD_READ);
    }
    ~ControlNotifications() {
        winsock::WSAAsyncSelect(ftp_.ControlSocket, ftp_.WindowHandle, SocketMessage, 0);
    }
    ControlNotifications(const ControlNotifications&) = delete;
    ControlNotifications& operator=(const ControlNotifications&) = delete;

  private:
    T_FTP& ftp_;
};

}  // namespace

void T_FTP::OpenDataConnection() {
    // A data socket left by a transfer command that the server refused is released here, so that
    // its handle does not leak and an active-mode port is free to be bound again.
    data_.Drop();
    unusablePasv_.clear();

    if (Passive && serverAddress_.family == winsock::kAF_INET6) {
        OpenExtendedPassive();
        return;
    }
    if (Passive) {
        SendCommand("PASV");
        ReadReply();
        if (ReplyCode != 227)
            throw EProtocolError("FTP", ReplyText, static_cast<uint16_t>(ReplyCode));
        const ftp_reply::PasvTarget target = ftp_reply::ParsePasvText(ReplyText);
        if (!target.portValid) {
            // "227 (1,2,3,4,99999999999,-5)": no data connection; the transfer command still
            // goes out and the server's replies decide, but a failure then says why.
            unusablePasv_ = ReplyText;
            return;
        }
        // The data connection goes to the server we are talking to, whatever address the reply
        // names; only its port is taken.
        if (winsock::inet_addr(target.addressText) != serverAddress_.In().addr)
            Trace("Passive address " + target.addressText + " ignored; data connection to " +
                  AddressToText(serverAddress_));
        winsock::SockAddrStorage to = serverAddress_;
        to.SetPort(winsock::htons(target.port));
        ConnectDataConnection(to);
        return;
    }
    if (serverAddress_.family == winsock::kAF_INET6) {
        OpenExtendedActive();
        return;
    }

    // The listening socket is ready before PORT announces it: some servers connect as soon as
    // they have the PORT command, before any transfer command.
    // The address the server reaches us on is the one our control connection comes from; the
    // machine's own name may list others (another interface, a loopback alias) that the server
    // cannot reach or would refuse as foreign.
    winsock::SockAddrIn own;
    int ownLength = sizeof own;
    const uint32_t local =
        winsock::getsockname(ControlSocket, &own, &ownLength) == 0 ? own.addr : LocalHostAddress();
    OpenInputSocket(Socket, Port, local);
    if (Socket == -1)
        throw ETcpIpError("Cannot listen for the data connection on port " + std::to_string(Port) +
                          "; nothing was transferred");
    data_.SetState(FtpDataState::Listening);
    SetDataReceiveBuffer(Socket);  // the accepted connection inherits it
    if (Async) data_.Notify(true);
    // "PORT 127,0,0,1,0,21": the dotted address with commas, then the port's two bytes.
    std::string address = AddressToText(local);
    std::replace(address.begin(), address.end(), '.', ',');
    SendCommand("PORT " + address + "," + std::to_string(Port / 256) + "," +
                std::to_string(Port % 256));
    ReadReply();
}

void T_FTP::ConnectDataConnection(const winsock::SockAddrStorage& to) {
    RemoteSockAddr = to;
    RemoteAddress = to.family == winsock::kAF_INET ? to.In().addr : winsock::kInaddrNone;
    data_.Take(CreateSocket(to.family), FtpDataState::Connecting);
    if (Socket != -1) {
        SetDataReceiveBuffer(Socket);
        if (Async) data_.Notify(true);
        // The connect's outcome is awaited here, so that a data connection the server refuses
        // or ignores stops the transfer before its command is sent.
        const AsyncWaitScope wait(*this, Async);
        ConnectSocket(Socket, to);
    }
    if (Socket == -1) {
        data_.SetState(FtpDataState::None);
        const WaitOutcome waited = LastWaitOutcome();
        const std::string where =
            AddressToText(to) + " port " + std::to_string(winsock::ntohs(to.Port()));
        if (waited != WaitOutcome::Ready)
            GiveUp(waited,
                   "The data connection to " + where + " was not made within " + LimitText());
        throw ETcpIpError("The data connection to " + where +
                          " could not be made; nothing was transferred");
    }
    data_.SetState(FtpDataState::Open);
}

void T_FTP::OpenExtendedPassive() {
    SendCommand("EPSV");
    ReadReply();
    if (ReplyCode != 229) throw EProtocolError("FTP", ReplyText, static_cast<uint16_t>(ReplyCode));
    // "229 Entering Extended Passive Mode (|||6446|)": a port on the server we talk to, and
    // nothing else. A reply that names none is no reason to connect anywhere.
    const ftp_reply::EpsvTarget target = ftp_reply::ParseEpsvText(ReplyText);
    if (!target.valid)
        throw ETcpIpError("The FTP server " + PeerName() + " answered EPSV with \"" + ReplyText +
                          "\", which names no usable port (" + target.why +
                          "); nothing was transferred");
    winsock::SockAddrStorage to = serverAddress_;
    to.SetPort(winsock::htons(target.port));
    ConnectDataConnection(to);
}

void T_FTP::OpenExtendedActive() {
    // The server reaches us on the address our control connection comes from.
    winsock::SockAddrStorage own;
    int ownLength = sizeof own;
    if (winsock::getsockname(ControlSocket, &own, &ownLength) != 0 ||
        own.family != winsock::kAF_INET6)
        throw ETcpIpError(
            "Cannot listen for the data connection: the control connection's own "
            "address is unknown; nothing was transferred");
    OpenInputSocket(Socket, Port, own);
    // A server on this same machine may listen at the control port's number on this address
    // (there is only one IPv6 loopback address): a port of the system's choosing serves as well.
    if (Socket == -1 && winsock::WSAGetLastError() == winsock::kWSAEADDRINUSE)
        OpenInputSocket(Socket, 0, own);
    winsock::SockAddrStorage bound;
    int boundLength = sizeof bound;
    if (Socket != -1 && winsock::getsockname(Socket, &bound, &boundLength) != 0)
        CloseSocket(Socket);
    if (Socket == -1)
        throw ETcpIpError("Cannot listen for the data connection on port " + std::to_string(Port) +
                          "; nothing was transferred");
    data_.SetState(FtpDataState::Listening);
    SetDataReceiveBuffer(Socket);  // the accepted connection inherits it
    if (Async) data_.Notify(true);
    // "EPRT |2|2001:db8::5|6446|" (RFC 2428).
    SendCommand("EPRT |2|" + AddressToText(own) + "|" +
                std::to_string(winsock::ntohs(bound.Port())) + "|");
    try {
        ReadReply();
    } catch (const EProtocolError& e) {
        if (e.ErrorCode != 522) throw;
        data_.Drop();
        // "522 Network protocol not supported, use (1)".
        const std::string wanted = ftp_reply::EprtFamiliesWanted(ReplyText);
        throw EProtocolError("FTP",
                             "The FTP server " + PeerName() +
                                 " takes no active-mode data connection over IPv6 (it answered "
                                 "EPRT with 522 " +
                                 ReplyText + ")" + (wanted.empty() ? "" : "; it wants " + wanted) +
                                 ". Passive mode may work; nothing was transferred",
                             522);
    }
}

void T_FTP::StartTransfer(const std::string& command, t_ftp_mode mode) {
    dataWait_ = WaitOutcome::Ready;
    dataTlsFailure_.clear();
    uploadPositioned_ = false;
    // In message-driven mode the wait for the preliminary reply dispatches events, but the data
    // socket's handlers act only once the transfer is Busy: a notification spent before then
    // would never come again. Its registration is held back over that wait and renewed after
    // it, which reports at once whatever is pending (a connection to accept, data, room to send).
    const bool hold = Async && data_.HasSocket();
    if (hold) data_.Notify(false);
    SendCommand(command);
    ReadReply();
    TransferMode = mode;
    Busy = true;
    StartPace();
    // The server starts its side of the data connection's TLS once it has the command (its
    // preliminary reply may come before or after), so the handshake runs from here.
    if (protectData_ && data_.HasSocket()) {
        SecureDataConnection();
        StartPace();  // the data moves once the handshake is done
    }
    if (hold) data_.Notify(true);
}

void T_FTP::StartPace() {
    pace_.Start(Clock::now(), Limit());
}

std::string T_FTP::PaceEndedText() const {
    return PaceShortfall("on the data connection with " + PeerName());
}

template <class Rest>
void T_FTP::NotingUnusablePasv(Rest&& rest) {
    try {
        rest();
    } catch (const ECancelled&) {
        throw;
    } catch (const EProtocolBusy&) {
        throw;
    } catch (const EProtocolError& e) {
        if (unusablePasv_.empty()) throw;
        throw EProtocolError(e.Protocol, e.Message() + PasvNote(), e.ErrorCode);
    } catch (const ETimedOut& e) {
        if (unusablePasv_.empty()) throw;
        throw ETimedOut(e.Message() + PasvNote());
    } catch (const ETcpIpError& e) {
        if (unusablePasv_.empty()) throw;
        throw ETcpIpError(e.Message() + PasvNote());
    }
    unusablePasv_.clear();
}

std::string T_FTP::PasvNote() {
    const std::string reply = std::exchange(unusablePasv_, std::string());
    return " (the server's reply to PASV, \"" + reply +
           "\", gave no usable address or port, so no data connection was made)";
}

void T_FTP::TakeDataConnection(DataWait how) {
    if (data_.State() != FtpDataState::Listening) return;
    // The server connects once it has the transfer command; the whole wait is within the time
    // limit. A connection from any other host is refused and the wait goes on.
    const OperationLimit limit(*this, Socket);
    const bool dispatch = how != DataWait::Blocking;
    const bool messageDriven = how == DataWait::MessageDriven;
    if (messageDriven) DataReady = false;
    const auto done = [this, messageDriven] {
        return data_.State() != FtpDataState::Listening || (messageDriven && DataReady);
    };
    while (!done()) {
        // A connection already waiting is taken at once: its notification may not have been
        // posted yet, or may have gone to an earlier wait.
        if (winsock::WaitForSocket(Socket, false, 0)) {
            data_.Accept(messageDriven);
            continue;
        }
        const WaitOutcome waited = AwaitSocket(Socket, false, dispatch, done);
        if (waited != WaitOutcome::Ready) {
            data_.Drop();
            GiveUp(waited, AcceptTimedOut());
        }
    }
    // A reply came on the control connection instead: the server gave up on connecting.
    if (data_.State() == FtpDataState::Listening) data_.Drop();
}

std::string T_FTP::AcceptTimedOut() const {
    return "The FTP server " + PeerName() + " did not open the data connection within " +
           LimitText();
}

void T_FTP::ThrowIfDataGaveUp() {
    if (dataWait_ == WaitOutcome::Ready) return;
    const WaitOutcome waited = dataWait_;
    dataWait_ = WaitOutcome::Ready;
    const std::string why = PaceEndedText();
    data_.Drop();
    GiveUp(waited, why);
}

void T_FTP::ReceiveUntilFinalReply() {
    // The data socket is closed as soon as its end arrives (ReceiveChunk), before the final reply
    // is awaited: some servers send that reply only once the client has closed its end.
    if (!Async) {
        TakeDataConnection(DataWait::Blocking);
        while (ReceiveChunk()) {
        }
        ThrowIfDataGaveUp();
        ReadReply();
        return;
    }
    {
        ControlNotifications notifications(*this);
        AsyncWaitScope wait(*this, true);
        finalReplyWithData_ = true;
        try {
            ReadReply();
        } catch (...) {
            finalReplyWithData_ = false;
            throw;
        }
        finalReplyWithData_ = false;
    }
    // Active mode: a server that sent its data and the final reply before any event was
    // dispatched has left its connection unaccepted; the blocks are still in it.
    TakeDataConnection(DataWait::Blocking);
}

void T_FTP::GetDirectory(const std::string& path) {
    BeginOperation(&path, "path");
    if (path.empty()) return;
    OpenDataConnection();
    NotingUnusablePasv([&] {
        SendCommand("TYPE A");
        ReadReply();
        StartTransfer("LIST " + path, tftp_getdir);
        ListingStream.Clear();
        ReceiveUntilFinalReply();
        FinishTransfer();
    });
}

void T_FTP::NextDirEntry(t_filedata& entry) {
    listparser::NextListEntry(Listing, ListingIndex, entry);
}

void T_FTP::Download() {
    BeginOperation(&URI, "file name");
    if (URI.empty()) return;
    SendCommand("SIZE " + URI);
    try {
        ReadReply();
        int32_t size = 0;
        TransferSize = TryStrToInt(ReplyText, size) ? size : 0;
    } catch (const EProtocolError&) {
        // The size is only informative: no SIZE support is no failure. The reply was read whole;
        // a connection that broke meanwhile (421 included) ends the download below.
        TransferSize = 0;
        if (control_ == FtpControlState::Broken) throw;
    }
    OpenDataConnection();
    NotingUnusablePasv([&] {
        StartTransfer("RETR " + URI, tftp_download);
        DataStream.Clear();
        ReceiveUntilFinalReply();
        FinishTransfer();
    });
}

void T_FTP::Upload() {
    BeginOperation(&URI, "file name");
    if (URI.empty()) return;
    OpenDataConnection();
    if (!protectData_ && data_.HasSocket()) LimitUnsentBytes(Socket);
    NotingUnusablePasv([&] {
        StartTransfer("STOR " + URI, tftp_upload);
        TransferSize = static_cast<int32_t>(DataStream.Size());
        DataStream.Seek(0);
        uploadPositioned_ = true;
        if (!Async) {
            TakeDataConnection(DataWait::Blocking);
            FinishTransfer();
            return;
        }
        ControlNotifications notifications(*this);
        TakeDataConnection(DataWait::MessageDriven);
        FinishTransfer();
    });
}

void T_FTP::RemoveFile(const std::string& name) {
    BeginOperation(&name, "file name");
    SendCommand("DELE " + name);
    ReadReply();
}

void T_FTP::RenameFile(const std::string& from, const std::string& to) {
    BeginOperation(&to, "file name");
    BeginOperation(&from, "file name");
    SendCommand("RNFR " + from);
    ReadReply();
    SendCommand("RNTO " + to);
    ReadReply();
}

void T_FTP::Abort() {
    if (!Busy) return;
    SendCommand("ABOR");
    try {
        ReadReply();
    } catch (const EProtocolError& e) {
        // 426: the transfer was broken off; the server's confirmation follows.
        if (e.ErrorCode != 426) throw;
        ReadReply();
    }
    Busy = false;
}

bool T_FTP::ReceiveChunk(bool wait) {
    if (Socket == -1) return false;
    const int count = data_.Receive(wait);
    if (!wait && LastReceiveWouldBlock()) return false;
    // Under TLS a failure is also an end without close_notify: the data may be cut short.
    if (count < 0 && !LastTlsFailure().empty()) dataTlsFailure_ = LastTlsFailure();
    // A wait that gave up is no end of the data: the transfer's flow throws for it.
    if (LastWaitOutcome() != WaitOutcome::Ready) dataWait_ = LastWaitOutcome();
    // The end (or a failure) closes the data socket at once, before OnDataReceived and before
    // the final reply is read: some servers send that reply only once the client has closed its
    // end, and would otherwise wait for it until their own time limit runs out. Socket is -1
    // from here on, so a notification still queued for the closed socket finds nothing to act on.
    if (data_.State() != FtpDataState::None) {
        if (count > 0)
            data_.SetState(FtpDataState::Open);
        else
            data_.Close(FtpDataState::Ended);
    }
    if (count > 0) {
        if (TransferMode == tftp_getdir)
            ListingStream.Write(Buffer.data(), static_cast<std::size_t>(count));
        else if (TransferMode == tftp_download)
            DataStream.Write(Buffer.data(), static_cast<std::size_t>(count));
    }
    if (OnDataReceived) OnDataReceived(this, TransferMode, count);
    return count > 0;
}

bool T_FTP::SendChunks() {
    if (Socket == -1 || data_.State() == FtpDataState::Listening) return false;
    if (dataWait_ != WaitOutcome::Ready) return false;
    // Through Buffer rather than straight from the stream: the kernel then reads the same few
    // pages for every block. Sending from the stream itself would make the kernel touch each page
    // of a freshly filled stream for the first time, which costs far more than this copy.
    winsock::WSABUF blocks[kBlocksPerSend];
    int count = 0;
    // The TLS channel takes blocks one at a time: batching them would only add a copy.
    const int most = data_.Tls() ? 1 : kBlocksPerSend;
    std::size_t n = DataStream.Read(Buffer.data(), kBufferSize);
    // A block that another one follows in this call waits in the batch, while the next comes
    // through Buffer; the last one goes from Buffer itself.
    while (n > 0 && count + 1 < most && DataStream.Position() < DataStream.Size()) {
        if (sendBatch_.empty()) sendBatch_.resize(std::size_t{kBlocksPerSend - 1} * kBufferSize);
        char* waiting = sendBatch_.data() + std::size_t(count) * kBufferSize;
        std::memcpy(waiting, Buffer.data(), n);
        blocks[count++] = {static_cast<uint32_t>(n), waiting};
        n = DataStream.Read(Buffer.data(), kBufferSize);
    }
    if (n > 0) blocks[count++] = {static_cast<uint32_t>(n), Buffer.data()};
    if (count == 0) return false;
    SendBlocks(Socket, blocks, count);
    if (LastWaitOutcome() != WaitOutcome::Ready) {
        dataWait_ = LastWaitOutcome();
        return false;
    }
    return true;
}

void T_FTP::FinishTransfer() {
    const bool upload = TransferMode == tftp_upload;
    if (upload) {
        while (SendChunks()) {
        }
    } else {
        while (ReceiveChunk()) {
        }
    }
    ThrowIfDataGaveUp();
    if (upload && data_.Tls()) EndUploadTls();
    data_.Close();
    if (upload) {
        const AsyncWaitScope wait(*this, Async);
        ReadReply();
    }
    if (TransferMode == tftp_getdir) {
        SendCommand("TYPE I");
        ReadReply();
    }
    if (TransferMode == tftp_download) DataStream.Seek(0);
    if (!upload) ThrowIfDataTruncated();
    if (TransferMode == tftp_getdir) {
        ListingStream.Seek(0);
        Listing = SplitLines(ListingStream.View());
        ListingStream.Clear();
        ListingIndex = 0;
    }
    if (OnActionComplete) OnActionComplete(this, TransferMode);
    Busy = false;
}

void T_FTP::WndProc(TMessage& message) {
    if (message.Msg != DataSocketMessage) {
        T_TcpIp::WndProc(message);
        return;
    }
    // The handlers act on Socket, and only while it is the data socket of a running transfer: a
    // notification queued for an earlier socket must not read or write the control connection,
    // nor a socket left over from a transfer command the server refused.
    const bool dataSocket = Busy && data_.HasSocket();
    switch (winsock::EventOf(message.LParam)) {
        case kFD_READ:
            // What is there is taken in one go (up to a bound, so that other events still get
            // their turn), by receives that never wait (a wait would start inside this
            // handler); each receive is its own OnDataReceived, as with one notification per
            // block. The round ends at the first receive that finds nothing yet, which re-arms
            // the notification as a receive always does. No readiness check comes before each
            // receive: it would be a second system call per block, and under TLS, where a
            // receive takes one record of at most 16 KiB, a poll for every record. The receive
            // that finds the connection's end closes its socket (Ended): it is not read again.
            if (dataSocket && data_.State() == FtpDataState::Open &&
                (TransferMode == tftp_download || TransferMode == tftp_getdir)) {
                // Under TLS a record may come in parts: a receive that finds no whole record
                // yet ends the round, and the rest comes with the next notification.
                for (int i = 0;
                     i < kBlocksPerReadNotification && data_.State() == FtpDataState::Open; ++i)
                    if (!ReceiveChunk(false)) break;
            }
            break;
        case kFD_WRITE:
            // Only once Upload has put the stream at its start: a notification dispatched before
            // (while the data connection's TLS handshake runs) would send from wherever the
            // stream stood, and those bytes would go a second time. The next blocks go together,
            // as the transfer's finish sends them.
            if (dataSocket && TransferMode == tftp_upload && uploadPositioned_) SendChunks();
            break;
        case kFD_ACCEPT:
            if (dataSocket && data_.State() == FtpDataState::Listening) data_.Accept(true);
            break;
        default:
            break;
    }
}
