// URLs as texts show them: the password of a URL's user-info masked, everything else as written,
// and a library's words about a URL cleaned of that password.
#include <gtest/gtest.h>

#include <string>

#include "net/ShownUrl.h"
#include "net/WebFetch.h"

namespace {

TEST(ShownUrl, MasksThePasswordOfTheUserInfoAlone) {
    const struct {
        const char* url;
        const char* shown;
    } rows[] = {
        {"http://admin:s3cret@router/status", "http://admin:***@router/status"},
        {"https://admin:s3cret@192.0.2.1:8443", "https://admin:***@192.0.2.1:8443"},
        {"HTTP://a:b@[2001:db8::1]:80/x", "HTTP://a:***@[2001:db8::1]:80/x"},
        // An "@" in the password: the user-info runs to the host's "@", the last one.
        {"http://admin:p@ss:w@router/", "http://admin:***@router/"},
        {"http://admin:p%40ss@router/?q=1", "http://admin:***@router/?q=1"},
        {"http://admin:s3cret@router?next=a@b", "http://admin:***@router?next=a@b"},
        {"http://admin:s3cret@router#me@there", "http://admin:***@router#me@there"},
        // The text around a URL: the first "://" starts it.
        {"web:http://admin:s3cret@router/ip", "web:http://admin:***@router/ip"},
        // Nothing to hide.
        {"http://admin@router/status", "http://admin@router/status"},
        {"http://admin:@router/", "http://admin:@router/"},
        {"http://router:8080/a@b", "http://router:8080/a@b"},
        {"http://router/path?user=a:b@c", "http://router/path?user=a:b@c"},
        {"router:8080", "router:8080"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(ShownUrl(row.url), row.shown);
    }
}

// A library's or a server's words are cleaned of the password as written and decoded.
TEST(ShownUrl, WordsAboutAUrlLoseItsPassword) {
    const std::string url = "http://admin:p%40ss-word@router/";
    EXPECT_EQ(WithoutUrlPassword("login p%40ss-word refused for p@ss-word", url),
              "login *** refused for ***");
    EXPECT_EQ(WithoutUrlPassword("p@ss-word", "http://router/"), "p@ss-word");
}

// The refusal of a text that is no usable web address quotes it without the password.
TEST(ShownUrl, RefusedWebAddressesAreQuotedWithoutThePassword) {
    for (const char* text :
         {"http://admin:s3cret@my router/", "ftp://admin:s3cret@router/", "http://admin:s3cret@"}) {
        SCOPED_TRACE(text);
        const std::string problem = WebUrlProblem(text);
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(problem.find("s3cret"), std::string::npos) << problem;
        EXPECT_NE(problem.find("admin:***@"), std::string::npos) << problem;
    }
}

}  // namespace
