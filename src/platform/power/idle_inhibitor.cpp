/*
 * Asks systemd-logind over D-Bus for an "idle" lock in "block" mode and returns the descriptor
 * that stands for it. inhibit_idle opens a connection for this one request, sends the Inhibit
 * call, waits for the answer and duplicates the descriptor out of the reply. Connection and
 * messages are released on return, so the duplicate inside InhibitorFd is what keeps the lock.
 * Errors come back as text that tells an unreachable manager from a refusal.
 */
#include "platform/power/idle_inhibitor.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/format.hpp"

namespace halcyonbay::platform::power {
namespace {

constexpr std::string_view kUnreachable = "Could not reach the system power manager ({})";
constexpr std::string_view kRejected = "The system power manager rejected the power request ({})";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// sd-bus returns errors as negated errno values, so the sign is flipped before the lookup.
std::string errno_text(int negative_errno) {
  return std::strerror(-negative_errno);
}

Result<Bus> open_bus(const IdleInhibitRequest& request) {
  sd_bus* raw = nullptr;
  int r = 0;
  if (request.bus_address.empty()) {
    r = sd_bus_open_system(&raw);
  } else {
    // A connection to an explicit address is set up by hand; it must be marked a bus client before
    // the start, so that it registers with the bus daemon.
    r = sd_bus_new(&raw);
    if (r >= 0) r = sd_bus_set_address(raw, request.bus_address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
  }
  // Owned before r is checked, so a failure after sd_bus_new still releases the connection. A null
  // pointer skips the deleter.
  Bus bus(raw);
  if (r < 0) return fail(format(kUnreachable, errno_text(r)));
  return bus;
}

}  // namespace

InhibitorFd::~InhibitorFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<InhibitorFd> inhibit_idle(const IdleInhibitRequest& request) {
  auto bus = open_bus(request);
  if (!bus) return bus.take_error();
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw_reply = nullptr;
  sd_bus_message* raw_call = nullptr;
  int r = sd_bus_message_new_method_call(bus->get(), &raw_call, "org.freedesktop.login1",
                                         "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "Inhibit");
  Message call(raw_call);
  if (r >= 0)
    r = sd_bus_message_append(call.get(), "ssss", "idle", request.who.c_str(), request.why.c_str(),
                              "block");
  if (r < 0) return fail(format(kUnreachable, errno_text(r)));
  // sd-bus counts in microseconds: the default 2000 ms becomes 2,000,000.
  const auto timeout_us = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(request.timeout).count());
  r = sd_bus_call(bus->get(), call.get(), timeout_us, &error, &raw_reply);
  Message reply(raw_reply);
  if (r < 0) {
    // Copied now, because sd_bus_error_free below releases the message.
    std::string text = error.message != nullptr ? error.message : errno_text(r);
    // No logind on the bus, or no bus answer in time: the power manager is out of reach.
    const bool unreachable = !sd_bus_error_is_set(&error) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_TIMEOUT) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_DISCONNECTED);
    sd_bus_error_free(&error);
    return fail(format(unreachable ? kUnreachable : kRejected, text));
  }
  int borrowed = -1;
  r = sd_bus_message_read(reply.get(), "h", &borrowed);
  if (r < 0) return fail(format(kRejected, errno_text(r)));
  // The reply owns `borrowed`; keep our own copy, closed on exec.
  const int fd = ::fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
  // fcntl reports through errno, which is positive, so errno_text does not fit here.
  if (fd < 0) return fail(format(kRejected, std::strerror(errno)));
  return InhibitorFd(fd);
}

}  // namespace halcyonbay::platform::power
