// dial's wait for room in a full listen queue, and the message that says
// how long it was.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client.hpp"

namespace zav {
namespace {

using namespace std::chrono_literals;

// A listener at a fresh path whose queue (backlog 0) is filled by
// connections nobody accepts, so that a blocking connect waits for room.
class FullQueue {
 public:
  FullQueue() {
    char dir[] = "/tmp/zav-dial-XXXXXX";
    EXPECT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/ctl.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    listener_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_.get(), 0), 0);
    for (int i = 0; i < 64; ++i) {
      Fd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(filler.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
        return;
      }
      fillers_.push_back(std::move(filler));
    }
    ADD_FAILURE() << "the listen queue never filled";
  }
  FullQueue(const FullQueue&) = delete;
  FullQueue& operator=(const FullQueue&) = delete;
  ~FullQueue() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  Fd listener_;
  std::vector<Fd> fillers_;
};

// Whatever the timeout, the message says that one, and the wait lasts at
// least as long; the upper bound is loose, as the machine is shared.
TEST(Dial, FullQueueTimesOutAfterTheTimeoutGiven) {
  const struct {
    const char* why;
    std::chrono::milliseconds timeout;
    std::string said;
  } cases[] = {
      // Less than the run's own: the message must not say 5s.
      {"part of a second, in milliseconds", 300ms, "300ms"},
      // A whole number of seconds is said in seconds.
      {"a whole second, in seconds", 1s, "1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const FullQueue queue;
    const auto start = Clock::now();
    const auto fd = dial(queue.path(), c.timeout);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error().text, "connect " + queue.path() + ": connect timed out after " + c.said + " (server busy)");
    EXPECT_GE(waited, c.timeout);
    EXPECT_LE(waited, c.timeout + 5s);
  }
}

}  // namespace
}  // namespace zav
