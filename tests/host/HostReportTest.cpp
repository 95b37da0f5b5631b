// The host report channel is an ordered queue whose replies travel inside their reports.
// The controller wakes on its event, resets it and takes every report: each one once, in
// the order posted, with the request it answers, and a reply never parted from its report.
#include "host/HostReport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"

namespace {

LinkMessage Reply(const std::string& bytes) {
    LinkMessage reply{};
    reply.length = static_cast<std::int32_t>(bytes.size());
    std::memcpy(reply.data, bytes.data(), bytes.size());
    return reply;
}

std::string Bytes(const LinkMessage& reply) {
    return std::string(reinterpret_cast<const char*>(reply.data), static_cast<std::size_t>(reply.length));
}

class HostReportTest : public ::testing::Test {
protected:
    void SetUp() override { report.hEvent = platform::CreateEventA(true, false, nullptr); }
    void TearDown() override { platform::CloseHandle(report.hEvent); }

    HostReport report{};
};

// The sequences that the single-slot block cut short: a "sent" after a reply, a failure
// after a "sent", and two replies before the controller woke.
TEST_F(HostReportTest, EveryReportIsTakenInTheOrderPostedWithItsRequestAndReply) {
    struct Posted {
        std::int32_t kind;
        std::int32_t code;
        std::uint32_t request;
        std::string reply;
    } posted[] = {
        {HOST_REPORT_SENT, HOST_OK, 1, ""},       {HOST_REPORT_REPLY, HOST_OK, 1, "FIRST"},
        {HOST_REPORT_SENT, HOST_OK, 2, ""},       {HOST_REPORT_FAILURE, HOST_ERR_TIMEOUT, 2, ""},
        {HOST_REPORT_SENT, HOST_OK, 3, ""},       {HOST_REPORT_REPLY, HOST_OK, 3, "THIRD"},
        {HOST_REPORT_REPLY, HOST_OK, 4, "FOURTH"}, {HOST_REPORT_FAILURE, HOST_ERR_NO_CONNECTION, HOST_NO_REQUEST, ""},
    };
    for (const Posted& p : posted) {
        platform::ResetEvent(report.hEvent);
        if (p.kind == HOST_REPORT_REPLY) {
            report.PostReply(p.request, Reply(p.reply));
        } else {
            report.Post(p.kind, p.code, p.request);
        }
        EXPECT_EQ(platform::WaitForSingleObject(report.hEvent, 0), platform::WAIT_OBJECT_0) << "every post wakes";
    }
    for (const Posted& p : posted) {
        HostReportEntry entry{};
        ASSERT_TRUE(report.Take(entry));
        EXPECT_EQ(entry.kind, p.kind);
        EXPECT_EQ(entry.code, p.code);
        EXPECT_EQ(entry.request, p.request);
        if (p.kind == HOST_REPORT_REPLY) {
            EXPECT_EQ(Bytes(entry.reply), p.reply);
        }
    }
    HostReportEntry none{};
    EXPECT_FALSE(report.Take(none)) << "a wake-up after the last take finds nothing";
}

TEST_F(HostReportTest, ConcurrentPostsLoseNothingAndKeepEachPostersOrder) {
    // The worker posts while the controller thread posts the failures of its own calls.
    // Together no more than the queue holds, so none may be dropped however slow the taker.
    constexpr int kPosters = 2;
    constexpr int kEach = static_cast<int>(HOST_REPORT_CAPACITY) / kPosters;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([this, poster] {
            for (int i = 0; i < kEach; ++i) {
                const std::uint32_t request = static_cast<std::uint32_t>(poster * kEach + i + 1);
                if (poster == 0) {
                    report.PostReply(request, Reply("R" + std::to_string(request)));
                } else {
                    report.Post(HOST_REPORT_FAILURE, HOST_ERR_NOT_RUNNING, request);
                }
            }
        });
    }
    std::vector<std::uint32_t> last(kPosters, 0);
    int taken = 0;
    while (taken < kPosters * kEach) {
        if (platform::WaitForSingleObject(report.hEvent, 2000) != platform::WAIT_OBJECT_0) break;
        platform::ResetEvent(report.hEvent);
        HostReportEntry entry{};
        while (report.Take(entry)) {
            const int poster = entry.kind == HOST_REPORT_REPLY ? 0 : 1;
            EXPECT_GT(entry.request, last[poster]) << "poster " << poster;
            last[poster] = entry.request;
            if (poster == 0) {
                EXPECT_EQ(Bytes(entry.reply), "R" + std::to_string(entry.request));
            }
            ++taken;
        }
    }
    for (std::thread& poster : posters) poster.join();
    HostReportEntry entry{};
    while (report.Take(entry)) ++taken;
    EXPECT_EQ(taken, kPosters * kEach) << "every report is taken once";
    EXPECT_EQ(last[0], static_cast<std::uint32_t>(kEach));
}

}  // namespace
