// The JSON conformance corpus, read in place: every file that must parse
// passes validation, every file that must not fails it, and the files left
// to the implementer end either way without a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "client.hpp"
#include "json_reader.hpp"
#include "json_reply.hpp"
#include "test_body.hpp"

#ifndef ZAV_JSON_TEST_SUITE_DIR
#error "ZAV_JSON_TEST_SUITE_DIR must name the corpus folder"
#endif

namespace zav {
namespace {

namespace fs = std::filesystem;

struct Tally {
  int accepted = 0;
  int rejected = 0;
  std::vector<std::string> wrong;  // files on the side they must not be
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(JsonConformance, Corpus) {
  const fs::path dir(ZAV_JSON_TEST_SUITE_DIR);
  std::error_code ec;
  ASSERT_TRUE(fs::is_directory(dir, ec)) << "the JSON conformance corpus is missing: " << dir;

  std::map<char, Tally> tallies;  // by prefix: 'y', 'n', 'i'
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.size() < 2 || name[1] != '_' || !name.ends_with(".json")) continue;
    const char prefix = name[0];
    if (prefix != 'y' && prefix != 'n' && prefix != 'i') continue;
    ++files;
    const std::string text = slurp(entry.path());
    const bool ok = validate(text).has_value();
    // Whatever a packet can carry also goes through the whole reader, which
    // must refuse exactly what the validator refuses.
    if (text.size() <= maxPacketSize) {
      const auto reply = resultText(text);
      if (!ok) {
        ASSERT_FALSE(reply.has_value()) << name;
        EXPECT_TRUE(std::string_view(reply.error().text).starts_with("decode reply: "))
            << name << ": " << reply.error().text;
      }
    }

    Tally& tally = tallies[prefix];
    ++(ok ? tally.accepted : tally.rejected);
    if ((prefix == 'y' && !ok) || (prefix == 'n' && ok)) tally.wrong.push_back(name);
  }
  ASSERT_FALSE(ec) << "reading " << dir << ": " << ec.message();

  for (const char prefix : {'y', 'n', 'i'}) {
    const Tally& tally = tallies[prefix];
    std::printf("JSON conformance %c_: %d files, %d accepted, %d rejected\n", prefix, tally.accepted + tally.rejected,
                tally.accepted, tally.rejected);
  }
  (void)std::fflush(stdout);

  EXPECT_GT(tallies['y'].accepted, 0) << "no y_ files found in " << dir;
  EXPECT_GT(tallies['n'].rejected, 0) << "no n_ files found in " << dir;
  EXPECT_GT(files, 0);
  for (const std::string& name : tallies['y'].wrong) ADD_FAILURE() << "must be accepted: " << name;
  for (const std::string& name : tallies['n'].wrong) ADD_FAILURE() << "must be rejected: " << name;
}

}  // namespace
}  // namespace zav
