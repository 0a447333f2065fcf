// SPDX-License-Identifier: Apache-2.0
// https:// end to end: nginx with TLS (byte-identical files, trust only through the extra
// authority or the system's authority file, redirects between the schemes, a CONNECT
// tunnel through tinyproxy), a scripted TLS server that ends with or without a TLS close,
// and credentials that stay with their origin.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ClientCalls.h"
#include "Servers.h"
#include "base/Stream.h"
#include "http/HttpProt.h"
#include "socket/WSocketTlsConfig.h"
#include "support/Loopback.h"
#include "support/TestPki.h"
#include "support/TlsPeer.h"

namespace {

class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new TTestPki;
        files_ = new TScratchDir;
        for (long long size : {0LL, 8193LL, 1000003LL, 6000011LL})
            WriteRandomFile(files_->File("f" + std::to_string(size) + ".bin"), size, static_cast<unsigned>(size));
        if (!pki_->Why().empty()) return;
        nginx_ = new NginxServer(files_->Path(),
                                 "    location = /to-https { return 302 https://127.0.0.1:@TLS_PORT@/f8193.bin; }\n"
                                 "    location = /to-http { return 302 http://127.0.0.1:@PORT@/f1000003.bin; }\n",
                                 pki_->Server().Cert, pki_->Server().Key);
    }
    static void TearDownTestSuite() {
        delete nginx_;
        delete files_;
        delete pki_;
        nginx_ = nullptr;
        files_ = nullptr;
        pki_ = nullptr;
        TlsSetSettings({});
    }
    void SetUp() override {
        if (!pki_->Why().empty()) GTEST_SKIP() << pki_->Why();
        TlsSetSettings({pki_->CaFile(), true});
    }
    void NeedNginx() {
        if (!nginx_->Available()) GTEST_SKIP() << nginx_->Why();
    }
    // Fetches url into a scratch file; the failure text, "" on success.
    std::string Fetch(THttpCli& c, const std::string& url) {
        stream_ = std::make_unique<TFileStream>(Out(), TFileStream::fmCreate);
        c.SetURL(url);
        c.SetDocStream(stream_.get());
        const std::string failure = GetFailure(c);
        stream_.reset();
        return failure;
    }
    std::string Out() const { return scratch_.File("out.bin"); }
    static std::string File(long long size) { return files_->File("f" + std::to_string(size) + ".bin"); }

    static TTestPki* pki_;
    static TScratchDir* files_;
    static NginxServer* nginx_;
    TScratchDir scratch_;
    std::unique_ptr<TFileStream> stream_;
};
TTestPki* Https::pki_ = nullptr;
TScratchDir* Https::files_ = nullptr;
NginxServer* Https::nginx_ = nullptr;

}  // namespace

TEST_F(Https, FilesFromNginxArriveByteForByte) {
    NeedNginx();
    THttpCli c;
    // The largest is read in large pieces after its first megabyte (a read low-water mark).
    for (long long size : {0LL, 8193LL, 1000003LL, 6000011LL}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Fetch(c, nginx_->TlsUrl("/f" + std::to_string(size) + ".bin")), "");
        EXPECT_EQ(c.StatusCode(), 200);
        EXPECT_EQ(c.RcvdBytes(), size);
        EXPECT_TRUE(SameFile(Out(), File(size)));
    }
}

TEST_F(Https, OnlyTheExtraAuthorityMakesTheServerTrusted) {
    NeedNginx();
    TlsSetSettings({});
    THttpCli c;
    const std::string failure = Fetch(c, nginx_->TlsUrl("/f8193.bin"));
    EXPECT_NE(failure.find("certificate of 127.0.0.1 is not trusted"), std::string::npos) << failure;
    EXPECT_NE(failure.find("--ca-file or [tls] ca-file"), std::string::npos) << failure;
    EXPECT_EQ(c.StatusCode(), 404);
    EXPECT_EQ(c.RcvdBytes(), 0);
}

// The system's authority file is read only when a verification needs it; it must still
// be read then.
TEST_F(Https, TheSystemAuthorityFileIsTrusted) {
    NeedNginx();
    ::setenv("SSL_CERT_FILE", pki_->CaFile().c_str(), 1);
    TlsSetSettings({});
    ::unsetenv("SSL_CERT_FILE");
    THttpCli c;
    EXPECT_EQ(Fetch(c, nginx_->TlsUrl("/f8193.bin")), "");
    EXPECT_TRUE(SameFile(Out(), File(8193)));
    TlsSetSettings({});
}

TEST_F(Https, RedirectsGoBetweenTheSchemes) {
    NeedNginx();
    THttpCli c;
    EXPECT_EQ(Fetch(c, nginx_->Url("/to-https")), "");
    EXPECT_EQ(c.Location(), nginx_->TlsUrl("/f8193.bin"));
    EXPECT_TRUE(SameFile(Out(), File(8193)));
    EXPECT_EQ(Fetch(c, nginx_->TlsUrl("/to-http")), "");
    EXPECT_EQ(c.Location(), nginx_->Url("/f1000003.bin"));
    EXPECT_TRUE(SameFile(Out(), File(1000003)));
}

TEST_F(Https, TunnelsThroughAnHttpProxy) {
    NeedNginx();
    TinyProxy proxy;
    if (!proxy.Available()) GTEST_SKIP() << proxy.Why();
    THttpCli c;
    c.SetProxy("127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_EQ(Fetch(c, nginx_->TlsUrl("/f1000003.bin")), "");
    EXPECT_TRUE(SameFile(Out(), File(1000003)));
    // From plain (through the proxy) to TLS (through a tunnel) and back.
    EXPECT_EQ(Fetch(c, nginx_->Url("/to-https")), "");
    EXPECT_TRUE(SameFile(Out(), File(8193)));
    EXPECT_EQ(Fetch(c, nginx_->TlsUrl("/to-http")), "");
    EXPECT_TRUE(SameFile(Out(), File(1000003)));
}

TEST_F(Https, AMissingTlsCloseFailsOnlyAnUnframedBody) {
    struct Case {
        const char* response;
        bool closeNotify;
        bool fails;
    };
    for (const Case c : {Case{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, false},
                         Case{"HTTP/1.0 200 OK\r\n\r\nhello", false, true},
                         Case{"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nhello", false, true},
                         Case{"HTTP/1.0 200 OK\r\n\r\nhello", true, false}}) {
        SCOPED_TRACE(std::string(c.response) + (c.closeNotify ? " with" : " without") + " TLS close");
        TTlsPeerScript script;
        script.Cert = pki_->Server().Cert;
        script.Key = pki_->Server().Key;
        script.Response = c.response;
        script.CloseNotify = c.closeNotify;
        script.Piece = 1;  // records arrive a byte at a time
        TTlsScriptedPeer peer(script);
        THttpCli client;
        const std::string failure = Fetch(client, "https://127.0.0.1:" + std::to_string(peer.Port()) + "/");
        EXPECT_EQ(client.RcvdBytes(), 5);
        if (c.fails) {
            EXPECT_NE(failure.find("ended without a TLS close"), std::string::npos) << failure;
            EXPECT_NE(failure.find("(Error #20105) after 5"), std::string::npos) << failure;
        } else {
            EXPECT_EQ(failure, "");
        }
    }
}

// A server that sends its TLS close and then waits for the client's: the document ends at
// that close, answered with the client's own (else the server's wait runs out first).
TEST_F(Https, TheServersTlsCloseEndsTheDocumentAndIsAnswered) {
    for (const char* response : {"HTTP/1.0 200 OK\r\n\r\nhello", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}) {
        SCOPED_TRACE(response);
        TTlsPeerScript script;
        script.Cert = pki_->Server().Cert;
        script.Key = pki_->Server().Key;
        script.Response = response;
        script.AwaitClientClose = true;
        TTlsScriptedPeer peer(script);
        THttpCli client;
        TStringStream body;
        client.SetURL("https://127.0.0.1:" + std::to_string(peer.Port()) + "/");
        client.SetDocStream(&body);
        EXPECT_EQ(GetFailure(client), "");
        EXPECT_EQ(body.DataString(), "hello");
        peer.Join();
        EXPECT_EQ(peer.Failure(), "");
        EXPECT_TRUE(peer.ClientClosedTls());
    }
}

TEST_F(Https, CredentialsStayWithTheirOrigin) {
    ScriptedPeer second;
    second.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\nthere").Close();
    second.Start();
    ScriptedPeer first;
    first.Accept()
        .ReadUntil("\r\n\r\n")
        .Send("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(second.Port()) + "/x\r\n\r\n")
        .Close();
    first.Start();
    THttpCli c;
    EXPECT_EQ(Fetch(c, "http://joe:secret@127.0.0.1:" + std::to_string(first.Port()) + "/"), "");
    first.Join();
    second.Join();
    EXPECT_NE(first.Received().find("Authorization: Basic "), std::string::npos);
    EXPECT_EQ(second.Received().find("Authorization"), std::string::npos) << second.Received();
}
