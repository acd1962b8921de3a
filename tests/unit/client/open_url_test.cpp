#include "net/url.h"

#include "backends.h"

#include <gtest/gtest.h>

namespace {

using rdbopen::makeBackend;
using rdbopen::parseUrl;
using rdbopen::Url;

Url parsed(std::string_view text) {
    const rdbopen::Result<Url> url = parseUrl(text);
    EXPECT_TRUE(url.ok()) << url.status().reason;
    return url.ok() ? *url : Url();
}

std::string refusal(std::string_view text) {
    const rdbopen::Status refused = parseUrl(text).status();
    EXPECT_EQ(refused.code, rdbopen::errorBadUrl) << text;
    return refused.reason;
}

TEST(OpenUrl, SchemeAuthorityAndPathAreParsed) {
    const Url url = parsed("redis://host:6379/0");
    EXPECT_EQ(url.scheme, "redis");
    EXPECT_EQ(url.authority, "host:6379");
    EXPECT_EQ(url.path, "/0");
}

TEST(OpenUrl, TheSchemeIsLowerCase) {
    EXPECT_EQ(parsed("SQLite:///x").scheme, "sqlite");
}

TEST(OpenUrl, ThePathIsPercentDecoded) {
    EXPECT_EQ(parsed("hosts:///a%20b%3f%2Fc").path, "/a b?/c");
}

TEST(OpenUrl, APathMayBeMissing) {
    EXPECT_EQ(parsed("redis://host").path, "");
}

TEST(OpenUrl, MalformedTextsAreRefusedWithAReason) {
    using namespace std::string_view_literals;
    for (const auto text :
         {""sv, "sqlite"sv, "://x"sv, "/etc/hosts"sv, "sqlite:/x"sv, "1a:///x"sv, "a b:///x"sv, "sqlite:///x?y"sv,
          "a://b?"sv, "a://b?=c"sv, "a://b?c=%zz"sv, "a://b?c=d&"sv, "sqlite:///x#y"sv, "sqlite:///%"sv,
          "sqlite:///%4"sv, "sqlite:///%zz"sv, "sqlite:///%00"sv, "sqlite:///a\0b"sv})
        EXPECT_NE(refusal(text), "") << text;
}

TEST(OpenUrl, OptionsAreParsedAndDecoded) {
    const Url url = parsed("dns://[::1]:53/example.org?ttl=60&skip=ula,temporary&a%20b=c%26d&e=");
    EXPECT_EQ(url.authority, "[::1]:53");
    EXPECT_EQ(url.path, "/example.org");
    ASSERT_EQ(url.options.size(), 4U);
    EXPECT_EQ(url.options[0].name, "ttl");
    EXPECT_EQ(url.options[0].value, "60");
    EXPECT_EQ(url.options[1].value, "ula,temporary");
    EXPECT_EQ(url.options[2].name, "a b");
    EXPECT_EQ(url.options[2].value, "c&d");
    EXPECT_EQ(url.options[3].value, "");
}

TEST(OpenUrl, AQueryMayFollowTheAuthority) {
    const Url url = parsed("redis://host?expire=900");
    EXPECT_EQ(url.authority, "host");
    EXPECT_EQ(url.path, "");
    EXPECT_EQ(url.options.size(), 1U);
}

TEST(OpenUrl, ASchemeAloneIsAUrl) {
    EXPECT_EQ(parsed("log:").scheme, "log");
}

TEST(OpenUrl, AServerIsAHostAndAPort) {
    const struct {
        const char* authority;
        const char* host;
        int port;
        const char* text;
    } rows[] = {
        {"host", "host", 53, "host:53"},
        {"host:1", "host", 1, "host:1"},
        {"192.0.2.1:65535", "192.0.2.1", 65535, "192.0.2.1:65535"},
        {"[2001:db8::1]", "2001:db8::1", 53, "[2001:db8::1]:53"},
        {"[fe80::1%eth0]:5353", "fe80::1%eth0", 5353, "[fe80::1%eth0]:5353"},
        {"a_b-c.example.", "a_b-c.example.", 53, "a_b-c.example.:53"},
    };
    for (const auto& row : rows) {
        const rdbopen::Result<std::vector<rdbopen::Server>> servers = rdbopen::parseServers(row.authority, 53);
        ASSERT_TRUE(servers.ok()) << row.authority << servers.status().reason;
        ASSERT_EQ(servers->size(), 1U);
        EXPECT_EQ(servers->front().host, row.host);
        EXPECT_EQ(servers->front().port, row.port);
        EXPECT_EQ(rdbopen::serverText(servers->front()), row.text);
    }
}

TEST(OpenUrl, ServersAreParsedInTheirOrder) {
    const rdbopen::Result<std::vector<rdbopen::Server>> servers = rdbopen::parseServers("b,a:5353,[::1],a", 53);
    ASSERT_TRUE(servers.ok()) << servers.status().reason;
    EXPECT_EQ(rdbopen::serversText(*servers), "b:53,a:5353,[::1]:53,a:53");
}

TEST(OpenUrl, AListOfServersHasALimit) {
    std::string list = "a1";
    for (std::size_t i = 2; i <= rdbopen::maxServers; ++i)
        list += ",a" + std::to_string(i);
    EXPECT_TRUE(rdbopen::parseServers(list, 53).ok());
    EXPECT_EQ(rdbopen::parseServers(list + ",b", 53).status().reason, "malformed url: it names more than 16 servers");
}

TEST(OpenUrl, AServerThatIsListedTwiceIsRefused) {
    EXPECT_EQ(rdbopen::parseServers("a,b,a:53", 53).status().reason, "malformed url: it names a server twice");
}

TEST(OpenUrl, AnInvalidServerIsRefusedAndNoSecretIsQuoted) {
    const std::string tooLong(254, 'a');
    for (const std::string_view authority :
         {"",        ":53",      "me:secret@host",  "host:",         "host:0", "host:65536", "host:-1",
          "host:5x", "host:1:2", "2001:db8::1",     "[::1",          "[::1]x", "[::1]:",     "[]",
          "ho st",   "h%20st",   "host/secret",     tooLong.c_str(), ",",      "a,",         ",a",
          "a,,b",    "a,b:0",    "a,me:secret@host"}) {
        const rdbopen::Status refused = rdbopen::parseServers(authority, 53).status();
        EXPECT_EQ(refused.code, rdbopen::errorBadUrl) << authority;
        EXPECT_NE(refused.reason, "");
        EXPECT_EQ(refused.reason.find("secret"), std::string::npos);
    }
}

TEST(OpenUrl, AReasonDoesNotQuoteThePassword) {
    for (const auto* text :
         {"sec ret:///x", "redis://me:secret@host/%zz", "redis://me:secret@host/?secret", "secret"}) {
        const rdbopen::Status refused = makeBackend(text, {}).status();
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.reason.find("secret"), std::string::npos) << refused.reason;
    }
}

TEST(BackendRegistry, AnUnknownSchemeHasItsOwnErrorCode) {
    const rdbopen::Status refused = makeBackend("gopher://me:secret@host/x", {}).status();
    EXPECT_EQ(refused.code, rdbopen::errorUnknownScheme);
    EXPECT_EQ(refused.reason, "unknown url scheme");
}

#ifdef RDBOPEN_WITH_HOSTS
TEST(BackendRegistry, TheHostsBackEndNeedsAnAbsoluteFileAndNoHost) {
    for (const auto* text : {"hosts://", "hosts:///", "hosts://host/etc/hosts", "hosts:///etc/"}) {
        const rdbopen::Status refused = makeBackend(text, {}).status();
        EXPECT_EQ(refused.code, rdbopen::errorBadUrl) << text;
        EXPECT_EQ(refused.reason, "malformed url: it is not hosts:// and the absolute path of a file, as in "
                                  "hosts:///var/lib/addrpubd/file");
    }
    EXPECT_EQ(makeBackend("hosts:///a?b=c", {}).status().reason,
              "malformed url: it has an option other than only and skip (write ? as %3F in a path)");
}
#endif

#ifdef RDBOPEN_WITH_SQLITE
TEST(BackendRegistry, TheLabelNamesTheFile) {
    const rdbopen::BackendResult backend = makeBackend("sqlite:///var/lib/x.db", {});
    ASSERT_TRUE(backend.ok()) << backend.status().reason;
    EXPECT_EQ((*backend)->label(), "sqlite:///var/lib/x.db");
}
#endif

}  // namespace
