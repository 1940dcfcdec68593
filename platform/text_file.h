// DOS text files: lines end in CR LF, LF or CR on reading and are cut to 255
// characters; written lines end in CR LF.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kiv::platform {

constexpr size_t kMaxTextLine = 255;

class TextReader {
 public:
  TextReader() = default;
  ~TextReader() { Close(); }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens for reading, letting others read and write meanwhile; false with
  // errno (a directory counts as not openable).
  bool Open(std::string_view dos_path);
  // The next line without its line end; false at the end of the file.
  bool ReadLine(std::string& line);
  void Close();

 private:
  std::FILE* file_ = nullptr;
};

class TextAppender {
 public:
  TextAppender() = default;
  ~TextAppender() { Close(); }
  TextAppender(const TextAppender&) = delete;
  TextAppender& operator=(const TextAppender&) = delete;

  // Opens for appending, creating the file when it does not exist.
  bool Open(std::string_view dos_path);
  bool IsOpen() const { return fd_ >= 0; }
  // Appends the line and CR LF and syncs it (fdatasync). A line is appended
  // whole or not at all, also beside other processes appending to the file
  // through a TextAppender of their own.
  bool WriteLine(std::string_view line);
  void Close();

 private:
  bool AppendWhole(const std::string& out);

  int fd_ = -1;
  bool torn_ = false;  // a cut-short line could not be taken back
};

// The bytes of a whole file (binary drop files); false with errno.
bool ReadFileBytes(std::string_view dos_path, std::string& out, size_t max_bytes = 1 << 20);

}  // namespace kiv::platform
