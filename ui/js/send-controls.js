// A job of the schedule list as every view tells it: whether it is a send the user holds paused
// (or may: its paused state could not be read), the state it is shown in, and the Resume and the
// Cancel that such a send offers wherever it shows, with the one rule for when Cancel asks first.

import { $, icon } from './dom.js';
import { count, named, nameHtml, textHtml } from './format.js';
import { closeModal, openModal } from './dialog-host.js';
import { invokeDesktop, quietly } from './bridge.js';
import { isJobPaused, isPauseUnknown, setJobPaused } from './state.js';
import { refreshPowerStatus } from './desktop.js';
import { publish } from './changes.js';

const UNFINISHED = new Set(['Scheduled', 'Waiting', 'Running', 'Blocked']);
const isSend = (entry) => entry?.direction !== 'Incoming' && UNFINISHED.has(entry?.status);

// A send not yet finished that the user holds paused (a receive is paused by its sender).
export const isPausedSend = (entry) => isSend(entry) && isJobPaused(entry?.id);

// A running send that may be paused or not: the list of paused sends was never read. It is shown
// with what is known, and offers what a paused send offers.
export const isPauseUnknownSend = (entry) =>
  isSend(entry) && entry.status === 'Running' && !isJobPaused(entry.id) && isPauseUnknown(entry.id);

// A send that offers Resume: paused, or perhaps paused.
export const mayResume = (entry) => isPausedSend(entry) || isPauseUnknownSend(entry);

// The state a view names: "Paused" for a paused send, "Running or paused" for one whose paused
// state is unknown, else the backend's status.
export function shownStatus(entry) {
  if (isPausedSend(entry)) return 'Paused';
  if (isPauseUnknownSend(entry)) return 'Running or paused';
  return String(entry?.status ?? '');
}

export async function resumeSend(id) {
  await invokeDesktop('set_transfer_paused', { jobId: id, paused: false });
  setJobPaused(id, false);
  publish('schedules');
  quietly(refreshPowerStatus());
}

// Where a transfer goes, as its row says it: from the sending device to the receiving one and,
// for a send, the folder the receiver approved.
export function transferRoute(entry) {
  if (entry?.direction === 'Incoming') return named`${entry.peerName} → This device`;
  if (entry?.remoteDestinationName) return named`This device → ${entry.destinationName} · ${entry.remoteDestinationName}`;
  return named`This device → ${entry?.destinationName}`;
}

// Which transfer a question is about: its source, and its route (a NamedText).
export const whichTransferHtml = ({ source, route }) => `<p class="which-transfer"><strong>${nameHtml(source)}</strong><span>${textHtml(route)}</span></p>`;

// Whether cancelling a send discards progress it made: it is running or paused, or it waits or is
// blocked with progress saved on the receiver.
const cancelDiscardsProgress = (entry) =>
  entry?.status === 'Running' || count(entry?.transferredBytes) > 0 || count(entry?.transferredFiles) > 0;

// Every Cancel of a send: asks first when cancelling discards progress, naming the transfer (the
// entry's, else `which`: { source, route }), then runs `cancel`.
export function cancelSend(entry, cancel, which = { source: entry?.sourceName, route: transferRoute(entry) }) {
  if (cancelDiscardsProgress(entry)) askToCancelTransfer(which, cancel);
  else cancel();
}

// The dialog's focus starts on its heading, so a key still held from the press that opened it
// confirms nothing.
function askToCancelTransfer(which, confirmed) {
  openModal(`<div class="dialog-icon">${icon('alert')}</div>
<h2>Cancel this transfer?</h2>
${whichTransferHtml(which)}
<p>Your source files are untouched. Verified files stay on the receiver, the incomplete file is removed, and Activity records exactly how far the transfer reached.</p>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Keep transferring</button><button type="button" class="button danger" id="cancel-confirm">Cancel safely now</button></div>`);
  $('#cancel-confirm').addEventListener('click', () => {
    closeModal();
    confirmed();
  });
}
