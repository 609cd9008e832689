// Stop-and-continue storms while a run waits. A stopped process is no
// reason to wait longer: each deadline is a point in time, and a wait cut
// short by a stop must go on with only what is left of it.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.hpp"
#include "runner.hpp"

namespace zav::e2e {
namespace {

using namespace std::literals;

// Stops and continues a process every few tens of milliseconds, from
// construction until destruction, leaving it running. A pidfd names that one
// process, so that no signal can reach another that takes its number once
// it has been reaped.
class Storm {
 public:
  explicit Storm(pid_t pid) : pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
    if (!pidfd_.valid()) return;
    thread_ = std::thread([this] {
      while (!done_) {
        signal(SIGSTOP);
        std::this_thread::sleep_for(20ms);
        signal(SIGCONT);
        std::this_thread::sleep_for(30ms);
      }
    });
  }
  Storm(const Storm&) = delete;
  Storm& operator=(const Storm&) = delete;
  ~Storm() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] bool blowing() const { return thread_.joinable(); }

 private:
  void signal(int sig) const { (void)::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0); }

  Fd pidfd_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(Storm, ConnectWaitKeepsItsFiveSeconds) {
  if (wrapped())
    GTEST_SKIP() << "an emulator restarts a wait that a stop cut short itself, with the timeout it was first given";
  const TempDir dir;
  const FullQueue queue(dir.file("ctl.sock"));
  Process process(command({"--socket", queue.path(), "ping"}));
  const Storm storm(process.pid());
  ASSERT_TRUE(storm.blowing()) << "no pidfd: " << std::strerror(errno);
  const Outcome outcome = process.wait();
  EXPECT_EQ(outcome.signal, 0) << describe(outcome);
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "zav_ctrl: connect " + queue.path() + ": connect timed out after 5s (server busy)\n");
  EXPECT_GE(outcome.seconds(), 4.0);
  EXPECT_LE(outcome.seconds(), 8.0);
}
TEST(Storm, ReplyWaitKeepsItsTenSeconds) {
  if (wrapped())
    GTEST_SKIP() << "an emulator restarts a wait that a stop cut short itself, with the timeout it was first given";
  const TempDir dir;
  FakeServer server(dir.file("ctl.sock"), Script{});  // takes the request in, then says nothing
  Process process(command({"--socket", server.path(), "ping"}));
  const Storm storm(process.pid());
  ASSERT_TRUE(storm.blowing()) << "no pidfd: " << std::strerror(errno);
  const Outcome outcome = process.wait();
  EXPECT_EQ(outcome.signal, 0) << describe(outcome);
  EXPECT_EQ(outcome.exitCode, 1) << describe(outcome);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "zav_ctrl: read reply: timed out: no reply within the 10s deadline\n");
  const std::vector<Connection> connections = server.connections();
  ASSERT_EQ(connections.size(), 1U);
  EXPECT_EQ(connections[0].received, pingPacket);
  const double waited = std::chrono::duration<double>(outcome.endedAt - connections[0].acceptedAt).count();
  EXPECT_GE(waited, 9.0);
  EXPECT_LE(waited, 14.0);
}

TEST(Storm, ReplyThatComesInTheStormIsPrinted) {
  const TempDir dir;
  Script script = replying(R"({"result":"pong"})");
  script.holdReply = true;
  FakeServer server(dir.file("ctl.sock"), script);
  Process process(command({"--socket", server.path(), "ping"}));
  const Storm storm(process.pid());
  ASSERT_TRUE(storm.blowing()) << "no pidfd: " << std::strerror(errno);
  ASSERT_TRUE(server.waitForRequest(10s));
  std::this_thread::sleep_for(2s);  // some forty stops while it waits
  server.release();
  const Outcome outcome = process.wait();
  EXPECT_EQ(outcome.signal, 0) << describe(outcome);
  EXPECT_EQ(outcome.exitCode, 0) << describe(outcome);
  EXPECT_EQ(outcome.out, "pong\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(server.connections()[0].received, pingPacket);
}

}  // namespace
}  // namespace zav::e2e
