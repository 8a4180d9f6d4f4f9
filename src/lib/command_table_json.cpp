/*
 * Turns the command and event tables into one JSON text, adding the interface's message templates
 * and the page's policy. The writer is driven strictly in sequence: each key comes right before
 * its value, and each begin needs its matching end, innermost first.
 */
#include "lib/command_table_json.hpp"

#include "json/writer.hpp"
#include "lib/app_config.hpp"
#include "lib/command_table.hpp"

namespace halcyonbay::lib {

std::string command_table_json() {
  std::string out;
  json::Writer w(out, true);
  w.begin_object();
  w.key("commands");
  w.begin_array();
  for (const Command& command : command_table()) {
    const CommandSignature& signature = command.signature;
    w.begin_object();
    w.key("name");
    w.string(signature.name);
    w.key("kind");
    // Any kind other than sync is written as "async", so a third CommandKind would need its own
    // case here.
    w.string(signature.kind == CommandKind::sync ? "sync" : "async");
    w.key("args");
    w.begin_array();
    for (const ArgumentSignature& arg : signature.args) {
      w.begin_object();
      w.key("key");
      w.string(arg.key);
      w.key("type");
      w.string(arg.type);
      w.key("optional");
      w.boolean(arg.optional);
      w.end_object();
    }
    w.end_array();
    w.key("result");
    w.string(signature.result);
    w.end_object();
  }
  w.end_array();
  w.key("events");
  w.begin_array();
  for (const EventSignature& event : event_table()) {
    w.begin_object();
    w.key("name");
    w.string(event.name);
    w.key("payload");
    w.string(event.payload);
    w.end_object();
  }
  w.end_array();
  w.key("texts");
  w.begin_object();
  w.key("notFound");
  // The template goes out with its {} slot unfilled, as "Command {} not found".
  w.string(COMMAND_NOT_FOUND);
  w.key("missingKey");
  w.string(MISSING_REQUIRED_KEY);
  w.key("invalidArgs");
  w.string(INVALID_ARGS);
  w.end_object();
  w.key("contentSecurityPolicy");
  w.string(config::CONTENT_SECURITY_POLICY);
  w.end_object();
  out.push_back('\n');
  return out;
}

}  // namespace halcyonbay::lib
