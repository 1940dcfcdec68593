// One transfer's hold on what it borrows: the status window on the local
// screen (opened with the title), the door's port (taken over by TakePort)
// and the file being sent or received. The destructor gives all of them
// back on every way out of a transfer: the file is closed, the port handed
// back with what is still queued written out, the options the peer chose
// for the link forgotten, and the screen under the window restored.
#pragma once

#include <cstdint>
#include <string>

#include "zmodem/transfer_file.h"

namespace kiv::zmodem {

class TransferSession {
 public:
  explicit TransferSession(const std::string& title);
  ~TransferSession();
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  // Takes over the link that serves port as it is; false when none does.
  bool TakePort(int16_t port);
  TransferFile& file() { return file_; }

 private:
  bool port_taken_ = false;
  TransferFile file_;
};

}  // namespace kiv::zmodem
