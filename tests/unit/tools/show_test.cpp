#include "show.h"

#include <gtest/gtest.h>

namespace {

using namespace check;

TEST(Show, PrintableEscapesEveryByteThatIsNotPrintableAscii) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
        const std::string expected = byte == '\\' ? "\\\\" : byte >= 0x20 && byte <= 0x7e ? text : hex;
        EXPECT_EQ(printable(text), expected) << byte;
    }
}

TEST(Show, QuotedAddsQuotesAndEscapesQuotesInside) {
    EXPECT_EQ(quoted(""), "\"\"");
    EXPECT_EQ(quoted(" a "), "\" a \"");
    EXPECT_EQ(quoted("a\"b\\\x1b[31m"), "\"a\\\"b\\\\\\x1b[31m\"");
}

TEST(Show, AUrlWithoutSecretsIsUnchanged) {
    for (const char* url :
         {"", "stdout", "sqlite:///var/lib/a@b.db", "udp://192.0.2.1:5140/netsvc?level=dbg",
          "dns://[2001:db8::53]:5353/example.org?ttl=60&algorithm=hmac-sha1&check=0&skip=ula,temporary", "://", "?",
          "?&", "log:", "redis://h?expire=660&", "x?LEVEL=35", "redis+unix:///run/redis.sock?db=3",
          "rediss://h?ca=/etc/a_b/ca.pem&cert=/c&name=redis.example.org"})
        EXPECT_EQ(withoutSecrets(url), url);
}

TEST(Show, TextBeforeTheServerIsMasked) {
    EXPECT_EQ(withoutSecrets("redis://user:pw@host:6379/0"), "redis://***@host:6379/0");
    EXPECT_EQ(withoutSecrets("redis://token@host"), "redis://***@host");
    EXPECT_EQ(withoutSecrets("redis://u:p/w@d@host"), "redis://***@host");
    EXPECT_EQ(withoutSecrets("u:pw@host"), "***@host");
    EXPECT_EQ(withoutSecrets("redis://u:p?w@host?ttl=1"), "redis://***@host?ttl=1");
}

TEST(Show, ValuesOfUnknownOptionsAreMasked) {
    EXPECT_EQ(withoutSecrets("redis://h?auth=S3cr3t"), "redis://h?auth=***");
    EXPECT_EQ(withoutSecrets("dns+tls://h/z?key=c2VjcmV0&ttl=60"), "dns+tls://h/z?key=***&ttl=60");
    EXPECT_EQ(withoutSecrets("rediss://h?ca=p%20s&name=p=q"), "rediss://h?ca=***&name=***");
    EXPECT_EQ(withoutSecrets("dns://h/z?ttl=60&TsigKey=abc=&skip=ula"), "dns://h/z?ttl=60&TsigKey=***&skip=ula");
    EXPECT_EQ(withoutSecrets("dns://h/z?only=2001:db8::/48,fd00::/8&skip=if:wg*,ula"),
              "dns://h/z?only=2001:db8::/48,fd00::/8&skip=if:wg*,ula");
    EXPECT_EQ(withoutSecrets("dns://h/z?ptr=1.2.ip6.arpa,3.ip6.arpa"), "dns://h/z?ptr=1.2.ip6.arpa,3.ip6.arpa");
    EXPECT_EQ(withoutSecrets("dns://h/z?only=MTIz/NDU2&skip=MTIz/NDU2"), "dns://h/z?only=***&skip=***");
    EXPECT_EQ(withoutSecrets("redis://h?pwd=&t%6Fken=b&=c"), "redis://h?pwd=&t%6Fken=***&=***");
    EXPECT_EQ(withoutSecrets("redis://h?S3cr3t&&expire"), "redis://h?***&&***");
}

TEST(Show, AKnownOptionWithOtherCharactersIsMasked) {
    for (const char* value : {"60?auth=S3cr3t", "60;auth=S3cr3t", "a=b", "60 x", "%41", "a/b", "\xff"})
        EXPECT_EQ(withoutSecrets(std::string("dns://h/z?ttl=") + value + "&check=1"), "dns://h/z?ttl=***&check=1")
            << value;
}

}  // namespace
