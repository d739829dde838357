/*
 * Checks a channel's order, closing, hand-over and time-outs, with a second thread where a send
 * and a receive must meet. An item whose send timed out must not turn up later.
 */
#include "chan.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pvf {
namespace {

using Clock = Chan<int>::Clock;

TEST(Chan, BufferedKeepsOrderAndDrainsAfterClose) {
  Chan<int> chan(3);
  EXPECT_TRUE(chan.send(1));
  EXPECT_TRUE(chan.send(2));
  EXPECT_TRUE(chan.close());
  EXPECT_FALSE(chan.close()) << "a queue closes once";
  EXPECT_FALSE(chan.send(3)) << "nothing is queued after close";
  EXPECT_EQ(chan.receive(), 1);
  EXPECT_EQ(chan.receive(), 2);
  EXPECT_EQ(chan.receive(), std::nullopt);
}

TEST(Chan, UnbufferedHandOverReachesTheReceiver) {
  Chan<int> chan(0);
  std::vector<int> got;
  // The loop ends at the empty result after close; without the close below, join would wait for
  // ever. The vector is read only after the join, so it needs no lock.
  std::thread receiver([&] {
    while (auto item = chan.receive()) {
      got.push_back(*item);
    }
  });
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(chan.send(i));
  }
  chan.close();
  receiver.join();
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  }
}

TEST(Chan, UnbufferedHandOverWithoutReceiverGivesUpAndLeavesNothing) {
  Chan<int> chan(0);
  EXPECT_FALSE(chan.sendUntil(7, Clock::now() + std::chrono::milliseconds(5)));
  EXPECT_FALSE(chan.sendUntil(8, Clock::now() - std::chrono::seconds(1)));
  chan.close();
  EXPECT_EQ(chan.receive(), std::nullopt) << "a withdrawn item must not arrive later";
}

TEST(Chan, FullQueueBlocksTheSenderUntilRoom) {
  Chan<int> chan(1);
  ASSERT_TRUE(chan.send(1));
  EXPECT_FALSE(chan.sendUntil(2, Clock::now() + std::chrono::milliseconds(5)));
  // Item 3 arrives second whether or not this thread had to wait for room; the refused 2 must not
  // appear.
  std::thread sender([&] { EXPECT_TRUE(chan.send(3)); });
  EXPECT_EQ(chan.receive(), 1);
  EXPECT_EQ(chan.receive(), 3);
  sender.join();
}

}  // namespace
}  // namespace pvf
