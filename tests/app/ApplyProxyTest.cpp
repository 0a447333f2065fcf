// SPDX-License-Identifier: Apache-2.0
// The application's HTTP transfers take the process's proxy setting: an HTTP proxy gets the
// absolute address and the credentials, no-proxy hosts go direct, an unusable or refusing
// proxy fails the transfer naming it.
#include <gtest/gtest.h>

#include "app/common/commonDefine.h"
#include "app/core/parser.h"
#include "app/settings/proxySettings.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"

namespace {

class ApplyProxyTest : public ::testing::Test {
protected:
    void SetUp() override { AppDir = scratch.Path() + "/"; }
    void TearDown() override {
        AppDir.clear();
        SetCurrentProxySettings({});
    }
    static void UseProxy(const std::string& proxy, const std::string& noProxy) {
        SetCurrentProxySettings(ResolveProxySettings(proxy, noProxy, "", "", [](const std::string&) {
            return std::optional<std::string>();
        }));
    }
    // GetPage's error, "" when the page arrived whole.
    static std::string Get(const std::string& url) {
        std::string page, error;
        TBaseAlbumParser::GetPage(url, "", page, &error);
        return error;
    }

    TScratchDir scratch;
};

}  // namespace

TEST_F(ApplyProxyTest, TheSettingDecidesHowTheDocumentIsFetched) {
    const std::string refusing = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    struct Case {
        std::string proxy, noProxy;
        bool direct;       // served by the server itself
        std::string want;  // part of the error; "" = the page arrived
    };
    const Case cases[] = {
        {"socks5://" + refusing, "127.0.0.1", true, ""},
        {"socks5h://" + refusing, "localhost, 127.0.0.1:1", true, ""},
        {"socks5://" + refusing, "other.lan", false, "can't connect to the SOCKS proxy " + refusing},
        {"socks4a://" + refusing, "", false, "can't connect to the SOCKS proxy " + refusing},
        {"http://" + refusing, "", false, "can't connect to the proxy " + refusing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy + " / " + c.noProxy);
        UseProxy(c.proxy, c.noProxy);
        ScriptedPeer server;
        if (c.direct) server.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\npage").Close();
        server.Start();
        const std::string error = Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/doc");
        if (c.want.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.want), std::string::npos) << error;
        server.Join();
    }
}

TEST_F(ApplyProxyTest, AnHttpProxyGetsTheAddressAndTheCredentials) {
    ScriptedPeer proxy;
    proxy.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\npage").Close();
    proxy.Start();
    UseProxy("http://us%3Aer:p%40ss@127.0.0.1:" + std::to_string(proxy.Port()), "");
    EXPECT_EQ(Get("http://album.example/cgi?x=1"), "");
    proxy.Join();
    EXPECT_EQ(proxy.Received().rfind("GET http://album.example/cgi?x=1 HTTP/1.0\r\n", 0), 0u) << proxy.Received();
    // base64 of "us:er:p@ss"
    EXPECT_NE(proxy.Received().find("Proxy-Authorization: Basic dXM6ZXI6cEBzcw==\r\n"), std::string::npos);
}

TEST_F(ApplyProxyTest, AnUnusableProxyIsNamedNotBypassed) {
    SetCurrentProxySettings(ResolveProxySettings({}, {}, "", "", [](const std::string& name) {
        return name == "http_proxy" ? std::optional<std::string>("ftp://proxy.lan") : std::nullopt;
    }));
    EXPECT_NE(Get("http://127.0.0.1:1/doc").find("unusable proxy 'ftp://proxy.lan' (from http_proxy)"),
              std::string::npos);
}
