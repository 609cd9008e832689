// The two fixed deadlines, against servers that stall. Each case is its own
// test so that ctest runs the slow waits side by side; the bounds are loose
// because the machine is shared.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

constexpr const char* readTimedOut = "zav_ctrl: read reply: timed out: no reply within the 10s deadline\n";

// Runs ping against `script` and checks that it gives up with `err` about
// 10 s after the server accepted it; `alsoCheck`, when given, looks further
// at the run and its one connection.
void expectExchangeDeadline(const Script& script, const std::string& err,
                            const std::function<void(const Outcome&, const Connection&)>& alsoCheck = {}) {
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), script);
  const Outcome outcome = run(command({"--socket", server.path(), "ping"}));
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, err);
  const std::vector<Connection> connections = server.connections();
  ASSERT_EQ(connections.size(), 1U);
  const double waited = std::chrono::duration<double>(outcome.endedAt - connections[0].acceptedAt).count();
  EXPECT_GE(waited, 9.0);
  EXPECT_LE(waited, 14.0);
  if (alsoCheck) alsoCheck(outcome, connections[0]);
}

TEST(Timeout, ServerThatNeverAnswers) {
  Script script;  // takes the request in, then says nothing
  expectExchangeDeadline(script, readTimedOut);
}

TEST(Timeout, ServerThatNeverReads) {
  Script script;
  script.intake = Script::Intake::nothing;
  expectExchangeDeadline(script, readTimedOut);
}

TEST(Timeout, DribblingCannotStretchTheDeadline) {
  // A byte a second keeps every single read short; only the deadline of the
  // whole exchange ends it. 30 bytes would take 30 s.
  Script script = replying(R"({"result":"abcdefghijklmno"})");
  script.dribble = true;
  expectExchangeDeadline(script, readTimedOut);
}

TEST(Timeout, DribbledReplyWithinTheDeadlineIsAssembled) {
  Script script = replying("{}");  // four bytes, three seconds
  script.dribble = true;
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), script);
  const Outcome outcome = run(command({"--socket", server.path(), "ping"}));
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

TEST(Timeout, HeaderPromisingMoreThanComesWhileHeldOpen) {
  Script script;
  script.reply = std::string("\x00\x20", 2) + R"({"result":)";
  expectExchangeDeadline(script, readTimedOut);
}

// The exchange's 10 s are counted from the connect: a connect that waited
// 2 s for room in the queue leaves the whole 10 s to the reply, and the
// message says so.
TEST(Timeout, ExchangeDeadlineStartsOnceConnected) {
  Script script;  // takes the request in, then says nothing
  script.queueFullFor = std::chrono::seconds(2);
  expectExchangeDeadline(script, readTimedOut, [](const Outcome& outcome, const Connection& connection) {
    EXPECT_EQ(connection.received, pingPacket);
    // No room, so no connect, before the queue made some.
    const double connecting = std::chrono::duration<double>(connection.acceptedAt - outcome.startedAt).count();
    EXPECT_GE(connecting, 1.5);
    EXPECT_LE(connecting, 4.5);
  });
}

TEST(Timeout, FullListenQueueTimesOutConnecting) {
  const TempDir dir;
  const FullQueue queue(dir.file("ctl.sock"));
  const Outcome outcome = run(command({"--socket", queue.path(), "ping"}));
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "zav_ctrl: connect " + queue.path() + ": connect timed out after 5s (server busy)\n");
  EXPECT_GE(outcome.seconds(), 4.0);
  EXPECT_LE(outcome.seconds(), 8.0);
}

}  // namespace
}  // namespace zav::e2e
