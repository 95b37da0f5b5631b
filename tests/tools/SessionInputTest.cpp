/*
 * Checks how SessionInput cuts a stream of bytes into lines. Bytes come in through Feed or, from a
 * descriptor, through ReadAvailable; Next hands out one line at a time, and only the end of the
 * input releases a last line without a line end.
 */
#include "SessionInput.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

std::vector<std::string> Lines(SessionInput& input) {
    std::vector<std::string> lines;
    std::string line;
    for (SessionInput::Take take; (take = input.Next(line)) != SessionInput::Take::None;) {
        lines.push_back(take == SessionInput::Take::TooLong ? "<too long>" : line);
    }
    return lines;
}

TEST(SessionInputTest, LinesAreTakenWholeWhateverPiecesTheyArriveIn) {
    SessionInput input(-1);
    input.Feed("purch", 5);
    EXPECT_TRUE(Lines(input).empty());
    // The carriage return is dropped, the doubled line end yields an empty line, and clo stays
    // held back.
    const std::string rest = "ase 1\r\nsleep 5\n\nclo";
    input.Feed(rest.data(), rest.size());
    EXPECT_EQ(Lines(input), (std::vector<std::string>{"purchase 1", "sleep 5", ""}));
    EXPECT_FALSE(input.Ended());
    input.FeedEnd();
    EXPECT_EQ(Lines(input), (std::vector<std::string>{"clo"})) << "the last line needs no line end";
    EXPECT_TRUE(input.Ended());
}

TEST(SessionInputTest, AnOverlongLineIsReportedInItsPlace) {
    SessionInput input(-1);
    const std::string longLine(SessionInput::MAX_LINE + 1, 'x');
    input.Feed("a\n", 2);
    input.Feed(longLine.data(), longLine.size());
    // The yyy still belongs to the overlong line, so both together give one report.
    input.Feed("yyy\nb\n", 6);
    const std::string fits(SessionInput::MAX_LINE, 'z');
    input.Feed(fits.data(), fits.size());
    input.Feed("\n", 1);
    input.Feed(longLine.data(), longLine.size());
    input.FeedEnd();
    EXPECT_EQ(Lines(input), (std::vector<std::string>{"a", "<too long>", "b", fits, "<too long>"}));
}

TEST(SessionInputTest, ReadsWhatAPipeHoldsAndSeesItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "open\nclose\n", 11), 11);
    ::close(fds[1]);
    // With the write end closed, reading reaches the end of the input instead of waiting.
    SessionInput input(fds[0]);
    EXPECT_TRUE(input.ReadAvailable());
    EXPECT_EQ(Lines(input), (std::vector<std::string>{"open", "close"}));
    EXPECT_FALSE(input.ReadAvailable());
    EXPECT_TRUE(input.Ended());
    ::close(fds[0]);
}

}  // namespace
