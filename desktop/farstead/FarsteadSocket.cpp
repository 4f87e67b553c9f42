#include "FarsteadSocket.h"

#include <cstring>
#include <unistd.h>

namespace tessarine::farstead {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string systemErrorText(int error) {
  char buffer[256];
  // GNU strerror_r may answer a static text instead of filling the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text;
}

}  // namespace tessarine::farstead
