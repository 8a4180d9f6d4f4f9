#include "platform/fs/disk_writes.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>

namespace halcyonbay::platform::fs {

namespace {

// The field of /sys/dev/block/MAJOR:MINOR/stat that counts the sectors written, and their size.
constexpr std::size_t kSectorsWrittenField = 6;
constexpr std::uint64_t kSectorBytes = 512;

}  // namespace

std::optional<std::uint64_t> disk_bytes_written(std::uint64_t device) {
  const auto id = static_cast<dev_t>(device);
  // Devices without a disk (memory, network shares, some volume managers) have major 0.
  if (::major(id) == 0) return std::nullopt;
  const std::string path =
      "/sys/dev/block/" + std::to_string(::major(id)) + ":" + std::to_string(::minor(id)) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 512> text{};
  ssize_t got;
  do {
    got = ::read(fd, text.data(), text.size() - 1);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const char* at = text.data();
  const char* end = text.data() + got;
  std::uint64_t value = 0;
  for (std::size_t field = 0; field <= kSectorsWrittenField; ++field) {
    while (at < end && (*at == ' ' || *at == '\t'))
      ++at;
    const auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  return value * kSectorBytes;
}

}  // namespace halcyonbay::platform::fs
