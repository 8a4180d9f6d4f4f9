/*
 * Turns errno values into errors that carry both the code and a readable sentence, and refuses
 * paths that a C string cannot hold.
 */
#include "platform/fs/error.hpp"

#include <cerrno>
#include <cstring>

#include "common/format.hpp"

namespace halcyonbay::platform::fs {

bool FsError::not_found() const {
  return code == ENOENT;
}
bool FsError::exists() const {
  return code == EEXIST;
}

FsError os_error(int code) {
  char buffer[256];
  // The GNU variant returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  FsError error;
  error.code = code;
  error.message = halcyonbay::format("{} (os error {})", text, code);
  return error;
}

// Must directly follow the failed call, before another one can overwrite errno.
FsError last_error() {
  return os_error(errno);
}

FsError not_regular_file() {
  FsError error;
  error.code = EINVAL;
  error.message = "Not a regular file";
  return error;
}

namespace detail {

FsResult<const char*> c_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) {
    FsError error;
    error.code = EINVAL;
    error.message = "Invalid argument: the path contains a NUL byte (os error 22)";
    return error;
  }
  // The pointer belongs to the caller's path, so it is valid only while that path lives unchanged.
  return native.c_str();
}

}  // namespace detail

}  // namespace halcyonbay::platform::fs
