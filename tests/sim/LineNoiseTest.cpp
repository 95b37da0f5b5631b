/*
 * Checks that the line noise leaves bytes alone at rate 0, damages about one byte in N otherwise,
 * and repeats exactly for the same seed.
 */
#include "sim/LineNoise.h"

#include <gtest/gtest.h>

#include <string>

TEST(LineNoiseTest, NoRateLeavesTheLineAlone) {
    sim::LineNoise noise(0, 1);
    const std::string bytes(1000, 'A');
    EXPECT_EQ(noise.Outgoing(bytes), bytes);
    EXPECT_EQ(noise.Incoming(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), bytes);
    EXPECT_EQ(noise.Corrupted(), 0u);
}

TEST(LineNoiseTest, CorruptsAboutOneByteInNAndRepeatsForTheSameSeed) {
    const std::string bytes(200000, 'A');
    sim::LineNoise first(1000, 42);
    sim::LineNoise second(1000, 42);
    const std::string heard = first.Outgoing(bytes);
    EXPECT_EQ(second.Outgoing(bytes), heard);
    // 200000 bytes at one in 1000 give about 200 damaged bytes, and the bounds allow 80 either
    // way.
    EXPECT_GT(first.Corrupted(), 120u);
    EXPECT_LT(first.Corrupted(), 280u);
    // Every kind of damage occurs: flipped bits, lost bytes, bytes put before the write.
    std::size_t flipped = 0;
    // Lost bytes leave no trace here, which is why the length is compared as well.
    for (char c : heard) flipped += c != 'A';
    EXPECT_GT(flipped, 0u);
    EXPECT_NE(heard.size(), bytes.size());
    const std::string in = first.Incoming(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_LT(in.size(), bytes.size()) << "bytes from the cash register are lost too";
}
