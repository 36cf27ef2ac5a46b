#include "base/sync.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace base {
namespace {

// Generous limits: a wait that should end early must end well before this.
constexpr auto kLong = seconds(10);

// Closes a signal from another thread after a short pause.
class Closer {
 public:
  explicit Closer(Signal& s) : t_([&s] {
    std::this_thread::sleep_for(milliseconds(20));
    s.close();
  }) {}
  ~Closer() { t_.join(); }

 private:
  std::thread t_;
};

TEST(Signal, ClosesOnceAndWakesWaiters) {
  Signal s;
  EXPECT_FALSE(s.closed());
  EXPECT_FALSE(s.waitFor(milliseconds(5)));
  const TimePoint start = Clock::now();
  {
    Closer c(s);
    EXPECT_TRUE(s.waitUntil(start + kLong));
  }
  EXPECT_LT(Clock::now() - start, kLong);
  EXPECT_FALSE(s.close());
  EXPECT_TRUE(s.closed());
  s.wait();  // returns at once when closed
}

TEST(Signal, WaitAnyReportsTheClosedSignalOrTheDeadline) {
  Signal a, b;
  EXPECT_EQ(waitAny({&a, nullptr, &b}, Clock::now() + milliseconds(10)), -1);
  {
    Closer c(b);
    EXPECT_EQ(waitAny({&a, nullptr, &b}, Clock::now() + kLong), 2);
  }
  EXPECT_EQ(waitAny({&a, &b}, kForever), 1);  // already closed: no wait
  EXPECT_EQ(waitAny({nullptr}, Clock::now()), -1);
}

TEST(Signal, SleepForEndsEarlyOnStop) {
  EXPECT_TRUE(sleepFor(milliseconds(5), nullptr));
  SignalPtr stop = makeSignal();
  EXPECT_TRUE(sleepFor(milliseconds(5), stop));
  const TimePoint start = Clock::now();
  {
    Closer c(*stop);
    EXPECT_FALSE(sleepFor(kLong, stop));
  }
  EXPECT_LT(Clock::now() - start, kLong);
  EXPECT_FALSE(sleepFor(kLong, stop));
}

TEST(Queue, OfferDropsWhenFullAndKeepsOrder) {
  Queue<int> q(2);
  EXPECT_TRUE(q.offer(1));
  EXPECT_TRUE(q.offer(2));
  EXPECT_FALSE(q.offer(3));  // full: dropped
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.tryReceive(), 1);
  EXPECT_EQ(q.receive({}, Clock::now()), 2);
  EXPECT_EQ(q.tryReceive(), std::nullopt);
  EXPECT_EQ(q.receive({}, Clock::now() + milliseconds(10)), std::nullopt);
}

TEST(Queue, ReceiveWaitsForValueOrStop) {
  Queue<std::string> q(4);
  {
    std::thread t([&] {
      std::this_thread::sleep_for(milliseconds(20));
      q.offer("olá");
    });
    EXPECT_EQ(q.receive({}, Clock::now() + kLong), "olá");
    t.join();
  }
  Signal stop, other;
  {
    Closer c(stop);
    EXPECT_EQ(q.receive({&other, &stop}, kForever), std::nullopt);
  }
  // A value already queued is delivered even though the stop is closed.
  q.offer("x");
  EXPECT_EQ(q.receive({&stop}), "x");
  EXPECT_EQ(q.receive({&stop}), std::nullopt);
}

// Two receivers share the queue's waker; one of them finishing must not
// take the other's registration on the stop signal with it.
TEST(Queue, ConcurrentReceiversBothSeeTheStop) {
  Queue<int> q(4);
  Signal stop;
  std::atomic<int> ended{0};
  std::thread r1([&] {
    q.receive({&stop}, Clock::now() + kLong);
    ++ended;
  });
  std::thread r2([&] {
    q.receive({&stop}, Clock::now() + kLong);
    ++ended;
  });
  std::this_thread::sleep_for(milliseconds(20));
  q.offer(1);  // ends one receiver, which unregisters its waker
  (void)testsupport::eventually([&] { return ended.load() >= 1; }, milliseconds(1000));
  const TimePoint start = Clock::now();
  stop.close();
  r1.join();
  r2.join();
  EXPECT_EQ(ended.load(), 2);
  EXPECT_LT(Clock::now() - start, seconds(5));  // woken by the stop, not the deadline
}

TEST(Ticker, DropsMissedTicks) {
  const Duration period = milliseconds(30);
  const TimePoint start = Clock::now();
  Ticker t(period);
  std::this_thread::sleep_for(period * 11 / 2);  // five ticks missed
  int ticks = 0;
  for (int i = 0; i < 20 && Clock::now() < start + period * 8; ++i) {
    ASSERT_TRUE(t.wait({}));
    ++ticks;
  }
  // One late tick, then only the ticks due at 6, 7 and 8 periods; a ticker
  // that caught up on the missed ones would deliver five more at once.
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 4);
}

TEST(Ticker, StopWinsEvenWhenATickIsOverdue) {
  Ticker t(milliseconds(5));
  Signal stop;
  std::this_thread::sleep_for(milliseconds(20));
  stop.close();
  EXPECT_FALSE(t.wait({&stop}));
  Ticker slow(kLong);
  Signal later;
  Closer c(later);
  EXPECT_FALSE(slow.wait({&later}));
}

}  // namespace
}  // namespace base
