// The report channel between a link and the controller is an ordered queue. The router link
// posts from two threads (its receive thread, and the controller's own send), the serial
// link from its comm thread: the controller must take every report once, in the order posted,
// whatever came between its wake-ups.
#include "link/CommReport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/TcpTraceCapture.h"
#include "link/ComType.h"
#include "platform/Event.h"

namespace {

struct Report {
    std::int32_t reason;
    std::int32_t code;
};

struct SequenceCase {
    const char* name;
    std::vector<Report> posted;
};

void PrintTo(const SequenceCase& test, std::ostream* out) { *out << test.name; }

class CommReportTest : public ::testing::Test {
protected:
    void SetUp() override { report.hEvent = platform::CreateEventA(true, false, nullptr); }
    void TearDown() override { platform::CloseHandle(report.hEvent); }

    CommReport report{};
};

class CommReportOrderTest : public CommReportTest, public ::testing::WithParamInterface<SequenceCase> {};

// Each sequence is one the single-slot block used to cut short: a later report replaced
// the earlier one, or was dropped behind it.
TEST_P(CommReportOrderTest, EveryReportIsTakenInTheOrderPosted) {
    for (const Report& posted : GetParam().posted) {
        platform::ResetEvent(report.hEvent);
        report.Post(posted.reason, posted.code);
        EXPECT_EQ(platform::WaitForSingleObject(report.hEvent, 0), platform::WAIT_OBJECT_0) << "every post wakes";
    }
    for (const Report& posted : GetParam().posted) {
        std::int32_t reason = 0;
        std::int32_t code = 0;
        ASSERT_TRUE(report.Take(reason, code));
        EXPECT_EQ(reason, posted.reason);
        EXPECT_EQ(code, posted.code);
    }
    std::int32_t reason = 0;
    std::int32_t code = 0;
    EXPECT_FALSE(report.Take(reason, code)) << "nothing is taken twice";
}

INSTANTIATE_TEST_SUITE_P(
    Posts, CommReportOrderTest,
    ::testing::Values(
        SequenceCase{"ErrorThenSent", {{CR_ERROR, ROUTER_LENGTH_TOO_LARGE}, {CR_MESSAGE_SENT, ROUTER_OK}}},
        SequenceCase{"NotConnectedThenReceived",
                     {{CR_NOT_CONNECTED, ROUTER_NOT_CONNECTED}, {CR_MESSAGE_RECEIVED, ROUTER_OK}}},
        SequenceCase{"ReceivedThenError", {{CR_MESSAGE_RECEIVED, 0}, {CR_ERROR, COMM_ERR_NO_ANSWER}}},
        SequenceCase{"TwoErrors", {{CR_ERROR, ROUTER_BYTE_TIMEOUT}, {CR_ERROR, ROUTER_LENGTH_TOO_LARGE}}},
        SequenceCase{"MessageErrorMessage",
                     {{CR_MESSAGE_RECEIVED, ROUTER_OK}, {CR_ERROR, ROUTER_BYTE_TIMEOUT}, {CR_MESSAGE_RECEIVED, ROUTER_OK},
                      {CR_MESSAGE_SENT, ROUTER_OK}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST_F(CommReportTest, ConcurrentPostsLoseNothingAndKeepEachPostersOrder) {
    constexpr int kPosters = 4;
    constexpr int kEach = 60;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([this, poster] {
            for (int i = 0; i < kEach; ++i) report.Post(CR_ERROR + poster, i);
        });
    }
    // Taken the way the controller takes them, while the posters run.
    std::vector<int> next(kPosters, 0);
    int taken = 0;
    while (taken < kPosters * kEach) {
        if (platform::WaitForSingleObject(report.hEvent, 5000) != platform::WAIT_OBJECT_0) {
            ADD_FAILURE() << "no report after " << taken;
            break;
        }
        platform::ResetEvent(report.hEvent);
        std::int32_t reason = 0;
        std::int32_t code = 0;
        while (report.Take(reason, code)) {
            const int poster = reason - CR_ERROR;
            ++taken;
            if (poster < 0 || poster >= kPosters) {
                ADD_FAILURE() << "reason " << reason;
                continue;
            }
            EXPECT_EQ(code, next[poster]) << "poster " << poster;
            next[poster] = code + 1;
        }
    }
    for (std::thread& poster : posters) poster.join();
    std::int32_t reason = 0;
    std::int32_t code = 0;
    EXPECT_FALSE(report.Take(reason, code));
    for (int poster = 0; poster < kPosters; ++poster) EXPECT_EQ(next[poster], kEach);
}

TEST_F(CommReportTest, NoReportIsEverDroppedAndEachIsNumberedInPostOrder) {
    // Far more than a link posts between two wake-ups of the controller: none is lost.
    constexpr int kPosts = 3000;
    const std::uint64_t before = report.Posted();
    for (int i = 0; i < kPosts; ++i) report.Post(CR_MESSAGE_RECEIVED, i);
    EXPECT_EQ(report.Posted(), before + kPosts);
    std::int32_t reason = 0;
    std::int32_t code = 0;
    std::uint64_t number = 0;
    for (int i = 0; i < kPosts; ++i) {
        ASSERT_TRUE(report.Take(reason, code, &number));
        EXPECT_EQ(code, i);
        EXPECT_EQ(number, before + 1 + static_cast<std::uint64_t>(i)) << "numbers follow the post order";
    }
    EXPECT_FALSE(report.Take(reason, code));
    report.Post(CR_MESSAGE_SENT, 0);
    report.Clear();
    report.Post(CR_MESSAGE_RECEIVED, 7);
    ASSERT_TRUE(report.Take(reason, code, &number));
    EXPECT_EQ(number, report.Posted()) << "a cleared report keeps its number, so the next ones stay in order";
}

}  // namespace
