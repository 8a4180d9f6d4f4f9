/*
 * Puts the job id in front of a report's fields by joining their JSON texts.
 */
#include "transfer/shared/preflight_event.hpp"

#include "models/codec/codec.hpp"

namespace halcyonbay::transfer {

std::string preflight_event(const preflight::PreflightReport& report, std::string_view job_id) {
  const std::string body = models::codec::to_json(report);  // an object with its fields
  std::string event = R"({"jobId":)" + models::codec::to_json(std::string(job_id));
  // An empty body "{}" needs no comma; the append skips the body's own opening brace.
  if (body.size() > 2) event += ',';
  event.append(body, 1);
  return event;
}

}  // namespace halcyonbay::transfer
