// The SFTP protocol (version 3, as OpenSSH speaks it) in bytes: the requests the SFTP uploader
// sends and the replies it reads, built and taken apart without any I/O. The SSH channel that
// carries them is the uploader's (upload/SftpUploader.h).
//
// Every packet is a 4-byte big-endian length, then that many bytes: a type byte, for all but
// INIT and VERSION a 4-byte request id, then the type's fields (32-bit numbers big-endian,
// strings as a 4-byte length and their bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sftp {

// Packet types.
inline constexpr uint8_t kInit = 1;
inline constexpr uint8_t kVersion = 2;
inline constexpr uint8_t kOpen = 3;
inline constexpr uint8_t kClose = 4;
inline constexpr uint8_t kWrite = 6;
inline constexpr uint8_t kSetStat = 9;
inline constexpr uint8_t kRemove = 13;
inline constexpr uint8_t kStat = 17;
inline constexpr uint8_t kRename = 18;
inline constexpr uint8_t kExtended = 200;
inline constexpr uint8_t kStatus = 101;
inline constexpr uint8_t kHandle = 102;
inline constexpr uint8_t kAttrs = 105;

// OPEN's flags.
inline constexpr uint32_t kOpenWrite = 0x02;
inline constexpr uint32_t kOpenCreate = 0x08;
inline constexpr uint32_t kOpenTruncate = 0x10;
inline constexpr uint32_t kOpenExclusive = 0x20;

// STATUS codes.
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kNoSuchFile = 2;
inline constexpr uint32_t kPermissionDenied = 3;
inline constexpr uint32_t kFailure = 4;
inline constexpr uint32_t kOpUnsupported = 8;

// The extension that replaces a file in one step, as POSIX rename does.
inline constexpr const char* kPosixRename = "posix-rename@openssh.com";

// The largest packet a reply may be: OpenSSH's own limit. A longer length is a broken stream.
inline constexpr uint32_t kMaxPacket = 256 * 1024;

// A packet that does not read as its type says: cut short, or a length beyond kMaxPacket.
class BadPacket : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One packet: its type, its request id (0 for VERSION) and the fields after them.
struct Packet {
    uint8_t type = 0;
    uint32_t id = 0;
    std::string body;
};

// INIT with version 3.
std::string InitRequest();
// OPEN path with flags and, when permissions is set, those permissions for a new file.
std::string OpenRequest(uint32_t id, const std::string& path, uint32_t flags,
                        std::optional<uint32_t> permissions);
// WRITE bytes at offset of the open file handle.
std::string WriteRequest(uint32_t id, const std::string& handle, uint64_t offset,
                         const std::string& bytes);
// CLOSE handle.
std::string CloseRequest(uint32_t id, const std::string& handle);
// SETSTAT path with permissions alone.
std::string ChmodRequest(uint32_t id, const std::string& path, uint32_t permissions);
// REMOVE path; STAT path (following links).
std::string RemoveRequest(uint32_t id, const std::string& path);
std::string StatRequest(uint32_t id, const std::string& path);
// RENAME from to (fails where to exists, in version 3); posix-rename@openssh.com from to
// (replaces to in one step).
std::string RenameRequest(uint32_t id, const std::string& from, const std::string& to);
std::string PosixRenameRequest(uint32_t id, const std::string& from, const std::string& to);

// Takes the first whole packet off the front of stream into packet and returns true; false, stream
// untouched, while it holds less than a whole packet. Throws BadPacket for a length of 0 or beyond
// kMaxPacket, or a packet too short for its id.
bool TakePacket(std::string& stream, Packet& packet);

// VERSION's fields:
//   00 00 00 03  00 00 00 18 "posix-rename@openssh.com"  00 00 00 01 "1"  ...
struct Version {
    uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;  // name, data

    // Whether the server offers extension name (any data).
    bool Offers(const std::string& name) const;
};
Version ReadVersion(const Packet& packet);

// STATUS's fields: code, message, language tag (the last two missing from some old servers).
struct Status {
    uint32_t code = 0;
    std::string message;
};
Status ReadStatus(const Packet& packet);

// HANDLE's one string.
std::string ReadHandle(const Packet& packet);

// ATTRS's permissions (with the file type bits), when the flags say they are present.
std::optional<uint32_t> ReadPermissions(const Packet& packet);
// Whether permissions, with their file type bits, are a folder's.
constexpr bool IsFolder(uint32_t permissions) {
    return (permissions & 0170000u) == 0040000u;
}

// A STATUS code in words, for messages: "no such file", "permission denied", ...
std::string StatusWords(uint32_t code);

}  // namespace sftp
