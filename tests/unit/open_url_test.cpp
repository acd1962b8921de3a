#include "url.h"

#include "backend_registry.h"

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

TEST(OpenUrl, SchemeAuthorityAndPathAreTakenApart) {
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
    for (const auto text : {""sv, "sqlite"sv, "://x"sv, "/etc/hosts"sv, "sqlite:/x"sv, "1a:///x"sv, "a b:///x"sv,
                            "sqlite:///x?y"sv, "sqlite:///x#y"sv, "sqlite:///%"sv, "sqlite:///%4"sv, "sqlite:///%zz"sv,
                            "sqlite:///%00"sv, "sqlite:///a\0b"sv})
        EXPECT_NE(refusal(text), "") << text;
}

TEST(OpenUrl, AReasonNeverQuotesThePassword) {
    for (const auto* text :
         {"sec ret:///x", "redis://me:secret@host/%zz", "redis://me:secret@host/?secret", "secret"}) {
        std::unique_ptr<rdbopen::Backend> backend;
        std::string reason;
        EXPECT_NE(makeBackend(text, backend, reason), 0);
        EXPECT_EQ(reason.find("secret"), std::string::npos) << reason;
    }
}

TEST(BackendRegistry, AnUnknownSchemeHasACodeOfItsOwn) {
    std::unique_ptr<rdbopen::Backend> backend;
    std::string reason;
    EXPECT_EQ(makeBackend("gopher://me:secret@host/x", backend, reason), rdbopen::errorUnknownScheme);
    EXPECT_EQ(backend, nullptr);
    EXPECT_EQ(reason, "unknown url scheme gopher");
}

#ifdef RDBOPEN_WITH_HOSTS
TEST(BackendRegistry, TheEmbeddedBackEndsNeedAnAbsoluteFileAndNoHost) {
    for (const auto* text : {"hosts://", "hosts:///", "hosts://host/etc/hosts", "hosts:///etc/"}) {
        std::unique_ptr<rdbopen::Backend> backend;
        std::string reason;
        EXPECT_EQ(makeBackend(text, backend, reason), rdbopen::errorBadUrl) << text;
    }
}
#endif

#ifdef RDBOPEN_WITH_SQLITE
TEST(BackendRegistry, TheLabelNamesTheFile) {
    std::unique_ptr<rdbopen::Backend> backend;
    std::string reason;
    ASSERT_EQ(makeBackend("sqlite:///var/lib/x.db", backend, reason), 0) << reason;
    EXPECT_EQ(backend->label(), "sqlite:///var/lib/x.db");
}
#endif

}  // namespace
