// The Schedule view. So far only what the frame and start-up need: the navigation dot and the
// tab counts. The schedule cards and browser-session schedules come later.

import { $, setText } from './dom.js';
import { guardLeaving } from './frame.js';
import { isDesktopApp, page } from './state.js';

const ACTIVE = new Set(['Scheduled', 'Waiting', 'Running', 'Blocked']);
const FINISHED = new Set(['Completed', 'Failed', 'Cancelled', 'Declined']);

// Browser-session schedules armed in this page.
export const scheduledJobs = [];
guardLeaving(() => scheduledJobs.length > 0);

const desktopEntries = (statuses) =>
  page.desktopSchedules.filter((entry) => entry.kind !== 'Queued' && statuses.has(entry.status));

export function renderSchedules() {
  const count = isDesktopApp ? desktopEntries(ACTIVE).length : scheduledJobs.length;
  $('#schedule-nav-status').hidden = count === 0;
  setText($('#schedule-tab-count'), String(count));
  $('#schedule-empty').hidden = count !== 0;
}

export function renderPastSchedules() {
  const count = isDesktopApp ? desktopEntries(FINISHED).length : page.pastSchedules.length;
  setText($('#past-tab-count'), String(count));
  $('#past-empty').hidden = count !== 0;
}
