#pragma once

// The payload of "preflight-result": the report led by the id of the job it belongs to, so that
// the page shows it with that transfer and no other.

#include <string>
#include <string_view>

#include "preflight/preflight_report.hpp"

namespace halcyonbay::transfer {

std::string preflight_event(const preflight::PreflightReport& report, std::string_view job_id);

}  // namespace halcyonbay::transfer
