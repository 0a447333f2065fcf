// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "http/HttpProtUrl.h"

namespace {

struct Parts {
    std::string protocol, user, password, host, port, path;
};

Parts Split(const std::string& url, const std::string& base = "") {
    Parts p;
    p.path = base;
    SplitUrl(url, p.protocol, p.user, p.password, p.host, p.port, p.path);
    return p;
}

}  // namespace

TEST(SplitUrl, FullAddressGivesEveryPart) {
    const Parts p = Split("http://joe:secret@example.org:8080/dir/file.htm?a=1");
    EXPECT_EQ(p.protocol, "http");
    EXPECT_EQ(p.user, "joe");
    EXPECT_EQ(p.password, "secret");
    EXPECT_EQ(p.host, "example.org");
    EXPECT_EQ(p.port, "8080");
    EXPECT_EQ(p.path, "/dir/file.htm?a=1");
}

TEST(SplitUrl, PasswordKeepsItsColonsAndPathIsCutFirst) {
    Parts p = Split("http://joe:pa:ss:word@h/x@y:z");
    EXPECT_EQ(p.user, "joe");
    EXPECT_EQ(p.password, "pa:ss:word");
    EXPECT_EQ(p.host, "h");
    EXPECT_EQ(p.port, "");
    EXPECT_EQ(p.path, "/x@y:z");

    p = Split("ftp://anna@files:21");
    EXPECT_EQ(p.protocol, "ftp");
    EXPECT_EQ(p.user, "anna");
    EXPECT_EQ(p.password, "");
    EXPECT_EQ(p.host, "files");
    EXPECT_EQ(p.port, "21");
    EXPECT_EQ(p.path, "");
}

TEST(SplitUrl, HostWithoutPathAndQueryRightAfterHost) {
    Parts p = Split("http://host");
    EXPECT_EQ(p.host, "host");
    EXPECT_EQ(p.path, "");
    p = Split("host?x=1");
    EXPECT_EQ(p.protocol, "");
    EXPECT_EQ(p.host, "host");
    EXPECT_EQ(p.path, "?x=1");
}

TEST(SplitUrl, FormsWithoutScheme) {
    Parts p = Split("/a/b.htm");
    EXPECT_EQ(p.protocol, "http");
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.path, "/a/b.htm");

    p = Split("//h:81/p");
    EXPECT_EQ(p.protocol, "http");
    EXPECT_EQ(p.host, "h");
    EXPECT_EQ(p.port, "81");
    EXPECT_EQ(p.path, "/p");

    p = Split("server/a");
    EXPECT_EQ(p.protocol, "");
    EXPECT_EQ(p.host, "server");
    EXPECT_EQ(p.path, "/a");

    p = Split("page.html");
    EXPECT_EQ(p.host, "page.html");
    EXPECT_EQ(p.path, "");

    p = Split("HTTP:/x/y");  // the seventh character is not "/": the rest is a path
    EXPECT_EQ(p.protocol, "http");
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.path, "/x/y");

    p = Split("http:/");
    EXPECT_EQ(p.protocol, "http");
    EXPECT_EQ(p.host, "");

    p = Split("mailto:me@there");
    EXPECT_EQ(p.protocol, "mailto");
    EXPECT_EQ(p.user, "me");
    EXPECT_EQ(p.host, "there");
}

TEST(SplitUrl, RelativeFormsResolveAgainstTheIncomingPath) {
    EXPECT_EQ(Split("../d.html", "/a/b/c.html").path, "/a/d.html");
    EXPECT_EQ(Split("../../x", "/a/b/c.html").path, "/x");
    EXPECT_EQ(Split("../../../../x", "/a/b/c.html").path, "/x");
    EXPECT_EQ(Split("./e.htm", "/a/b/c.html").path, "/a/b/e.htm");
    EXPECT_EQ(Split("./e.htm", "nodir").path, "/e.htm");
    const Parts p = Split("./e.htm", "/a/");
    EXPECT_EQ(p.path, "/a/e.htm");
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.protocol, "");
}

TEST(SplitUrl, EmptyAddressClearsEverything) {
    const Parts p = Split("", "/old");
    EXPECT_EQ(p.path, "");
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.protocol, "");
}

TEST(DocFileName, LastSegmentOfThePath) {
    EXPECT_EQ(DocFileNameOf("/dir/file.htm?a=1"), "file.htm");
    EXPECT_EQ(DocFileNameOf("/"), "document.htm");
    EXPECT_EQ(DocFileNameOf(""), "document.htm");
    EXPECT_EQ(DocFileNameOf("/?q=1"), "document.htm");
    EXPECT_EQ(DocFileNameOf("/dir/"), "dir");
    EXPECT_EQ(DocFileNameOf("/a/b?x=/y/z"), "b");
    EXPECT_EQ(DocFileNameOf("/" + std::string(300, 'n')).size(), 255u);
}

TEST(DocFileName, ExeServedAsHtmlBecomesHtm) {
    EXPECT_EQ(HtmlNameForExe("setup.exe", "text/html"), "setup.htm");
    EXPECT_EQ(HtmlNameForExe("SETUP.EXE", "text/html"), "SETUP.htm");
    EXPECT_EQ(HtmlNameForExe("setup.exe", "text/html; charset=gbk"), "setup.exe");
    EXPECT_EQ(HtmlNameForExe("setup.exe", "application/octet-stream"), "setup.exe");
    EXPECT_EQ(HtmlNameForExe("page.htm", "text/html"), "page.htm");
    EXPECT_EQ(HtmlNameForExe("noext", "text/html"), "noext");
}

TEST(SplitUrl, BracketedIPv6HostKeepsItsColonsAndBrackets) {
    Parts p = Split("http://[::1]:8080/p?q=1");
    EXPECT_EQ(p.host, "[::1]");
    EXPECT_EQ(p.port, "8080");
    EXPECT_EQ(p.path, "/p?q=1");
    p = Split("http://joe:pw@[2001:db8::1]/x");
    EXPECT_EQ(p.user, "joe");
    EXPECT_EQ(p.password, "pw");
    EXPECT_EQ(p.host, "[2001:db8::1]");
    EXPECT_EQ(p.port, "");
}
