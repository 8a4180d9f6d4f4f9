// A paired device as the destination, and its approved destinations as the Transfer and Queue
// views choose among them: the automatic choice (remembered per source, cached for an offline
// device, never one paused on this device), and the choice dialog.

import { $, icon, swapMarkup } from './dom.js';
import { errorText, nameHtml, named } from './format.js';
import { closeModal, openModal } from './dialog-host.js';
import { toast } from './notices.js';
import { invokeDesktop } from './bridge.js';
import { page } from './state.js';
import { KEYS, readRememberedDestination, readStoredJson, removeStored, writeCache } from './storage.js';
import { publish } from './changes.js';
import { unreadMarkup } from './reads.js';
import { canSend } from './devices.js';

const DEFAULT_DESTINATION = Object.freeze({
  id: 'default', name: 'Default receive folder', enabled: true, isDefault: true, browseEnabled: false, allowedPeerIds: [],
});

const sourceName = () => page.nativeSelection?.sourceName || '';

// "Default receive folder" without a choice; else the name, then each folder below it, as shown
// (shownRemoteDestination, each name apart from the separators) and as a job records it.
export function shownRemoteDestination(destination = page.selectedRemoteDestination) {
  if (!destination) return named`Default receive folder`;
  const segments = String(destination.relativePath ?? '').split('/').filter((part) => part !== '');
  const names = [String(destination.name ?? ''), ...segments];
  return named(['', ...segments.map(() => ' / '), ''], ...names);
}
export const remoteDestinationLabel = (destination) => shownRemoteDestination(destination).text;

// The destination ids that this user paused on this device for one peer.
export function pausedDestinationIds(peerId) {
  const stored = readStoredJson(KEYS.pausedDestinations(peerId), []);
  return Array.isArray(stored) ? stored.filter((id) => typeof id === 'string') : [];
}

export function setDestinationPaused(peerId, destinationId, paused) {
  const others = pausedDestinationIds(peerId).filter((id) => id !== destinationId);
  writeCache(KEYS.pausedDestinations(peerId), paused ? [...others, destinationId] : others);
}

function rememberFor(peerId, source, destination) {
  writeCache(KEYS.destination(peerId, source), { id: destination.id, relativePath: destination.relativePath ?? '' });
}

export function rememberRemoteDestination(destination = page.selectedRemoteDestination) {
  const peer = page.selectedPeer;
  if (!peer || !destination) return;
  rememberFor(peer.id, sourceName(), destination);
}

// The chosen destination of the selected device: a destination record plus its relative path
// and the device it belongs to.
function choose(destination, relativePath, peerId) {
  return destination ? { ...destination, relativePath: relativePath ?? '', peerId } : null;
}

// Why each device's approved destinations could not be read last time, and whether the list used
// instead is the one last read (else it is its default alone).
const refusals = new Map();

// A device's approved destinations: as it answers, else as last cached, else its default.
async function destinationsOf(device) {
  try {
    const answer = await invokeDesktop('get_remote_destinations', { peerId: device.id });
    const list = Array.isArray(answer) ? answer : [];
    writeCache(KEYS.destinationList(device.id), list);
    refusals.delete(device.id);
    return list;
  } catch (error) {
    const cached = readStoredJson(KEYS.destinationList(device.id), null);
    const stale = Array.isArray(cached) && cached.length > 0;
    refusals.set(device.id, { sentence: errorText(error), stale });
    return stale ? cached : [DEFAULT_DESTINATION];
  }
}

export async function refreshRemoteDestinations() {
  const device = page.selectedPeer;
  if (!device) {
    page.remoteDestinations = [];
    page.selectedRemoteDestination = null;
    return;
  }
  const list = await destinationsOf(device);
  if (page.selectedPeer?.id !== device.id) return; // another device was chosen meanwhile
  page.remoteDestinations = list;
  const paused = new Set(pausedDestinationIds(device.id));
  const candidates = list.filter((destination) => !paused.has(destination.id));
  const remembered = readRememberedDestination(device.id, sourceName());
  const previous = page.selectedRemoteDestination?.peerId === device.id ? page.selectedRemoteDestination : null;
  const byId = (id) => candidates.find((destination) => destination.id === id);
  let choice = null;
  if (remembered && byId(remembered.id)) choice = choose(byId(remembered.id), remembered.relativePath, device.id);
  else if (previous && byId(previous.id)) choice = choose(byId(previous.id), previous.relativePath, device.id);
  else choice = choose(candidates.find((destination) => destination.isDefault) ?? candidates[0], '', device.id);
  page.selectedRemoteDestination = choice;
}

// Makes a paired device the destination, with its automatic choice of folder; one that may not
// be sent to leaves no device chosen.
export async function selectRemotePeer(id) {
  const device = page.pairedDevices.find((item) => item.id === id);
  page.selectedPeer = canSend(device) ? device : null;
  page.destinationHandle = null;
  page.destinationView = null;
  page.localMode = false;
  await refreshRemoteDestinations();
  publish('destination');
  if (page.selectedPeer) toast('Destination selected', named`${page.selectedPeer.displayName}`);
}

// The choice dialog: for the Transfer view, among the selected device's destinations for its
// source; or, given a queued job ({entry, apply}), among the destinations of the job's device for
// the job's source, where the choice goes to `apply` alone and nothing of the Transfer view changes.
// Closed without a choice, it changes nothing.
export async function showRemoteDestinationChoices(job = null) {
  let target;
  if (job) {
    const device = page.pairedDevices.find((item) => item.id === job.entry.peerId);
    if (!device) return;
    target = {
      device,
      source: String(job.entry.sourceName ?? ''),
      list: await destinationsOf(device),
      currentId: job.entry.remoteDestinationId || 'default',
      job,
    };
  } else {
    const device = page.selectedPeer;
    if (!device) return;
    await refreshRemoteDestinations();
    if (page.selectedPeer?.id !== device.id) return;
    target = { device, source: sourceName(), list: page.remoteDestinations, currentId: page.selectedRemoteDestination?.id, job: null };
  }
  const { device, source } = target;
  const name = device.displayName ?? '';
  const sourceText = source ? nameHtml(source) : 'this source';
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>Choose an approved destination</h2>
<p>${nameHtml(name)} shares only approved destination names. Its native folder paths remain private.</p>
<ul class="choice-list destination-choices" id="destination-choices">${choicesMarkup(target)}</ul>
<div class="read-problems" id="destinations-unread">${destinationsUnread(device)}</div>
<label class="check"><input type="checkbox" id="remember-destination" checked> <span><strong>Suggest this destination next time</strong><br>Remember it for ${sourceText} on this paired device.</span></label>
<div class="dialog-actions split"><div><button type="button" class="button" id="request-destination">Request another destination</button></div><div><button type="button" class="button primary" data-close-modal>Done</button></div></div>`);
  shownChoices = target;
  $('#destination-choices').addEventListener('click', (event) => {
    const choose = event.target.closest('[data-destination-index]');
    const forget = event.target.closest('[data-forget-index]');
    if (choose) pick(choose, target.list[Number(choose.dataset.destinationIndex)], target);
    else if (forget) forgetAccess(forget, target, target.list[Number(forget.dataset.forgetIndex)]);
  });
  const request = $('#request-destination');
  request.addEventListener('click', async () => {
    request.disabled = true;
    try {
      await invokeDesktop('request_remote_destination', { peerId: device.id });
      if (request.isConnected) closeModal();
      toast('Approval requested', named`Choose and approve the folder on ${name}.`);
    } catch (error) {
      request.disabled = false;
      toast('Could not request a destination', errorText(error));
    }
  });
}

function choicesMarkup({ list, currentId }) {
  return list
    .map((destination, index) => {
      const chosen = currentId === destination.id;
      const forget = destination.isDefault
        ? ''
        : `<button type="button" class="button small ghost danger" data-forget-index="${index}">Forget access</button>`;
      return `<li class="destination-choice${chosen ? ' current' : ''}"><button type="button" class="choice" data-destination-index="${index}" aria-pressed="${chosen}">${icon(destination.isDefault ? 'shield' : 'folder')}<span><strong>${nameHtml(destination.name)}</strong><span>${destination.isDefault ? 'Recipient default' : 'Approved for this paired device'}</span></span></button>${forget}</li>`;
    })
    .join('');
}

const destinationsUnread = (device) => {
  const refusal = refusals.get(device.id);
  return refusal ? unreadMarkup('destinations', refusal) : '';
};

// The choice dialog open now, whose list "Try again" reads again.
let shownChoices = null;

export async function readDestinationsAgain(list) {
  const target = shownChoices;
  if (list !== 'destinations' || !target || !$('#destination-choices')) return;
  if (target.job) {
    target.list = await destinationsOf(target.device);
  } else {
    await refreshRemoteDestinations();
    if (page.selectedPeer?.id !== target.device.id) return;
    target.list = page.remoteDestinations;
    target.currentId = page.selectedRemoteDestination?.id;
  }
  if (target !== shownChoices || !$('#destination-choices')) return;
  swapMarkup($('#destinations-unread'), destinationsUnread(target.device));
  swapMarkup($('#destination-choices'), choicesMarkup(target));
}

async function pick(button, destination, { device, source, job }) {
  const remember = $('#remember-destination')?.checked ?? false;
  const chosen = choose(destination, '', device.id);
  if (!job && page.selectedPeer?.id !== device.id) return;
  button.disabled = true;
  if (job) {
    try {
      await job.apply(chosen);
    } catch (error) {
      button.disabled = false;
      toast('Could not change destination', errorText(error));
      return;
    }
  } else {
    page.selectedRemoteDestination = chosen;
  }
  if (remember) rememberFor(device.id, source, chosen);
  if (!job) publish('destination');
  if (button.isConnected) closeModal();
  if (!job) toast('Destination selected', named`${destination.name}`);
}

async function forgetAccess(button, { device, source }, destination) {
  const question =
    'Forget access to this destination? Existing files will not be deleted. The recipient must approve it again before it can be used.';
  // The question names the destination first, and the device it is on.
  if (!window.confirm(`${named`${destination.name} on ${device.displayName}`.isolatedText}\n\n${question}`)) return;
  button.disabled = true;
  try {
    await invokeDesktop('forget_remote_destination', { peerId: device.id, destinationId: destination.id });
  } catch (error) {
    button.disabled = false;
    toast('Could not forget destination', errorText(error));
    return;
  }
  removeStored(KEYS.destination(device.id, source));
  await refreshRemoteDestinations();
  if (button.isConnected) closeModal();
  publish('destination');
  toast('Destination forgotten', 'Request approval again to reconnect it.');
}
