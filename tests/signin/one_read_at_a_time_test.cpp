// The state command's reads: callers that ask while a read runs share the
// next one, never the one under way, and only one read runs at a time.
#include "signin/one_read_at_a_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::signin {
namespace {

using Reads = OneReadAtATime<int>;

// Reads that end when the test says so.
struct ManualReads {
  std::vector<Reads::Answer> running;
  int started = 0;
  int most_at_once = 0;
  Reads reads{[this](Reads::Answer done) {
    running.push_back(std::move(done));
    ++started;
    most_at_once = std::max(most_at_once, static_cast<int>(running.size()));
  }};
  void finish(std::optional<int> value) {
    ASSERT_FALSE(running.empty());
    auto done = std::move(running.front());
    running.erase(running.begin());
    done(value);
  }
};

TEST(OneReadAtATime, CallersThatAskDuringAReadShareTheNextOne) {
  ManualReads m;
  std::vector<std::string> answers;
  auto asker = [&answers](std::string name) {
    return [&answers, name](std::optional<int> v) { answers.push_back(name + "=" + (v ? std::to_string(*v) : "lost")); };
  };
  m.reads.ask(asker("a"));
  EXPECT_EQ(m.started, 1);
  m.reads.ask(asker("b"));
  m.reads.ask(asker("c"));
  EXPECT_EQ(m.started, 1) << "a caller that asked during a read started one of its own";

  m.finish(1);  // a's read: b and c asked after it began, so it is not theirs
  EXPECT_EQ(answers, (std::vector<std::string>{"a=1"}));
  EXPECT_EQ(m.started, 2);
  m.reads.ask(asker("d"));
  m.finish(2);
  EXPECT_EQ(answers, (std::vector<std::string>{"a=1", "b=2", "c=2"}));
  m.finish(std::nullopt);  // a lost read answers its callers with nothing
  EXPECT_EQ(answers, (std::vector<std::string>{"a=1", "b=2", "c=2", "d=lost"}));
  EXPECT_EQ(m.started, 3);
  EXPECT_EQ(m.most_at_once, 1);

  m.reads.ask(asker("e"));  // idle again: a new read at once
  EXPECT_EQ(m.started, 4);
  m.finish(5);
  EXPECT_EQ(answers.back(), "e=5");
}

TEST(OneReadAtATime, AReadThatAnswersAtOnceOnTheAskingThread) {
  int started = 0;
  Reads reads([&started](Reads::Answer done) { done(++started); });
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) reads.ask([&got](std::optional<int> v) { got.push_back(v.value_or(-1)); });
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(OneReadAtATime, AnAnswerThatAsksAgainGetsTheNextRead) {
  ManualReads m;
  std::vector<int> got;
  m.reads.ask([&](std::optional<int> v) {
    got.push_back(*v);
    m.reads.ask([&](std::optional<int> w) { got.push_back(*w); });
  });
  m.finish(1);
  EXPECT_EQ(m.started, 2);
  m.finish(2);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace orvex::signin
