/*
 * Serves the saved transfer history, one page of a transfer's ledger, and an export of that ledger
 * to a file the user picks. The two reads return their result directly. The export is a coroutine
 * that reads the ledger header, asks for a target in the save dialog and then writes, and each
 * step must succeed before the next one starts.
 */
#include "ledger/export.hpp"
#include "ledger/viewer.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/dialogs.hpp"
#include "lib/export_name.hpp"

namespace halcyonbay::lib::commands {
namespace {

constexpr std::uint64_t kDefaultLedgerPage = 2000;
constexpr std::string_view kExportTitle = "Save the file-by-file transfer log";

}  // namespace

// The lambda returns by value, so the caller gets its own copy of the records and holds nothing of
// the guarded state afterwards.
Result<std::vector<models::TransferRecord>> get_transfer_history(const CommandContext& context) {
  return context.state->persisted.with_read(
      [](const state::PersistedState& persisted) { return persisted.history; });
}

Result<ledger::LedgerView> get_transfer_ledger(const CommandContext& context, std::string direction,
                                               std::string job_id,
                                               std::optional<std::uint64_t> offset,
                                               std::optional<std::uint64_t> limit) {
  // Only a missing value is replaced: no offset reads from 0 and no limit reads up to 2000
  // entries, while an explicit limit of 0 stays 0.
  return ledger::read(context.state, direction, job_id, offset.value_or(0),
                      limit.value_or(kDefaultLedgerPage));
}

asio::awaitable<Result<std::optional<std::string>>> export_transfer_ledger(CommandContext context,
                                                                           std::string direction,
                                                                           std::string job_id,
                                                                           std::string format) {
  // Checked before any disk work or dialog. The match is exact, so "CSV" is refused.
  if (format != "csv" && format != "json") co_return fail("Choose either CSV or JSON");
  // The header alone, for the proposed name; the export reads the log afresh. Both read the whole
  // log, so they run with the other disk work.
  auto read_header = [&] { return ledger::read(context.state, direction, job_id, 0, 0); };
  auto header = co_await context.runtime->run_blocking(std::move(read_header));
  if (!header) co_return header.take_error();

  DialogRequest request{DialogKind::save_file, std::string(kExportTitle),
                        export_file_name(header->header.source_name, direction, format)};
  auto asking = ask(*context.app, std::move(request));
  const std::vector<std::string> chosen = co_await std::move(asking);
  // Cancelling is a success without a path, which lets the caller tell it from a failed export.
  if (chosen.empty()) co_return std::optional<std::string>{};
  auto target = local_path(chosen.front());
  if (!target) co_return target.take_error();
  // Captures by reference are enough here, because the coroutine's frame keeps the parameters and
  // the target alive until the await below has finished.
  auto write = [&] {
    return ledger::export_ledger(context.state, direction, job_id, format, *target);
  };
  Status written = co_await context.runtime->run_blocking(std::move(write));
  if (!written) co_return written.take_error();
  co_return std::optional(path_text(*target));
}

}  // namespace halcyonbay::lib::commands
