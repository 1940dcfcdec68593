#include "platform/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/local_user.h"

namespace kiv::platform {

namespace {

std::string ModeText(mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return octal;
}

std::string WritersText(mode_t mode) {
  if ((mode & S_IWGRP) && (mode & S_IWOTH)) return "its group and others";
  return (mode & S_IWGRP) ? "its group" : "others";
}

}  // namespace

std::string PrivateFolderFault(const std::string& dir) {
  struct stat folder;
  // lstat: a link is refused for what it is, whatever it points to.
  if (lstat(dir.c_str(), &folder) != 0) return dir + ": " + std::strerror(errno);
  if (S_ISLNK(folder.st_mode)) return dir + " is a symbolic link";
  if (!S_ISDIR(folder.st_mode)) return dir + " is not a folder";
  if (folder.st_uid != ThisUser()) {
    return dir + " belongs to " + UserText(folder.st_uid) + ", not to " + UserText(ThisUser());
  }
  if (folder.st_mode & (S_IWGRP | S_IWOTH)) {
    return dir + " may be written by " + WritersText(folder.st_mode) + " (mode " +
           ModeText(folder.st_mode) + ")";
  }
  return {};
}

}  // namespace kiv::platform
