#pragma once

// A credential store kept as files in one private folder, for test processes that must find the
// same device identity again after they were killed and restarted. Each item is one file named
// after its service and account; a write replaces it atomically.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/credentials/credential_store.hpp"

namespace halcyonbay::test_support {

class FileCredentialStore final : public platform::credentials::CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  }

  platform::credentials::CredentialResult<platform::credentials::Secret> read(
      std::string_view service, std::string_view account) override {
    std::ifstream in(item(service, account), std::ios::binary);
    if (!in) return platform::credentials::no_such_item("No credential file");
    return platform::credentials::Secret(std::istreambuf_iterator<char>(in), {});
  }

  platform::credentials::CredentialResult<void> write(
      std::string_view service, std::string_view account,
      std::span<const std::uint8_t> secret) override {
    const auto final_path = item(service, account);
    auto temporary = final_path;
    temporary += ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return platform::credentials::store_failure("Cannot create a credential file");
    const bool written =
        ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced || std::rename(temporary.c_str(), final_path.c_str()) != 0)
      return platform::credentials::store_failure("Cannot write a credential file");
    return {};
  }

  platform::credentials::CredentialResult<void> remove(std::string_view service,
                                                       std::string_view account) override {
    std::error_code error;
    if (!std::filesystem::remove(item(service, account), error))
      return platform::credentials::no_such_item("No credential file");
    return {};
  }

 private:
  // Service and account names are the application's own constants, never outside input.
  std::filesystem::path item(std::string_view service, std::string_view account) const {
    return folder_ / (std::string(service) + "--" + std::string(account));
  }

  std::filesystem::path folder_;
};

}  // namespace halcyonbay::test_support
