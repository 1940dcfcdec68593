// kivmon without a node: asks every node's socket in the folder for its
// status and prints the table of the sessions that answer.
#pragma once

#include <string>

namespace kiv::monitor {

struct ListEnd {
  int exit_code = 0;
  std::string table;     // for standard output
  std::string warnings;  // for standard error: nodes that answered oddly
};

ListEnd ListSessions(const std::string& socket_folder);

}  // namespace kiv::monitor
