/*
 * Turns one log into a CSV or JSON file in two passes. export_ledger first summarises the log with
 * shape, since the head with its totals comes before the entries, then checks the target and
 * creates a temporary file beside it. write_temporary sends the head and, through a second reading
 * in write_export, the entries into that file, then syncs and closes it. commit_export gives it
 * the target name last, so an unfinished export does not appear there. JSON text is built by
 * json::Writer in pieces and joined by hand, so the pieces must fit together.
 */
#include "ledger/export.hpp"

#include <cctype>
#include <initializer_list>
#include <vector>

#include "common/format.hpp"
#include "json/writer.hpp"
#include "ledger/buffered_file.hpp"
#include "ledger/line_reader.hpp"
#include "ledger/location.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/rename.hpp"
#include "preflight/commit.hpp"
#include "preflight/ensure_regular.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::ledger {

namespace fs = platform::fs;

namespace {

constexpr std::string_view kExistsMessage =
    "A file with that name already exists. Choose another name.";

std::string csv_head(const LedgerShape& shape) {
  const LedgerHeader& header = *shape.header;
  const std::optional<LedgerTrailer>& trailer = shape.final_trailer();
  auto row = [](std::initializer_list<std::string> cells) {
    return csv_row(std::span<const std::string>(cells.begin(), cells.size()));
  };
  std::string head;
  head += row({"# Halcyonbay file-by-file transfer log"});
  head += row({"# job id", header.job_id});
  head += row({"# direction", header.direction});
  head += row({"# source", header.source_name});
  head += row({"# peer", header.peer_name});
  head += row({"# root", header.root.value_or("")});
  head += row({"# app version", header.app_version});
  head += row({"# started at (unix)", std::to_string(header.started_at)});
  head += row({"# planned files", std::to_string(header.planned_files)});
  head += row({"# planned bytes", std::to_string(header.planned_bytes)});
  head += row({"# attempts", std::to_string(shape.attempts.size())});
  head += row({"# rows", std::to_string(shape.total_entries)});
  head += row({"# final outcome", trailer ? trailer->outcome : "never closed"});
  head += row({"# verified on this device", trailer && trailer->verified ? "true" : "false"});
  head += row({"# log complete", shape.closed ? "true" : "false"});
  head += row({"# log write error", trailer ? trailer->log_error.value_or("") : ""});
  for (const LedgerAttempt& attempt : shape.attempts) {
    head += row({format("# attempt {}", attempt.attempt),
                 attempt.trailer ? attempt.trailer->outcome : "never closed",
                 std::to_string(attempt.entries), std::to_string(attempt.started_at)});
  }
  head += "\n";
  // The column order must match the argument order in csv_entry.
  head += "attempt,path,size_bytes,sha256,outcome,local_path,original_path,recorded_at\n";
  return head;
}

// Numbers go in bare and texts through csv_cell, so commas, quotes and line feeds in a path stay
// inside its cell. An absent optional becomes the quoted empty cell, the same as an empty text.
std::string csv_entry(const LedgerEntry& entry) {
  return format("{},{},{},{},{},{},{},{}\n", entry.attempt, csv_cell(entry.path), entry.size,
                csv_cell(entry.sha256.value_or("")), csv_cell(entry.outcome),
                csv_cell(entry.local_path.value_or("")), csv_cell(entry.original_path.value_or("")),
                entry.at);
}

void optional_string(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void write_trailer(json::Writer& w, const std::optional<LedgerTrailer>& trailer) {
  if (!trailer) return w.null();
  w.begin_object();
  w.key("bytes");
  w.u64(trailer->bytes);
  w.key("files");
  w.u64(trailer->files);
  w.key("finishedAt");
  w.i64(trailer->finished_at);
  w.key("logError");
  optional_string(w, trailer->log_error);
  w.key("outcome");
  w.string(trailer->outcome);
  w.key("verified");
  w.boolean(trailer->verified);
  w.end_object();
}

// The sorted key order comes from the order of these calls alone; a new key has to be inserted at
// its alphabetical place.
void write_header(json::Writer& w, const LedgerHeader& header) {
  w.begin_object();
  w.key("appVersion");
  w.string(header.app_version);
  w.key("direction");
  w.string(header.direction);
  w.key("jobId");
  w.string(header.job_id);
  w.key("peerName");
  w.string(header.peer_name);
  w.key("plannedBytes");
  w.u64(header.planned_bytes);
  w.key("plannedFiles");
  w.u64(header.planned_files);
  w.key("root");
  optional_string(w, header.root);
  w.key("sourceName");
  w.string(header.source_name);
  w.key("startedAt");
  w.i64(header.started_at);
  w.end_object();
}

// Writes the export into `file`; the first failure ends it.
Status write_export(BufferedFile& file, const std::filesystem::path& log, std::string_view kind,
                    const LedgerShape& shape) {
  // Any other kind would be written as JSON, so write_temporary checks the name beforehand.
  const bool csv = kind == "csv";
  auto put = [&](std::string_view text) -> Status {
    if (auto written = file.write(text); !written) return fail(written.error().message);
    return {};
  };
  // json_head leaves its object open and ends with a line feed, so the comma that joins the
  // entries key stands at the start of its own line.
  HB_TRY(put(csv ? csv_head(shape) : json_head(shape) + ",\n  \"entries\": ["));

  auto reader = LedgerLineReader::open(log);
  if (!reader) return reader.take_error();
  std::uint32_t attempt = 0;
  bool first = true;
  while (true) {
    auto next = reader->next();
    if (!next) return next.take_error();
    if (!*next) break;
    // Each attempt begins with its own header in the same log, so counting headers numbers the
    // entries: header, entry, entry, header, entry gives 1, 1, 2.
    if (std::holds_alternative<LedgerHeader>(**next)) attempt += 1;
    auto* entry = std::get_if<LedgerEntry>(&**next);
    if (!entry) continue;
    entry->attempt = attempt;
    if (csv) {
      HB_TRY(put(csv_entry(*entry)));
    } else {
      // The separator precedes each entry, so no comma trails the last one; without entries the
      // array holds only the white space before its bracket.
      HB_TRY(put(first ? "\n    " : ",\n    "));
      HB_TRY(put(json_entry(*entry)));
    }
    first = false;
  }
  if (!csv) HB_TRY(put("\n  ]\n}\n"));
  return {};
}

// Writes the export into the newly created temporary file and makes it durable.
Status write_temporary(fs::File created, const std::filesystem::path& log, std::string_view kind,
                       const LedgerShape& shape) {
  BufferedFile file(std::move(created));
  if (kind != "csv" && kind != "json") return fail("Choose either CSV or JSON");
  HB_TRY(write_export(file, log, kind, shape));
  if (auto flushed = file.flush(); !flushed) {
    return fail(format("Could not write the export: {}", flushed.error().message));
  }
  auto inner = std::move(file).into_inner();
  if (!inner) return fail(inner.error().message);
  // Sync and close are both checked before the caller commits, so a late write error still stops
  // the file from getting the target name.
  if (auto synced = inner->sync(); !synced) return fail(synced.error().message);
  if (auto closed = inner->close(); !closed) return fail(closed.error().message);
  return {};
}

}  // namespace

// The text =1+2 becomes "'=1+2", a"b becomes "a""b", and an empty text becomes two quotation
// marks. Only the first character decides about the apostrophe.
std::string csv_cell(std::string_view text) {
  std::string cell = "\"";
  if (!text.empty() && std::string_view("+-=@\t\r").find(text.front()) != std::string_view::npos) {
    cell.push_back('\'');
  }
  for (char c : text) {
    if (c == '"') cell.push_back('"');
    cell.push_back(c);
  }
  cell.push_back('"');
  return cell;
}

std::string csv_row(std::span<const std::string> cells) {
  std::string row;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row.push_back(',');
    row += csv_cell(cells[i]);
  }
  row.push_back('\n');
  return row;
}

// Writes the whole object and then cuts off its end. The closing brace follows a line feed, so the
// result ends with that line feed after the truncated value. shape.header must be set.
std::string json_head(const LedgerShape& shape) {
  std::string out;
  json::Writer w(out, true);
  w.begin_object();
  w.key("attempts");
  w.begin_array();
  for (const LedgerAttempt& attempt : shape.attempts) {
    w.begin_object();
    w.key("attempt");
    w.u64(attempt.attempt);
    w.key("entries");
    w.u64(attempt.entries);
    w.key("startedAt");
    w.i64(attempt.started_at);
    w.key("trailer");
    write_trailer(w, attempt.trailer);
    w.end_object();
  }
  w.end_array();
  w.key("header");
  write_header(w, *shape.header);
  w.key("totalEntries");
  w.u64(shape.total_entries);
  w.key("trailer");
  write_trailer(w, shape.final_trailer());
  w.key("truncated");
  w.boolean(!shape.closed);
  w.end_object();
  // Drop the closing brace; the line feed before it stays and the entries follow.
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
    out.pop_back();
  if (!out.empty()) out.pop_back();
  return out;
}

// entry.attempt must be filled in first, as write_export does by counting headers. The compact
// writer keeps the entry on one line, as line feeds inside texts are escaped.
std::string json_entry(const LedgerEntry& entry) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("at");
  w.i64(entry.at);
  w.key("attempt");
  w.u64(entry.attempt);
  w.key("localPath");
  optional_string(w, entry.local_path);
  w.key("originalPath");
  optional_string(w, entry.original_path);
  w.key("outcome");
  w.string(entry.outcome);
  w.key("path");
  w.string(entry.path);
  w.key("sha256");
  optional_string(w, entry.sha256);
  w.key("size");
  w.u64(entry.size);
  w.end_object();
  return out;
}

Status commit_export(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  auto committed = preflight::commit_without_replace(temporary, target);
  if (committed) return {};
  (void)fs::remove_file(temporary);
  // The name can be taken between the check in export_ledger and this step; the commit refuses to
  // replace it.
  if (committed.error().exists()) return fail(std::string(kExistsMessage));
  return fail(format("Could not save the export: {}", committed.error().message));
}

Status export_ledger(const std::filesystem::path& data_folder, std::string_view direction,
                     std::string_view job_id, std::string_view kind,
                     const std::filesystem::path& target) {
  auto log = ledger_path(data_folder, ledger_id(direction, job_id));
  if (!log) return log.take_error();
  auto summary = shape(*log);
  if (!summary) return summary.take_error();
  if (!summary->header) return fail("This transfer log is unreadable");

  HB_TRY(preflight::ensure_regular_or_missing(target));
  // Refuses a taken name before anything is written; a name taken later is caught in
  // commit_export.
  if (fs::metadata_nofollow(target)) return fail(std::string(kExistsMessage));
  // A bare name would land in whatever folder the process happens to run in.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) return fail("Choose a folder to save the log into");

  auto uuid = platform::crypto::Uuid::random();
  if (!uuid) return fail(format("Could not write the export: {}", uuid.error().message));
  // The random part keeps exports into one folder apart, and staying in the target's folder means
  // the final move crosses no file system.
  std::filesystem::path temporary =
      folder / format(".keelwaycourier-log-{}.part", uuid->hyphenated());
  // Only a file this export created is ever removed again.
  auto created = fs::File::create_new(temporary);
  if (!created) return fail(format("Could not write the export: {}", created.error().message));
  // write_temporary has destroyed its BufferedFile by the time it returns, so nothing more is
  // written to the file when it is removed.
  if (Status written = write_temporary(std::move(*created), *log, kind, *summary); !written) {
    (void)fs::remove_file(temporary);
    return written;
  }
  return commit_export(temporary, target);
}

Status export_ledger(const state::KeelwayState& state, std::string_view direction,
                     std::string_view job_id, std::string_view kind,
                     const std::filesystem::path& target) {
  return export_ledger(data_folder_of(state), direction, job_id, kind, target);
}

}  // namespace halcyonbay::ledger
