// The DigiBoard comm method's description for the start-up report. The
// adapter's channel is COM n's serial device (serial_device.h), used at the
// speed it has; the driver is described by the device's kernel driver, and
// the version and adapter-model answers of the adapter's own driver have no
// counterpart on Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::door {

// The driver's answer to the version query: the version number and the
// number shown after the model.
struct DigiVersion {
  uint16_t number = 0;
  uint16_t second = 0;
};

// The description text from the driver's three answers (nullopt: not
// supported): the name (at most 7 characters), " Version[" number "] : ",
// the adapter model (1..5 by name, any other code in decimal), and the second
// number; without a version a blank ends the text instead.
std::string DigiDescriptionText(std::string_view driver_name,
                                const std::optional<DigiVersion>& version,
                                const std::optional<uint8_t>& adapter_code);
// The description of COM port's device: its kernel driver's name and a blank.
std::string DigiDescription(uint8_t port);

}  // namespace kiv::door
