/*
 * Runs either side of a pairing as a Noise XX handshake in frames. After the connection tag, the
 * initiator sends an empty message, the responder answers with its hello, and the initiator sends
 * the code with its own hello; the verdict on the code comes back as the first transport message.
 * On acceptance both sides derive the comparison text from the same handshake hash and store a
 * pending pairing. Nothing is marked as paired here: both results wait for confirmation under
 * their pending id.
 */
#include "network/pairing.hpp"

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>
#include <utility>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "models/hello.hpp"
#include "network/connection_progress.hpp"
#include "network/connection_tag.hpp"
#include "network/dial_host.hpp"
#include "network/frames.hpp"
#include "network/io_errors.hpp"
#include "network/pairing_code.hpp"
#include "network/pairing_pending.hpp"
#include "network/pairing_sas.hpp"
#include "platform/async/deadline.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/noise/handshake.hpp"
#include "state/clock.hpp"
#include "state/identity.hpp"

namespace halcyonbay::network {

namespace crypto = platform::crypto;
namespace noise = platform::noise;
using asio::ip::tcp;

namespace {

// A view without a copy, so `bytes` must outlive whatever reads the text.
std::string_view as_text(const crypto::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every run gets a fresh handshake around the device's lasting private key. XX transmits both
// static keys during the handshake, so neither side has to know the other's key beforehand.
Result<noise::Handshake> make_handshake(const state::KeelwayState& state, noise::Role role) {
  auto identity = state.identity();
  if (!identity) return identity.take_error();
  auto key = noise::KeyPair::from_private_key(identity->private_key);
  if (!key) return key.take_error();
  return role == noise::Role::initiator ? noise::Handshake::make_xx_initiator(*key)
                                        : noise::Handshake::make_xx_responder(*key);
}

Result<models::DeviceHello> own_hello(const state::KeelwayState& state) {
  auto identity = state.identity();
  if (!identity) return identity.take_error();
  // The listening port is read at the time of the call and travels in the hello, since the port of
  // the pairing connection says nothing about where the device listens.
  auto port = state->listen_port.snapshot();
  if (!port) return port.take_error();
  return identity->hello(*port);
}

// What a pairing run on either side keeps and answers: the other device as it will be stored once
// confirmed, seen at `ip`, with the key it proved in the handshake.
models::PairedDevice paired_device(const models::DeviceHello& hello, const asio::ip::address& ip,
                                   const noise::PublicKey& key) {
  return models::newly_paired(hello, ip.to_string(), crypto::base64_encode(key),
                              state::fingerprint(key), state::now_unix());
}

models::PairingResult pending_result(models::PairedDevice device, std::string pending_id,
                                     std::string sas) {
  models::PairingResult result;
  // `paired` stays false even though the code was accepted; pending_id is what a later
  // confirmation refers to.
  result.paired = false;
  result.device = std::move(device);
  result.message = std::string(models::PAIRING_COMPARE_MESSAGE);
  result.pending_id = std::move(pending_id);
  result.sas = std::move(sas);
  return result;
}

// Whether a frame read or write failed because the other side had closed the connection.
bool closed_by_peer(const Error& error) {
  // An Error is compared as a whole, so the sentence each closing would have produced is built
  // again and matched. A change to the wording in io_errors or to the EOF texts therefore has to
  // reach both places. Only eof uses eof_text, hence the empty one for the other two codes.
  const auto closed = [&](std::error_code code, std::string_view eof_text) {
    return error == detail::retryable_io_error(code, eof_text);
  };
  return closed(asio::error::eof, EOF_IN_HEADER) || closed(asio::error::eof, EOF_IN_PAYLOAD) ||
         closed(asio::error::connection_reset, {}) || closed(asio::error::broken_pipe, {});
}

// A responder with no code on offer (none made, expired, used up, or this address out of
// attempts) closes the connection before the handshake, where the wire has no room for its
// refusal. To the user that is the refused code, not a bare socket error; the same holds for a
// responder that goes away before its answer (its code ends with its sharing).
Error unanswered(Error error) {
  if (closed_by_peer(error)) return fail(std::string(PAIRING_CODE_REFUSED_MESSAGE));
  return error;
}

}  // namespace

asio::awaitable<Result<models::PairingResult>> pair_with(state::KeelwayState state,
                                                         std::string address, std::string code,
                                                         ResolveHost resolve) {
  auto pairing = pair_with_enabled(state, std::move(address), std::move(code), std::move(resolve));
  // The coroutine made above does not run until it is awaited, so the deadline covers dialling as
  // well as the handshake. The guard goes around the whole, and `state` was copied into the
  // pairing so that it is still usable here.
  co_return co_await state->network_safety.guard(platform::async::with_deadline(
      std::move(pairing), PAIRING_DEADLINE, std::string(PAIRING_TIMED_OUT_MESSAGE)));
}

asio::awaitable<Result<models::PairingResult>> pair_with_enabled(state::KeelwayState state,
                                                                 std::string address,
                                                                 std::string code,
                                                                 ResolveHost resolve) {
  // This shorter limit covers only the dialling. The handshake after it has no limit of its own
  // here, so a caller that does not come through pair_with must set one.
  auto connected = co_await platform::async::with_deadline(
      dial_host(std::move(address), std::move(resolve)), PAIRING_CONNECT_DEADLINE,
      "The other device did not respond in time");
  if (!connected) co_return connected.take_error();
  // The socket is passed by reference and lives in this coroutine, which therefore awaits the run
  // instead of returning its awaitable.
  co_return co_await pair_as_initiator(*connected, std::move(state), std::move(code));
}

asio::awaitable<Result<models::PairingResult>> pair_as_initiator(tcp::socket& stream,
                                                                 state::KeelwayState state,
                                                                 std::string code) {
  std::error_code error;
  // The address is asked for while the connection is fresh, as a closed socket can no longer name
  // its peer. It is stored with the device at the end.
  const tcp::endpoint peer = stream.remote_endpoint(error);
  if (error) co_return fail(error.message());
  // The tag travels outside the handshake and has to precede its first frame.
  if (auto tagged = co_await write_tag(stream, PAIRING_TAG); !tagged) {
    co_return tagged.take_error();
  }

  auto handshake = make_handshake(state, noise::Role::initiator);
  if (!handshake) co_return handshake.take_error();
  // The first XX message has no key to encrypt a payload with, so it carries none.
  auto first = handshake->write_message({});
  if (!first) co_return first.take_error();
  if (auto sent = co_await write_frame(stream, *first); !sent) {
    co_return unanswered(sent.take_error());
  }

  auto second = co_await read_frame(stream);
  if (!second) co_return unanswered(second.take_error());
  auto hello_json = handshake->read_message(*second);
  if (!hello_json) co_return hello_json.take_error();
  auto hello = models::codec::from_json<models::DeviceHello>(as_text(*hello_json));
  if (!hello) co_return hello.take_error();
  // The responder's static key arrives with the second message, so it can be read only from here
  // on. It is the key the stored device is bound to.
  if (!handshake->remote_static()) co_return fail(std::string(PAIRING_NO_IDENTITY_KEY_MESSAGE));
  const noise::PublicKey remote_key = *handshake->remote_static();

  auto mine = own_hello(state);
  if (!mine) co_return mine.take_error();
  // The code waits for the third message, whose payload is encrypted; in the first it would travel
  // in the clear.
  const std::string claim =
      models::codec::to_json(models::PairClaim{std::move(code), std::move(mine).value()});
  auto third = handshake->write_message(crypto::as_bytes(claim));
  if (!third) co_return third.take_error();
  if (auto sent = co_await write_frame(stream, *third); !sent) {
    co_return unanswered(sent.take_error());
  }

  // The hash has to be copied first, because into_transport consumes the handshake. Both sides
  // take it after the third message, so they hold the same value.
  const noise::HashOutput hash = handshake->handshake_hash();
  auto transport = std::move(*handshake).into_transport();
  if (!transport) co_return transport.take_error();
  auto answer = co_await read_encrypted(stream, *transport);
  if (!answer) co_return unanswered(answer.take_error());
  auto response = models::codec::from_json<models::PairResponse>(as_text(*answer));
  if (!response) co_return response.take_error();
  // A refusal is reported in the responder's own words, and nothing has been stored on this side.
  if (!response->accepted) co_return fail(std::move(response->message));

  // The responder's name, os and port come from the hello its handshake key vouched for.
  models::PairedDevice device = paired_device(*hello, peer.address(), remote_key);
  std::string sas = pairing_sas(hash);
  auto pending_id = store_pending_pairing(state, device, sas);
  if (!pending_id) co_return pending_id.take_error();
  co_return pending_result(std::move(device), std::move(pending_id).value(), std::move(sas));
}

// Reading starts at the first handshake frame, so the tag must already have been taken off the
// stream. Errors are returned as they are, without the refused-code wording, which is meant for
// the user who typed the code.
asio::awaitable<Status> pair_as_responder(tcp::socket& stream, tcp::endpoint peer,
                                          state::KeelwayState state, EventSink& events) {
  auto handshake = make_handshake(state, noise::Role::responder);
  if (!handshake) co_return handshake.take_error();
  auto first = co_await read_frame(stream);
  if (!first) co_return first.take_error();
  // The payload of the first message is ignored; reading it is still needed to advance the
  // handshake.
  if (auto read = handshake->read_message(*first); !read) co_return read.take_error();

  auto mine = own_hello(state);
  if (!mine) co_return mine.take_error();
  const std::string hello_json = models::codec::to_json(*mine);
  auto second = handshake->write_message(crypto::as_bytes(hello_json));
  if (!second) co_return second.take_error();
  if (auto sent = co_await write_frame(stream, *second); !sent) co_return sent.take_error();

  auto third = co_await read_frame(stream);
  if (!third) co_return third.take_error();
  auto claim_json = handshake->read_message(*third);
  if (!claim_json) co_return claim_json.take_error();
  auto claim = models::codec::from_json<models::PairClaim>(as_text(*claim_json));
  if (!claim) co_return claim.take_error();
  // Checked before the code is looked at, so a claim without a key cannot use the code up.
  if (!handshake->remote_static()) co_return fail(std::string(PAIRING_NO_IDENTITY_KEY_MESSAGE));
  const noise::PublicKey remote_key = *handshake->remote_static();

  // Check and removal under one hold of the lock: of two right claims only the first gets in.
  auto accepted = state->pairing_code.with_write([&](std::optional<models::PairingCode>& code) {
    // Two results come back: the outer one fails when the lock cannot be taken, the inner bool
    // says whether the claim was right. A wrong code is therefore no error and still gets an
    // answer below.
    return take_pairing_code(code, state->wrong_pairing_claims, claim->code, state::now_unix());
  });
  if (!accepted) co_return accepted.take_error();
  // From here on the connection keeps its slot though strangers crowd in.
  if (*accepted) note_proven(state, peer);

  // As on the initiator's side, the hash is taken before into_transport consumes the handshake.
  const noise::HashOutput hash = handshake->handshake_hash();
  auto transport = std::move(*handshake).into_transport();
  if (!transport) co_return transport.take_error();
  models::PairResponse response;
  response.accepted = *accepted;
  response.message =
      std::string(*accepted ? PAIRING_CODE_ACCEPTED_MESSAGE : PAIRING_CODE_REFUSED_MESSAGE);
  response.device = std::move(mine).value();
  const std::string response_json = models::codec::to_json(response);
  // The answer is sent for a refusal too, so the initiator can show the message. It goes out
  // before anything is stored, so a failed write leaves no pending pairing here.
  if (auto sent = co_await write_encrypted(stream, *transport, crypto::as_bytes(response_json));
      !sent) {
    co_return sent.take_error();
  }
  // A refused code ends the run with success: the exchange itself went as planned.
  if (!*accepted) co_return Status{};

  // Only the address is taken from the connection; name and listening port come from the hello
  // inside the claim.
  models::PairedDevice device = paired_device(claim->device, peer.address(), remote_key);
  std::string sas = pairing_sas(hash);
  // Stored before the event is emitted, so the pending id it carries already refers to an entry.
  // The result of emitting is ignored, and the entry stays either way.
  auto pending_id = store_pending_pairing(state, device, sas);
  if (!pending_id) co_return pending_id.take_error();
  (void)events.emit(models::event_name::PairingConfirmationRequired,
                    models::codec::to_json(pending_result(
                        std::move(device), std::move(pending_id).value(), std::move(sas))));
  co_return Status{};
}

}  // namespace halcyonbay::network
