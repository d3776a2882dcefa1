// The SFTP packets as bytes: requests laid out as version 3 says, and replies taken off a stream
// that may hold part of one, several, or something broken.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "upload/SftpProtocol.h"

namespace {

using namespace std::string_literals;

// A packet as the server would send it: length, type, id (unless VERSION), fields.
std::string Reply(uint8_t type, uint32_t id, const std::string& fields) {
    // The type byte goes in first because the length counts it: a reply with an id and no fields
    // has length 1 + 4 = 5.
    std::string inner(1, static_cast<char>(type));
    // VERSION answers INIT, which carries no request id, so its fields follow the type byte
    // directly.
    if (type != sftp::kVersion)
        for (int shift = 24; shift >= 0; shift -= 8)
            inner += static_cast<char>((id >> shift) & 0xFF);
    inner += fields;
    std::string packet;
    // The length can only be written once inner is complete; it leaves out its own four bytes.
    for (int shift = 24; shift >= 0; shift -= 8)
        packet += static_cast<char>((inner.size() >> shift) & 0xFF);
    return packet + inner;
}

// Most significant byte first, as SFTP sends its integers: U32(24) gives 00 00 00 18.
std::string U32(uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

// A four-byte length, then the raw bytes with no terminator: "a/b" becomes 00 00 00 03 61 2F 62,
// and an empty text is four zero bytes.
std::string Str(const std::string& text) {
    return U32(static_cast<uint32_t>(text.size())) + text;
}

TEST(SftpProtocolTest, RequestsAreLaidOutAsVersionThreeSays) {
    const struct {
        const char* name;
        std::string built;
        // Literals with zero bytes need the s suffix, since a plain char pointer would end at the
        // first zero. The leading lengths are added up by hand: for open, type 1 + id 4 + path 4 +
        // 3 + open flags 4 + attribute flags 4 + mode 4 = 24. The write offset takes eight bytes,
        // so 0x100000000 shows as U32(1) + U32(0).
        std::string expected;
    } rows[] = {
        {"init", sftp::InitRequest(), "\0\0\0\x05\x01\0\0\0\x03"s},
        {"open", sftp::OpenRequest(7, "a/b", 0x3A, 0644),
         U32(24) + "\x03"s + U32(7) + Str("a/b") + U32(0x3A) + U32(0x04) + U32(0644)},
        {"write at 4 GiB", sftp::WriteRequest(8, "h1", 0x100000000ull, "xyz"),
         U32(26) + "\x06"s + U32(8) + Str("h1") + U32(1) + U32(0) + Str("xyz")},
        {"posix-rename", sftp::PosixRenameRequest(9, "t", "p"),
         U32(43) + "\xC8"s + U32(9) + Str("posix-rename@openssh.com") + Str("t") + Str("p")},
        {"chmod", sftp::ChmodRequest(10, "p", 0644),
         U32(18) + "\x09"s + U32(10) + Str("p") + U32(0x04) + U32(0644)},
    };
    for (const auto& row : rows) EXPECT_EQ(row.built, row.expected) << row.name;
}

// A stream holds part of a packet, a packet and the start of the next, or a broken length.
TEST(SftpProtocolTest, PacketsAreTakenWholeFromTheStream) {
    const std::string status = Reply(sftp::kStatus, 5, U32(0) + Str("OK") + Str(""));
    const std::string handle = Reply(sftp::kHandle, 6, Str("h"));
    const struct {
        const char* name;
        std::string stream;
        bool taken;
        uint8_t type;
        uint32_t id;
        // What must remain in the stream afterwards: everything while a packet is incomplete,
        // otherwise only the bytes behind the packet taken.
        std::string left;
    } rows[] = {
        {"empty", "", false, 0, 0, ""},
        {"half a length", status.substr(0, 2), false, 0, 0, status.substr(0, 2)},
        {"length without all its bytes", status.substr(0, status.size() - 1), false, 0, 0,
         status.substr(0, status.size() - 1)},
        {"one and the start of the next", status + handle.substr(0, 3), true, sftp::kStatus, 5,
         handle.substr(0, 3)},
        {"version, which has no id", Reply(sftp::kVersion, 0, U32(3)), true, sftp::kVersion, 0, ""},
    };
    for (const auto& row : rows) {
        // TakePacket removes what it takes from the string it is given, so each const row works on
        // a copy.
        std::string stream = row.stream;
        sftp::Packet packet;
        EXPECT_EQ(sftp::TakePacket(stream, packet), row.taken) << row.name;
        EXPECT_EQ(stream, row.left) << row.name;
        if (!row.taken) continue;
        EXPECT_EQ(packet.type, row.type) << row.name;
        EXPECT_EQ(packet.id, row.id) << row.name;
    }
    // Zero leaves no room for the type byte. One above kMaxPacket must throw on the length alone,
    // with no body there yet. Three bytes arrive whole but hold a type and only two of the id's
    // four bytes.
    for (const std::string& broken : {U32(0), U32(sftp::kMaxPacket + 1), U32(3) + "\x65\0\0"s}) {
        std::string stream = broken;
        sftp::Packet packet;
        EXPECT_THROW(sftp::TakePacket(stream, packet), sftp::BadPacket);
    }
}

TEST(SftpProtocolTest, RepliesReadTheirFields) {
    sftp::Packet packet;
    // After the version number come pairs of extension name and data, here two of them.
    std::string stream = Reply(sftp::kVersion, 0,
                               U32(3) + Str("posix-rename@openssh.com") + Str("1") +
                                   Str("statvfs@openssh.com") + Str("2"));
    ASSERT_TRUE(sftp::TakePacket(stream, packet));
    const sftp::Version version = sftp::ReadVersion(packet);
    EXPECT_EQ(version.version, 3u);
    EXPECT_TRUE(version.Offers(sftp::kPosixRename));
    EXPECT_FALSE(version.Offers("hardlink@openssh.com"));

    // A status with its message, and one from an old server without message and language.
    stream = Reply(sftp::kStatus, 1, U32(2) + Str("No such file") + Str("en"));
    ASSERT_TRUE(sftp::TakePacket(stream, packet));
    EXPECT_EQ(sftp::ReadStatus(packet).code, sftp::kNoSuchFile);
    // The same packet is read a second time, so ReadStatus must leave its fields in place.
    EXPECT_EQ(sftp::ReadStatus(packet).message, "No such file");
    // Only the code is present: the absent message must read as empty instead of throwing
    // BadPacket.
    stream = Reply(sftp::kStatus, 1, U32(4));
    ASSERT_TRUE(sftp::TakePacket(stream, packet));
    EXPECT_EQ(sftp::ReadStatus(packet).message, "");

    // Attributes: size and owner before the permissions; none at all.
    const struct {
        const char* name;
        std::string fields;
        // The leading flags tell which fields follow: 0x01 an eight-byte size, 0x02 two owner ids,
        // 0x04 the permissions, 0x08 two times. With 0x07 the reader must skip 8 + 8 bytes to
        // reach the mode; without 0x04 there is none to return.
        std::optional<uint32_t> permissions;
    } attrs[] = {
        {"size, owner, permissions", U32(0x07) + U32(0) + U32(9) + U32(1) + U32(2) + U32(040755),
         040755u},
        {"permissions and times", U32(0x0C) + U32(0100644) + U32(1) + U32(2), 0100644u},
        {"size only", U32(0x01) + U32(0) + U32(9), std::nullopt},
    };
    for (const auto& row : attrs) {
        stream = Reply(sftp::kAttrs, 2, row.fields);
        ASSERT_TRUE(sftp::TakePacket(stream, packet));
        EXPECT_EQ(sftp::ReadPermissions(packet), row.permissions) << row.name;
    }
    // The file type sits in the bits above the permissions: 040000 marks a folder, 0100000 a
    // regular file.
    EXPECT_TRUE(sftp::IsFolder(040755));
    EXPECT_FALSE(sftp::IsFolder(0100644));

    // Fields cut short.
    stream = Reply(sftp::kHandle, 3, U32(10) + "abc");
    // The packet's own length is right, so taking it succeeds; the fault shows only when the
    // handle claims 10 bytes and 3 are there.
    ASSERT_TRUE(sftp::TakePacket(stream, packet));
    EXPECT_THROW(sftp::ReadHandle(packet), sftp::BadPacket);
    // Flags 0x05 promise 8 bytes of size and 4 of permissions, but only 4 bytes follow.
    stream = Reply(sftp::kAttrs, 3, U32(0x05) + U32(0));
    ASSERT_TRUE(sftp::TakePacket(stream, packet));
    EXPECT_THROW(sftp::ReadPermissions(packet), sftp::BadPacket);
}

}  // namespace
