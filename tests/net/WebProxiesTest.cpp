// The proxies web requests go through, as main reads them from the environment once.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "net/WebFetch.h"

namespace {

std::map<std::string, std::string> gEnvironment;

const char* FromTable(const char* name) {
    const auto it = gEnvironment.find(name);
    return it == gEnvironment.end() ? nullptr : it->second.c_str();
}

TEST(WebProxies, EachSchemeItsOwnThenTheCommonOneAsLibcurlReadsThem) {
    const struct {
        std::map<std::string, std::string> environment;
        const char* http;   // the proxy of http://example.org/
        const char* https;  // the proxy of HTTPS://example.org/
        const char* none;
    } rows[] = {
        {{}, "", "", ""},
        {{{"all_proxy", "socks5://a:1"}}, "socks5://a:1", "socks5://a:1", ""},
        {{{"ALL_PROXY", "http://A:2"}, {"https_proxy", "http://s:3"}},
         "http://A:2",
         "http://s:3",
         ""},
        // http_proxy only in lower case (libcurl ignores HTTP_PROXY: a CGI header could set it).
        {{{"HTTP_PROXY", "http://cgi:4"}, {"HTTPS_PROXY", "http://S:5"}}, "", "http://S:5", ""},
        {{{"http_proxy", "http://h:6"}, {"all_proxy", ""}, {"NO_PROXY", "intranet"}},
         "http://h:6",
         "",
         "intranet"},
    };
    for (const auto& row : rows) {
        gEnvironment = row.environment;
        const WebProxies proxies = WebProxiesFrom(FromTable);
        EXPECT_EQ(proxies.For("http://example.org/"), row.http);
        EXPECT_EQ(proxies.For("HTTPS://example.org/"), row.https);
        EXPECT_EQ(proxies.none, row.none);
    }
}

}  // namespace
