//  The functions of rdbapi.h: the checks of their arguments, and messages in syslog.
#include "open_fake_backend.h"
#include "open_syslog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {
opentest::Inbox<std::string>& reports = *new opentest::Inbox<std::string>;  // syslog texts; outlives every worker
}

extern "C" ssize_t __wrap_sendto(int, const void* bytes, size_t length, int, const sockaddr*, socklen_t) {
    reports.put(opentest::syslogLineOf(bytes, length).text);
    return static_cast<ssize_t>(length);
}

namespace {

using namespace opentest;
using namespace rdbopen;

class Rdbapi : public testing::Test {
protected:
    Rdbapi() : handle(rdb_create()), script(std::make_shared<Script>()) {}
    ~Rdbapi() override {
        rdb_disconnect(handle);
        rdb_destory(handle);
        workersEnded();  // callbacks write to members, so they must have ended
    }
    void connect() {
        rdb_setmessagenotify(handle, onEvent, &events);
        ASSERT_EQ(connectFake(handle, script), 0);
        ASSERT_EQ(events.take(), RDB_EVENT_CONNECTED);
    }

    int handle;
    std::shared_ptr<Script> script;
    Events events;
    Replies replies;
};

TEST_F(Rdbapi, NullArgumentsAreRefused) {
    connect();
    RdbTag tag = tagNamed("t");
    std::int32_t result = 0;
    EXPECT_EQ(rdb_setmessagenotify(handle, nullptr, nullptr), errorBadArgument);
    EXPECT_EQ(rdb_connectex(handle, nullptr, "u", "p", 0), errorBadArgument);
    EXPECT_EQ(rdb_connectex(handle, "sqlite:///x", nullptr, "p", 0), errorBadArgument);
    EXPECT_EQ(rdb_connectex(handle, "sqlite:///x", "u", nullptr, 0), errorBadArgument);
    EXPECT_EQ(rdb_callmsg(handle, nullptr, 1, onReply, nullptr), errorBadArgument);
    EXPECT_EQ(rdb_callmsg(handle, "x", 1, nullptr, nullptr), errorBadArgument);
    EXPECT_EQ(rdb_tagget(handle, nullptr), errorBadArgument);
    EXPECT_EQ(rdb_taginport(handle, RDB_TAGINPORT_MODE, nullptr, &result), errorBadArgument);
    EXPECT_EQ(rdb_taginport(handle, RDB_TAGINPORT_MODE, &tag, nullptr), errorBadArgument);
    EXPECT_EQ(rdb_objputsnapshot(handle, nullptr, 1), errorBadArgument);
}

TEST_F(Rdbapi, NumbersOutOfRangeAreRefused) {
    connect();
    RdbTag tag = tagNamed("t");
    const RdbSnapshot record = recordOf("t", "v");
    std::int32_t result = 0;
    EXPECT_EQ(rdb_connectex(handle, "sqlite:///x", "u", "p", 1), errorBadArgument);
    EXPECT_EQ(rdb_callmsg(handle, "x", 0, onReply, nullptr), errorBadArgument);
    EXPECT_EQ(rdb_callmsg(handle, "x", -1, onReply, nullptr), errorBadArgument);
    EXPECT_EQ(rdb_callmsg(handle, "x", (1 << 20) + 1, onReply, nullptr), errorBadArgument);
    EXPECT_EQ(rdb_taginport(handle, 15, &tag, &result), errorBadArgument);
    EXPECT_EQ(rdb_objputsnapshot(handle, &record, 0), errorBadArgument);
    EXPECT_EQ(rdb_objputsnapshot(handle, &record, -1), errorBadArgument);
    EXPECT_EQ(rdb_objputsnapshot(handle, &record, 1001), errorBadArgument);
}

TEST_F(Rdbapi, ANameWithoutItsTerminatorIsRefused) {
    connect();
    RdbTag tag{};
    std::memset(tag.name, 'x', sizeof tag.name);
    RdbSnapshot record = recordOf("", "v");
    std::memset(record.name, 'x', sizeof record.name);
    std::int32_t result = 0;
    EXPECT_EQ(rdb_tagget(handle, &tag), errorBadArgument);
    EXPECT_EQ(rdb_taginport(handle, RDB_TAGINPORT_MODE, &tag, &result), errorBadArgument);
    EXPECT_EQ(rdb_objputsnapshot(handle, &record, 1), errorBadArgument);
    tag.name[79] = '\0';
    EXPECT_EQ(rdb_tagget(handle, &tag), 0);
}

TEST_F(Rdbapi, AnEmptyNameIsRefused) {
    connect();
    RdbTag tag{};
    EXPECT_EQ(rdb_tagget(handle, &tag), errorBadArgument);
}

TEST_F(Rdbapi, AValueLengthOf999IsAcceptedAnd1000IsRefused) {
    connect();
    RdbSnapshot record = recordOf("t", "v");
    record.valuelen = 999;
    EXPECT_EQ(rdb_objputsnapshot(handle, &record, 1), 0);
    record.valuelen = 1000;
    EXPECT_EQ(rdb_objputsnapshot(handle, &record, 1), errorBadArgument);
}

TEST_F(Rdbapi, OneInvalidRecordMakesTheWholePutFail) {
    connect();
    RdbSnapshot records[2] = {recordOf("t", "v"), recordOf("t", "v")};
    records[1].valuelen = 1000;
    EXPECT_EQ(rdb_objputsnapshot(handle, records, 2), errorBadArgument);
    EXPECT_EQ(script->served, 0);
}

TEST_F(Rdbapi, AnUnknownSchemeIsRefusedWithItsReasonInSyslog) {
    EXPECT_EQ(rdb_connectex(handle, "gopher://me:secret@host/", "me", "secret", 0), errorUnknownScheme);
    EXPECT_EQ(reports.take(), "rdbapi: rdb_connectex: unknown url scheme");
}

TEST_F(Rdbapi, AMalformedUrlIsRefusedWithItsReasonInSyslogAndWithoutThePassword) {
    EXPECT_EQ(rdb_connectex(handle, "secret", "me", "secret", 0), errorBadUrl);
    const std::string report = reports.take();
    EXPECT_NE(report.find("malformed url"), std::string::npos) << report;
    EXPECT_EQ(report.find("secret"), std::string::npos) << report;
}

TEST_F(Rdbapi, AFailedConnectMayBeRepeatedOnTheSameHandle) {
    EXPECT_EQ(rdb_connectex(handle, "x", "u", "p", 0), errorBadUrl);
    reports.take();
    connect();
}

TEST_F(Rdbapi, TagInportReturnsItsErrorCode) {
    std::int32_t result = 0;
    RdbTag tag = usableTag("t");
    EXPECT_EQ(rdb_taginport(handle, RDB_TAGINPORT_MODE, &tag, &result), errorNotConnected);
    EXPECT_EQ(result, errorNotConnected);
}

}  // namespace
