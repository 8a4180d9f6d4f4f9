#include "state/state_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "models/codec/codec.hpp"

namespace halcyonbay::state {
namespace {

const std::string kHead =
    R"({"device_id":"d","display_name":"n","public_key":"k","peers":[],"receive_folder":"/r",)"
    R"("keep_awake":true,"last_listen_port":)";

// The last sharing session's port is a hint: what is not a port reads as if it were absent, in
// both forms, and the rest of the state is read as it stands.
TEST(StateText, AListenPortThatIsNoPortReadsAsAbsent) {
  for (const std::string odd : {"-1", "65536", R"("8080")", "1.5", "null", "1e20", "1e400",
                                "-1e400", "false", "[8080]", R"({"port":8080})"}) {
    SCOPED_TRACE(odd);
    auto state = read_state_text(kHead + odd + "}");
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(state->last_listen_port, 0);
    EXPECT_TRUE(state->keep_awake);
    EXPECT_EQ(state->receive_folder, "/r");
    auto positional =
        read_state_text(R"([true,"d","n","k",[],"/r",[],[],[],[],[],[],)" + odd + "]");
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->last_listen_port, 0);
    EXPECT_TRUE(positional->keep_awake);
  }
  auto port = read_state_text(kHead + "65535}");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->last_listen_port, 65535);
}

// Every other damage still makes the text unreadable, told as the text stands.
TEST(StateText, OtherDamageIsStillRefusedAsTheTextStands) {
  const struct {
    std::string text;
  } cases[] = {
      {kHead + "80x80}"},
      {R"({"device_id":"d","display_name":"n","public_key":"k","receive_folder":"/r",)"
       R"("last_listen_port":-1})"},
      {kHead + R"("8080","last_listen_port":"8080"})"},
      {R"({"device_id":"d","display_name":"n","public_key":"k","peers":[],"receive_folder":7,)"
       R"("last_listen_port":-1})"},
      // A number too large to read is refused anywhere but in the hint, with it or without it.
      {R"({"device_id":"d","display_name":"n","public_key":"k","peers":[1e400],)"
       R"("receive_folder":"/r","last_listen_port":1e400})"},
      {R"({"device_id":"d","display_name":"n","public_key":"k","peers":[],"receive_folder":"/r",)"
       R"("keep_awake":-1e400,"last_listen_port":8080})"},
      {R"([true,"d","n","k",[-1e400],"/r",[],[],[],[],[],[],1e400])"},
      {kHead + "1e400,\"last_listen_port\":1e400}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto state = read_state_text(c.text);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message,
              models::codec::from_json<PersistedState>(c.text).error().message);
  }
}

}  // namespace
}  // namespace halcyonbay::state
