/*
 * Gathers small writes in a string and hands them to the file in blocks. Move assignment, the
 * destructor, into_inner and a write that would overflow the buffer all empty it through flush, so
 * bytes reach the file in call order.
 */
#include "ledger/buffered_file.hpp"

namespace halcyonbay::ledger {

namespace fs = platform::fs;

BufferedFile::BufferedFile(fs::File file) : file_(std::move(file)) {
  buffer_.reserve(kCapacity);
}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this == &other) return *this;
  if (file_.is_open()) (void)flush();
  file_ = std::move(other.file_);
  buffer_ = std::move(other.buffer_);
  return *this;
}

BufferedFile::~BufferedFile() {
  if (file_.is_open()) (void)flush();
}

fs::FsStatus BufferedFile::write(std::string_view data) {
  if (buffer_.size() + data.size() > kCapacity) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // The buffer is empty here: with anything gathered, the sum above exceeded kCapacity and was
  // flushed, so going straight to the file keeps the order.
  if (data.size() >= kCapacity) return file_.write_all(data);
  buffer_.append(data);
  return {};
}

fs::FsStatus BufferedFile::flush() {
  if (buffer_.empty()) return {};
  fs::FsStatus written = file_.write_all(buffer_);
  // After a failure part of the bytes may have reached the file; they are never written twice.
  buffer_.clear();
  return written;
}

fs::FsResult<fs::File> BufferedFile::into_inner() && {
  if (auto flushed = flush(); !flushed) {
    fs::File dropped = std::move(file_);
    return flushed.take_error();
  }
  return std::move(file_);
}

}  // namespace halcyonbay::ledger
