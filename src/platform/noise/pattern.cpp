/*
 * Turns a protocol or pattern name into the token lists that drive a handshake.
 * pattern_of_protocol() cuts the pattern's name out of the full protocol name, find_pattern()
 * looks it up in a table written in Noise's own notation, and parse() splits that text at
 * semicolons and commas into tokens. Parsing happens at each successful lookup, and the result
 * owns its data. The parser does no checking of its own, so it relies on the table being well
 * formed.
 */
#include "platform/noise/pattern.hpp"

#include <array>

#include "common/format.hpp"

namespace halcyonbay::platform::noise {
namespace {

struct PatternText {
  std::string_view name;
  std::string_view lines;  // the pattern in Noise's notation, lines separated by ";"
};

// Messages must alternate and begin with the initiator, because parse() does not keep their
// arrows. The array size must match the rows: too many do not compile, and too few leave entries
// with an empty name.
constexpr std::array<PatternText, 38> kPatterns{{
    {"N", "<- s; ...; -> e, es"},
    {"K", "-> s; <- s; ...; -> e, es, ss"},
    {"X", "<- s; ...; -> e, es, s, ss"},
    {"NN", "-> e; <- e, ee"},
    {"NK", "<- s; ...; -> e, es; <- e, ee"},
    {"NX", "-> e; <- e, ee, s, es"},
    {"KN", "-> s; ...; -> e; <- e, ee, se"},
    {"KK", "-> s; <- s; ...; -> e, es, ss; <- e, ee, se"},
    {"KX", "-> s; ...; -> e; <- e, ee, se, s, es"},
    {"XN", "-> e; <- e, ee; -> s, se"},
    {"XK", "<- s; ...; -> e, es; <- e, ee; -> s, se"},
    {"XX", "-> e; <- e, ee, s, es; -> s, se"},
    {"IN", "-> e, s; <- e, ee, se"},
    {"IK", "<- s; ...; -> e, es, s, ss; <- e, ee, se"},
    {"IX", "-> e, s; <- e, ee, se, s, es"},
    {"NK1", "<- s; ...; -> e; <- e, ee, es"},
    {"NX1", "-> e; <- e, ee, s; -> es"},
    {"X1N", "-> e; <- e, ee; -> s; <- se"},
    {"X1K", "<- s; ...; -> e, es; <- e, ee; -> s; <- se"},
    {"XK1", "<- s; ...; -> e; <- e, ee, es; -> s, se"},
    {"X1K1", "<- s; ...; -> e; <- e, ee, es; -> s; <- se"},
    {"X1X", "-> e; <- e, ee, s, es; -> s; <- se"},
    {"XX1", "-> e; <- e, ee, s; -> es, s, se"},
    {"X1X1", "-> e; <- e, ee, s; -> es, s; <- se"},
    {"K1N", "-> s; ...; -> e; <- e, ee; -> se"},
    {"K1K", "-> s; <- s; ...; -> e, es; <- e, ee; -> se"},
    {"KK1", "-> s; <- s; ...; -> e; <- e, ee, se, es"},
    {"K1K1", "-> s; <- s; ...; -> e; <- e, ee, es; -> se"},
    {"K1X", "-> s; ...; -> e; <- e, ee, s, es; -> se"},
    {"KX1", "-> s; ...; -> e; <- e, ee, se, s; -> es"},
    {"K1X1", "-> s; ...; -> e; <- e, ee, s; -> se, es"},
    {"I1N", "-> e, s; <- e, ee; -> se"},
    {"I1K", "<- s; ...; -> e, es, s; <- e, ee; -> se"},
    {"IK1", "<- s; ...; -> e, s; <- e, ee, se, es"},
    {"I1K1", "<- s; ...; -> e, s; <- e, ee, es; -> se"},
    {"I1X", "-> e, s; <- e, ee, s, es; -> se"},
    {"IX1", "-> e, s; <- e, ee, se, s; -> es"},
    {"I1X1", "-> e, s; <- e, ee, s; -> se, es"},
}};

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

Token token_of(std::string_view word) {
  constexpr std::array<std::pair<std::string_view, Token>, 6> kTokens{{
      {"e", Token::e},
      {"s", Token::s},
      {"ee", Token::ee},
      {"es", Token::es},
      {"se", Token::se},
      {"ss", Token::ss},
  }};
  for (auto [text, token] : kTokens)
    if (text == word) return token;
  return Token::e;  // unreachable for the table above
}

// Without a comma find() gives npos and substr() takes all that is left, which ends the loop. The
// list "e, es" gives e, then es.
std::vector<Token> tokens_of(std::string_view list) {
  std::vector<Token> tokens;
  while (!list.empty()) {
    auto comma = list.find(',');
    tokens.push_back(token_of(trim(list.substr(0, comma))));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return tokens;
}

HandshakePattern parse(const PatternText& text) {
  HandshakePattern pattern{std::string(text.name), {}, {}, {}};
  // A text without "..." has no pre-messages, so its first line is already a message. For NK the
  // flag starts true, the line with s fills responder_premessage, "..." clears the flag, and two
  // messages follow: e, es and then e, ee.
  bool before_handshake = text.lines.find("...") != std::string_view::npos;
  std::string_view rest = text.lines;
  while (!rest.empty()) {
    auto semicolon = rest.find(';');
    std::string_view line = trim(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    if (line == "...") {
      before_handshake = false;
      continue;
    }
    bool from_initiator = line.starts_with("->");
    // The arrow takes two characters; the space left after it is trimmed with the first token.
    std::vector<Token> tokens = tokens_of(line.substr(2));
    if (before_handshake) {
      (from_initiator ? pattern.initiator_premessage : pattern.responder_premessage) = tokens;
    } else {
      pattern.messages.push_back(std::move(tokens));
    }
  }
  return pattern;
}

}  // namespace

std::optional<HandshakePattern> find_pattern(std::string_view name) {
  for (const auto& text : kPatterns)
    if (text.name == name) return parse(text);
  return std::nullopt;
}

Result<HandshakePattern> pattern_of_protocol(std::string_view protocol_name) {
  constexpr std::string_view kPrefix = "Noise_";
  constexpr std::string_view kSuffix = "_25519_ChaChaPoly_BLAKE2s";
  // Prefix and suffix may share an underscore: Noise_25519_ChaChaPoly_BLAKE2s passes both tests
  // with 30 characters, fewer than the 31 of the two together, and the subtraction below would
  // wrap. The XX name has 33, which leaves 2 for the pattern.
  if (protocol_name.starts_with(kPrefix) && protocol_name.ends_with(kSuffix) &&
      protocol_name.size() > kPrefix.size() + kSuffix.size()) {
    auto name = protocol_name.substr(kPrefix.size(),
                                     protocol_name.size() - kPrefix.size() - kSuffix.size());
    if (auto pattern = find_pattern(name)) return *std::move(pattern);
  }
  return fail(format("unsupported Noise protocol: {}", protocol_name));
}

}  // namespace halcyonbay::platform::noise
