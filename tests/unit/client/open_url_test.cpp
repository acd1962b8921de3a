#include "net/url.h"

#include "backends.h"

#include <gtest/gtest.h>

namespace {

using rdbopen::makeBackend;
using rdbopen::parseUrl;
using rdbopen::Url;

Url parsed(std::string_view text) {
    Url url;
    std::string reason;
    EXPECT_TRUE(parseUrl(text, url, reason)) << reason;
    return url;
}

std::string refusal(std::string_view text) {
    Url url;
    std::string reason;
    EXPECT_FALSE(parseUrl(text, url, reason)) << text;
    return reason;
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
        rdbopen::Server server;
        std::string reason;
        ASSERT_TRUE(rdbopen::parseServer(row.authority, 53, server, reason)) << row.authority << reason;
        EXPECT_EQ(server.host, row.host);
        EXPECT_EQ(server.port, row.port);
        EXPECT_EQ(rdbopen::serverText(server), row.text);
    }
}

TEST(OpenUrl, WhatIsNoServerIsRefusedWithoutQuotingIt) {
    const std::string tooLong(254, 'a');
    for (const std::string_view authority :
         {"", ":53", "me:secret@host", "host:", "host:0", "host:65536", "host:-1", "host:5x", "host:1:2", "2001:db8::1",
          "[::1", "[::1]x", "[::1]:", "[]", "ho st", "h%20st", "host/secret", tooLong.c_str()}) {
        rdbopen::Server server;
        std::string reason;
        EXPECT_FALSE(rdbopen::parseServer(authority, 53, server, reason)) << authority;
        EXPECT_NE(reason, "");
        EXPECT_EQ(reason.find("secret"), std::string::npos);
    }
}

TEST(OpenUrl, AReasonNeverQuotesThePassword) {
    for (const auto* text :
         {"sec ret:///x", "redis://me:secret@host/%zz", "redis://me:secret@host/?secret", "secret"}) {
        std::unique_ptr<rdbopen::Backend> backend;
        std::string reason;
        EXPECT_NE(makeBackend(text, {}, backend, reason), 0);
        EXPECT_EQ(reason.find("secret"), std::string::npos) << reason;
    }
}

TEST(BackendRegistry, AnUnknownSchemeHasACodeOfItsOwn) {
    std::unique_ptr<rdbopen::Backend> backend;
    std::string reason;
    EXPECT_EQ(makeBackend("gopher://me:secret@host/x", {}, backend, reason), rdbopen::errorUnknownScheme);
    EXPECT_EQ(backend, nullptr);
    EXPECT_EQ(reason, "unknown url scheme");
}

#ifdef RDBOPEN_WITH_HOSTS
TEST(BackendRegistry, TheEmbeddedBackEndsNeedAnAbsoluteFileAndNoHost) {
    for (const auto* text : {"hosts://", "hosts:///", "hosts://host/etc/hosts", "hosts:///etc/"}) {
        std::unique_ptr<rdbopen::Backend> backend;
        std::string reason;
        EXPECT_EQ(makeBackend(text, {}, backend, reason), rdbopen::errorBadUrl) << text;
    }
}
#endif

#ifdef RDBOPEN_WITH_SQLITE
TEST(BackendRegistry, TheLabelNamesTheFile) {
    std::unique_ptr<rdbopen::Backend> backend;
    std::string reason;
    ASSERT_EQ(makeBackend("sqlite:///var/lib/x.db", {}, backend, reason), 0) << reason;
    EXPECT_EQ(backend->label(), "sqlite:///var/lib/x.db");
}
#endif

}  // namespace
