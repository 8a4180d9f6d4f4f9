// Reading and writing the largest texts the system handles: a full "state.json" and a batch of
// manifest entries. Our typed read is measured beside a plain DOM parse of the same text by
// nlohmann-json, the most widely used C++ JSON library, in the same run.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "models/codec/codec.hpp"
#include "models/testing/samples.hpp"
#include "state/persisted_state.hpp"

namespace {

using namespace halcyonbay;
namespace codec = models::codec;

// numbered("peer", 3) gives "peer 3". The suffix keeps repeated samples from being identical
// texts.
std::string numbered(std::string base, int i) { return base + " " + std::to_string(i); }

// 50 peers, 500 history records and 500 schedules: the most a state file holds in practice.
state::PersistedState large_state() {
  state::PersistedState s;
  s.keep_awake = true;
  s.device_id = "7b0e5a52-1f0c-4c57-9a8e-2f6d1c0b9a13";
  s.display_name = "Workshop laptop";
  s.public_key = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=";
  s.receive_folder = "/home/ana/Downloads/Halcyonbay Received";
  for (int i = 0; i < 50; ++i) {
    // Only the display name changes from peer to peer; the other fields repeat the sample's
    // values.
    auto peer = models::testing::sample_paired_device();
    peer.display_name = numbered(peer.display_name, i);
    s.peers.push_back(std::move(peer));
  }
  // Each pass adds one history record and one schedule, which makes 500 of both.
  for (int i = 0; i < 500; ++i) {
    auto record = models::testing::sample_transfer_record();
    record.source_name = numbered(record.source_name, i);
    s.history.push_back(std::move(record));
    auto schedule = models::testing::sample_scheduled_transfer();
    schedule.source_name = numbered(schedule.source_name, i);
    s.schedules.push_back(std::move(schedule));
  }
  // The numbers make all 20 pairs distinct, so none is lost as a duplicate on insertion.
  for (int i = 0; i < 20; ++i) {
    s.incoming_cancellations.insert({numbered("peer", i), numbered("job", i)});
  }
  return s;
}

std::vector<models::TransferEntry> manifest_batch() {
  std::vector<models::TransferEntry> entries;
  for (int i = 0; i < 256; ++i) {
    // Names run from IMG_10000 to IMG_10255 and sizes from 4,812,331 to 4,812,586. The digit
    // counts never change, so the entries differ in value but not in encoded length.
    entries.push_back({.path = "Holiday photos/2024/Summer/IMG_" + std::to_string(10000 + i) +
                               ".jpeg",
                       .size = 4'812'331u + static_cast<std::uint64_t>(i),
                       .directory = false});
  }
  return entries;
}

// Encoded once, on first use, and shared by the typed and the DOM read, so both parse identical
// bytes. The benchmarks call this before their loops, which keeps the encoding out of the timing.
// The text is the indented form, so its whitespace counts towards the throughput.
const std::string& state_text() {
  static const std::string text = codec::to_json_pretty(large_state());
  return text;
}

// Built once like state_text(), but in the compact form, without indentation.
const std::string& manifest_text() {
  static const std::string text = codec::to_json(manifest_batch());
  return text;
}

void BM_StateRead_Typed(benchmark::State& st) {
  const auto& text = state_text();
  for (auto _ : st) {
    // The decoded state is also destroyed within the iteration, so freeing its strings and vectors
    // is part of the cost, as it is for the DOM.
    auto state = codec::from_json<state::PersistedState>(text);
    // A rejected text marks the run as an error, because a read that stops early would otherwise
    // pass for a fast one.
    if (!state.ok()) st.SkipWithError(state.error().message.c_str());
    benchmark::DoNotOptimize(state);
  }
  // Throughput counts input bytes, the same total per iteration as in the DOM benchmark, so the
  // two rates compare directly.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_StateRead_Typed);

void BM_StateRead_NlohmannDom(benchmark::State& st) {
  const auto& text = state_text();
  for (auto _ : st) {
    // This builds a generic tree without filling any of our types. Malformed text would throw, so
    // there is no result to check.
    auto dom = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(dom);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_StateRead_NlohmannDom);

void BM_StateWrite_Pretty(benchmark::State& st) {
  // The state is built before the loop, so only the encoding and the release of its output are
  // timed.
  const auto state = large_state();
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto text = codec::to_json_pretty(state);
    // The length is known only after encoding. The same state is written each time, so the last
    // length stands for all iterations.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_StateWrite_Pretty);

void BM_ManifestRead_Typed(benchmark::State& st) {
  const auto& text = manifest_text();
  for (auto _ : st) {
    // Decodes the 256 entries straight into a vector of our type, which is allocated anew in each
    // iteration.
    auto entries = codec::from_json<std::vector<models::TransferEntry>>(text);
    if (!entries.ok()) st.SkipWithError(entries.error().message.c_str());
    benchmark::DoNotOptimize(entries);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ManifestRead_Typed);

void BM_ManifestRead_NlohmannDom(benchmark::State& st) {
  const auto& text = manifest_text();
  for (auto _ : st) {
    auto dom = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(dom);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ManifestRead_NlohmannDom);

void BM_ManifestWrite_Compact(benchmark::State& st) {
  const auto entries = manifest_batch();
  std::size_t bytes = 0;
  for (auto _ : st) {
    // Uses the same compact encoder that produced the text for the manifest reads, so read and
    // write rates refer to the same format.
    auto text = codec::to_json(entries);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_ManifestWrite_Compact);

}  // namespace
