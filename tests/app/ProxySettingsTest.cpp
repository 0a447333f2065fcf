// SPDX-License-Identifier: Apache-2.0
// The proxy setting: what a proxy URL means, which source wins, and which hosts go direct.
#include <gtest/gtest.h>

#include <map>

#include "app/settings/proxySettings.h"

namespace {

std::string Parsed(const std::string& url) {
    try {
        const TProxy p = ParseProxyUrl(url, "test");
        return p.Describe() + (p.User.empty() ? "" : " user=" + p.User) + (p.Password.empty() ? "" : " pass=" + p.Password);
    } catch (const EProxySetting& e) {
        return "error: " + e.Message();
    }
}

}  // namespace

TEST(ProxySettings, ParsesUrlsWithDefaultsAndRefusesWhatCannotBeUsed) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no proxy"},
        {"proxy.lan", "http://proxy.lan:80"},  // no scheme: http
        {"proxy.lan:3128/", "http://proxy.lan:3128"},
        {"HTTP://u%40x:p%3Aw%25@proxy.lan:8080", "http://proxy.lan:8080 user=u@x pass=p:w%"},
        {"socks4://10.0.0.1", "socks4://10.0.0.1:1080"},
        {"socks4a://id@h", "socks4a://h:1080 user=id"},
        {"socks5://u:p@h:9050", "socks5://h:9050 user=u pass=p"},
        {"socks5h://[::1]:1081", "socks5h://[::1]:1081"},
        {"ftp://h", "error: unusable proxy 'ftp://h' (from test): the scheme 'ftp' is not supported"},
        {"https://h", "error: unusable proxy 'https://h' (from test): the scheme 'https' is not supported"},
        {"http://h:0", "error: unusable proxy 'http://h:0' (from test): the port '0' is not"},
        {"http://h:65536", "error: unusable proxy 'http://h:65536' (from test): the port '65536'"},
        {"http://h:80x", "error: unusable proxy 'http://h:80x' (from test): the port '80x'"},
        {"http://h:", "error: unusable proxy 'http://h:' (from test): the port is empty"},
        {"socks5://:1080", "error: unusable proxy 'socks5://:1080' (from test): the host is missing"},
        {"http://h/path", "error: unusable proxy 'http://h/path' (from test): a proxy address has no path"},
        {"socks4://id:secret@h", "error: unusable proxy 'socks4://***@h' (from test): SOCKS 4 takes a user id"},
        {"socks5://u:%zz@h", "error: unusable proxy 'socks5://***@h' (from test): a '%' in the user"},
        {"socks5://[::1", "error: unusable proxy 'socks5://[::1' (from test): the IPv6 address has no closing"},
    };
    for (const auto& [url, want] : cases) {
        const std::string got = Parsed(url);
        EXPECT_EQ(got.substr(0, std::string(want).size()), want) << url << " gave " << got;
    }
}

TEST(ProxySettings, NoProxyMatchesNamesWithSubdomainsAddressesExactlyAndStar) {
    const TNoProxyList list(".example.com, *.corp.lan intranet\t10.1.2.3,[::1]:8080 host.with.port:81");
    const std::pair<const char*, bool> cases[] = {
        {"example.com", true},     {"www.Example.COM", true}, {"badexample.com", false},
        {"a.b.corp.lan", true},    {"corp.lan", true},        {"intranet", true},
        {"intranet.", true},       {"x.intranet", true},      {"intranet.org", false},
        {"10.1.2.3", true},        {"10.1.2.30", false},      {"0.10.1.2.3", false},
        {"[::1]", true},           {"::1", true},             {"host.with.port", true},
        {"other.net", false},
    };
    for (const auto& [host, direct] : cases) EXPECT_EQ(list.Matches(host), direct) << host;
    EXPECT_TRUE(TNoProxyList("foo, *").Matches("anything.at.all"));
    EXPECT_FALSE(TNoProxyList("").Matches("example.com"));
}

TEST(ProxySettings, EachSourceWinsOverTheNextAndEachSchemeFindsItsVariable) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::optional<std::string> cliProxy, cliNoProxy;
        std::string iniProxy, iniNoProxy;
        Env env;
        std::string wantHttp, wantHttps;  // For("http"/"https", "a.example")
    };
    const Env full{{"http_proxy", "http://hp"},   {"HTTP_PROXY", "http://HP"},  {"https_proxy", "http://sp"},
                   {"HTTPS_PROXY", "http://SP"},  {"all_proxy", "socks5://ap"}, {"ALL_PROXY", "socks5://AP"}};
    const Case cases[] = {
        {"nothing", {}, {}, "", "", {}, "no proxy", "no proxy"},
        {"environment", {}, {}, "", "", full, "http://hp:80", "http://sp:80"},
        {"HTTP_PROXY is never read", {}, {}, "", "", {{"HTTP_PROXY", "http://HP"}}, "no proxy", "no proxy"},
        {"upper case https and all", {}, {}, "", "", {{"HTTPS_PROXY", "SP"}, {"ALL_PROXY", "socks5h://AP"}},
         "socks5h://AP:1080", "http://SP:80"},
        {"all_proxy for both", {}, {}, "", "", {{"all_proxy", "socks4a://ap"}, {"ALL_PROXY", "x"}},
         "socks4a://ap:1080", "socks4a://ap:1080"},
        {"an empty variable is absent", {}, {}, "", "", {{"http_proxy", ""}, {"all_proxy", "socks5://ap"}},
         "socks5://ap:1080", "socks5://ap:1080"},
        {"settings file over environment", {}, {}, "socks5://ini", "", full, "socks5://ini:1080", "socks5://ini:1080"},
        {"command line over both", "socks4://cli:99", {}, "socks5://ini", "", full, "socks4://cli:99", "socks4://cli:99"},
        {"empty --proxy: direct", "", {}, "socks5://ini", "", full, "no proxy", "no proxy"},
        {"no_proxy from environment", {}, {}, "", "", {{"all_proxy", "h"}, {"no_proxy", "example"}}, "no proxy",
         "no proxy"},
        {"NO_PROXY when no_proxy is absent", {}, {}, "", "", {{"all_proxy", "h"}, {"NO_PROXY", "example"}}, "no proxy",
         "no proxy"},
        {"no-proxy resolved on its own", {}, {}, "socks5://ini", "", {{"no_proxy", "a.example"}}, "no proxy", "no proxy"},
        {"file no-proxy over environment", {}, {}, "", "other", {{"all_proxy", "h"}, {"no_proxy", "example"}},
         "http://h:80", "http://h:80"},
        {"--no-proxy over file", "h", "other", "", "example", {}, "http://h:80", "http://h:80"},
    };
    for (const Case& c : cases) {
        const TProxySettings s =
            ResolveProxySettings(c.cliProxy, c.cliNoProxy, c.iniProxy, c.iniNoProxy, [&](const std::string& name) {
                const auto it = c.env.find(name);
                return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
            });
        EXPECT_EQ(s.For("http", "a.example").Describe(), c.wantHttp) << c.name;
        EXPECT_EQ(s.For("HTTPS", "a.example").Describe(), c.wantHttps) << c.name;
    }
}

TEST(ProxySettings, AnUnusableProxyFailsOnlyWhereItApplies) {
    const TProxySettings s = ResolveProxySettings({}, {}, "", "", [](const std::string& name) {
        if (name == "https_proxy") return std::optional<std::string>("gopher://bad");
        if (name == "http_proxy") return std::optional<std::string>("http://good:3128");
        if (name == "no_proxy") return std::optional<std::string>("direct.lan");
        return std::optional<std::string>();
    });
    EXPECT_EQ(s.For("http", "x.org").Describe(), "http://good:3128");
    EXPECT_EQ(s.For("https", "direct.lan").Describe(), "no proxy");
    try {
        s.For("https", "x.org");
        ADD_FAILURE() << "no error for an unusable https_proxy";
    } catch (const EProxySetting& e) {
        EXPECT_NE(e.Message().find("'gopher://bad' (from https_proxy)"), std::string::npos) << e.Message();
    }
}
