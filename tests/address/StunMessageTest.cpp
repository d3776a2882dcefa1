// The STUN wire format without sockets: the Binding request's bytes, the reading of answers (which
// ones are ours, which address they give, what is malformed), the retransmission schedule, and the
// setting that names the server.
#include <gtest/gtest.h>

#include <string>

#include "address/StunClient.h"
#include "address/StunMessage.h"
#include "platform/winsock.h"
#include "support/StunBytes.h"

namespace {

using namespace stun_bytes;
using stun::Verdict;

// These twelve bytes also stand at offsets 8 to 19 of both sample responses below, so the samples
// count as answers to this id. With another value here they would read as kNotOurs, and the xored
// IPv6 address, which takes the id as part of its mask, would come out different.
const Id kId = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
// Equal to kId but for the last byte, 0xaf instead of 0xae, so a reader that compared fewer than
// all twelve bytes would take this transaction for its own and fail the row that uses it.
const Id kOtherId = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xaf};

TEST(StunMessage, BindingRequestIsTheBareHeaderWithCookieAndId) {
    // In network byte order: type 0x0001, length 0, the cookie 0x2112A442, then the twelve id
    // bytes, 2 + 2 + 4 + 12 = 20. The length field counts only what follows the header, so a
    // request without attributes carries zero there.
    const std::string expected =
        Bytes({0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 0xb7, 0xe7,
               0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae});
    // Comparing whole strings also catches a request that gains an attribute or loses a byte; the
    // zero bytes inside are no problem, as std::string compares by its length.
    EXPECT_EQ(stun::BindingRequest(kId), expected);
}

// Laid out as RFC 5769's sample IPv4 response (section 2.2): SOFTWARE "test vector " of 11 bytes
// and padding, XOR-MAPPED-ADDRESS for 192.0.2.1 port 32853, MESSAGE-INTEGRITY (its 20 bytes are
// not checked here, so they are zeros) and FINGERPRINT.
const std::string kSampleResponse =
    Bytes({0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc,
           0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65,
           0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00,
           0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14}) +
    std::string(20, '\0') + Bytes({0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96});

// Builds a success answer to kId whose header fits its attributes. Rows that need another id,
// another type or a false length call Message themselves, and some rows cut or overwrite the
// string returned here to damage it after it was built well.
std::string Success(const std::string& attributes) {
    return Message(kBindingSuccess, kId, attributes);
}

// One table covers the reader's decisions. A datagram that is too short, has the wrong cookie or
// id, or is of a type that does not answer a Binding request is kNotOurs, so the client can go on
// waiting; once it is recognised as ours, a defect in it gives kMalformed and ends the query. The
// request is taken to have gone out over IPv4, as no third argument is passed.
TEST(StunMessage, AnswersAreReadAsTheRfcLaysThemOut) {
    const struct {
        const char* name;
        // The false lengths are worked out by hand. The cut short row, for example, builds 20 + 12
        // = 32 bytes and keeps 28, so 8 bytes of attributes are left where the header gives 12.
        std::string datagram;
        Verdict verdict;
        // The address after the mask is taken off. In the sample the value 0xE112A643 xor the
        // cookie 0x2112A442 gives 0xC0000201, which is the dotted address expected; MAPPED-ADDRESS
        // carries no mask and is read as it stands.
        std::string address;  // kMapped: dotted address
        // The port is masked with the upper half of the cookie: 0xA147 xor 0x2112 gives 0x8055,
        // which is 32853. It is expected in host byte order.
        uint16_t port;        // kMapped
        // ERROR-CODE holds the hundreds and the rest in separate bytes, so 401 travels as class 4
        // and number 1. The number must stay below 100: class 4 with number 100 would otherwise
        // add up to 500 and pass for another error.
        int errorCode;        // kServerError
        // An attribute type below 0x8000 has to be understood by the receiver, one from 0x8000 up
        // may be ignored. So 0x7F31 spoils a success answer while 0x8123 does not, and in an error
        // response the server's code still comes first.
        std::string text;     // kServerError: the phrase; kMalformed, kUnknownRequired: a part
    } rows[] = {
        // What a client uses.
        {"RFC 5769 sample", kSampleResponse, Verdict::kMapped, "192.0.2.1", 32853, 0, ""},
        {"MAPPED-ADDRESS alone", Success(Mapped(4000, {198, 51, 100, 9})), Verdict::kMapped,
         "198.51.100.9", 4000, 0, ""},
        {"XOR-MAPPED-ADDRESS wins over MAPPED-ADDRESS before it",
         Success(Mapped(1, {10, 0, 0, 1}) + XorMapped(2, {203, 0, 113, 7})), Verdict::kMapped,
         "203.0.113.7", 2, 0, ""},
        {"the first XOR-MAPPED-ADDRESS counts",
         Success(XorMapped(5, {203, 0, 113, 5}) + XorMapped(6, {203, 0, 113, 6})), Verdict::kMapped,
         "203.0.113.5", 5, 0, ""},
        {"an address after MESSAGE-INTEGRITY is not taken",
         Success(Mapped(7, {198, 51, 100, 7}) + Attr(kMessageIntegrity, std::string(20, 'm')) +
                 XorMapped(8, {203, 0, 113, 8})),
         Verdict::kMapped, "198.51.100.7", 7, 0, ""},
        {"optional and RFC 3489 attributes are passed over",
         Success(Attr(0x8123, "odd") + Attr(0x0004, AddressValue(1, 3478, {192, 0, 2, 2})) +
                 Attr(0x0005, AddressValue(1, 3479, {192, 0, 2, 3})) +
                 XorMapped(9, {203, 0, 113, 9})),
         Verdict::kMapped, "203.0.113.9", 9, 0, ""},
        {"error response",
         Message(kBindingError, kId, ErrorCode(401, "Unauthorized") + Attr(kSoftware, "x")),
         Verdict::kServerError, "", 0, 401, "Unauthorized"},
        {"error response: control bytes leave the phrase",
         Message(kBindingError, kId, ErrorCode(500, "Server\r\nError\x7f")), Verdict::kServerError,
         "", 0, 500, "ServerError"},
        {"error response with an unknown required attribute keeps its code",
         Message(kBindingError, kId, Attr(0x7F31, "????") + ErrorCode(420, "")),
         Verdict::kServerError, "", 0, 420, ""},

        // Not ours: the client goes on waiting.
        {"shorter than a header", Message(kBindingSuccess, kId).substr(0, 19), Verdict::kNotOurs,
         "", 0, 0, ""},
        {"another transaction", Message(kBindingSuccess, kOtherId, XorMapped(1, {1, 2, 3, 4})),
         Verdict::kNotOurs, "", 0, 0, ""},
        {"no magic cookie",
         Success(XorMapped(1, {1, 2, 3, 4})).replace(4, 4, Bytes({0x21, 0x12, 0xA4, 0x43})),
         Verdict::kNotOurs, "", 0, 0, ""},
        {"top bits set (not STUN)", Message(0xC101, kId), Verdict::kNotOurs, "", 0, 0, ""},
        {"our own request echoed", Message(kBindingRequest, kId), Verdict::kNotOurs, "", 0, 0, ""},
        {"an indication", Message(0x0011, kId), Verdict::kNotOurs, "", 0, 0, ""},
        {"another method's success", Message(0x0103, kId, XorMapped(1, {1, 2, 3, 4})),
         Verdict::kNotOurs, "", 0, 0, ""},

        // Ours, but unusable.
        {"length not a multiple of 4", Message(kBindingSuccess, kId, "", 2) + "ab",
         Verdict::kMalformed, "", 0, 0, "not a multiple of 4"},
        {"cut short", Success(XorMapped(1, {1, 2, 3, 4})).substr(0, 28), Verdict::kMalformed, "", 0,
         0, "cut short: the header gives 12 bytes of attributes, the datagram holds 8"},
        {"bytes past the announced length",
         Message(kBindingSuccess, kId, XorMapped(1, {1, 2, 3, 4}), 4), Verdict::kMalformed, "", 0,
         0, "holds 12 bytes after the header, but the header gives 4"},
        {"attribute past the end",
         Success(Attr(kXorMappedAddress, XorAddressValue(1, {1, 2, 3, 4}), 12)),
         Verdict::kMalformed, "", 0, 0,
         "attribute 0x0020 gives a length of 12 bytes, past the end"},
        {"attribute header alone past the end", Success(Attr(kSoftware, "", 400)),
         Verdict::kMalformed, "", 0, 0, "attribute 0x8022 gives a length of 400 bytes"},
        {"no address", Success(Attr(kSoftware, "server")), Verdict::kMalformed, "", 0, 0,
         "neither XOR-MAPPED-ADDRESS nor MAPPED-ADDRESS"},
        {"IPv6 family",
         Success(Attr(kXorMappedAddress, Bytes({0, 2, 0, 1}) + std::string(16, '\x01'))),
         Verdict::kMalformed, "", 0, 0, "XOR-MAPPED-ADDRESS holds an IPv6 address"},
        {"unknown family", Success(Attr(kMappedAddress, AddressValue(3, 1, {1, 2, 3, 4}))),
         Verdict::kMalformed, "", 0, 0, "MAPPED-ADDRESS has the unknown address family 3"},
        {"short address", Success(Attr(kXorMappedAddress, Bytes({0, 1, 0, 1, 2, 3}))),
         Verdict::kMalformed, "", 0, 0, "XOR-MAPPED-ADDRESS is 6 bytes long; an IPv4 address"},
        {"no room for a family", Success(Attr(kXorMappedAddress, Bytes({0, 1}))),
         Verdict::kMalformed, "", 0, 0, "XOR-MAPPED-ADDRESS is 2 bytes long, too short"},
        {"a broken XOR-MAPPED-ADDRESS is not replaced by MAPPED-ADDRESS",
         Success(Mapped(1, {198, 51, 100, 1}) + Attr(kXorMappedAddress, Bytes({0, 1, 0, 1}))),
         Verdict::kMalformed, "", 0, 0, "XOR-MAPPED-ADDRESS is 4 bytes long"},
        {"error response without ERROR-CODE", Message(kBindingError, kId, Attr(kSoftware, "s")),
         Verdict::kMalformed, "", 0, 0, "no ERROR-CODE"},
        {"ERROR-CODE of class 7", Message(kBindingError, kId, ErrorCode(700, "x")),
         Verdict::kMalformed, "", 0, 0, "class 7 and number 0"},
        {"ERROR-CODE number 100",
         Message(kBindingError, kId, Attr(kErrorCode, Bytes({0, 0, 4, 100}))), Verdict::kMalformed,
         "", 0, 0, "class 4 and number 100"},
        {"ERROR-CODE too short", Message(kBindingError, kId, Attr(kErrorCode, Bytes({0, 0, 4}))),
         Verdict::kMalformed, "", 0, 0, "ERROR-CODE is 3 bytes long"},
        {"unknown required attribute", Success(Attr(0x7F31, "") + XorMapped(1, {1, 2, 3, 4})),
         Verdict::kUnknownRequired, "", 0, 0, "0x7F31"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const stun::BindingAnswer answer = stun::ReadBindingResponse(row.datagram, kId);
        // The fields checked below have a meaning only under their own verdict, so a wrong verdict
        // stops here. ASSERT leaves the whole test, which means the rows after a failing one are
        // not run.
        ASSERT_EQ(answer.verdict, row.verdict);
        // Switching on the row's verdict is the same as switching on the answer's, since the
        // assertion above has just found them equal.
        switch (row.verdict) {
            case Verdict::kMapped:
                // The address is compared as text, so a failure prints two readable addresses and
                // a swapped byte order shows at once.
                EXPECT_EQ(winsock::inet_ntoa(answer.address), row.address);
                EXPECT_EQ(answer.port, row.port);
                break;
            case Verdict::kServerError:
                EXPECT_EQ(answer.errorCode, row.errorCode);
                // The phrase is compared whole, unlike the messages below, because the row with
                // control bytes must show that they are gone and that nothing took their place.
                EXPECT_EQ(answer.text, row.text);
                break;
            case Verdict::kMalformed:
            case Verdict::kUnknownRequired:
                // Only a part of the message is looked for, so its wording around that part may
                // change. An empty text would be found in any message, so a new row of these two
                // kinds needs a text of its own.
                EXPECT_NE(answer.text.find(row.text), std::string::npos) << answer.text;
                break;
            // Nothing beyond the verdict is checked here: the other fields of such an answer are
            // not part of what this test pins down.
            case Verdict::kNotOurs:
                break;
        }
    }
}

// Laid out as RFC 5769's sample IPv6 response (section 2.3): XOR-MAPPED-ADDRESS for
// 2001:db8:1234:5678:11:2233:4455:6677 port 32853, xored with the cookie and the transaction id;
// MESSAGE-INTEGRITY zeroed as above.
const std::string kSampleIPv6Response =
    Bytes({0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc,
           0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65,
           0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00,
           0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79,
           0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14}) +
    std::string(20, '\0') + Bytes({0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c});

// An IPv6 address value: reserved byte, family 2, port, the 16 bytes as they are.
std::string Ipv6AddressValue(uint16_t port, const std::string& sixteen) {
    // The length is not checked, so rows can pass too few or too many bytes: 4 + 12 gives the 16
    // byte value and 4 + 20 the 24 byte one, against the correct 4 + 16 = 20. Nothing is masked
    // either, so a value of the right length fits MAPPED-ADDRESS; the rows that put it in
    // XOR-MAPPED-ADDRESS are refused for their length.
    return Bytes({0, 2}) + Be16(port) + sixteen;
}

// An answer to a request sent over IPv6 must carry an IPv6 address; the one sent over IPv4 an IPv4
// one.
TEST(StunMessage, AnswersOverIPv6GiveAnIPv6Address) {
    // Read in pairs these are the groups 2001, 0db8, 0010, five of zero and 0007; the text form
    // drops leading zeros and folds the five zero groups into a double colon.
    const std::string sixteen =
        Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
    const struct {
        const char* name;
        std::string datagram;
        // The family the request was sent over decides which address family is accepted: the same
        // sample bytes give kMapped with true and kMalformed with false.
        bool overIPv6;
        Verdict verdict;
        std::string text;  // kMapped: the address and port; kMalformed: a part of the message
    } rows[] = {
        {"RFC 5769 sample: xored with cookie and transaction id", kSampleIPv6Response, true,
         Verdict::kMapped, "2001:db8:1234:5678:11:2233:4455:6677 port 32853"},
        {"MAPPED-ADDRESS of family 2, not xored",
         Success(Attr(kMappedAddress, Ipv6AddressValue(4000, sixteen))), true, Verdict::kMapped,
         "2001:db8:10::7 port 4000"},
        {"an IPv4 address over IPv6", Success(XorMapped(1, {203, 0, 113, 7})), true,
         Verdict::kMalformed, "holds an IPv4 address, but the request went out over IPv6"},
        {"an IPv6 address over IPv4", kSampleIPv6Response, false, Verdict::kMalformed,
         "holds an IPv6 address, but the request went out over IPv4"},
        {"16 bytes", Success(Attr(kXorMappedAddress, Ipv6AddressValue(1, sixteen.substr(0, 12)))),
         true, Verdict::kMalformed, "is 16 bytes long; an IPv6 address takes 20"},
        {"24 bytes", Success(Attr(kXorMappedAddress, Ipv6AddressValue(1, sixteen + "abcd"))), true,
         Verdict::kMalformed, "is 24 bytes long; an IPv6 address takes 20"},
        {"unknown family over IPv6",
         Success(Attr(kMappedAddress, AddressValue(3, 1, {1, 2, 3, 4}))), true, Verdict::kMalformed,
         "unknown address family 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The mask for IPv6 is the cookie followed by the id, 4 + 12 = 16 bytes. In the sample
        // 0x0113A9FA xor 0x2112A442 gives 0x20010DB8, and the next four bytes, 0xA5D3F179 xor
        // 0xB7E7A701 from kId, give 0x12345678.
        const stun::BindingAnswer answer =
            stun::ReadBindingResponse(row.datagram, kId, row.overIPv6);
        ASSERT_EQ(answer.verdict, row.verdict) << answer.text;
        // An IPv6 answer is read from address6, not from the address field the IPv4 rows use.
        // Address and port are joined into one text so that the row needs a single column for
        // both.
        if (row.verdict == Verdict::kMapped)
            EXPECT_EQ(winsock::inet_ntop(winsock::kAF_INET6, answer.address6.data()) + " port " +
                          std::to_string(answer.port),
                      row.text);
        else
            EXPECT_NE(answer.text.find(row.text), std::string::npos) << answer.text;
    }
    // Every cut of the IPv6 sample is refused as well.
    for (std::size_t size = 20; size < kSampleIPv6Response.size(); ++size)
        EXPECT_EQ(stun::ReadBindingResponse(kSampleIPv6Response.substr(0, size), kId, true).verdict,
                  Verdict::kMalformed)
            << size;
}

// Every cut of a valid answer is either not ours (too short for a header) or malformed: never an
// address taken from half a message.
TEST(StunMessage, EveryTruncationOfAnAnswerIsRejected) {
    // The full length of 80 bytes is left out, as that is the valid answer. The cut at 48 is the
    // telling one: it holds the complete XOR-MAPPED-ADDRESS, yet must be refused because the
    // header gives 60 bytes of attributes and only 28 are there.
    for (std::size_t size = 0; size < kSampleResponse.size(); ++size) {
        SCOPED_TRACE(size);
        const Verdict verdict =
            stun::ReadBindingResponse(kSampleResponse.substr(0, size), kId).verdict;
        // From 20 bytes on the header is whole and carries kId, so the datagram is known to be
        // ours and its missing attributes make it malformed. Below that there is not enough to
        // tell whose it is.
        EXPECT_EQ(verdict, size < 20 ? Verdict::kNotOurs : Verdict::kMalformed);
    }
}

TEST(StunMessage, RetransmissionsFollowTheRfcExample) {
    // RFC 8489 section 6.2.1: "requests would be sent at times 0 ms, 500 ms, 1500 ms, 3500 ms,
    // 7500 ms, 15500 ms, and 31500 ms ... after 39500 ms, the client will consider the transaction
    // to have timed out".
    const StunSchedule schedule = StunRetransmissions();
    // The waits between requests double from 500 ms: 500, 1000, 2000, 4000, 8000 and 16000, which
    // adds up to 31500 for the seventh request.
    const long expected[] = {0, 500, 1500, 3500, 7500, 15500, 31500};
    // This must stop the test on a mismatch, since the loop below runs over the schedule's length
    // and would read past the end of expected if the schedule were longer.
    ASSERT_EQ(schedule.requests.size(), std::size(expected));
    for (std::size_t i = 0; i < schedule.requests.size(); ++i)
        EXPECT_EQ(schedule.requests[i].count(), expected[i]) << "request " << i + 1;
    // The last request is followed by a wait of 16 times 500 ms, not by another doubling: 31500 +
    // 8000 = 39500.
    EXPECT_EQ(schedule.end.count(), 39500);
}

TEST(StunSetting, HostAndPortAreReadAndMistakesNamed) {
    const struct {
        // Blanks around the setting and the case of its prefix do not matter, but a blank inside
        // the host is an error.
        const char* text;
        bool ok;
        // Brackets belong to the setting's notation and are gone from the host. They are needed
        // around an IPv6 address because its own colons could not be told from the one before the
        // port.
        const char* host;
        // Without a port the standard 3478 is used; leading zeros are allowed, so 00080 reads as
        // 80. The rows with 65536 and with twenty nines guard against a value that wraps round in
        // a narrower type: 65536 cut to 16 bits would be 0.
        uint16_t port;
        const char* error;  // a part of the message when !ok
    } rows[] = {
        {"stun:stun.example.org", true, "stun.example.org", 3478, ""},
        {"stun:stun.example.org:19302", true, "stun.example.org", 19302, ""},
        {"  STUN:198.51.100.4:3479\t", true, "198.51.100.4", 3479, ""},
        {"stun:my_host-1.lan:1", true, "my_host-1.lan", 1, ""},
        {"stun:h:65535", true, "h", 65535, ""},
        {"stun:h:00080", true, "h", 80, ""},
        {"stun.example.org", false, "", 0, "written stun:HOST or stun:HOST:PORT"},
        {"", false, "", 0, "written stun:HOST"},
        {"turn:relay.example.org", false, "", 0, "written stun:HOST"},
        {"stuns:stun.example.org", false, "", 0, "STUN over TLS"},
        {"stun:", false, "", 0, "names no host"},
        {"stun::3478", false, "", 0, "names no host"},
        {"stun:[2001:db8::1]:3478", true, "2001:db8::1", 3478, ""},
        {"stun:[2001:db8::1]", true, "2001:db8::1", 3478, ""},
        {"stun:[::ffff:192.0.2.1]:19302", true, "::ffff:192.0.2.1", 19302, ""},
        {"stun:2001:db8::1", false, "", 0, "goes in brackets, as in stun:[2001:db8::1]:3478"},
        {"stun:[2001:db8::1", false, "", 0, "has no closing ']'"},
        {"stun:[]:3478", false, "", 0, "\"[]\" is no IPv6 address"},
        {"stun:[192.0.2.1]", false, "", 0, "\"[192.0.2.1]\" is no IPv6 address"},
        {"stun:[stun.example.org]", false, "", 0, "is no IPv6 address"},
        {"stun:[2001:db8::1]3478", false, "", 0, "only a colon and a port may follow"},
        {"stun:[2001:db8::1]:", false, "", 0, "no port after the colon"},
        {"stun:[2001:db8::1]:65536", false, "", 0, "\"65536\" is not"},
        {"stun:stun example.org", false, "", 0, "a blank or control character"},
        {"stun:user@stun.example.org", false, "", 0, "holds '@'"},
        {"stun:stun.example.org/", false, "", 0, "holds '/'"},
        {"stun:stun.example.org:", false, "", 0, "no port after the colon"},
        {"stun:stun.example.org:0", false, "", 0, "\"0\" is not a number from 1 to 65535"},
        {"stun:stun.example.org:65536", false, "", 0, "\"65536\" is not"},
        {"stun:stun.example.org:99999999999999999999", false, "", 0, "is not a number"},
        {"stun:stun.example.org:-1", false, "", 0, "\"-1\" is not"},
        {"stun:stun.example.org:34x", false, "", 0, "\"34x\" is not"},
        {"stun:stun.example.org:3478:1", false, "", 0, "\"3478:1\" is not"},
        {"stun:stun]example.org", false, "", 0, "holds ']'"},
        {"stun:stun.example.org:34]", false, "", 0, "\"34]\" is not"},
        {"stun:[2001:db8:::1]:3478", false, "", 0, "\"[2001:db8:::1]\" is no IPv6 address"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const StunSetting setting = ParseStunSetting(row.text);
        // Stops at the first row whose outcome is wrong and prints the parser's message, which
        // tells why a setting meant to be accepted was refused.
        ASSERT_EQ(setting.ok, row.ok) << setting.error;
        // For a refused setting the host and port columns are mere filler and are not compared;
        // for an accepted one the error column is not.
        if (row.ok) {
            EXPECT_EQ(setting.host, row.host);
            EXPECT_EQ(setting.port, row.port);
        } else {
            // The quoted parts in the rows check that the message repeats the offending text
            // itself, as with 3478:1, where everything after the first colon is taken as the port.
            EXPECT_NE(setting.error.find(row.error), std::string::npos) << setting.error;
        }
    }
}

}  // namespace
