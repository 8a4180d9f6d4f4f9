// The connected-locations browser inside the Transfer view: this device's approved folders (to
// use as a source) and each paired device's approved destinations (to use as a destination),
// with their subfolders where browsing is allowed, a keyboard-driven list and a folder menu.

import { $, cssEscape, icon, setNamedText, setText, swapMarkup } from './dom.js';
import { attributeText, errorText, escapeHtml, nameHtml, named, textHtml } from './format.js';
import { toast } from './notices.js';
import { setView } from './views.js';
import { invokeDesktop } from './bridge.js';
import { isDesktopApp, page } from './state.js';
import { KEYS, readStoredJson, writeCache, writeFolderListCache } from './storage.js';
import { publish, subscribe } from './changes.js';
import { showReadProblems } from './reads.js';
import { closeMenu, openMenu, placeAt } from './menu.js';
import { PRESENCE_LISTS, PRESENCE_WORDS, canSend, localDeviceName, presence, presenceDot } from './devices.js';
import {
  pausedDestinationIds, readDestinationsAgain, refreshRemoteDestinations, rememberRemoteDestination,
  setDestinationPaused, shownRemoteDestination,
} from './remote-destinations.js';
import { openApproveFolderDialog, openFolderSharing, readPeersAgain } from './folder-sharing.js';

const view = {
  deviceId: 'local',
  root: null,
  relativePath: '',
  entries: [],
  selected: null,
  search: '',
  stale: false,
  error: null,
  loading: false,
};
let generation = 0;

// A copy of the browser's state, for the bench.
export const locationState = () => ({ ...view, selected: view.selected ? { ...view.selected } : null });

const isLocal = () => view.deviceId === 'local';
const shownDevice = () => page.pairedDevices.find((device) => device.id === view.deviceId) ?? null;
const segments = (path) => String(path ?? '').split('/').filter((part) => part !== '');
const entryKey = (entry) => `${entry.destinationId}|${entry.relativePath}`;

export function locationDeviceName(deviceId = view.deviceId) {
  if (deviceId === 'local') return localDeviceName();
  return page.pairedDevices.find((device) => device.id === deviceId)?.displayName || 'Paired device';
}

function deviceUsable(device) {
  return Boolean(device) && canSend(device);
}

export const canOpen = (entry) => !entry.paused && (entry.kind === 'folder' || entry.browsable);

// "Shared with Laptop, Studio · browse and receive · paused", the devices' names set apart.
function locationShareSummary(record) {
  if (record.isDefault) return 'Available to paired devices · receive only';
  const names = (Array.isArray(record.allowedPeerIds) ? record.allowedPeerIds : [])
    .map((id) => page.pairedDevices.find((device) => device.id === id)?.displayName)
    .filter(Boolean);
  let rest = record.browseEnabled ? ' · browse and receive' : ' · receive only';
  if (record.enabled === false) rest += ' · paused';
  if (names.length === 0) return `Not shared with a device${rest}`;
  return named(['Shared with ', ...names.slice(1).map(() => ', '), rest], ...names);
}

// The page's words, or a NamedText where they name a folder or devices.
export function locationEntryDetail(entry, local = isLocal()) {
  if (entry.kind === 'folder') return named`Inside ${entry.rootName}`;
  if (local) return locationShareSummary(entry.record);
  if (entry.paused) return 'Paused on this device · right-click to resume';
  if (!entry.browsable) return 'Receive only · subfolder names stay private';
  return 'Browse and receive · open to choose a subfolder';
}

function rootEntry(record, local, paused) {
  return {
    kind: 'root',
    destinationId: String(record.id ?? ''),
    rootName: String(record.name ?? ''),
    name: String(record.name ?? ''),
    relativePath: '',
    browsable: local ? true : Boolean(record.browseEnabled),
    isDefault: Boolean(record.isDefault),
    enabled: record.enabled !== false,
    paused: !local && paused.has(record.id),
    allowedPeerIds: Array.isArray(record.allowedPeerIds) ? record.allowedPeerIds : [],
    record,
  };
}

function folderEntries(listing) {
  const root = view.root;
  const listed = Array.isArray(listing?.entries) ? listing.entries : [];
  return listed.map((item) => ({
    kind: 'folder',
    destinationId: String(root.id ?? ''),
    rootName: String(root.name ?? ''),
    name: String(item?.name ?? ''),
    relativePath: String(item?.relativePath ?? ''),
    browsable: true,
    isDefault: Boolean(root.isDefault),
    enabled: true,
    paused: false,
  }));
}

// A device's answer, or the last one cached for it (marked stale); without a cache the failure
// stands.
async function withCache(call, key, usable, store) {
  try {
    const answer = await call();
    store(key, answer);
    view.stale = false;
    return answer;
  } catch (error) {
    const cached = readStoredJson(key, null);
    if (!usable(cached)) throw error;
    view.stale = true;
    return cached;
  }
}

async function loadEntries() {
  if (isLocal()) {
    if (!view.root) {
      const list = await invokeDesktop('get_approved_destinations');
      page.localApprovedDestinations = Array.isArray(list) ? list : [];
      return page.localApprovedDestinations.map((record) => rootEntry(record, true, new Set()));
    }
    const listing = await invokeDesktop('get_local_destination_children', {
      destinationId: String(view.root.id),
      relativePath: view.relativePath,
    });
    return folderEntries(listing);
  }
  const device = shownDevice();
  if (!device) throw new Error('That paired device is no longer available');
  const peerId = device.id;
  if (!view.root) {
    const list = await withCache(
      () => invokeDesktop('get_remote_destinations', { peerId }),
      KEYS.destinationList(peerId),
      (cached) => Array.isArray(cached) && cached.length > 0,
      writeCache,
    );
    const paused = new Set(pausedDestinationIds(peerId));
    return (Array.isArray(list) ? list : []).map((record) => rootEntry(record, false, paused));
  }
  if (!view.root.browseEnabled) return [];
  const destinationId = String(view.root.id);
  const listing = await withCache(
    () => invokeDesktop('get_remote_destination_children', { peerId, destinationId, relativePath: view.relativePath }),
    KEYS.folderList(peerId, destinationId, view.relativePath),
    (cached) => Boolean(cached) && Array.isArray(cached.entries),
    writeFolderListCache,
  );
  return folderEntries(listing);
}

function showNotice(title, detail) {
  $('#location-list').hidden = true;
  swapMarkup($('#location-list'), '');
  $('#location-empty').hidden = false;
  setText($('#location-empty-title'), title);
  setText($('#location-empty-detail'), detail);
}

export async function refreshLocationBrowser() {
  const run = ++generation;
  view.stale = false;
  view.error = null;
  view.loading = true;
  showNotice('Loading trusted folders…', 'Native paths remain private.');
  if (!isDesktopApp) {
    view.entries = [];
    view.loading = false;
    renderLocationDevices();
    renderLocationBreadcrumb();
    showNotice('Open the desktop app', 'Connected folders use the secure native companion.');
    $('#location-use').disabled = true;
    return;
  }
  let entries = [];
  try {
    entries = await loadEntries();
  } catch (error) {
    if (run !== generation) return;
    view.entries = [];
    view.selected = null;
    view.error = errorText(error);
  }
  if (run !== generation) return;
  view.loading = false;
  if (!view.error) {
    const keep = view.selected && entries.find((entry) => entryKey(entry) === entryKey(view.selected));
    view.entries = entries;
    view.selected = keep ?? null;
  }
  renderLocationEntries();
}

// Start-up failed before the browser had its folders: it shows the failure where "Loading
// trusted folders…" stood, instead of loading for ever. A browser that has loaded keeps its view.
export function showStartupFailure(sentence) {
  if (generation !== 0 && !view.loading) return;
  generation += 1; // an answer still on its way must not replace the failure
  view.loading = false;
  view.entries = [];
  view.selected = null;
  view.error = sentence;
  renderLocationEntries();
}

// Back to this device's top level (after an identity reset, or when the shown device goes).
export function returnLocationBrowserHome() {
  view.deviceId = 'local';
  view.root = null;
  view.relativePath = '';
  view.selected = null;
  view.search = '';
  const search = $('#location-search');
  if (search) search.value = '';
}

export const shownLocationDeviceId = () => view.deviceId;

export function openLocationDevice(deviceId) {
  closeMenu();
  returnLocationBrowserHome();
  view.deviceId = deviceId === 'local' || page.pairedDevices.some((device) => device.id === deviceId) ? deviceId : 'local';
  return refreshLocationBrowser();
}

// The device column.
export function renderLocationDevices() {
  const local = isLocal();
  $('#approve-folder').hidden = !(isDesktopApp && local);
  const localButton = `<li><button type="button" class="location-device${local ? ' active' : ''}" data-location-device="local" data-key="location-device:local" aria-pressed="${local}"><span class="online-dot" aria-hidden="true"></span><span class="device-text"><strong>${nameHtml(localDeviceName())}</strong><span class="picker-detail">This device · shared folders</span></span></button></li>`;
  const paired = (isDesktopApp ? page.pairedDevices : [])
    .map((device) => {
      const shown = view.deviceId === device.id;
      const known = presence(device);
      let state = known === 'online' ? 'online' : `${PRESENCE_WORDS[known]} · cached folders available`;
      if (!device.enabled) state = 'connection disabled';
      else if (device.connectionMode === 'receive-only') state = 'receive only';
      const dot = deviceUsable(device) ? presenceDot(known) : 'online-dot off';
      return `<li><button type="button" class="location-device${shown ? ' active' : ''}" data-location-device="${escapeHtml(device.id)}" data-key="location-device:${escapeHtml(device.id)}" aria-pressed="${shown}"${deviceUsable(device) ? '' : ' disabled'}><span class="${dot}" aria-hidden="true"></span><span class="device-text"><strong>${nameHtml(device.displayName)}</strong><span class="picker-detail">${escapeHtml(state)}</span></span></button></li>`;
    })
    .join('');
  swapMarkup($('#location-device-list'), `${localButton}${paired}`);
  showReadProblems($('#location-devices-unread'), isDesktopApp ? ['devices', ...PRESENCE_LISTS] : []);
}

function renderLocationBreadcrumb() {
  const crumbs = [{ crumb: 'device', label: locationDeviceName() }];
  if (view.root) {
    crumbs.push({ crumb: 'root', label: String(view.root.name ?? '') });
    segments(view.relativePath).forEach((segment, index) => crumbs.push({ crumb: `path:${index}`, label: segment }));
  }
  swapMarkup(
    $('#location-breadcrumb'),
    crumbs
      .map(
        (crumb, index) =>
          `<li><button type="button" class="crumb" data-crumb="${crumb.crumb}" data-key="crumb:${crumb.crumb}"${
            index === crumbs.length - 1 ? ' aria-current="location"' : ''
          }>${nameHtml(crumb.label)}</button></li>`,
      )
      .join(''),
  );
}

function visibleEntries() {
  const search = view.search.trim().toLowerCase();
  return view.entries
    .map((entry, index) => ({ entry, index }))
    .filter(({ entry }) => {
      if (!search) return true;
      const haystack = entry.kind === 'root' ? `${entry.name} ${locationEntryDetail(entry)}` : `${entry.name} ${entry.relativePath}`;
      return haystack.toLowerCase().includes(search);
    });
}

function rowMarkup({ entry, index }, focusable) {
  const selected = view.selected === entry;
  const open = canOpen(entry)
    ? `<span class="row-open" data-row-action="open" title="${attributeText(named`Open ${entry.name}`)}" aria-hidden="true">${icon('chevron')}</span>`
    : '';
  return `<div class="location-row${selected ? ' selected' : ''}${entry.paused ? ' paused' : ''}" role="option" aria-selected="${selected}" tabindex="${focusable ? 0 : -1}" data-location-index="${index}" data-key="location:${escapeHtml(entryKey(entry))}">${icon('folder')}<span class="location-text"><strong>${nameHtml(entry.name)}</strong><span>${textHtml(locationEntryDetail(entry))}</span></span>${open}<span class="row-more" data-row-action="menu" data-location-menu title="${attributeText(
    named`More actions for ${entry.name}`,
  )}" aria-hidden="true">${icon('more')}</span></div>`;
}

// The selection's line, a NamedText: the device's name, or the folder's with each folder below it.
function statusText() {
  const stale = view.stale ? ' · showing the last known list' : '';
  const entry = view.selected;
  if (!entry) return named(['Select a folder on ', `${stale}.`], locationDeviceName());
  const names = [entry.rootName, ...(entry.kind === 'folder' ? segments(entry.relativePath) : [])];
  return named([`${isLocal() ? 'Source' : 'Destination'}: `, ...names.slice(1).map(() => ' / '), stale], ...names);
}

export function renderLocationEntries() {
  renderLocationDevices();
  renderLocationBreadcrumb();
  const use = $('#location-use');
  setText(use, isLocal() ? 'Use as source' : 'Use as destination');
  if (view.error !== null) {
    showNotice('Folders unavailable', view.error);
    setNamedText($('#location-status'), 'Try Refresh when the device is available.');
    use.disabled = true;
    return;
  }
  const rows = visibleEntries();
  if (rows.length === 0) {
    if (view.search.trim()) showNotice('No matching folders', 'Try another search.');
    else {
      let title = 'No approved destinations available';
      if (view.root) title = 'This folder has no subfolders';
      else if (isLocal()) title = 'No approved folders yet';
      showNotice(title, isLocal() ? 'Use Approve folder above to add one.' : 'Request a destination from the receiving device.');
    }
  } else {
    $('#location-empty').hidden = true;
    const list = $('#location-list');
    list.hidden = false;
    const focusAt = Math.max(0, rows.findIndex((row) => row.entry === view.selected));
    swapMarkup(list, rows.map((row, i) => rowMarkup(row, i === focusAt)).join(''));
  }
  setNamedText($('#location-status'), statusText());
  const device = shownDevice();
  use.disabled = !view.selected || view.selected.paused || (!isLocal() && !deviceUsable(device));
}

// Selecting, opening and using entries.
function rowElement(index) {
  return $(`#location-list [data-location-index="${cssEscape(index)}"]`);
}

export function selectLocation(index) {
  const entry = view.entries[index];
  if (!entry) return;
  view.selected = entry;
  renderLocationEntries();
}

export async function enterLocation(index) {
  const entry = view.entries[index];
  if (!entry) return;
  if (entry.paused) {
    selectLocation(index);
    toast('Folder connection paused', 'Right-click the folder and choose Resume on this device.');
    return;
  }
  if (!canOpen(entry)) {
    selectLocation(index);
    toast('Receive-only destination', 'The root folder can be selected, but the recipient has not shared its subfolder names.');
    return;
  }
  if (entry.kind === 'root') {
    view.root = entry.record;
    view.relativePath = '';
  } else {
    view.relativePath = entry.relativePath;
  }
  view.selected = null;
  view.search = '';
  $('#location-search').value = '';
  await refreshLocationBrowser();
}

// Returns whether the entry was used.
export async function useSelectedLocation() {
  const entry = view.selected;
  if (!entry) return false;
  if (isLocal()) {
    try {
      const paths = await invokeDesktop('select_approved_source', {
        destinationId: entry.destinationId,
        relativePath: entry.relativePath,
      });
      await publish('source-chosen', paths);
      toast('Source selected', named`${entry.name}`);
      return true;
    } catch (error) {
      toast('Could not select source', errorText(error));
      return false;
    }
  }
  const device = shownDevice();
  if (!device) return false;
  if (!device.enabled) {
    toast('Device connection disabled', 'Enable it from Connections before selecting a destination.');
    return false;
  }
  if (device.connectionMode === 'receive-only') {
    toast('Receiving-only connection', 'Change the direction from Connections before sending to this device.');
    return false;
  }
  if (entry.paused) {
    toast('Folder connection paused', 'Resume it from the folder menu before selecting it.');
    return false;
  }
  page.selectedPeer = device;
  page.destinationHandle = null;
  page.destinationView = null;
  page.localMode = false;
  const root = view.root ?? entry.record;
  page.selectedRemoteDestination = { ...root, relativePath: entry.relativePath, peerId: device.id };
  rememberRemoteDestination();
  publish('destination');
  toast('Destination selected', named`${device.displayName} · ${shownRemoteDestination()}`);
  return true;
}

// The folder menu.
function menuEntries(entry) {
  const local = isLocal();
  const items = [{ label: local ? 'Use as source' : 'Use as destination', action: 'use' }];
  if (canOpen(entry)) items.push({ label: 'Open folder in tree', action: 'open' });
  if (!local && entry.kind === 'root') {
    items.push({ label: entry.paused ? 'Resume on this device' : 'Pause on this device', action: 'pause' });
    items.push({ label: 'Remember for this source', action: 'remember', disabled: entry.paused });
    if (!entry.isDefault) items.push('separator', { label: 'Forget this access', action: 'forget', danger: true });
  } else if (!local) {
    items.push({ label: 'Remember for this source', action: 'remember' });
  } else {
    items.push({ label: 'Open in file manager', action: 'reveal' }, { label: 'Manage sharing', action: 'manage' });
    if (entry.kind === 'root' && !entry.isDefault) {
      items.push(
        'separator',
        { label: entry.enabled ? 'Pause sharing' : 'Resume sharing', action: 'sharing' },
        { label: 'Forget from Halcyonbay', action: 'forget', danger: true },
      );
    }
  }
  return items;
}

export function openLocationContextMenu(index, x, y, trigger) {
  const entry = view.entries[index];
  if (!entry) return;
  view.selected = entry;
  renderLocationEntries();
  openMenu($('#folder-menu'), menuEntries(entry), {
    place: (height, size) => placeAt(x, y, size, height),
    trigger: rowElement(index) ?? trigger,
    triggers: '[data-location-menu]',
    onChoose: (action) => runMenuAction(action, entry, index).catch((error) => console.warn(error)),
  });
}

async function backToTop() {
  view.root = null;
  view.relativePath = '';
  view.selected = null;
  await refreshLocationBrowser();
}

async function runMenuAction(action, entry, index) {
  switch (action) {
    case 'use':
      await useSelectedLocation();
      break;
    case 'open':
      await enterLocation(index);
      break;
    case 'remember':
      if (await useSelectedLocation()) {
        rememberRemoteDestination();
        toast('Destination remembered', shownRemoteDestination());
      }
      break;
    case 'pause':
      await togglePausedHere(entry);
      break;
    case 'manage':
      await openFolderSharing(entry);
      break;
    case 'reveal':
      try {
        await invokeDesktop('open_approved_location', { destinationId: entry.destinationId, relativePath: entry.relativePath });
      } catch (error) {
        toast('Could not open folder', errorText(error));
      }
      break;
    case 'sharing':
      try {
        await invokeDesktop('set_approved_destination_enabled', { id: entry.destinationId, enabled: !entry.enabled });
      } catch (error) {
        toast('Could not change sharing', errorText(error));
        return;
      }
      await refreshLocationBrowser();
      toast(entry.enabled ? 'Sharing paused' : 'Sharing resumed', named`${entry.name}`);
      break;
    case 'forget':
      await forgetFolder(entry);
      break;
    default:
  }
}

async function togglePausedHere(entry) {
  const peerId = view.deviceId;
  const pausing = !entry.paused;
  setDestinationPaused(peerId, entry.destinationId, pausing);
  if (pausing && page.selectedPeer?.id === peerId && page.selectedRemoteDestination?.id === entry.destinationId) {
    page.selectedRemoteDestination = null;
  }
  await backToTop();
  await refreshRemoteDestinations();
  publish('destination');
  if (pausing) toast('Folder connection paused', named`${entry.name} remains approved and can be resumed later.`);
  else toast('Folder connection resumed', named`${entry.name} can be selected again.`);
}

async function forgetFolder(entry) {
  const local = isLocal();
  const question = local
    ? 'Forget this folder from Halcyonbay? Existing files will not be deleted.'
    : 'Forget access to this destination? Existing files will not be deleted.';
  // The question names the folder first, and on a paired device the device.
  const which = local ? named`${entry.name}` : named`${entry.name} on ${locationDeviceName()}`;
  if (!window.confirm(`${which.isolatedText}\n\n${question}`)) return;
  try {
    if (local) await invokeDesktop('forget_approved_destination', { id: entry.destinationId });
    else await invokeDesktop('forget_remote_destination', { peerId: view.deviceId, destinationId: entry.destinationId });
  } catch (error) {
    toast('Could not forget folder', errorText(error));
    return;
  }
  await backToTop();
  toast('Folder access forgotten', 'Files were not changed.');
}

// Shows the Transfer view with the browser on a device (else the chosen device, else this one).
export function focusConnectedLocations(deviceId) {
  setView('transfer');
  const known = (id) => id && page.pairedDevices.some((device) => device.id === id);
  const target = [deviceId, page.selectedPeer?.id].find(known) ?? 'local';
  openLocationDevice(target).catch((error) => console.warn(error));
  const reduce = page.settings.reducedMotion === 'reduce';
  $('#connected-locations').scrollIntoView({ block: 'center', behavior: reduce ? 'instant' : 'smooth' });
  $('#location-search').focus({ preventScroll: true });
}

function onRowKey(event) {
  const row = event.target.closest('[data-location-index]');
  if (!row || event.target !== row) return;
  const index = Number(row.dataset.locationIndex);
  const rows = [...$('#location-list').querySelectorAll('[data-location-index]')];
  const at = rows.indexOf(row);
  const focusRow = (next) => {
    if (!next) return;
    for (const each of rows) each.tabIndex = each === next ? 0 : -1;
    next.focus();
  };
  if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
    event.preventDefault();
    const box = row.getBoundingClientRect();
    openLocationContextMenu(index, box.right, box.top, row);
  } else if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    selectLocation(index);
  } else if (event.key === 'ArrowRight') {
    event.preventDefault();
    enterLocation(index).catch((error) => console.warn(error));
  } else if (event.key === 'ArrowDown') {
    event.preventDefault();
    focusRow(rows[at + 1]);
  } else if (event.key === 'ArrowUp') {
    event.preventDefault();
    focusRow(rows[at - 1]);
  } else if (event.key === 'Home') {
    event.preventDefault();
    focusRow(rows[0]);
  } else if (event.key === 'End') {
    event.preventDefault();
    focusRow(rows[rows.length - 1]);
  }
}

function onCrumb(crumb) {
  view.selected = null;
  if (crumb === 'device') {
    view.root = null;
    view.relativePath = '';
  } else if (crumb === 'root') {
    view.relativePath = '';
  } else if (crumb.startsWith('path:')) {
    view.relativePath = segments(view.relativePath)
      .slice(0, Number(crumb.slice(5)) + 1)
      .join('/');
  }
  refreshLocationBrowser().catch((error) => console.warn(error));
}

// What the browser lists may have changed: it reloads, from this device's top level when asked
// or when the device it shows was forgotten.
function reload({ home = false, forgotten = null } = {}) {
  if (home || forgotten === view.deviceId) returnLocationBrowserHome();
  return refreshLocationBrowser();
}

export function wireLocations() {
  // With the devices, and with each change of destination: outside the shell a page opened on
  // Settings never loads the browser, and only this draws its device column.
  for (const topic of ['devices', 'network', 'destination']) subscribe(topic, renderLocationDevices);
  subscribe('folders', reload);
  subscribe('startup-failed', showStartupFailure);
  subscribe('show-locations', focusConnectedLocations);
  subscribe('read-again', readDestinationsAgain);
  subscribe('read-again', readPeersAgain);
  const list = $('#location-list');
  list.addEventListener('click', (event) => {
    const row = event.target.closest('[data-location-index]');
    if (!row) return;
    const index = Number(row.dataset.locationIndex);
    const action = event.target.closest('[data-row-action]')?.dataset.rowAction;
    if (action === 'open') enterLocation(index).catch((error) => console.warn(error));
    else if (action === 'menu') {
      const box = event.target.closest('[data-row-action]').getBoundingClientRect();
      openLocationContextMenu(index, box.right, box.bottom, row);
    } else selectLocation(index);
  });
  list.addEventListener('dblclick', (event) => {
    const row = event.target.closest('[data-location-index]');
    if (row && !event.target.closest('[data-row-action]')) enterLocation(Number(row.dataset.locationIndex)).catch((error) => console.warn(error));
  });
  list.addEventListener('contextmenu', (event) => {
    const row = event.target.closest('[data-location-index]');
    if (!row) return;
    event.preventDefault();
    openLocationContextMenu(Number(row.dataset.locationIndex), event.clientX, event.clientY, row);
  });
  list.addEventListener('keydown', onRowKey);
  $('#location-device-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-location-device]');
    if (button && !button.disabled) openLocationDevice(button.dataset.locationDevice).catch((error) => console.warn(error));
  });
  $('#location-breadcrumb').addEventListener('click', (event) => {
    const button = event.target.closest('[data-crumb]');
    if (button) onCrumb(button.dataset.crumb);
  });
  $('#location-refresh').addEventListener('click', () => refreshLocationBrowser().catch((error) => console.warn(error)));
  $('#location-search').addEventListener('input', (event) => {
    view.search = event.target.value;
    if (!view.loading) renderLocationEntries();
  });
  $('#location-use').addEventListener('click', () => useSelectedLocation().catch((error) => console.warn(error)));
  $('#approve-folder').addEventListener('click', openApproveFolderDialog);
}
