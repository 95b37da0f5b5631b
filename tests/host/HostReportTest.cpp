// The host report block holds one report. The controller wakes on its event, resets it and
// takes the report; a report that lands between the reset and the take wakes it once more.
// That second wake-up must take nothing (else one reply is fetched twice and the terminal
// hears of an internal error), and a "sent" must not hide a reply or a failure.
#include <gtest/gtest.h>

#include <optional>

#include "host/HostReport.h"
#include "platform/Event.h"

namespace {

struct Report {
    std::int32_t kind;
    std::int32_t code;
};

struct PostCase {
    const char* name;
    Report first;
    bool firstTaken;
    std::optional<Report> second;
    std::optional<Report> expected;  // none: the take finds nothing new
};

class HostReportTest : public ::testing::TestWithParam<PostCase> {
protected:
    void SetUp() override { report.hEvent = platform::CreateEventA(true, false, nullptr); }
    void TearDown() override { platform::CloseHandle(report.hEvent); }

    HostReport report{};
};

TEST_P(HostReportTest, TheControllerTakesEachReportOnceAndTheOneThatMatters) {
    const PostCase& test = GetParam();
    std::int32_t kind = -1;
    std::int32_t code = -1;
    report.Post(test.first.kind, test.first.code);
    if (test.firstTaken) {
        ASSERT_TRUE(report.Take(kind, code));
    }
    if (test.second) report.Post(test.second->kind, test.second->code);
    const bool taken = report.Take(kind, code);
    ASSERT_EQ(taken, test.expected.has_value());
    if (taken) {
        EXPECT_EQ(kind, test.expected->kind);
        EXPECT_EQ(code, test.expected->code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Posts, HostReportTest,
    ::testing::Values(
        PostCase{"AReplyIsTakenOnce", {HOST_REPORT_REPLY, HOST_OK}, true, std::nullopt, std::nullopt},
        PostCase{"SentKeepsAReplyNotYetTaken", {HOST_REPORT_REPLY, HOST_OK}, false, Report{HOST_REPORT_SENT, HOST_OK},
                 Report{HOST_REPORT_REPLY, HOST_OK}},
        PostCase{"SentKeepsAFailureNotYetTaken", {HOST_REPORT_FAILURE, HOST_ERR_TIMEOUT}, false,
                 Report{HOST_REPORT_SENT, HOST_OK}, Report{HOST_REPORT_FAILURE, HOST_ERR_TIMEOUT}},
        PostCase{"SentReplacesAReplyAlreadyTaken", {HOST_REPORT_REPLY, HOST_OK}, true,
                 Report{HOST_REPORT_SENT, HOST_OK}, Report{HOST_REPORT_SENT, HOST_OK}},
        PostCase{"AReplyReplacesSent", {HOST_REPORT_SENT, HOST_OK}, false, Report{HOST_REPORT_REPLY, HOST_OK},
                 Report{HOST_REPORT_REPLY, HOST_OK}},
        PostCase{"AFailureReplacesSent", {HOST_REPORT_SENT, HOST_OK}, false,
                 Report{HOST_REPORT_FAILURE, HOST_ERR_SOCKET},
                 Report{HOST_REPORT_FAILURE, HOST_ERR_SOCKET}}),
    [](const ::testing::TestParamInfo<PostCase>& info) { return info.param.name; });

TEST(HostReportWakeTest, EveryPostSetsTheEventAKeptReplyIncluded) {
    HostReport report{};
    report.hEvent = platform::CreateEventA(true, false, nullptr);
    report.Post(HOST_REPORT_REPLY, HOST_OK);
    platform::ResetEvent(report.hEvent);
    report.Post(HOST_REPORT_SENT, HOST_OK);
    EXPECT_EQ(platform::WaitForSingleObject(report.hEvent, 0), platform::WAIT_OBJECT_0);
    platform::CloseHandle(report.hEvent);
}

}  // namespace
