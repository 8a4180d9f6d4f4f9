#pragma once

// Whether a receive may go ahead: one decision, taken for every receive before it writes anything
// and before it reads anything the sender can make large, from these facts alone:
//   - the device as it is stored now: still paired and enabled, not set to send only, its
//     incoming policy ("block" refuses everything, also a job that finished here before);
//   - whether the job already finished here (its completed journal): then only the job itself,
//     every file still as it was committed, is answered again, and no data is taken;
//   - for a device that asks every time, the user's answer to exactly the summary they were shown
//     (approvals.hpp), which then covers the first manifest that comes under it.
// The decision is taken in steps as the facts arrive: admit_start when Start has been read,
// admit_manifest once the manifest has been checked, and settle_admission when the receive ends,
// which uses an acceptance up when the job ended for good. What the device as stored says of
// every receive from it (device_standing) holds for a running receive too: once the user's change
// makes it refuse, the receive ends (receive_revocation.hpp).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "models/transfer_control.hpp"
#include "preflight/preflight.hpp"
#include "state/keelway_state.hpp"
#include "transfer/receiver/receive_checkpoint.hpp"

namespace halcyonbay::transfer {

// Why a receive ended before any data: this job finished here before, and this is not the job
// itself with every file as it was committed.
inline constexpr std::string_view ALREADY_FINISHED =
    "This transfer already finished on the receiving device; start a new transfer to send these "
    "files";
inline constexpr std::string_view DEVICE_TURNED_OFF =
    "The recipient has turned off transfers from this paired device";
inline constexpr std::string_view COMPLETED_RECORD_GONE =
    "The receiving device's record of this finished transfer was removed meanwhile";

// How the device as stored now stands to every receive from it, whatever the job.
enum class DeviceStanding {
  open,        // its receives may go on
  forgotten,   // no longer paired
  turned_off,  // the user turned transfers with it off
  send_only,   // the connection is set to send only
  blocked,     // its incoming policy is "block"
};

// `stored`: the device's record now, or none once it was forgotten.
DeviceStanding device_standing(const models::PairedDevice* stored);
// device_standing of the device `peer_id` as stored now; errors are the state's.
Result<DeviceStanding> device_standing_now(const state::KeelwayState& state,
                                           std::string_view peer_id);
// The sentence a sender is refused with for a standing that is not open.
std::string_view refusal_of(DeviceStanding standing);

// On what grounds a receive was let in, for the checks that follow once its manifest is known.
struct AdmissionGrounds {
  // The job completed here before: only its own manifest is answered, without data.
  bool finished_before = false;
  // The user accepted the job's request: the acceptance covers the first manifest it sees.
  bool by_acceptance = false;
};

struct StartVerdict {
  // Set when the receive may go ahead.
  std::optional<AdmissionGrounds> admitted;
  models::PairedDevice device;  // as stored now
  std::filesystem::path destination_root;
  std::string destination_name;  // what the sender and the user are shown for the folder
  // What the sender is told now (the approval, a refusal, or that the user must answer first);
  // none when nothing is written.
  std::optional<models::TransferControl> answer;
  // When not admitted: the sentence the receive ends with.
  std::string ending;
  // A failed write of the answer ends the receive with the write's error instead of `ending`.
  bool write_error_wins = false;
};

// The decision on a Start from the authenticated device `peer_id`. Records what the user must
// answer (a request) or what was refused (a send-only attempt). Errors are the state's.
Result<StartVerdict> admit_start(const state::KeelwayState& state, EventSink& events,
                                 std::string_view peer_id, const models::TransferStart& start);

enum class ManifestVerdict {
  receive,           // the files may come
  already_complete,  // the finished job itself, every file as committed: answered without data
  ask_again,         // not the files the user accepted: the request waits for the user again
};

// The decision on the checked manifest (`approved`, with its digest) of a receive that
// admit_start let in on `grounds`, against its prepared checkpoint. Refusals are errors: the
// finished job with anything else, blocked, before any data.
Result<ManifestVerdict> admit_manifest(const state::KeelwayState& state, EventSink& events,
                                       const AdmissionGrounds& grounds,
                                       const models::PairedDevice& peer,
                                       const models::TransferStart& start,
                                       std::string_view destination_name,
                                       const ReceiveCheckpoint& checkpoint,
                                       const preflight::ApprovedManifest& approved,
                                       std::string_view manifest_digest);

// The receive of an admitted job ended with `ended`. Completion, the sender's Cancel and every
// other failure that is neither retryable nor blocked end the job for good: the user's
// acceptance of it is used up, and its next attempt asks again. A retryable or blocked end keeps
// it, so that a resume still resumes.
void settle_admission(const state::KeelwayState& state, std::string_view peer_id,
                      std::string_view job_id, const Status& ended);

}  // namespace halcyonbay::transfer
