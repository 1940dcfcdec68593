// Case of the ASCII letters only. Names, keywords and commands compare and
// store in capitals the way DOS does; bytes above 0x7F (the PC's accented
// letters) and everything that is no letter stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace kiv::platform {

constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

}  // namespace kiv::platform
