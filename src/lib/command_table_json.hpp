#pragma once

// The command table as the page's tests read it ("command-table.json", written by the build):
// every command with its kind, arguments and result, every event with its payload, the command
// interface's own texts and the page's content security policy.

#include <string>

namespace halcyonbay::lib {

std::string command_table_json();

}  // namespace halcyonbay::lib
