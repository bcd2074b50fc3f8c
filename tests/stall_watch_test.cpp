#include "stall_watch.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The watch is told, once a second, what the file holds.
class Watch : public ::testing::Test {
 protected:
  bool look(seconds at, off_t size, time_t modified = 100) {
    return watch_.stalled(start_ + at, size, timespec{modified, 0});
  }
  const StallWatch::Clock::time_point start_;
  StallWatch watch_{start_};
};

TEST_F(Watch, EndsAFileThatStoodStillPastTheBound) {
  // Twenty minutes, longer than a try of wget's waits with its defaults
  // (900 s), the wait between tries and a connection the system gives up.
  EXPECT_EQ(StallWatch::kBound, minutes(20));
  EXPECT_GT(StallWatch::kBound, seconds(900 + 10 + 127));
  EXPECT_FALSE(look(seconds(1), 0));
  EXPECT_FALSE(look(minutes(20), 0));
  EXPECT_TRUE(look(minutes(20) + seconds(1), 0));
}

TEST_F(Watch, CountsFromTheLastByte) {
  EXPECT_FALSE(look(seconds(1), 5000));  // what was there to resume
  EXPECT_FALSE(look(minutes(15), 5000));
  EXPECT_FALSE(look(minutes(16), 5001));  // a byte came
  EXPECT_FALSE(look(minutes(35), 5001));
  EXPECT_TRUE(look(minutes(36) + seconds(1), 5001));
}

TEST_F(Watch, TakesAnyChangeOfTheFileForAByte) {
  // Rewritten to the same size (a server that sent the file anew), or
  // made smaller, the file has moved.
  EXPECT_FALSE(look(seconds(1), 5000, 100));
  EXPECT_FALSE(look(minutes(19), 5000, 200));
  EXPECT_FALSE(look(minutes(38), 10, 200));
  EXPECT_FALSE(look(minutes(58), 10, 200));
  EXPECT_TRUE(look(minutes(58) + seconds(1), 10, 200));
}

}  // namespace
