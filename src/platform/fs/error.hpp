#pragma once

// The operating system's own answer to a file-system call. Callers branch on `code` (an errno
// value) and, when they pass the failure on as it is, the message reads like the system's text.

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace halcyonbay::platform::fs {

// Derives from Error so that HB_TRY can pass it up through a function returning a plain Result.
struct FsError : Error {
  int code = 0;

  bool not_found() const;
  bool exists() const;
};

// "No such file or directory (os error 2)".
FsError os_error(int code);
// os_error(errno), read at once.
FsError last_error();
// "Not a regular file": a pipe, socket or device where a regular file was wanted. No system error
// says this; its code is EINVAL.
FsError not_regular_file();

template <class T>
using FsResult = Result<T, FsError>;
using FsStatus = FsResult<void>;

namespace detail {

// The path as the C string a system call takes; a path holding a NUL byte would silently name a
// different file, so it fails with EINVAL before any call.
FsResult<const char*> c_path(const std::filesystem::path& path);

}  // namespace detail

}  // namespace halcyonbay::platform::fs
