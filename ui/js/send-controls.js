// A job of the schedule list as every view tells it: whether it is a send the user holds paused,
// the state it is shown in, and the Resume and the asked Cancel that a running or paused send
// offers wherever it shows.

import { $, icon } from './dom.js';
import { closeModal, openModal } from './dialog-host.js';
import { invokeDesktop, quietly } from './bridge.js';
import { isJobPaused, setJobPaused } from './state.js';
import { refreshPowerStatus } from './desktop.js';
import { publish } from './changes.js';

const UNFINISHED = new Set(['Scheduled', 'Waiting', 'Running', 'Blocked']);

// A send not yet finished that the user holds paused (a receive is paused by its sender).
export const isPausedSend = (entry) =>
  entry?.direction !== 'Incoming' && UNFINISHED.has(entry?.status) && isJobPaused(entry?.id);

// The state a view names: "Paused" for a paused send, else the backend's status.
export const shownStatus = (entry) => (isPausedSend(entry) ? 'Paused' : String(entry?.status ?? ''));

export async function resumeSend(id) {
  await invokeDesktop('set_transfer_paused', { jobId: id, paused: false });
  setJobPaused(id, false);
  publish('schedules');
  quietly(refreshPowerStatus());
}

// Asks before a running or paused transfer is cancelled; `confirmed` runs once the user confirms.
// The dialog's focus starts on its heading, so a key still held from the press that opened it
// confirms nothing.
export function askToCancelTransfer(confirmed) {
  openModal(`<div class="dialog-icon">${icon('alert')}</div>
<h2>Cancel this transfer?</h2>
<p>Your source files are untouched. Verified files stay on the receiver, the incomplete file is removed, and Activity records exactly how far the transfer reached.</p>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Keep transferring</button><button type="button" class="button danger" id="cancel-confirm">Cancel safely now</button></div>`);
  $('#cancel-confirm').addEventListener('click', () => {
    closeModal();
    confirmed();
  });
}
