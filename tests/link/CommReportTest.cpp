// The report block between a link and the controller holds one report. The router link
// posts from two threads: its receive thread may post an error just before the controller's
// own send posts "sent". That later report must not hide the error.
#include <gtest/gtest.h>

#include "link/ComType.h"
#include "platform/Event.h"

namespace {

struct Report {
    std::int32_t reason;
    std::int32_t code;
};

struct PostCase {
    const char* name;
    Report first;
    bool firstTaken;
    Report second;
    Report expected;
};

class CommReportTakeTest : public ::testing::Test {
protected:
    void SetUp() override { report.hEvent = platform::CreateEventA(true, false, nullptr); }
    void TearDown() override { platform::CloseHandle(report.hEvent); }

    CommReport report{};
};

class CommReportTest : public CommReportTakeTest, public ::testing::WithParamInterface<PostCase> {};

TEST_P(CommReportTest, TheControllerTakesTheReportThatMatters) {
    const PostCase& test = GetParam();
    std::int32_t reason = 0;
    std::int32_t code = 0;
    report.Post(test.first.reason, test.first.code);
    if (test.firstTaken) {
        platform::ResetEvent(report.hEvent);
        ASSERT_TRUE(report.Take(reason, code));
    }
    report.Post(test.second.reason, test.second.code);
    EXPECT_EQ(platform::WaitForSingleObject(report.hEvent, 0), platform::WAIT_OBJECT_0)
        << "every post wakes the controller, a kept error included";
    ASSERT_TRUE(report.Take(reason, code));
    EXPECT_EQ(reason, test.expected.reason);
    EXPECT_EQ(code, test.expected.code);
}

TEST_F(CommReportTakeTest, AReportIsTakenOnce) {
    report.Post(CR_ERROR, COMM_ERR_NO_ANSWER);
    std::int32_t reason = 0;
    std::int32_t code = 0;
    ASSERT_TRUE(report.Take(reason, code));
    EXPECT_FALSE(report.Take(reason, code)) << "a second wake-up must not answer the same error twice";
}

INSTANTIATE_TEST_SUITE_P(
    Posts, CommReportTest,
    ::testing::Values(
        PostCase{"SentKeepsAnErrorNotYetTaken", {CR_ERROR, ROUTER_LENGTH_TOO_LARGE}, false,
                 {CR_MESSAGE_SENT, ROUTER_OK},
                 {CR_ERROR, ROUTER_LENGTH_TOO_LARGE}},
        PostCase{"ReceivedKeepsANotConnectedNotYetTaken", {CR_NOT_CONNECTED, ROUTER_NOT_CONNECTED}, false,
                 {CR_MESSAGE_RECEIVED, ROUTER_OK}, {CR_NOT_CONNECTED, ROUTER_NOT_CONNECTED}},
        PostCase{"SentReplacesAnErrorAlreadyTaken", {CR_ERROR, ROUTER_BYTE_TIMEOUT}, true, {CR_MESSAGE_SENT, ROUTER_OK},
                 {CR_MESSAGE_SENT, ROUTER_OK}},
        PostCase{"ErrorReplacesAReceivedNotYetTaken", {CR_MESSAGE_RECEIVED, 0}, false, {CR_ERROR, COMM_ERR_NO_ANSWER},
                 {CR_ERROR, COMM_ERR_NO_ANSWER}},
        PostCase{"ALaterErrorReplacesAnEarlierOne", {CR_ERROR, ROUTER_BYTE_TIMEOUT}, false,
                 {CR_ERROR, ROUTER_LENGTH_TOO_LARGE}, {CR_ERROR, ROUTER_LENGTH_TOO_LARGE}},
        PostCase{"ReceivedReplacesSent", {CR_MESSAGE_SENT, ROUTER_OK}, false, {CR_MESSAGE_RECEIVED, ROUTER_OK},
                 {CR_MESSAGE_RECEIVED, ROUTER_OK}}),
    [](const ::testing::TestParamInfo<PostCase>& info) { return info.param.name; });

}  // namespace
