// Replays the advertisement fuzz targets' corpora through their bodies and oracles, so the
// g++ build runs every input CI's fuzz stage has kept (a crash input joins the corpus).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/PayloadOracles.h"

namespace {

struct Target {
  const char* corpus;
  void (*body)(const uint8_t*, size_t);
};
constexpr Target kTargets[] = {
    {"manufacturer_frame", &lxfuzz::manufacturerFrame}, {"proximity_pairing", &lxfuzz::proximityPairing},
    {"nearby_action", &lxfuzz::nearbyAction},           {"nearby_info", &lxfuzz::nearbyInfo},
    {"locating_payload", &lxfuzz::locatingPayload},     {"small_payload", &lxfuzz::smallPayload},
    {"service_data", &lxfuzz::serviceData},             {"device_merge", &lxfuzz::deviceMerge},
};

class CorpusReplay : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryInputPassesItsOracles) {
  const std::filesystem::path dir = std::filesystem::path(LX_FUZZ_CORPUS_DIR) / GetParam().corpus;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    GetParam().body(bytes.data(), bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}

TEST_P(CorpusReplay, EveryPrefixOfEveryInputPassesToo) {
  // Truncation is the common fault of radio payloads: each seed cut at every length.
  const std::filesystem::path dir = std::filesystem::path(LX_FUZZ_CORPUS_DIR) / GetParam().corpus;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t n = 0; n < std::min<size_t>(bytes.size(), 256); ++n) {
      const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
      GetParam().body(prefix.data(), prefix.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Advertisement, CorpusReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.corpus); });

}  // namespace
