#include "zmodem/transfer_session.h"

#include "zmodem/status_window.h"
#include "zmodem/transfer_driver.h"
#include "zmodem/zmodem_state.h"

namespace kiv::zmodem {

TransferSession::TransferSession(const std::string& title) { StatusOpen(title); }

TransferSession::~TransferSession() {
  FileClose(file_);
  if (port_taken_) TransferPortClose();
  ZmodemState& z = Zm();
  z.EscapeControls = false;  // the next peer's frames go with the plain rule
  z.UseCrc32 = false;        // and with CRC-16 headers until it says otherwise
  StatusClose();
}

bool TransferSession::TakePort(int16_t port) {
  port_taken_ = TransferPortOpen(port);
  return port_taken_;
}

}  // namespace kiv::zmodem
