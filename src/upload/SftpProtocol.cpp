/*
 * Turns SFTP requests into bytes and replies back into values, keeping no state between calls.
 * Each request function appends its fields in wire order to a string, and all but INIT pass that
 * through one framing helper that adds length, type and id. In the other direction, received bytes
 * pile up in the caller's stream, TakePacket cuts whole packets off its front, and the Read
 * functions decode a packet's body through a bounds-checked Reader. They don't look at the
 * packet's type, so the caller must check it first. Truncated input ends in BadPacket.
 */
#include "upload/SftpProtocol.h"

namespace sftp {

namespace {

// ATTRS flags.
constexpr uint32_t kAttrSize = 0x01;
// One flag for two 32-bit numbers, user and group id, hence the 8 bytes ReadPermissions skips.
constexpr uint32_t kAttrOwner = 0x02;
constexpr uint32_t kAttrPermissions = 0x04;

// Highest byte first, whatever the machine's own order: 0x01A4 goes out as 00 00 01 A4.
void PutU32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void PutU64(std::string& out, uint64_t value) {
    PutU32(out, static_cast<uint32_t>(value >> 32));
    PutU32(out, static_cast<uint32_t>(value));
}

void PutString(std::string& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// A packet of type with id, its fields in fields: the length in front.
std::string Framed(uint8_t type, uint32_t id, const std::string& fields) {
    // The length counts type, id and fields but not itself: CLOSE with a 4-byte handle has 8 bytes
    // of fields, announces 13 and is 17 bytes long.
    std::string inner(1, static_cast<char>(type));
    PutU32(inner, id);
    inner += fields;
    std::string packet;
    PutU32(packet, static_cast<uint32_t>(inner.size()));
    return packet + inner;
}

// Reads fields off a packet's body from its front; throws BadPacket when one is cut short.
class Reader {
  public:
    // Keeps a reference, not a copy: the string must outlive the Reader and stay unchanged while
    // it reads.
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}

    uint32_t U32() {
        Need(4);
        uint32_t value = 0;
        // The cast to unsigned char matters where char is signed: a byte such as 0xFF would
        // otherwise widen to 0xFFFFFFFF and overwrite the higher bytes.
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + static_cast<size_t>(i)]);
        at_ += 4;
        return value;
    }
    std::string String() {
        const uint32_t length = U32();
        // Without this check substr would quietly return a shorter text.
        Need(length);
        std::string text = bytes_.substr(at_, length);
        at_ += length;
        return text;
    }
    void Skip(size_t count) {
        Need(count);
        at_ += count;
    }
    bool AtEnd() const { return at_ >= bytes_.size(); }

  private:
    void Need(size_t count) const {
        // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + count could
        // overflow with a 32-bit size_t.
        if (bytes_.size() - at_ < count) throw BadPacket("an SFTP reply was cut short");
    }
    const std::string& bytes_;
    size_t at_ = 0;
};

}  // namespace

std::string InitRequest() {
    std::string packet;
    // INIT carries no id, so Framed does not fit: 5 is the type byte plus the 4-byte version.
    PutU32(packet, 5);
    packet += static_cast<char>(kInit);
    PutU32(packet, 3);
    return packet;
}

std::string OpenRequest(uint32_t id, const std::string& path, uint32_t flags,
                        std::optional<uint32_t> permissions) {
    std::string fields;
    PutString(fields, path);
    PutU32(fields, flags);
    // The flags word is sent even when 0; a value may follow only if its flag is set, or the
    // server would misread the packet.
    PutU32(fields, permissions ? kAttrPermissions : 0);
    if (permissions) PutU32(fields, *permissions);
    return Framed(kOpen, id, fields);
}

std::string WriteRequest(uint32_t id, const std::string& handle, uint64_t offset,
                         const std::string& bytes) {
    std::string fields;
    PutString(fields, handle);
    PutU64(fields, offset);
    PutString(fields, bytes);
    return Framed(kWrite, id, fields);
}

std::string CloseRequest(uint32_t id, const std::string& handle) {
    std::string fields;
    PutString(fields, handle);
    return Framed(kClose, id, fields);
}

std::string ChmodRequest(uint32_t id, const std::string& path, uint32_t permissions) {
    std::string fields;
    PutString(fields, path);
    // With this flag alone, size, owner and times stay as they are on the server.
    PutU32(fields, kAttrPermissions);
    PutU32(fields, permissions);
    return Framed(kSetStat, id, fields);
}

std::string RemoveRequest(uint32_t id, const std::string& path) {
    std::string fields;
    PutString(fields, path);
    return Framed(kRemove, id, fields);
}

std::string StatRequest(uint32_t id, const std::string& path) {
    std::string fields;
    PutString(fields, path);
    return Framed(kStat, id, fields);
}

std::string RenameRequest(uint32_t id, const std::string& from, const std::string& to) {
    std::string fields;
    PutString(fields, from);
    PutString(fields, to);
    return Framed(kRename, id, fields);
}

std::string PosixRenameRequest(uint32_t id, const std::string& from, const std::string& to) {
    std::string fields;
    PutString(fields, kPosixRename);
    PutString(fields, from);
    PutString(fields, to);
    return Framed(kExtended, id, fields);
}

bool TakePacket(std::string& stream, Packet& packet) {
    if (stream.size() < 4) return false;
    Reader lengthReader(stream);
    const uint32_t length = lengthReader.U32();
    // Checked before waiting for the rest, so that a nonsensical length fails at once instead of
    // letting the stream grow towards it.
    if (length == 0 || length > kMaxPacket)
        throw BadPacket("an SFTP reply announced " + std::to_string(length) + " bytes");
    if (stream.size() - 4 < length) return false;
    Packet taken;
    taken.type = static_cast<uint8_t>(stream[4]);
    // With a length of 9, rest gets the 8 bytes after the type; the id takes 4, the body keeps 4,
    // and 13 bytes leave the stream.
    std::string rest = stream.substr(5, length - 1);
    if (taken.type != kVersion) {
        Reader idReader(rest);
        taken.id = idReader.U32();
        rest.erase(0, 4);
    }
    taken.body = std::move(rest);
    // Nothing is changed until the id has been read, so a throw leaves both stream and packet as
    // they were.
    stream.erase(0, 4 + static_cast<size_t>(length));
    packet = std::move(taken);
    return true;
}

bool Version::Offers(const std::string& name) const {
    for (const auto& extension : extensions)
        if (extension.first == name) return true;
    return false;
}

Version ReadVersion(const Packet& packet) {
    Reader reader(packet.body);
    Version version;
    version.version = reader.U32();
    // The pairs have no count in front; they run to the end of the body, and a name without data
    // throws.
    while (!reader.AtEnd()) {
        std::string name = reader.String();
        std::string data = reader.String();
        version.extensions.emplace_back(std::move(name), std::move(data));
    }
    return version;
}

Status ReadStatus(const Packet& packet) {
    Reader reader(packet.body);
    Status status;
    status.code = reader.U32();
    if (!reader.AtEnd()) status.message = reader.String();
    return status;
}

std::string ReadHandle(const Packet& packet) {
    Reader reader(packet.body);
    return reader.String();
}

std::optional<uint32_t> ReadPermissions(const Packet& packet) {
    Reader reader(packet.body);
    const uint32_t flags = reader.U32();
    // Fields come in flag order, so those before the permissions must be skipped: with flags 0x07
    // that is 16 bytes, and the permissions start at offset 20 of the body.
    if ((flags & kAttrSize) != 0) reader.Skip(8);
    if ((flags & kAttrOwner) != 0) reader.Skip(8);
    if ((flags & kAttrPermissions) == 0) return std::nullopt;
    // Times and extended attributes follow; nothing here needs them.
    return reader.U32();
}

std::string StatusWords(uint32_t code) {
    switch (code) {
        case kOk:
            return "done";
        case 1:
            return "end of file";
        case kNoSuchFile:
            return "no such file or folder";
        case kPermissionDenied:
            return "permission denied";
        case kFailure:
            return "failure";
        case 5:
            return "bad message";
        case kOpUnsupported:
            return "operation not supported";
        default:
            return "status " + std::to_string(code);
    }
}

}  // namespace sftp
