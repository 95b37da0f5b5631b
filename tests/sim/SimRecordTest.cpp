#include "sim/SimRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using sim::SimEntry;
using sim::SimRecord;

TEST(SimRecordTest, ALimitKeepsTheLatestEntriesAndTheTotalsOfAll) {
    SimRecord record;
    record.SetLimit(3);
    for (int i = 0; i < 10; ++i) record.Add(SimEntry::Kind::Link, "step " + std::to_string(i));
    record.Add(SimEntry::Kind::Failure, "broken");
    const auto kept = record.Entries();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].data, "step 8");
    EXPECT_EQ(kept[2].data, "broken");
    EXPECT_EQ(record.Total(SimEntry::Kind::Link), 10u);
    EXPECT_EQ(record.Total(SimEntry::Kind::Failure), 1u);
    EXPECT_EQ(record.Mark(), 11u);
}

TEST(SimRecordTest, WithoutALimitEveryEntryStays) {
    SimRecord record;
    for (int i = 0; i < 1000; ++i) record.Add(SimEntry::Kind::Sent, "m");
    EXPECT_EQ(record.Entries().size(), 1000u);
    EXPECT_EQ(record.Count(SimEntry::Kind::Sent, "m"), 1000u);
}

// A reader waits for entries after its mark while older entries are being forgotten: a
// count taken over the kept entries would shrink under it and never reach its target.
TEST(SimRecordTest, WaitingFromAMarkSeesTheNewEntriesWhileOldOnesAreForgotten) {
    SimRecord record;
    record.SetLimit(4);
    for (int i = 0; i < 4; ++i) record.Add(SimEntry::Kind::Link, "fault none");
    const std::size_t mark = record.Mark();
    EXPECT_FALSE(record.WaitFor(SimEntry::Kind::Link, "fault ", 0, 1, mark));
    std::thread writer([&record] {
        record.Add(SimEntry::Kind::Link, "fault nak 1");
        record.Add(SimEntry::Kind::Sent, "other");
        record.Add(SimEntry::Kind::Link, "fault none");
    });
    EXPECT_TRUE(record.WaitFor(SimEntry::Kind::Link, "fault ", 10000, 2, mark));
    writer.join();
    EXPECT_EQ(record.Count(SimEntry::Kind::Link, "fault "), 3u);
}
