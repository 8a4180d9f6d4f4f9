// A peer's listing of a folder of 10,000 subfolders, beside reading every entry of that folder
// in the same run. A listing stops at the 501st subfolder and is then cut to fit one message, so
// it should cost a small fraction of the whole read. One iteration of "listing" is what the
// responder does for a ListChildren request: read, sort, fit and encode the answer. Counters:
// "answer_bytes" and "entries" of the answer, and "vs_whole_read", the whole read's time per
// iteration over the listing's, measured just before it (run the benchmarks in order). The name
// length is the argument: ordinary names, and 100-byte names that cannot all fit one message.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "destinations/listing.hpp"
#include "destinations/message_fit.hpp"
#include "models/codec/codec.hpp"
#include "platform/fs/folders.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace destinations = halcyonbay::destinations;
namespace models = halcyonbay::models;
constexpr int kFolders = 10'000;

struct BigFolder {
  stdfs::path path;
  explicit BigFolder(std::size_t name_length) {
    std::string pattern = (stdfs::temp_directory_path() / "hb-bench-listing-XXXXXX");
    path = ::mkdtemp(pattern.data());
    for (int i = 0; i < kFolders; ++i) {
      std::string name = "Folder " + std::to_string(10'000 + i);
      name.resize(std::max(name.size(), name_length), 'x');
      stdfs::create_directory(path / name);
    }
  }
  ~BigFolder() { stdfs::remove_all(path); }
};

BigFolder& folder(std::size_t name_length) {
  static std::map<std::size_t, std::unique_ptr<BigFolder>> folders;
  auto& made = folders[name_length];
  if (!made) made = std::make_unique<BigFolder>(name_length);
  return *made;
}

std::map<std::size_t, double> whole_read_seconds;  // per iteration, by name length

template <class Body>
double seconds_per_iteration(benchmark::State& state, Body body) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    body();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(state.iterations());
}

void BM_whole_read(benchmark::State& state) {
  const auto name_length = static_cast<std::size_t>(state.range(0));
  const auto& big = folder(name_length);
  std::size_t entries = 0;
  whole_read_seconds[name_length] = seconds_per_iteration(state, [&] {
    auto all = halcyonbay::platform::fs::list_folder(big.path);
    entries = all->size();
    benchmark::DoNotOptimize(all);
  });
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_whole_read)->Arg(12)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_listing(benchmark::State& state) {
  const auto name_length = static_cast<std::size_t>(state.range(0));
  const auto& big = folder(name_length);
  std::size_t answer_bytes = 0;
  std::size_t entries = 0;
  const double seconds = seconds_per_iteration(state, [&] {
    auto listing = destinations::list_children_at(big.path, "default", "");
    if (!listing) state.SkipWithError(listing.error().message.c_str());
    auto answer = destinations::fit_children(std::move(*listing));
    entries = std::get<models::DestinationFolderListing>(answer).entries.size();
    std::string json = models::codec::to_json(answer);
    answer_bytes = json.size();
    benchmark::DoNotOptimize(json);
  });
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  state.counters["entries"] = static_cast<double>(entries);
  if (whole_read_seconds[name_length] > 0)
    state.counters["vs_whole_read"] = whole_read_seconds[name_length] / seconds;
}
BENCHMARK(BM_listing)->Arg(12)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
