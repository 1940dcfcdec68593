// Where the drop file of a call lies. The folder is taken exactly as the BBS
// gives it: a multi-node BBS may keep Node1/ and node1/ apart, and each holds
// another caller's file. Inside it the file's name is matched without regard
// to case (BBS packages write door.sys, DOOR.SYS or Door.Sys), and when a
// folder holds several names that differ only in case, the newest file is the
// one the BBS wrote for this call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

struct DropFileChoice {
  std::string path;                // the file to read; empty when there is none
  std::string looked_for;          // the folder's host path and the name asked for
  std::vector<std::string> other;  // the names passed over (they differ only in case)
};

// `folder` is a DOS path as the BBS gave it ("\" and "/" separate, a drive
// "X:" is dropped), empty for the current directory; its case is kept. Among
// the files in it whose names equal `name` without regard to case, the one
// written last is chosen; on a tie `name` exactly, then the first in byte
// order. Entries that are directories are not files.
DropFileChoice FindDropFile(std::string_view folder, std::string_view name);

}  // namespace kiv::platform
