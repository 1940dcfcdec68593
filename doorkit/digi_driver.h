// The DigiBoard comm method: the adapter's channel CommPortNumber - 1 is the
// serial device of COM CommPortNumber (serial_device.h), used as the
// adapter's driver left it (its speed is not set). The start-up report
// describes the driver by the device's kernel driver; the version and
// adapter-model queries have no counterpart and count as not supported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::platform {
class Line;
}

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
// The description of the channel's device: its kernel driver's name and a blank.
std::string DigiDescription();

// Opens the channel's device; false when it cannot be opened.
bool DigiOpen();
void DigiSendChar(uint8_t ch);
// False, with ch 0, when no character waits.
bool DigiReadChar(uint8_t& ch);
bool DigiCharAvailable();
// Also refreshes DigiTxReady.
bool DigiCarrier();
// The channel keeps the speed it has.
void DigiSetSpeed();
void DigiFlush();
// The channel last reported room to transmit; false after DigiOpen.
bool DigiTxReady();

// The channel's device once DigiOpen succeeded, else null.
platform::Line* DigiLine();
void DigiReset();

}  // namespace kiv::door
