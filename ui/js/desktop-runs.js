// Starting a send (queued by the backend) and a desktop local copy from the planned transfer:
// the Queue view's live card set up for the job, the view shown, and the source let go of once
// the run succeeded.

import { $ } from './dom.js';
import { count, displaySentence, errorText, formatBytes, named, ofTotal, plural } from './format.js';
import { toast } from './notices.js';
import { setView } from './views.js';
import { invokeDesktop, quietly } from './bridge.js';
import { isDesktopApp, page } from './state.js';
import { publish } from './changes.js';
import { renderPauseButton, setQueueActive, writeCard } from './live.js';
import { loadNativeHistory, refreshDesktopSchedules } from './desktop.js';
import { nativeConflictPolicy } from './preferences.js';
import { remoteDestinationLabel } from './remote-destinations.js';

// The card follows the job from its start, named as its progress will name it: the source, and
// where it goes (`to`).
function startJob(direction, selection, label, currentFile, to) {
  page.currentNativeDirection = direction;
  page.currentNativeQueued = false;
  writeCard({
    title: selection.sourceName, route: named`This device → ${to}`, label, percent: 0, bytes: `0 bytes of ${formatBytes(selection.totalBytes)}`, currentFile,
  });
  renderPauseButton(false);
}

function letGoOfJob() {
  page.currentNativeJobId = null;
  page.currentNativeQueued = false;
  setQueueActive(false);
}

export async function runRemoteTransfer() {
  const device = page.selectedPeer;
  const selection = page.nativeSelection;
  if (!isDesktopApp || !device || !selection?.paths?.length) {
    toast('Choose native files and a paired device first');
    return;
  }
  startJob('Sent', selection, 'CONNECTING SECURELY', 'Authenticating paired device…', device.displayName);
  page.confirmedNativeJobId = null;
  writeCard({ verified: ofTotal(0, count(selection.fileCount), 'file') });
  setView('queue');
  const choice = page.selectedRemoteDestination;
  try {
    const result = await invokeDesktop('send_paths', {
      peerId: device.id,
      paths: selection.paths,
      conflictPolicy: nativeConflictPolicy(page.conflictRule),
      destinationId: choice?.id ?? 'default',
      destinationName: remoteDestinationLabel(),
      destinationPath: choice?.relativePath || null,
    });
    publish('source-ran', selection);
    letGoOfJob();
    await refreshDesktopSchedules();
    toast('Transfer queued', displaySentence(result?.message ?? ''));
  } catch (error) {
    writeCard({ label: ['TRANSFER FAILED', null], eta: errorText(error) });
    letGoOfJob();
    toast('Transfer failed', errorText(error));
    quietly(loadNativeHistory());
  }
}

export async function runNativeLocalCopy() {
  const selection = page.nativeSelection;
  const destination = page.destinationHandle;
  if (!isDesktopApp || !selection?.paths?.length || destination?.mode !== 'native') return;
  startJob('Local', selection, 'PREPARING LOCAL COPY', 'Preparing safe temporary files…', destination.name);
  setQueueActive(true);
  setView('queue');
  try {
    const result = await invokeDesktop('copy_paths_locally', {
      paths: selection.paths,
      destination: destination.path,
      conflictPolicy: nativeConflictPolicy(page.conflictRule),
      verifyDestination: $('#delete-originals').checked,
    });
    publish('source-ran', selection);
    toast('Local copy completed', `${plural(count(result?.filesTransferred), 'file')} SHA-256 verified`);
  } catch (error) {
    writeCard({ label: ['COPY FAILED', null] });
    letGoOfJob();
    toast('Local copy failed', errorText(error));
  }
  quietly(loadNativeHistory());
}
