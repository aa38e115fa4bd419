#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The HTTP rules of the page fetcher that need no transfer: addresses, and
// reading a response head (status line and header lines, CR LF or LF
// separated). Kept apart from the transfer so they can be checked on their own.
class FetchAddress
{
public:
    struct Parts
    {
        std::string scheme; // "http" or "https", lower case
        std::string server; // host name or address; an IPv6 address keeps its brackets
        std::uint16_t port = 0;
        std::string objectPath; // path plus query, never empty; the fragment is not sent
        bool secure() const { return scheme == "https"; }
    };

    // The address without the blanks around it, with "http://" in front
    // unless "http://" or "https://" occurs anywhere in it, in any letter
    // case ("HTTP://server/" is taken as it is; "server/go?to=http://x"
    // stays as it is too, as the user may rely on that). The scheme goes to
    // libcurl in lower case (Split, ToUrl).
    static std::string FullAddress(const std::string& address);

    // Browser-style canonical form: before the first "?" or "#" every unsafe
    // character (space, controls, bytes above 0x7F and "<>\"{}|\\^`") is
    // percent-encoded; the rest is left as it is, except for the characters
    // libcurl refuses anywhere (space and controls), which become %XX there
    // too. A space is written %20, never "+", since "+" would change what a
    // server reads from the query.
    static std::string Canonicalize(const std::string& address);

    // Scheme (http or https, any letter case), server, port (80 or 443 when
    // none is given) and object path. Nothing for an address without one of
    // those schemes, without a server, or with a port that is not a number
    // from 1 to 65535. User names and passwords in the address are not used.
    static std::optional<Parts> Split(const std::string& address);

    // The user name and password written into the address ("user:pass@" before
    // the server), percent-escapes undone; nothing when it names no user.
    struct Credentials
    {
        std::string user;
        std::string password;
    };
    static std::optional<Credentials> UserInfo(const std::string& address);

    // The address as it may be shown or written anywhere but the data file:
    // a password in it is left out ("http://user:pass@host/" gives
    // "http://user@host/"). Any other address comes back unchanged.
    static std::string Shown(const std::string& address);

    // The address handed to libcurl for the parts, port always spelt out.
    static std::string ToUrl(const Parts& parts);

    // Resolves a Location value against the address that was requested, as
    // HTTP allows: absolute ("http://x/y"), scheme-relative ("//x/y"),
    // absolute path ("/y"), query ("?q") and relative path ("y", "../y").
    // The result is canonicalised; a value with a scheme other than http or
    // https is returned as it is, so its split fails.
    static std::string Resolve(const Parts& base, const std::string& reference);

    // The value of the first header field named Location (any letter case),
    // without the blanks around it. Only a line that starts with the field
    // name counts: "Content-Location" and continuation lines never match.
    // Nothing when there is no such field or its value is empty.
    static std::optional<std::string> FindLocation(const std::string& rawHeaders);

    // The authentication schemes the WWW-Authenticate fields offer, in lower
    // case and in order ("basic", "digest", ...), also several in one field.
    static std::vector<std::string> AuthSchemes(const std::string& rawHeaders);
    // The realm the first WWW-Authenticate field names (quoted, with its
    // backslash escapes undone, or a bare token); empty when it names none.
    static std::string AuthRealm(const std::string& rawHeaders);
};
