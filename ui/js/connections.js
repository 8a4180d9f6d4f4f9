// The Connections view: pairing with a six-digit code and a compared verification string, the
// requests waiting for that comparison, and per paired device what it may do (direction,
// approval of incoming files, receiving folder, folder access), its menu and forgetting it.

import { $, $$, icon, setName, setText, swapMarkup, swapRows } from './dom.js';
import {
  attributeText, displaySentence, errorText, escapeHtml, formatCount, nameHtml, named, osName, plural, revealedNameHtml, shownText, textHtml,
} from './format.js';
import { closeDialog, followDialog, offerModal, openModal } from './dialog-host.js';
import { toast } from './notices.js';
import { whenShown } from './views.js';
import { invokeDesktop, quietly } from './bridge.js';
import { isDesktopApp, page } from './state.js';
import { publish, subscribe } from './changes.js';
import { refreshDesktopDevices } from './desktop.js';
import { couldNotRead, showReadProblems, unreadMarkup } from './reads.js';
import { PRESENCE_LISTS, connectionModeLabel, presence, presenceReadNow } from './devices.js';
import { openNetworkSafety } from './network-safety.js';
import { openMenu, placeBelow } from './menu.js';
import { destinationRequestOf, reviewDestinationRequest } from './destination-requests.js';

export function connectionReceiveFolderLabel(device) {
  if (!device?.receiveDestinationId) return 'Default receive folder';
  const folder = page.localApprovedDestinations.find((item) => item.id === device.receiveDestinationId);
  return folder ? String(folder.name ?? '') : 'Selected receiving folder';
}

// Rendering.
function requestCard(request) {
  const id = escapeHtml(request.pendingId);
  return `<li><button type="button" class="request-card" data-pending-id="${id}" data-key="request:${id}">${icon('key')}<span class="device-text"><strong>${nameHtml(
    request.device?.displayName,
  )}</strong><span class="muted">${named`${osName(request.device?.os)} wants to connect · Compare the secure code`.html}</span></span><span class="request-action">Review request${icon('chevron')}</span></button></li>`;
}

// A card's presence in its line and its state, as known (devices.js); an inactive card always
// counts as offline.
const CARD_PRESENCE = {
  online: ['Online', 'Connected'],
  unknown: ['Online status not read', 'Online status unknown'],
  unseen: ['Discovery unavailable', 'Online status unknown'],
  offline: ['Offline', 'Not currently online'],
};

function connectionCard(device, active) {
  const known = active ? presence(device) : 'offline';
  const online = known === 'online' && presenceReadNow();
  const [said, shownState] = CARD_PRESENCE[known];
  let line = `${nameHtml(osName(device.os))}${escapeHtml(` · ${connectionModeLabel(device.connectionMode)} · ${said}`)}`;
  if (device.connectionMode !== 'send-only') line += ` · ${nameHtml(connectionReceiveFolderLabel(device))}`;
  const state = active ? shownState : 'Disabled';
  const id = escapeHtml(device.id);
  const label = attributeText(`More connection options for ${device.displayName ?? ''}`);
  // A request of the device for a folder waits in a place every card keeps for one, so that
  // nothing moves when it comes or goes.
  const asked = destinationRequestOf(device.id);
  const review = asked
    ? `<button type="button" class="button small primary" data-destination-request="${escapeHtml(asked.requestId)}" data-key="destination-request:${escapeHtml(
      asked.requestId,
    )}" aria-label="${attributeText(`Review request: ${device.displayName ?? ''} asks for a folder`)}"><span>Review request</span></button>`
    : '';
  return `<li class="connection-card${active ? '' : ' inactive'}">${icon('computer')}<span class="device-text"><strong>${nameHtml(device.displayName)}</strong><span class="muted">${line}</span></span><span class="card-end"><span class="card-request">${review}</span><span class="connection-state${online ? ' online' : ''}">${state}</span><button type="button" class="icon-button" data-connection-menu="${id}" data-key="connection-menu:${id}" aria-haspopup="menu" aria-label="${label}">${icon('more')}</button></span></li>`;
}

export function renderConnections() {
  const badge = $('#connection-nav-count');
  const requests = page.pendingConnectionRequests;
  const n = requests.length;
  badge.textContent = n > 99 ? '99+' : String(n);
  badge.hidden = n === 0;
  badge.setAttribute('aria-label', n === 0 ? 'No new connection requests' : plural(n, 'new connection request'));

  $('#connection-requests').hidden = n === 0;
  setText($('#requests-count'), formatCount(n));
  swapRows($('#request-list'), requests.map(requestCard));

  const devices = isDesktopApp ? page.pairedDevices : [];
  const active = devices.filter((device) => device.enabled);
  const inactive = devices.filter((device) => !device.enabled);
  setText($('#active-count'), formatCount(active.length));
  setText($('#inactive-count'), formatCount(inactive.length));
  const unread = couldNotRead('devices');
  $('#connections-empty').hidden = active.length !== 0 || unread;
  $('#inactive-empty').hidden = inactive.length !== 0 || unread;
  swapRows($('#active-list'), active.map((device) => connectionCard(device, true)));
  swapRows($('#inactive-list'), inactive.map((device) => connectionCard(device, false)));
  showReadProblems($('#connections-unread'), ['devices', ...PRESENCE_LISTS]);
}

export function queueConnectionRequest(result) {
  if (!result?.pendingId || !result.sas || !result.device) return;
  page.pendingConnectionRequests = [
    result,
    ...page.pendingConnectionRequests.filter((item) => item.pendingId !== result.pendingId),
  ];
  renderConnections();
  toast('New connection request', named`${result.device.displayName} is waiting for secure code confirmation in Connections.`);
}

const dropRequest = (pendingId) => {
  page.pendingConnectionRequests = page.pendingConnectionRequests.filter((item) => item.pendingId !== pendingId);
};

// Pairing.
async function createCode(button) {
  // The code goes into this dialog, whether it is in front or set aside by then.
  const box = $('#pairing-code-box');
  button.disabled = true;
  try {
    // The code is made whether or not this device's addresses can be read; without them the
    // sentence leaves them out.
    const [code, addresses] = await Promise.all([
      invokeDesktop('create_pairing_code'),
      invokeDesktop('get_local_addresses').catch((error) => {
        console.warn(error);
        return [];
      }),
    ]);
    const digits = String(code?.code ?? '');
    const where = (Array.isArray(addresses) ? addresses : []).map(String).join(' or ');
    const fallback = where ? ` If discovery is unavailable, use ${textHtml(where)}.` : '';
    box.hidden = false;
    box.innerHTML = `<p class="caption">Reconnect code</p><p class="code-digits mono">${textHtml(digits.split('').join(' '))}</p><p>Enter this on the other computer.${fallback}</p>`;
    box.scrollIntoView({ block: 'nearest' });
  } catch (error) {
    toast('Could not create code', errorText(error));
  } finally {
    button.disabled = false;
  }
}

// The pairing fields that do not hold what pairing needs: an address, and a code of six digits.
function missingFields() {
  const address = $('#pair-address');
  const code = $('#pair-code');
  return [...(address.value.trim() ? [] : [address]), ...(/^\d{6}$/.test(code.value.trim()) ? [] : [code])];
}

// Marks the missing fields, described by the sentence under them, and shows it while one is
// marked; the first marked field takes the focus when asked.
function markMissing(missing, { focus = false } = {}) {
  for (const field of [$('#pair-address'), $('#pair-code')]) {
    if (missing.includes(field)) {
      field.setAttribute('aria-invalid', 'true');
      field.setAttribute('aria-describedby', 'pair-missing');
    } else {
      field.removeAttribute('aria-invalid');
      field.removeAttribute('aria-describedby');
    }
  }
  $('#pair-missing').hidden = missing.length === 0;
  if (focus) missing[0]?.focus();
}

// A marked field loses its mark once it holds what was missing, however it was filled.
function unmarkFilled() {
  const missing = missingFields();
  markMissing($$('[aria-invalid="true"]', $('#pair-form')).filter((field) => missing.includes(field)));
}

async function pair(button) {
  const missing = missingFields();
  markMissing(missing, { focus: true });
  if (missing.length > 0) return;
  const address = $('#pair-address').value.trim();
  const code = $('#pair-code').value.trim();
  button.disabled = true;
  let result;
  try {
    result = await invokeDesktop('pair_with_device', { address, code });
    if (!result?.pendingId || !result.sas || !result.device) throw new Error(String(result?.message ?? ''));
  } catch (error) {
    button.disabled = false;
    toast('Pairing failed', errorText(error));
    return;
  }
  closeDialog(button);
  queueConnectionRequest(result);
}

// The devices found nearby as the pairing dialog lists them, the list drawn staying as it is until
// the user asks to read it again; "Use" takes the address of a device as drawn.
let drawnNearby = [];

function nearbyMarkup() {
  const found = page.discoveredDevices;
  drawnNearby = found;
  const problem = unreadMarkup('nearby');
  if (problem) return `${found.map(nearbyRow).join('')}<li>${problem}</li>`;
  if (found.length > 0) return found.map(nearbyRow).join('');
  // Without nearby discovery nothing is being searched for; the sharing panel's sentence says why.
  const undiscoverable = displaySentence(page.networkStatus.discoveryUnavailable);
  return undiscoverable
    ? `<li><span class="device-text"><strong>${textHtml(undiscoverable)}</strong></span></li>`
    : '<li><span class="device-text"><strong>Searching your local network…</strong><span class="muted">You can still reconnect using the address shown with a code on the other device.</span></span></li>';
}

const nearbyRow = (device, index) =>
  `<li><span class="device-text"><strong>${revealedNameHtml(device.displayName)}</strong><span class="muted">${revealedNameHtml(
    osName(device.os),
  )} · ${nameHtml(device.address)}</span></span><button type="button" class="button small" data-use-index="${index}">Use</button></li>`;

// Drawn into the pairing dialog whose "Try again" asked, in front or set aside by then.
async function readNearbyAgain(list) {
  if (list !== 'nearby') return;
  const shown = $('#nearby-list');
  await quietly(refreshDesktopDevices());
  if (shown) swapMarkup(shown, nearbyMarkup());
}

export async function openPairingModal(createNow) {
  if (isDesktopApp && !page.networkStatus.enabled) {
    openNetworkSafety();
    return;
  }
  if (!isDesktopApp) {
    openModal(`<div class="dialog-icon">${icon('computer')}</div>
<h2>Open the desktop app to pair</h2>
<p>Secure pairing and cross-device transfer run in the installed Halcyonbay app. The browser-only local copy remains available here.</p>
<div class="dialog-actions"><button type="button" class="button primary" data-close-modal>Done</button></div>`);
    return;
  }
  await quietly(refreshDesktopDevices());
  // Two tasks: giving this computer's code, and entering the other's and pairing, where Enter in a
  // field pairs. The one the user came for comes first in the focus order. Pairing is the dialog's
  // main action and closes it, in the row that stays in view however the dialog scrolls; opened to
  // pair, the dialog offers a code in that row too, after pairing.
  const codeBox = '<div class="code-box" id="pairing-code-box" hidden></div>';
  const creating = '<button type="button" class="button" id="pair-create-code">Create new 6-digit code</button>';
  const pairing = '<button type="submit" class="button primary" id="pair-submit" form="pair-form">Pair or reconnect</button>';
  const entering = `<form class="pairing-task" id="pair-form" novalidate aria-label="Pair with the other computer's code">
<ul class="discovered-list" id="nearby-list">${nearbyMarkup()}</ul>
<label class="field"><span>Device address</span><input type="text" id="pair-address" placeholder="192.168.1.25:50432" autocomplete="off" spellcheck="false"></label>
<label class="field"><span>6-digit code</span><input type="text" id="pair-code" inputmode="numeric" maxlength="6" placeholder="000000" autocomplete="off"></label>
<p class="field-error" id="pair-missing" role="alert" hidden>Enter the device address and 6-digit code</p></form>`;
  const tasks = createNow
    ? `<section class="pairing-task" aria-label="This computer's code">${codeBox}<div class="dialog-actions">${creating}</div></section>${entering}<div class="dialog-actions">${pairing}</div>`
    : `${entering}${codeBox}<div class="dialog-actions">${pairing}${creating}</div>`;
  openModal(`<div class="dialog-icon">${icon('key')}</div>
<h2>Pair or reconnect a device</h2>
<p>This also works when a device was already paired but was reinstalled or stopped appearing. Create a fresh code on one computer and enter it on the other. Codes expire after 10 minutes.</p>
${tasks}`);
  $('#nearby-list').addEventListener('click', (event) => {
    const device = drawnNearby[Number(event.target.closest('[data-use-index]')?.dataset.useIndex)];
    if (!device) return;
    $('#pair-address').value = shownText(device.address);
    unmarkFilled();
    $('#pair-code').focus();
  });
  const create = $('#pair-create-code');
  create.addEventListener('click', () => createCode(create));
  const submit = $('#pair-submit');
  $('#pair-form').addEventListener('input', unmarkFilled);
  $('#pair-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (!submit.disabled) pair(submit);
  });
  if (createNow) createCode(create);
}

export function showPairingConfirmation(request) {
  if (!request?.pendingId || !request.sas || !request.device) return;
  const name = request.device.displayName ?? '';
  openModal(`<div class="dialog-icon">${icon('shield')}</div>
<h2>Do these codes match?</h2>
<p>Compare this exact verification code with the code shown on ${revealedNameHtml(name)}. Confirm on both computers only when every character matches.</p>
<div class="note sas-note"><p class="caption">SECURE VERIFICATION CODE</p><p class="sas mono" id="pairing-sas">${textHtml(request.sas)}</p></div>
<p><strong>If the codes differ, reject the pairing.</strong> A different code can mean another device intercepted the connection.</p>
<div class="dialog-actions"><button type="button" class="button danger" id="codes-differ">Codes differ</button><button type="button" class="button primary" id="codes-match">Codes match</button></div>`);
  const differ = $('#codes-differ');
  differ.addEventListener('click', async () => {
    differ.disabled = true;
    await invokeDesktop('reject_pairing', { pendingId: request.pendingId }).catch(() => {});
    dropRequest(request.pendingId);
    renderConnections();
    closeDialog(differ);
    toast('Pairing rejected', 'No device was trusted');
  });
  const match = $('#codes-match');
  match.addEventListener('click', async () => {
    match.disabled = true;
    let device;
    try {
      device = await invokeDesktop('confirm_pairing', { pendingId: request.pendingId, sas: request.sas });
    } catch (error) {
      match.disabled = false;
      toast('Could not confirm pairing', errorText(error));
      return;
    }
    dropRequest(request.pendingId);
    await Promise.all([quietly(refreshDesktopDevices()), readApprovedFolders()]);
    renderConnections();
    const paired = device && typeof device === 'object' ? device : request.device;
    // Setting the connection up follows the comparison in its dialog, or comes back in its place;
    // if the user closed that one meanwhile, it waits its turn behind whatever they opened since.
    const key = `set-up:${paired?.id}`;
    if (!followDialog(match, () => showConnectionConfiguration(paired, true))) {
      offerModal({ key, open: () => showConnectionConfiguration(paired, true, key) });
    }
  });
}

// A device's settings.
const MODES = [
  ['receive-only', 'Receive only', 'This computer receives but does not send.'],
  ['send-only', 'Send only', 'This computer sends but refuses incoming files.'],
  ['both', 'Both ways', 'Send and receive on this connection.'],
];
const POLICIES = [
  ['ask-every-time', 'Ask before every transfer'],
  ['always-allow', 'Always allow from this device'],
  ['block', 'Block incoming files'],
];

const radios = (name, options, chosen) =>
  options
    .map(
      ([value, label, detail], index) =>
        `<label class="choice radio-choice"><input type="radio" name="${name}" id="${name}-${index}" value="${value}"${value === chosen ? ' checked' : ''}> <span><strong>${label}</strong>${detail ? `<span>${detail}</span>` : ''}</span></label>`,
    )
    .join('');

// The folders a connection may receive into, for its settings.
async function readApprovedFolders() {
  if (!isDesktopApp) return;
  try {
    const list = await invokeDesktop('get_approved_destinations');
    page.localApprovedDestinations = Array.isArray(list) ? list : [];
  } catch {
    // the folder's label falls back to "Selected receiving folder"
  }
}

export async function openConnectionConfiguration(device, firstSetup) {
  if (!device?.id) return;
  await readApprovedFolders();
  showConnectionConfiguration(device, firstSetup);
}

// Every control starts as the backend holds the device, on first set-up too: a new device holds
// no folder access, and a re-paired one keeps what the user gave it before.
function showConnectionConfiguration(device, firstSetup, key = null) {
  const fresh = page.pairedDevices.find((item) => item.id === device?.id) ?? device;
  if (!fresh?.id) return;
  const startMode = fresh.connectionMode || 'both';
  let startPolicy = fresh.incomingPolicy || 'ask-every-time';
  if (startMode === 'send-only' && startPolicy === 'block') startPolicy = 'ask-every-time';
  let folder = fresh.receiveDestinationId ? { id: fresh.receiveDestinationId, name: connectionReceiveFolderLabel(fresh) } : null;
  const name = fresh.displayName ?? '';
  openModal(`<div class="dialog-icon">${icon('computer')}</div>
<h2>${firstSetup ? 'Set up this connection' : 'Connection settings'}</h2>
<p>Choose how this computer exchanges files with ${nameHtml(name)}. These permissions can be changed later from the connection's … menu.</p>
<fieldset class="choice-list plain-fieldset"><legend>Transfer direction</legend>${radios('connection-mode', MODES, startMode)}</fieldset>
<div class="receiving-options" id="receiving-options">
  <fieldset class="choice-list plain-fieldset"><legend>Incoming file approval</legend>${radios('incoming-policy', POLICIES, startPolicy)}</fieldset>
  <div class="receive-folder"><p class="legend" id="receive-folder-caption">Receiving folder</p><p id="receive-folder-label" aria-describedby="receive-folder-caption">${
    folder ? nameHtml(folder.name) : 'Default receive folder'
  }</p><div class="inline-actions"><button type="button" class="button small" id="receive-folder-default"${folder ? '' : ' disabled'}>Use default</button><button type="button" class="button small" id="receive-folder-select">Select a folder</button></div></div>
</div>
<label class="check"><input type="checkbox" id="allow-folder-access"${fresh.allowFolderAccess ? ' checked' : ''}> <span><strong>Allow folder access</strong><br>${nameHtml(name)} may see approved folder and subfolder names when choosing a destination. Native paths and files remain private.</span></label>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button><button type="button" class="button primary" id="connection-save">${
    firstSetup ? 'Finish connection' : 'Save changes'
  }</button></div>`, { key });
  const box = $('#modal-content');
  const chosen = (group) => $(`input[name="${group}"]:checked`, box)?.value;
  const receiving = $('#receiving-options');
  const allow = $('#allow-folder-access');
  const sync = () => {
    const sendOnly = chosen('connection-mode') === 'send-only';
    receiving.classList.toggle('dimmed', sendOnly);
    receiving.inert = sendOnly;
    allow.disabled = sendOnly;
  };
  for (const radio of $$('input[name="connection-mode"]', box)) radio.addEventListener('change', sync);
  sync();
  const useDefault = $('#receive-folder-default');
  const select = $('#receive-folder-select');
  const label = $('#receive-folder-label');
  useDefault.addEventListener('click', () => {
    folder = null;
    swapMarkup(label, 'Default receive folder');
    useDefault.disabled = true;
  });
  select.addEventListener('click', async () => {
    select.disabled = true;
    try {
      const picked = await invokeDesktop('choose_connection_receive_folder', { id: fresh.id });
      if (picked && typeof picked === 'object' && picked.id) {
        folder = { id: String(picked.id), name: String(picked.name ?? '') };
        // Shown in its dialog, in front or set aside, as Save will keep it.
        setName(label, folder.name);
        useDefault.disabled = false;
      }
    } catch (error) {
      toast('Could not choose receiving folder', errorText(error));
    } finally {
      select.disabled = false;
    }
  });
  const save = $('#connection-save');
  save.addEventListener('click', async () => {
    const mode = chosen('connection-mode') ?? 'both';
    const sendOnly = mode === 'send-only';
    save.disabled = true;
    try {
      await invokeDesktop('configure_device_connection', {
        id: fresh.id,
        connectionMode: mode,
        incomingPolicy: sendOnly ? 'block' : chosen('incoming-policy') ?? 'ask-every-time',
        receiveDestinationId: sendOnly ? null : folder?.id ?? null,
        allowFolderAccess: sendOnly ? false : allow.checked,
      });
    } catch (error) {
      save.disabled = false;
      toast('Could not save connection', errorText(error));
      return;
    }
    closeDialog(save);
    await Promise.all([quietly(refreshDesktopDevices()), quietly(publish('folders'))]);
    toast(firstSetup ? 'Connection ready' : 'Connection updated', named(['', ` · ${connectionModeLabel(mode)}`], name));
  });
}

export function confirmForgetDevice(device) {
  const name = device.displayName ?? '';
  openModal(`<div class="dialog-icon">${icon('alert')}</div>
<h2>Forget this device?</h2>
<p>This removes pairing trust and folder access for ${nameHtml(name)}. Transferred files and Activity records will not be deleted.</p>
<div class="note"><strong>Pairing will be required again</strong><p>Use Disable connection instead if you only want to pause this device temporarily.</p></div>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Keep device</button><button type="button" class="button danger" id="forget-confirm">Forget device</button></div>`);
  const button = $('#forget-confirm');
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.textContent = 'Forgetting…';
    try {
      await invokeDesktop('forget_device', { id: device.id });
    } catch (error) {
      button.disabled = false;
      button.textContent = 'Forget device';
      toast('Could not forget device', errorText(error));
      return;
    }
    if (page.selectedPeer?.id === device.id) {
      page.selectedPeer = null;
      page.remoteDestinations = [];
      page.selectedRemoteDestination = null;
    }
    await Promise.all([quietly(refreshDesktopDevices()), quietly(publish('folders', { forgotten: device.id }))]);
    closeDialog(button);
    toast('Device forgotten', 'Secure pairing is required to connect again.');
  });
}

// The "…" menu of a connection.
async function setEnabled(device) {
  const enabled = !device.enabled;
  try {
    await invokeDesktop('set_device_enabled', { id: device.id, enabled });
  } catch (error) {
    toast('Could not change connection', errorText(error));
    return;
  }
  await quietly(refreshDesktopDevices());
  toast(enabled ? 'Connection enabled' : 'Connection disabled', named`${device.displayName}`);
}

export function openConnectionContextMenu(device, trigger) {
  const entries = [
    { label: 'Connection settings', action: 'settings' },
    { label: 'Create reconnect code', action: 'code' },
    'separator',
    { label: device.enabled ? 'Disable connection' : 'Enable connection', action: 'enabled' },
    { label: 'Forget device', action: 'forget', danger: true },
  ];
  openMenu($('#connection-menu'), entries, {
    place: (height, view) => placeBelow(trigger.getBoundingClientRect(), view, height),
    trigger,
    triggers: '[data-connection-menu]',
    onChoose: (action) => {
      if (action === 'settings') quietly(openConnectionConfiguration(device, false));
      else if (action === 'code') quietly(openPairingModal(true));
      else if (action === 'enabled') setEnabled(device);
      else if (action === 'forget') confirmForgetDevice(device);
    },
  });
}

export function wireConnections() {
  for (const topic of ['devices', 'network', 'destination-requests']) subscribe(topic, renderConnections);
  subscribe('pairing-confirmation-required', queueConnectionRequest);
  subscribe('read-again', readNearbyAgain);
  whenShown('connections', renderConnections);
  $('#create-connection-code').addEventListener('click', () => quietly(openPairingModal(true)));
  $('#connect-device').addEventListener('click', () => quietly(openPairingModal(false)));
  $('#request-list').addEventListener('click', (event) => {
    const card = event.target.closest('[data-pending-id]');
    const request = card && page.pendingConnectionRequests.find((item) => item.pendingId === card.dataset.pendingId);
    if (request) showPairingConfirmation(request);
  });
  for (const list of [$('#active-list'), $('#inactive-list')]) {
    list.addEventListener('click', (event) => {
      const asked = event.target.closest('[data-destination-request]');
      if (asked) reviewDestinationRequest(asked.dataset.destinationRequest);
      const button = event.target.closest('[data-connection-menu]');
      const device = button && page.pairedDevices.find((item) => item.id === button.dataset.connectionMenu);
      if (device) openConnectionContextMenu(device, button);
    });
  }
}
