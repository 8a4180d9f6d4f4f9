// Preflight computes a comparison key for every path prefix of a manifest and every name in the
// receive folder, so the key must stay cheap for the common ASCII names and for accented ones.

#include <benchmark/benchmark.h>

#include <string>

#include "common/log.hpp"
#include "platform/unicode/comparison_key.hpp"
#include "platform/unicode/utf8.hpp"

namespace {

using namespace halcyonbay;

void BM_ComparisonKeyAscii(benchmark::State& state) {
  const std::string name = "IMG_20240612_183355_Holiday-Photos.JPG";
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::unicode::comparison_key(name));
}
BENCHMARK(BM_ComparisonKeyAscii);

void BM_ComparisonKeyDecomposed(benchmark::State& state) {
  const std::string name =
      "Re\xCC\x81sume\xCC\x81 Cafe\xCC\x81 \xC3\x9C"
      "bersicht.PDF";
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::unicode::comparison_key(name));
}
BENCHMARK(BM_ComparisonKeyDecomposed);

void BM_LossyValidPath(benchmark::State& state) {
  const std::string path = "/home/user/Documents/Caf\xC3\xA9/Rapport annuel 2024/Annexe B.pdf";
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::unicode::path_to_utf8_lossy(path));
}
BENCHMARK(BM_LossyValidPath);

// What a diagnostic costs when no sink is installed, as in the application.
void BM_LogWithoutSink(benchmark::State& state) {
  const std::string error = "Connection reset by peer";
  for (auto _ : state)
    log::warn("network", "Incoming connection ended: {}", error);
}
BENCHMARK(BM_LogWithoutSink);

}  // namespace
