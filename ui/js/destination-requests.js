// Peers' requests for a folder of their own, waiting for this user's answer. Each is offered to
// the dialog host as it comes, and stays until it is answered, withdrawn (its device forgotten) or
// expires: counted while a dialog is open, and reachable from its device's card in Connections. A
// device that asks again while its request waits is told again under the same id, which brings the
// request back to the user.

import { $, icon } from './dom.js';
import { errorText, named, revealedNameHtml } from './format.js';
import { closeModal, dropAnswered, offerModal, openModal } from './dialog-host.js';
import { toast } from './notices.js';
import { invokeDesktop } from './bridge.js';
import { page } from './state.js';
import { publish, subscribe } from './changes.js';
import { couldNotRead, wasRead } from './reads.js';

const dialogKey = (request) => `destination-request:${request.requestId}`;
// The backend takes a request in the second it expires, not after.
const expired = (request, now = Date.now()) => Number.isSafeInteger(request.expiresAt) && Math.floor(now / 1000) > request.expiresAt;
const waiting = (requestId) => page.pendingDestinationRequests.find((request) => request.requestId === requestId);
// The requests whose answer is on the way: the backend's answer, not the clock, ends them.
const answering = new Set();

export const destinationRequestOf = (peerId) => page.pendingDestinationRequests.find((request) => request.peerId === peerId) ?? null;

function leaveList(gone) {
  if (gone.length === 0) return;
  page.pendingDestinationRequests = page.pendingDestinationRequests.filter((request) => !gone.includes(request));
  publish('destination-requests');
  dropAnswered();
}

// The request the dialog in front answers, if it is one of these.
const inFront = () => waiting($('#approval-choose')?.dataset.requestId ?? '') ?? null;

function arrive(payload) {
  if (!payload || typeof payload !== 'object' || typeof payload.requestId !== 'string' || !payload.requestId) return;
  const request = {
    requestId: payload.requestId,
    peerId: typeof payload.peerId === 'string' ? payload.peerId : '',
    peerName: String(payload.peerName ?? ''),
    expiresAt: Number.isSafeInteger(payload.expiresAt) ? payload.expiresAt : null,
  };
  if (expired(request)) return;
  // One request per device: a new one takes the place of its device's earlier one.
  const replaced = (other) => other.requestId === request.requestId || (request.peerId !== '' && other.peerId === request.peerId);
  page.pendingDestinationRequests = [...page.pendingDestinationRequests.filter((other) => !replaced(other)), request];
  publish('destination-requests');
  offerModal({ key: dialogKey(request), open: () => show(request), asks: () => Boolean(waiting(request.requestId)) });
}

export function reviewDestinationRequest(requestId) {
  const request = waiting(requestId);
  if (request) show(request);
}

function show(request) {
  const peer = request.peerName;
  const asking = revealedNameHtml(peer);
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>${asking} requested a destination</h2>
<p>Choose one folder to approve for this paired device. Only its friendly name is shared; the native path remains private.</p>
<label class="check"><input type="checkbox" id="approval-browse"> <span><strong>Allow subfolder browsing</strong><br>${asking} may see folder names inside this approved root and choose one as a destination. Leave this off for receive-only access.</span></label>
<div class="note"><strong>Approving does not expose other folders.</strong><p>You can pause or forget this destination later from Folders &amp; sharing without deleting any files.</p></div>
<div class="dialog-actions"><button type="button" class="button ghost" id="approval-deny">Not now</button><button type="button" class="button primary" id="approval-choose">Choose folder</button></div>`, { key: dialogKey(request) });
  const deny = $('#approval-deny');
  const chooseButton = $('#approval-choose');
  chooseButton.dataset.requestId = request.requestId;
  // Answered, the request leaves the line and its place, even while its dialog is set aside.
  const answered = () => leaveList(page.pendingDestinationRequests.filter((item) => item.requestId === request.requestId));
  const ask = async (button, command, args) => {
    button.disabled = true;
    answering.add(request.requestId);
    try {
      return { answer: await invokeDesktop(command, args) };
    } catch (error) {
      button.disabled = false;
      return { error };
    } finally {
      answering.delete(request.requestId);
    }
  };
  // Refused because it expired meanwhile: the backend's sentence says so, and the dialog goes.
  const refused = (button, title, error) => {
    if (expired(request)) {
      answered();
      if (button.isConnected) closeModal();
    }
    toast(title, errorText(error));
  };
  deny.addEventListener('click', async () => {
    const { error } = await ask(deny, 'deny_destination_request', { requestId: request.requestId });
    if (error) {
      refused(deny, 'Could not decline the request', error);
      return;
    }
    answered();
    if (deny.isConnected) closeModal();
  });
  chooseButton.addEventListener('click', async () => {
    const { answer: folder, error } = await ask(chooseButton, 'approve_destination_request', {
      requestId: request.requestId,
      browseEnabled: $('#approval-browse').checked,
    });
    if (error) {
      refused(chooseButton, 'Could not approve destination', error);
      return;
    }
    // A cancelled chooser keeps the request and this dialog, to choose again or decline.
    if (!folder) {
      chooseButton.disabled = false;
      return;
    }
    answered();
    if (chooseButton.isConnected) closeModal();
    const folderName = folder.name ?? '';
    toast(
      'Destination approved',
      folder.browseEnabled
        ? named`${folderName} is available to ${peer} for browsing and receiving.`
        : named`${folderName} is available to ${peer} for receiving.`,
    );
    await publish('folders').catch((error) => console.warn(error));
  });
}

// Each second: the requests that expired leave the line and their places; the dialog of one in
// front closes with a notice, unless its answer is on the way (the backend's answer tells).
function dropExpired() {
  const now = Date.now();
  const gone = page.pendingDestinationRequests.filter((request) => expired(request, now) && !answering.has(request.requestId));
  const front = inFront();
  leaveList(gone);
  if (!front || !gone.includes(front)) return;
  closeModal();
  toast('Destination request expired', named`${front.peerName} can ask for a folder again.`);
}

// A device forgotten takes its request with it; a list that could not be read proves nothing.
function dropWithdrawn() {
  if (!wasRead('devices') || couldNotRead('devices')) return;
  const paired = new Set(page.pairedDevices.map((device) => device.id));
  leaveList(page.pendingDestinationRequests.filter((request) => request.peerId !== '' && !paired.has(request.peerId)));
}

export function wireDestinationRequests() {
  subscribe('destination-approval-requested', arrive);
  subscribe('second', dropExpired);
  subscribe('devices', dropWithdrawn);
}
