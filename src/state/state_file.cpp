// Loading and saving "state.json": the recovery table of load and the one way every save is made.

#include <utility>

#include "common/format.hpp"
#include "common/log.hpp"
#include "models/codec/codec.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/rename.hpp"
#include "platform/host/host_name.hpp"
#include "platform/unicode/utf8.hpp"
#include "state/clock.hpp"
#include "state/durable_replace.hpp"
#include "state/identity.hpp"
#include "state/keelway_state.hpp"
#include "state/state_files.hpp"
#include "state/state_text.hpp"

namespace halcyonbay::state {

namespace fs = platform::fs;

namespace {

constexpr std::string_view kStateFile = "state.json";
// A damaged state set aside: "state.corrupt-{unix time}-{uuid}.json".
constexpr std::string_view kDamagedPrefix = "state.corrupt-";
constexpr std::string_view kDamagedSuffix = ".json";

std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

// Whether a backup stands at `backup` to restore from (a file, whatever its state).
bool backup_exists(const std::filesystem::path& backup) {
  auto meta = fs::metadata(backup);
  return meta && meta->is_file();
}

// Moves a damaged state file aside under a name that nothing else can hold.
Result<std::filesystem::path> preserve_damaged(const std::filesystem::path& state_path) {
  auto uuid = platform::crypto::new_uuid_v4();
  if (!uuid) return uuid.take_error();
  const auto preserved = state_path.parent_path() /
                         format("{}{}-{}{}", kDamagedPrefix, now_unix(), *uuid, kDamagedSuffix);
  auto renamed = fs::rename_no_replace(state_path, preserved);
  if (!renamed) return fail(renamed.error().message);
  if (*renamed == fs::ExclusiveRename::unsupported) {
    // The fresh UUID makes the name unique; a plain rename is as good here.
    if (auto plain = fs::rename_replace(state_path, preserved); !plain) {
      return fail(plain.error().message);
    }
  }
  return preserved;
}

// The state the file, its backup or a fresh installation gives, by the recovery table. A state
// restored from its backup, in place of a damaged or a missing file, adds a notice for the user:
// settings saved since the backup are gone. A failure names the file and says what to do; only
// where a backup stands does it offer a restore from it.
Result<PersistedState> read_state(const std::filesystem::path& state_path,
                                  std::vector<std::string>& notices) {
  const std::filesystem::path backup_path = backup_path_of(state_path);
  auto main_text = fs::read_file(state_path);
  if (!main_text && !main_text.error().not_found()) {
    const std::string remedy =
        backup_exists(backup_path)
            ? format("Move it aside and start Halcyonbay again to restore {}.",
                     path_text(backup_path))
            : std::string(
                  "Make it a readable file again, or move it aside to start afresh without your "
                  "paired devices and history.");
    return fail(format("Could not read Halcyonbay state {}: {}. {}", path_text(state_path),
                       main_text.error().message, remedy));
  }

  if (!main_text) {
    auto backup_text = fs::read_file(backup_path);
    if (!backup_text) {
      if (backup_text.error().not_found()) return PersistedState{};
      return fail(format(
          "Could not read Halcyonbay state backup {}: {}. Make it a readable file again, or move "
          "it aside to start afresh without your paired devices and history.",
          path_text(backup_path), backup_text.error().message));
    }
    auto backup = read_state_text(*backup_text);
    if (!backup) {
      return fail(format(
          "Halcyonbay state is missing and its backup is damaged: {} ({}). Move the backup aside "
          "to start afresh without your paired devices and history.",
          path_text(backup_path), backup.error().message));
    }
    notices.push_back(format("Recovered Halcyonbay state from {}: {} was missing",
                             path_text(backup_path), path_text(state_path)));
    log::error(LOG_TARGET, "{}", notices.back());
    return backup;
  }

  auto parsed = read_state_text(*main_text);
  if (parsed) return parsed;

  auto damaged = [&] {
    if (!backup_exists(backup_path)) {
      return fail(
          format("Halcyonbay state is damaged and was not overwritten: {} ({}). Move the damaged "
                 "file aside before relaunching.",
                 path_text(state_path), parsed.error().message));
    }
    return fail(format(
        "Halcyonbay state is damaged and was not overwritten: {} ({}). Restore {} or move the "
        "damaged file aside before relaunching.",
        path_text(state_path), parsed.error().message, path_text(backup_path)));
  };
  auto backup_text = fs::read_file(backup_path);
  if (!backup_text) return damaged();
  auto backup = read_state_text(*backup_text);
  if (!backup) return damaged();

  auto preserved = preserve_damaged(state_path);
  if (!preserved) {
    return fail(format("Recovered backup state, but could not preserve the damaged file {}: {}",
                       path_text(state_path), preserved.error().message));
  }
  notices.push_back(format("Recovered Halcyonbay state from {}. Damaged state preserved at {}",
                           path_text(backup_path), path_text(*preserved)));
  log::error(LOG_TARGET, "{}", notices.back());
  return backup;
}

// The first save's failure stops start-up. A folder where the backup goes stands in the way of
// every save until it is moved; other failures name their own cause.
std::string first_save_failed(const std::filesystem::path& state_path, const std::string& reason) {
  const std::filesystem::path backup = backup_path_of(state_path);
  auto there = fs::metadata_nofollow(backup);
  if (!there || !there->is_folder()) return reason;
  return format("{}. Move the folder {} aside and start Halcyonbay again.", reason,
                path_text(backup));
}

// What a fresh installation or an older file lacks.
Status fill_in(PersistedState& state, const std::filesystem::path& default_receive_folder) {
  for (auto& record : state.history) {
    if (!record.record_id.empty()) continue;
    auto id = platform::crypto::new_uuid_v4();
    if (!id) return id.take_error();
    record.record_id = std::move(*id);
  }
  if (state.device_id.empty()) {
    auto id = platform::crypto::new_uuid_v4();
    if (!id) return id.take_error();
    state.device_id = std::move(*id);
  }
  if (state.display_name.empty()) state.display_name = platform::host::host_name();
  if (state.receive_folder.empty()) {
    state.receive_folder = platform::unicode::path_to_utf8_lossy(default_receive_folder.native());
  }
  return {};
}

}  // namespace

KeelwayStateInner::KeelwayStateInner(Loaded loaded)
    : power_manager(power::PowerManager::make(loaded.persisted.keep_awake)),
      state_path(std::move(loaded.state_path)),
      identity("Identity lock poisoned", std::move(loaded.identity)),
      identity_status("Identity status lock poisoned", std::move(loaded.identity_problem)),
      persisted("State lock poisoned", std::move(loaded.persisted)),
      startup_notices("Start-up notice lock poisoned", std::move(loaded.startup_notices)),
      credentials(std::move(loaded.credentials)) {
  // The receiving end made with the channel is dropped at once: each guarded receive subscribes
  // its own.
  (void)cancellation_watch.subscribe();
}

Result<KeelwayState> KeelwayState::load(
    const std::filesystem::path& data_dir, const std::filesystem::path& default_receive_folder,
    std::shared_ptr<platform::credentials::CredentialStore> credentials) {
  if (auto made = fs::create_private_folder(data_dir); !made) {
    return fail(format("Could not create {}: {}", path_text(data_dir), made.error().message));
  }
  const std::filesystem::path state_path = data_dir / kStateFile;

  std::vector<std::string> notices;
  auto persisted = read_state(state_path, notices);
  if (!persisted) return persisted.take_error();
  HB_TRY(fill_in(*persisted, default_receive_folder));

  auto established = establish_identity(*persisted, *credentials);
  if (!established) return established.take_error();

  KeelwayState state(std::make_shared<KeelwayStateInner>(KeelwayStateInner::Loaded{
      state_path, std::move(*persisted), std::move(established->identity),
      std::move(established->problem), std::move(credentials), std::move(notices)}));
  if (Status saved = state.persist(); !saved) {
    return fail(first_save_failed(state_path, saved.error().message));
  }
  return state;
}

bool is_state_file_name(std::string_view name) {
  const std::string backup = backup_path_of(std::filesystem::path(kStateFile)).native();
  return name == kStateFile || name == backup || is_temporary_of(name, kStateFile) ||
         is_temporary_of(name, backup) ||
         (name.starts_with(kDamagedPrefix) && name.ends_with(kDamagedSuffix) &&
          name.size() > kDamagedPrefix.size() + kDamagedSuffix.size());
}

Result<std::vector<std::string>> KeelwayState::take_startup_notices() const {
  return inner_->startup_notices.with_lock(
      [](std::vector<std::string>& notices) { return std::exchange(notices, {}); });
}

Status KeelwayState::persist() const {
  auto saving = inner_->persistence_lock.lock();
  if (!saving) return saving.take_error();
  std::string& text = **saving;
  text.clear();
  HB_TRY(inner_->persisted.with_read(
      [&text](const PersistedState& state) { models::codec::append_json_pretty(state, text); }));
  HB_TRY(durable_replace(inner_->state_path, text, true));
  inner_->state_saved.notify_one();
  return {};
}

}  // namespace halcyonbay::state
