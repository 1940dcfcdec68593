// The files of a transfer: every operation reports success as a boolean and
// never ends the program. Dates convert between the DOS packed date-time and
// the octal seconds of a ZFILE offer through Julian day numbers.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::zmodem {

struct TransferFile {
  int fd = -1;
};

struct FoundFile {
  std::string name;   // the whole name, no directory
  int32_t size = 0;
  uint32_t dos_time = 0;
};

bool FileFindInfo(const std::string& path, FoundFile& found);
bool FileOpenRead(TransferFile& file, const std::string& path);
bool FileCreate(TransferFile& file, const std::string& path);
void FileClose(TransferFile& file);
bool FileSeekTo(TransferFile& file, int32_t position);
bool FileReadBlock(TransferFile& file, uint8_t* buffer, int count, int& read);
bool FileWriteBlock(TransferFile& file, const uint8_t* buffer, int count);
void FileSetTime(TransferFile& file, uint32_t dos_time);

std::string FileDateToOctal(uint32_t dos_time);
uint32_t OctalToFileDate(const std::string& text);
int32_t JulianDay(int16_t year, int16_t month, int16_t day);
void JulianToDate(int32_t julian, int16_t& year, int16_t& month, int16_t& day);

}  // namespace kiv::zmodem
