// Clearing the whole transfer history, from the Settings page: Activity's records and the past
// schedules, in the desktop app with the backend's history and file-by-file logs.

import { count, errorText, plural } from './format.js';
import { toast } from './notices.js';
import { invokeDesktop } from './bridge.js';
import { isDesktopApp, page, persistActivity, persistPastSchedules } from './state.js';
import { publish } from './changes.js';

const FINISHED_SCHEDULE = new Set(['Completed', 'Failed', 'Cancelled', 'Declined']);

export function clearHistoryPrompt() {
  const question = isDesktopApp
    ? 'Clear Activity and Past schedules on this computer? This also deletes the file-by-file transfer logs, including filenames and checksums. Transferred files are not deleted.'
    : 'Clear Activity and Past schedules from this browser? Copied files will not be deleted.';
  return window.confirm(question);
}

export async function clearStoredHistory() {
  let result;
  if (isDesktopApp) {
    result = await invokeDesktop('clear_transfer_history');
    page.desktopSchedules = page.desktopSchedules.filter((entry) => !FINISHED_SCHEDULE.has(entry.status));
  } else {
    result = {
      removedHistory: page.activityRecords.length,
      removedSchedules: page.pastSchedules.length,
      removedLedgers: 0,
      failedLedgers: 0,
    };
  }
  page.activityRecords = [];
  page.pastSchedules = [];
  persistActivity();
  persistPastSchedules();
  publish('activity');
  publish('past-schedules');
  return result ?? {};
}

export function reportHistoryClear(result) {
  const failed = count(result?.failedLedgers);
  if (failed > 0) {
    toast(
      'History cleared with a cleanup warning',
      result.cleanupWarning ||
        `${plural(failed, 'private transfer log file')} could not be deleted. Close other Halcyonbay windows and try again.`,
    );
  } else {
    toast(
      'Transfer history cleared',
      'Activity, Past schedules, and their file-by-file logs were removed. Copied files were not changed.',
    );
  }
}

export async function clearHistory() {
  if (!clearHistoryPrompt()) return;
  let result;
  try {
    result = await clearStoredHistory();
  } catch (error) {
    toast('Could not clear transfer history', errorText(error));
    return;
  }
  reportHistoryClear(result);
}
