// SPDX-License-Identifier: Apache-2.0
#pragma once
// Address handling of the HTTP client: splitting an address into its parts and naming the
// document a request fetches. Positions in the comments are 1-based.
#include <string>

// Splits url into protocol, user, password, host, port and path. Every output is set
// empty first; the incoming value of path is the base that the relative forms "./x" and
// "../x" are resolved against (the result is then a path only). Otherwise:
//   "proto://user:pass@host:port/path?q"  all parts;
//   "/path"                               path only (protocol "http");
//   "//host/path", "http:/..."            protocol "http" and the parts that follow;
//   "host/path", "page.html"              the whole text is read as an authority.
// The authority ends at the first "/" or "?", so an "@" or ":" in the path never counts;
// a password may itself contain ":" (the user name ends at the first one). An IPv6 host
// keeps its brackets ("http://[::1]:8080/" gives host "[::1]", port "8080").
void SplitUrl(const std::string& url, std::string& protocol, std::string& user, std::string& password,
              std::string& host, std::string& port, std::string& path);

// The file-name part of a request path: cut before "?", "document.htm" for an empty path
// or "/", else the last segment (one trailing "/" dropped, at most 255 bytes).
std::string DocFileNameOf(const std::string& path);

// A document served as "text/html" under an ".exe" name is a page, not a program:
// "setup.exe" becomes "setup.htm". Any other name or content type is returned unchanged.
std::string HtmlNameForExe(const std::string& docFileName, const std::string& contentType);

// The port an address of this protocol means when it names none: "443" for "https"
// (any case), "80" for anything else.
std::string DefaultPortOf(const std::string& protocol);
// Whether the protocol runs over TLS ("https", any case).
bool IsTlsProtocol(const std::string& protocol);

// A path with its query as the request line carries it: percent-encoded where it holds
// bytes outside the URL grammar (base/UrlText.h), the fragment cut, and "/" before a bare
// query ("?q" gives "/?q"). An empty path stays empty.
std::string RequestTargetOf(const std::string& path);
// The message that refuses an address holding CR, LF or NUL (the address shown with
// those bytes escaped).
std::string RefusedAddressText(const std::string& address);
