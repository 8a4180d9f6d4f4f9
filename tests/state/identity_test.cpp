/*
 * Tests which identity a load ends up with, given the key item in the credential store and the
 * public key in the state file. Each table row prepares both, loads, and expects one of three
 * results: the load fails, it succeeds with a recorded problem and no usable identity, or the
 * identity is usable with the stored or a new key. Write counts on the in-memory store show
 * whether a key was replaced. The remaining tests cover a malformed public key, the fingerprint
 * text, the messages built from an identity, and a private key missing from memory.
 */
#include "state/identity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "common/format.hpp"
#include "state/state_fixture.hpp"

namespace halcyonbay::state {
namespace {

using testing::kApplicationId;
using testing::kDeviceId;
using testing::StateFixture;

// What the store holds for this device: a key of 32 bytes, one a byte short, nothing, or an item
// whose read fails. The last two are kept apart because a failed read does not prove the key is
// gone, so it must not lead to a new one.
enum class Item { key32, key31, absent, unreadable };

// The defaults describe an identity that is usable as it stands, so such a row gives only the
// first three values.
struct IdentityCase {
  const char* name;
  Item item;
  bool has_public_key;
  // Exactly one of: the load error, the identity problem, or neither (a usable identity).
  std::string load_error = {};
  std::string problem = {};
  bool generates = false;
};

// Serves as the injected read failure and as part of the expected messages, which shows that the
// store's own text reaches the caller.
const std::string kStoreText = "the keyring is locked";

class IdentityAtStartUp : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityAtStartUp, FollowsTheDecisionTable) {
  const IdentityCase& c = GetParam();
  StateFixture f;
  // Starts from an empty store, so the switch below alone decides which item exists.
  f.store = std::make_shared<testing::MemoryCredentialStore>();
  switch (c.item) {
    case Item::key32:
      f.store_key();
      break;
    case Item::key31: {
      std::vector<std::uint8_t> short_key(31, 7);
      (void)f.store->write(kApplicationId, kDeviceId, short_key);
      break;
    }
    case Item::absent:
      break;
    case Item::unreadable:
      f.store->fail_with(kApplicationId, kDeviceId, kStoreText);
      break;
  }
  PersistedState prepared = testing::state_named(f.key, "Ana");
  if (!c.has_public_key) prepared.public_key.clear();
  f.write_state(prepared);
  // Taken after the setup, because preparing an item may write to the store too.
  const std::size_t writes_before = f.store->write_count();

  auto state = f.load();
  if (!c.load_error.empty()) {
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message, c.load_error);
    EXPECT_EQ(f.store->write_count(), writes_before);
    return;
  }
  ASSERT_TRUE(state) << state.error().message;
  auto status = state->identity_status();
  ASSERT_TRUE(status);
  auto identity = state->identity();
  const PersistedState saved = testing::persisted_of(*state);
  // Where load makes a new key, the file was prepared with an empty public key, so equality here
  // shows that load also saved the new one.
  const auto on_disk = models::codec::from_json<PersistedState>(f.dir.read("data/state.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->public_key, saved.public_key);

  if (!c.problem.empty()) {
    EXPECT_EQ(status->value_or(""), c.problem);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().message, c.problem);
    // Goes through inner(), because identity() gives only the error in this case.
    EXPECT_TRUE(state->inner()->identity.snapshot()->private_key.empty());
    EXPECT_EQ(f.store->write_count(), writes_before);  // a problem never rewrites the item
    return;
  }
  EXPECT_FALSE(status->has_value());
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ(identity->device_id, kDeviceId);
  EXPECT_EQ(identity->os, "linux");
  ASSERT_EQ(identity->private_key.size(), 32u);
  // The public key in the state matches the private key in the store.
  auto pair = platform::noise::KeyPair::from_private_key(identity->private_key);
  ASSERT_TRUE(pair);
  EXPECT_EQ(platform::crypto::base64_encode(pair->public_key()), saved.public_key);
  EXPECT_EQ(identity->public_key,
            std::vector<std::uint8_t>(pair->public_key().begin(), pair->public_key().end()));
  auto stored = f.store->read(kApplicationId, kDeviceId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored.value(), identity->private_key);
  // A new key costs exactly one write, also where it replaces the short item.
  if (c.generates) {
    EXPECT_EQ(f.store->write_count(), writes_before + 1);
  } else {
    EXPECT_EQ(f.store->write_count(), writes_before);
    EXPECT_EQ(identity->private_key, f.key.private_key);
  }
}

// Without a public key in the state, a missing or short key is replaced; with one, load succeeds
// but records a problem. An empty fourth value skips load_error to reach problem. Row names become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentityAtStartUp,
    ::testing::Values(
        IdentityCase{"key_with_public_key", Item::key32, true},
        IdentityCase{"key_without_public_key", Item::key32, false,
                     "Device public key is missing. Remove the Halcyonbay credential and state "
                     "file, then relaunch."},
        IdentityCase{"short_key_without_public_key", Item::key31, false, "", "", true},
        IdentityCase{"short_key_with_public_key", Item::key31, true, "",
                     std::string(IDENTITY_DAMAGED)},
        IdentityCase{"no_item_without_public_key", Item::absent, false, "", "", true},
        IdentityCase{"no_item_with_public_key", Item::absent, true, "",
                     std::string(IDENTITY_MISSING)},
        IdentityCase{"unreadable_without_public_key", Item::unreadable, false,
                     "Could not initialize Halcyonbay's Keychain credential: " + kStoreText},
        IdentityCase{"unreadable_with_public_key", Item::unreadable, true, "",
                     "Halcyonbay could not read its Keychain credential (" + kStoreText +
                         "). Network sharing is disabled; unlock Keychain and retry, or reset "
                         "this device identity and pair again."}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's cases are registered as Table/IdentityAtStartUp, so this plain TEST can use the same
// suite name without the fixture class.
TEST(IdentityAtStartUp, APublicKeyThatIsNoBase64EndsLoadWithTheDecoderText) {
  StateFixture f;
  PersistedState prepared = testing::state_named(f.key, "Ana");
  prepared.public_key = "not base64!";
  f.write_state(prepared);
  auto state = f.load();
  ASSERT_FALSE(state);
  // Asks the decoder itself for the expected text: load must pass it on without a prefix, whatever
  // its wording.
  EXPECT_EQ(
      state.error().message, *[&]() -> std::optional<std::string> {
        auto decoded = platform::crypto::base64_decode("not base64!");
        return decoded ? std::nullopt : std::optional(decoded.error().message);
      }());
}

TEST(Fingerprint, IsTenUpperCaseHexPairsOfTheKeyDigest) {
  const std::vector<std::uint8_t> key(32, 0xAB);
  const std::string text = fingerprint(key);
  // Ten pairs of two digits and nine colons: 20 + 9 = 29.
  EXPECT_EQ(text.size(), 29u);
  EXPECT_TRUE(std::regex_match(text, std::regex("([0-9A-F]{2}:){9}[0-9A-F]{2}")));
  EXPECT_EQ(text, "9A:2D:B2:E2:3F:15:04:CD:05:66");  // SHA-256 of 32 bytes 0xAB
  // An empty key still has a digest of full length, so the text does not get shorter.
  EXPECT_EQ(fingerprint({}).size(), 29u);
}

TEST(LocalIdentity, HelloAndInfoCarryTheIdentityAndThePort) {
  // The two keys hold different bytes, so a fingerprint taken from the wrong one would not match.
  LocalIdentity identity{"id-1", "Ana", "linux", std::vector<std::uint8_t>(32, 1),
                         std::vector<std::uint8_t>(32, 2)};
  EXPECT_EQ(identity.hello(4242), (models::DeviceHello{"id-1", "Ana", "linux", 4242}));
  EXPECT_EQ(identity.info(0),
            (models::DeviceInfo{"id-1", "Ana", "linux", fingerprint(identity.public_key), 0}));
}

TEST(KeelwayStateIdentity, AnIdentityWithoutAPrivateKeyIsUnavailable) {
  StateFixture f;
  KeelwayState state = f.loaded();
  // No problem is recorded in identity_status here, so the error has to come from identity()
  // checking the key as well.
  ASSERT_TRUE(state->identity.with_write([](LocalIdentity& id) { id.private_key.clear(); }));
  EXPECT_EQ(state.identity().error().message, IDENTITY_UNAVAILABLE);
}

}  // namespace
}  // namespace halcyonbay::state
