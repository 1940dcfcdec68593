#include "common/text_helpers.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/dos_files.h"

namespace kiv::common {

namespace {

std::string Cut(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace

void TrimLeft(std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return;
  text.erase(0, first);
}

std::string TrimRight(std::string_view text) {
  if (text == " ") return std::string(text);
  size_t last = text.find_last_not_of(' ');
  if (last == std::string_view::npos) return "";
  return std::string(text.substr(0, last + 1));
}

std::string NumText(int32_t number) { return std::to_string(number); }

std::string TwoDigit(uint16_t number) {
  std::string text = std::to_string(number);
  return text.size() == 1 ? "0" + text : text;
}

std::string PadLeft(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.insert(0, width - out.size(), ' ');
  return Cut(std::move(out));
}

std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return Cut(std::move(out));
}

std::string GroupThousands(int32_t number) {
  std::string digits = NumText(number);
  std::string reversed;
  int walked = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    reversed += digits[i];
    bool more_digits = i > 0 && digits[i - 1] != '-';
    if (++walked % 3 == 0 && more_digits) reversed += ',';
  }
  std::reverse(reversed.begin(), reversed.end());
  return reversed;
}

std::string DateText(platform::Clock& clock) {
  platform::CalendarDate today = clock.Today();
  return TwoDigit(static_cast<uint16_t>(today.month)) + "/" +
         TwoDigit(static_cast<uint16_t>(today.day)) + "/" +
         TwoDigit(static_cast<uint16_t>(today.year));
}

std::string TimeText(platform::Clock& clock) {
  platform::TimeOfDay now = clock.Now();
  int hour = now.hour;
  if (hour == 0) {
    hour = 12;
  } else if (hour > 12) {
    hour -= 12;
  }
  return TwoDigit(static_cast<uint16_t>(hour)) + ":" + TwoDigit(static_cast<uint16_t>(now.minute)) +
         ":" + TwoDigit(static_cast<uint16_t>(now.second)) + (now.hour < 12 ? " AM" : " PM");
}

bool FileExists(std::string_view name) {
  if (name.empty() || platform::HasWildcard(name)) return false;
  return platform::IsReadableFile(name);
}

void EraseFile(std::string_view name) {
  if (FileExists(name)) platform::RemoveFile(name);
}

}  // namespace kiv::common
