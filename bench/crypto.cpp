// Transport encryption and SHA-256 beside OpenSSL's raw EVP speed for the same primitive in the
// same run, and whole XX handshakes. Each "vs_raw" counter is our throughput over the raw one
// measured just before it (the raw benchmark must run first, so filter both or neither).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/crypto/sha256.hpp"
#include "platform/noise/handshake.hpp"

namespace {

using halcyonbay::platform::crypto::Bytes;
namespace noise = halcyonbay::platform::noise;
namespace crypto = halcyonbay::platform::crypto;

// 1 << 20 is 1,048,576 bytes. The raw and the wrapped SHA-256 benchmarks take their buffer length
// from here, because a ratio between different lengths would weigh per-call setup differently.
constexpr std::size_t kShaBufferLen = 1 << 20;

// Raw benchmarks store a rate here and report_ratio looks it up, so both sides must spell the key
// identically. The map is built on the first call and lives until the process ends. If the library
// runs a benchmark function several times to settle its iteration count, the last run's rate
// replaces the earlier ones.
std::map<std::string, double>& raw_bytes_per_second() {
  static std::map<std::string, double> rates;
  return rates;
}

// Times the benchmark loop itself so that the ratio compares like with like.
template <class Body>
double run_timed(benchmark::State& state, std::size_t bytes_per_iteration, Body body) {
  // The buffers and keys that callers prepare before calling stay outside this interval.
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    body();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes_per_iteration));
  // 1,000 iterations over 1,048,576 bytes in 0.5 s give 2,097,152,000 bytes per second.
  return double(state.iterations() * bytes_per_iteration) / elapsed.count();
}

// When the raw benchmark was filtered out or has not run yet, the counter is left off instead of
// showing a meaningless number. With a raw rate of 2.0e9 and a rate of 1.8e9 it reads 0.9. The
// lookup uses find because operator[] would insert a zero rate to divide by.
void report_ratio(benchmark::State& state, const std::string& primitive, double rate) {
  auto raw = raw_bytes_per_second().find(primitive);
  if (raw == raw_bytes_per_second().end()) return;
  state.counters["vs_raw"] = rate / raw->second;
}

// Plays both ends of the three-message XX pattern in memory. Messages must alternate and be read
// in order, since each one mixes new key material into the state the next depends on. Only the
// initiator's transport is kept, which is enough for benchmarks that encrypt and never decrypt.
noise::Transport connected_initiator() {
  auto initiator_key = *noise::KeyPair::generate();
  auto responder_key = *noise::KeyPair::generate();
  auto initiator = *noise::Handshake::make_xx_initiator(initiator_key);
  auto responder = *noise::Handshake::make_xx_responder(responder_key);
  (void)responder.read_message(*initiator.write_message({}));
  (void)initiator.read_message(*responder.write_message({}));
  (void)responder.read_message(*initiator.write_message({}));
  return *std::move(initiator).into_transport();
}

void BM_RawEvpChaChaPoly(benchmark::State& state) {
  // The output buffer has to hold the ciphertext plus the 16-byte tag written directly after it.
  Bytes plaintext(noise::kMaxPlaintextLen, 0x5a), out(noise::kMaxMessageLen);
  unsigned char key[32] = {1};
  // Fetching once, outside the timed loop, keeps OpenSSL's algorithm lookup out of the raw figure.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Sets the cipher and key but no IV; the loop supplies a new IV per message and keeps this key.
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr);
  std::uint64_t nonce = 0;
  double rate = run_timed(state, plaintext.size(), [&] {
    // The 12-byte IV is four zero bytes followed by the counter in little-endian order, the layout
    // Noise uses for ChaChaPoly. A counter of 258 gives iv[4] = 2, iv[5] = 1 and zeros elsewhere.
    unsigned char iv[12] = {};
    for (int i = 0; i < 8; ++i)
      iv[4 + i] = std::uint8_t(nonce >> (8 * i));
    ++nonce;
    int length = 0;
    // Null cipher and key arguments leave those already in the context, so this only starts a new
    // message under the new IV.
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(ctx, out.data(), &length, plaintext.data(), int(plaintext.size()));
    // Adds no ciphertext for this cipher, but completes the tag, so it must come before the tag is
    // read.
    EVP_EncryptFinal_ex(ctx, out.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plaintext.size());
    benchmark::DoNotOptimize(out.data());
  });
  raw_bytes_per_second()["ChaCha20-Poly1305"] = rate;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_RawEvpChaChaPoly);

void BM_TransportEncryptInto(benchmark::State& state) {
  noise::Transport transport = connected_initiator();
  Bytes plaintext(noise::kMaxPlaintextLen, 0x5a), out(noise::kMaxMessageLen);
  double rate = run_timed(state, plaintext.size(), [&] {
    // The output buffer is reused between iterations, so the caller's side adds no allocation to
    // the measured time.
    auto written = transport.encrypt_into(plaintext, out);
    benchmark::DoNotOptimize(written);
  });
  report_ratio(state, "ChaCha20-Poly1305", rate);
}
BENCHMARK(BM_TransportEncryptInto);

// The allocating form, as network::write_encrypted-style callers use it.
void BM_TransportEncrypt(benchmark::State& state) {
  noise::Transport transport = connected_initiator();
  Bytes plaintext(noise::kMaxPlaintextLen, 0x5a);
  double rate = run_timed(state, plaintext.size(), [&] {
    // The returned message is created and destroyed inside the timed body, so that cost counts
    // towards this rate.
    auto message = transport.encrypt(plaintext);
    benchmark::DoNotOptimize(message);
  });
  report_ratio(state, "ChaCha20-Poly1305", rate);
}
BENCHMARK(BM_TransportEncrypt);

void BM_RawEvpSha256(benchmark::State& state) {
  Bytes buffer(kShaBufferLen, 0xa5);
  // "SHA2-256" is the name OpenSSL is asked for; the rate is stored under "SHA-256", the key the
  // two wrapped benchmarks look up.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[32];
  double rate = run_timed(state, buffer.size(), [&] {
    unsigned int length = 0;
    // Initialising again resets the context for a new digest, so one context serves the whole
    // loop.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
    EVP_DigestFinal_ex(ctx, digest, &length);
    benchmark::DoNotOptimize(digest);
  });
  raw_bytes_per_second()["SHA-256"] = rate;
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}
BENCHMARK(BM_RawEvpSha256);

void BM_Sha256Streaming(benchmark::State& state) {
  Bytes buffer(kShaBufferLen, 0xa5);
  // One hasher serves all iterations, so the loop relies on finish() leaving it ready for the next
  // buffer.
  crypto::Sha256 hasher;
  double rate = run_timed(state, buffer.size(), [&] {
    hasher.update(buffer);
    auto digest = hasher.finish();
    benchmark::DoNotOptimize(digest);
  });
  report_ratio(state, "SHA-256", rate);
}
BENCHMARK(BM_Sha256Streaming);

void BM_Sha256OneShot(benchmark::State& state) {
  Bytes buffer(kShaBufferLen, 0xa5);
  double rate = run_timed(state, buffer.size(), [&] {
    auto digest = crypto::sha256(buffer);
    benchmark::DoNotOptimize(digest);
  });
  report_ratio(state, "SHA-256", rate);
}
BENCHMARK(BM_Sha256OneShot);

// Both sides of a complete XX handshake in memory, fresh ephemeral keys each time, through to
// the transport states.
void BM_XxHandshake(benchmark::State& state) {
  // The static key pairs are made once, before the loop, so their generation is not part of the
  // handshake time.
  auto initiator_key = *noise::KeyPair::generate();
  auto responder_key = *noise::KeyPair::generate();
  // A 100-byte payload for messages 2 and 3, the ones XX encrypts; message 1 goes out empty.
  Bytes hello(100, '{');
  for (auto _ : state) {
    // into_transport() consumes a handshake, so both sides are rebuilt in each iteration and their
    // setup is timed too.
    auto initiator = *noise::Handshake::make_xx_initiator(initiator_key);
    auto responder = *noise::Handshake::make_xx_responder(responder_key);
    (void)responder.read_message(*initiator.write_message({}));
    (void)initiator.read_message(*responder.write_message(hello));
    (void)responder.read_message(*initiator.write_message(hello));
    auto a = std::move(initiator).into_transport();
    auto b = std::move(responder).into_transport();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  // kIsRate divides the count by the measured time: 1,000 handshakes in 0.2 s show as 5,000 per
  // second.
  state.counters["handshakes/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XxHandshake)->Unit(benchmark::kMicrosecond);

// The floor under a handshake: one X25519 key agreement through EVP with a reused context. An XX
// handshake makes eight scalar multiplications (two key generations, six agreements).
void BM_RawEvpX25519(benchmark::State& state) {
  auto mine = *noise::KeyPair::generate();
  auto peer = *noise::KeyPair::generate();
  EVP_PKEY* private_key =
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, mine.private_key().data(), 32);
  EVP_PKEY* peer_key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.public_key().data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(private_key, nullptr);
  // Derivation must be initialised before the peer key is set, and both must precede the first
  // derive. The loop then repeats the same agreement on this context.
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer_key);
  unsigned char shared[32];
  for (auto _ : state) {
    // The length is the buffer's capacity on entry and the secret's size on return, so it is set
    // again before each derive.
    std::size_t length = sizeof shared;
    EVP_PKEY_derive(ctx, shared, &length);
    benchmark::DoNotOptimize(shared);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer_key);
  EVP_PKEY_free(private_key);
}
BENCHMARK(BM_RawEvpX25519)->Unit(benchmark::kMicrosecond);

}  // namespace
