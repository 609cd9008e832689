// The command line: the input split on NUL bytes into argument strings, then
// the front end's parsing up to the point where it would connect.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main.hpp"
#include "oracle.hpp"

namespace {

using zav::oracle::check;

bool isUsage(const zav::Failure& e) { return e.text == zav::usageText; }

// The argument strings as main gets them: each in a buffer of its own, of
// exactly its size, so that a read or write past one is caught.
class Argv {
 public:
  explicit Argv(std::string_view input) {
    std::size_t start = 0;
    while (start <= input.size() && buffers_.size() < 64) {
      const std::size_t end = std::min(input.find('\0', start), input.size());
      const std::string_view arg = input.substr(start, end - start);
      buffers_.emplace_back(arg.begin(), arg.end());
      buffers_.back().push_back('\0');
      start = end + 1;
    }
    if (input.empty()) buffers_.clear();
    for (std::vector<char>& buffer : buffers_) pointers_.push_back(buffer.data());
  }

  [[nodiscard]] std::span<char* const> span() const { return pointers_; }
  [[nodiscard]] const std::vector<std::vector<char>>& buffers() const { return buffers_; }
  [[nodiscard]] std::vector<std::vector<char>> snapshot() const { return buffers_; }

 private:
  std::vector<std::vector<char>> buffers_;
  std::vector<char*> pointers_;
};

// Only the token may be overwritten, and only by as many 'x' as it had.
void checkOnlyScrubbed(const std::vector<std::vector<char>>& before, const Argv& after) {
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::vector<char>& now = after.buffers()[i];
    check(std::strlen(now.data()) == std::strlen(before[i].data()), "arguments keep their length");
    for (std::size_t j = 0; j < now.size(); ++j) {
      check(now[j] == before[i][j] || now[j] == 'x', "only the token is overwritten, with x");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Argv argv(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<std::vector<char>> before = argv.snapshot();
  const std::span<char* const> args = argv.span();

  zav::Text socketPath(zav::defaultSocketPath);
  const zav::Option global[] = {{"socket", &socketPath}};
  const auto used = zav::parseOptions(args, global);
  check(argv.buffers() == before, "the global options overwrite nothing");
  if (!used) {
    check(!used.error().text.empty(), "an option failure says why");
    return 0;
  }
  check(*used <= args.size(), "options take no more than there is");
  if (*used == args.size()) return 0;  // no command word: the usage error

  const std::span<char* const> rest = args.subspan(*used);
  const std::string_view word = rest.front();
  const auto req = zav::parseCommand(rest);
  checkOnlyScrubbed(before, argv);
  if (!req) {
    check(isUsage(req.error()), "every command failure is exactly the usage text");
    return 0;
  }
  if (req->Method == "ping") {
    check(rest.size() == 1 && word == "ping", "ping stands alone");
    check(req->Params.empty(), "ping has no params");
    return 0;
  }
  check(req->Method == "add_client", "the only other method is add_client");
  check(std::string_view(before[*used].data()) == "add-client", "add_client comes from add-client");
  check(req->Params.size() == 2 && req->Params.contains("uuid") && req->Params.contains("token"), "uuid and token");
  check(!req->Params.at("uuid").empty() && !req->Params.at("token").empty(), "neither value is empty");
  return 0;
}
