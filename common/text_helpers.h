// Small text, number and date helpers shared by the shell and kivcfg. Texts
// hold at most 255 characters; "blank" means the space character only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::platform {
class Clock;
}

namespace kiv::common {

constexpr size_t kMaxText = 255;

// Removes leading blanks when the text holds a non-blank character; a text of
// blanks only (or an empty one) is left as it is.
void TrimLeft(std::string& text);
// Removes trailing blanks, except that a text of exactly one blank stays.
std::string TrimRight(std::string_view text);

std::string NumText(int32_t number);
// Decimal text with a leading "0" when it is one digit long.
std::string TwoDigit(uint16_t number);
std::string PadLeft(std::string_view text, size_t width);
std::string PadRight(std::string_view text, size_t width);
// NumText with "," between groups of three digits (number 0 or more).
std::string GroupThousands(int32_t number);

// The clock's date as "MM/DD/YYYY" and time as "HH:MM:SS AM" (12-hour clock).
std::string DateText(platform::Clock& clock);
std::string TimeText(platform::Clock& clock);

// An existing regular file that can be opened for reading; false for
// directories, devices and names holding the wildcards * or ?.
bool FileExists(std::string_view name);
// Deletes the file when FileExists; a failed deletion is not reported.
void EraseFile(std::string_view name);

}  // namespace kiv::common
