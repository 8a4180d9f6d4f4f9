// The Transfer view: the source, the destination (a local folder, or a paired device and one of
// its approved destinations), the conflict rule, readiness and the plan's texts; also the
// sidebar's paired devices and the top bar's online count.

import { $, $$, icon, setName, setNamedText, setText, swapMarkup } from './dom.js';
import {
  errorText, escapeHtml, formatBytes, formatCount, nameHtml, named, osName, plural, revealedNameHtml, textHtml,
} from './format.js';
import { closeModal, openModal } from './dialog-host.js';
import { toast } from './notices.js';
import { setView } from './views.js';
import { invokeDesktop, quietly } from './bridge.js';
import { refreshDesktopDevices } from './desktop.js';
import { isDesktopApp, page, persistSettings } from './state.js';
import { publish, subscribe } from './changes.js';
import { readNow, showReadProblems, unreadMarkup, wasRead } from './reads.js';
import { CONFLICT_RULES, applySettings, nativeConflictLabel, shownConflictRule } from './preferences.js';
import {
  browserSourceName, isSensitive, filePath, lastSegment, linkPlan, linkedNotice, nativeSensitiveEntries,
  nativeSourceDetail, splitSkippedLink, summaryCounts, totalSize,
} from './selection.js';
import { PRESENCE_LISTS, canSend, isOnline, localDeviceName, presence, presenceDot, presenceWord } from './devices.js';
import {
  refreshRemoteDestinations, selectRemotePeer, showRemoteDestinationChoices, shownRemoteDestination,
} from './remote-destinations.js';
import { runNativeLocalCopy, runRemoteTransfer } from './desktop-runs.js';
import { browserCanPickFolder, pickBrowserFolder, receivedFilesFolder, runLocalCopy } from './local-copy.js';
import { openBrowserDestinationListing, openBrowserSourceListing } from './folder-listing.js';

function deviceState(device) {
  if (!device.enabled) return 'connection disabled';
  if (device.connectionMode === 'receive-only') return 'receive only';
  return presenceWord(device);
}

const sourceReady = () => page.selectedFiles.length > 0 || (page.nativeSelection?.paths?.length ?? 0) > 0;

// Readiness and the plan's texts, recomputed after every change of source or destination.
export function updateReadiness() {
  const remote = Boolean(page.selectedPeer);
  const hasSource = sourceReady();
  const hasDestination = Boolean(page.destinationHandle) || remote;
  const ready = hasSource && hasDestination;

  const deleteBox = $('#delete-originals');
  $('#delete-originals-row').hidden = remote || !isDesktopApp;
  if (remote) deleteBox.checked = false;
  const reread = !remote && isDesktopApp && deleteBox.checked;

  const badge = $('#ready-badge');
  badge.classList.toggle('not-ready', !ready);
  const badgeText = ready ? (remote ? 'Ready to send securely' : 'Ready for local copy') : 'Select files and destination';
  swapMarkup(badge, `${icon(ready ? 'check' : 'alert')}<span id="ready-text">${escapeHtml(badgeText)}</span>`);

  const run = $('#transfer-button');
  run.disabled = !ready;
  setText(run, remote ? 'Send securely' : 'Copy locally');
  const canSchedule = isDesktopApp || (page.selectedFiles.length > 0 && Boolean(page.destinationHandle) && !remote);
  $('#schedule-button').disabled = !canSchedule;
  $('#new-schedule').disabled = !canSchedule;
  $('#open-source').disabled = !hasSource;
  $('#open-destination').disabled = !hasDestination;

  const deviceName = page.selectedPeer?.displayName ?? '';
  let title = 'Waiting for selection';
  if (ready) title = remote ? named`Ready to send to ${deviceName}` : 'Ready for a real local copy';
  setNamedText($('#status-title'), title);
  let detail = 'No data will move until you choose both locations';
  if (ready) {
    detail =
      linkPlan(page.nativeSelection) ||
      (remote ? 'Files will be encrypted in transit and checksum verified' : 'Your selected data will be written to the chosen folder');
  }
  setText($('#status-detail'), detail);

  let verification = ['Synced copy', 'Durable standard mode'];
  if (remote) verification = ['SHA-256', 'End-to-end verification'];
  else if (reread) verification = ['Re-read SHA-256', 'For deleting originals'];
  setText($('#plan-verification'), verification[0]);
  setText($('#plan-verification-detail'), verification[1]);
  setText($('#plan-connection'), remote ? 'Encrypted LAN' : 'Local');
  setText($('#plan-connection-detail'), remote ? 'Paired device only' : 'Same-device test');
  setText($('#conflict-rule-button'), shownConflictRule(page.conflictRule));
}

// Source.
function renderSensitiveNotice(reviewText) {
  const c = page.sensitiveFiles.length;
  setText($('#sensitive-title'), c > 0 ? `${plural(c, 'sensitive file')} found` : 'No sensitive filenames found');
  setText($('#sensitive-detail'), c > 0 ? reviewText : 'Filename scan complete');
  $('#sensitive-notice').disabled = c === 0;
}

function renderLinkedNotice(summary) {
  const notice = linkedNotice(summary);
  $('#linked-notice').hidden = !notice;
  if (!notice) return;
  setText($('#linked-title'), notice.title);
  setText($('#linked-detail'), notice.detail);
}

// `name` is the page's words, or a NamedText for the source's own name.
function showSource(name, detail, files, bytes) {
  setNamedText($('#source-name'), name);
  setText($('#source-detail'), detail);
  setText($('#plan-size'), formatBytes(bytes));
  setText($('#plan-size-detail'), plural(files, 'item'));
}

// Paths from a native chooser or an approved folder; an empty list (a cancelled chooser)
// changes nothing. A failing inspection propagates to the caller and keeps the old selection.
export async function applyNativeSelection(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return false;
  const summary = await invokeDesktop('inspect_paths', { paths });
  page.nativeSelection = { ...(summary && typeof summary === 'object' ? summary : {}), paths: paths.slice() };
  page.selectedFiles = [];
  page.sensitiveFiles = nativeSensitiveEntries(summary?.sensitiveFiles);
  const { files, bytes } = summaryCounts(summary);
  showSource(named`${summary?.sourceName}`, nativeSourceDetail(summary), files, bytes);
  renderSensitiveNotice('Review before sending');
  renderLinkedNotice(summary);
  if (page.selectedPeer) {
    await refreshRemoteDestinations();
    renderRemoteDestination();
  }
  updateReadiness();
  toast('Source selected', `${plural(files, 'file')} · ${formatBytes(bytes)}`);
  return true;
}

// Files from the browser's file inputs.
export function applySourceSelection(list) {
  const files = Array.from(list ?? []);
  if (files.length === 0) {
    resetSource();
    return;
  }
  page.selectedFiles = files;
  page.nativeSelection = null;
  page.sensitiveFiles = files.filter((file) => isSensitive(file.name));
  const bytes = totalSize(files);
  showSource(named`${browserSourceName(files)}`, `${plural(files.length, 'file')} · ${formatBytes(bytes)}`, files.length, bytes);
  renderSensitiveNotice('Review before copying');
  renderLinkedNotice(null);
  updateReadiness();
  toast('Source selected', `${plural(files.length, 'file')} · ${formatBytes(bytes)}`);
}

function resetSource() {
  page.selectedFiles = [];
  page.nativeSelection = null;
  page.sensitiveFiles = [];
  for (const input of [$('#source-files-input'), $('#source-folder-input')]) input.value = '';
  showSource('Nothing selected', 'Choose one or more files, or a complete folder', 0, 0);
  setText($('#plan-size'), '—');
  setText($('#plan-size-detail'), 'No items selected');
  setText($('#sensitive-title'), 'No source scanned');
  setText($('#sensitive-detail'), 'Sensitive filenames will be flagged after selection');
  $('#sensitive-notice').disabled = true;
  $('#linked-notice').hidden = true;
  updateReadiness();
}

// The selection that ran, as `currentSelection()` gave it before the run.
export function currentSelection() {
  return page.nativeSelection ?? page.selectedFiles.slice();
}

// After a successful run: clears the source only if it is still the one that ran.
export function clearCompletedSource(ran) {
  const same = Array.isArray(ran)
    ? ran.length > 0 && ran.length === page.selectedFiles.length && ran.every((file, i) => file === page.selectedFiles[i])
    : Boolean(ran) && ran === page.nativeSelection;
  if (same) resetSource();
}

export function chooseSource() {
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>Choose what to copy</h2>
<p>Select individual files or an entire folder, including its subfolders.</p>
<div class="choice-list">
  <button type="button" class="choice" data-source-kind="files"><strong>Choose one or more files</strong><span>Use Shift or Ctrl for multiple files.</span></button>
  <button type="button" class="choice" data-source-kind="folder"><strong>Choose a folder tree</strong><span>Includes files in all nested subfolders.</span></button>
</div>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button></div>`);
  for (const button of $$('[data-source-kind]', $('#modal-content'))) {
    button.addEventListener('click', () => pickSource(button.dataset.sourceKind));
  }
}

async function pickSource(kind) {
  closeModal();
  if (!isDesktopApp) {
    $(kind === 'files' ? '#source-files-input' : '#source-folder-input').click();
    return;
  }
  try {
    const paths = await invokeDesktop(kind === 'files' ? 'pick_source_files' : 'pick_source_folder');
    await applyNativeSelection(paths);
  } catch (error) {
    toast(kind === 'files' ? 'Could not choose files' : 'Could not choose folder', errorText(error));
  }
}

function openSensitiveReview() {
  const entries = page.sensitiveFiles;
  const n = entries.length;
  if (n === 0) return;
  const native = Boolean(page.nativeSelection);
  const rows = entries
    .slice(0, 20)
    .map(
      (file) =>
        `<li><span class="review-name"><strong>${revealedNameHtml(file.name)}</strong><span>${revealedNameHtml(filePath(file))}</span></span><span class="tag">INCLUDE</span></li>`,
    )
    .join('');
  const extra = native
    ? ' Native folder exclusions are not supported yet: remove sensitive files from the source selection, or select individual files instead.'
    : '';
  openModal(`<div class="dialog-icon">${icon('shield')}</div>
<h2>Review sensitive files</h2>
<p>These files may contain credentials. The warning checks filenames only. Files you include will be read and copied to your chosen destination.${escapeHtml(extra)}</p>
<ul class="review-list" tabindex="0" aria-label="Sensitive files">${rows}</ul>
<div class="dialog-actions"><button type="button" class="button" id="sensitive-exclude"${native ? ' disabled' : ''}>${escapeHtml(
    n === 1 ? 'Exclude file' : `Exclude all ${formatCount(n)}`,
  )}</button><button type="button" class="button primary" id="sensitive-include">Include once</button></div>`);
  $('#sensitive-include').addEventListener('click', () => {
    closeModal();
    toast('Sensitive files included', 'This choice applies only to this transfer.');
  });
  $('#sensitive-exclude').addEventListener('click', () => {
    const excluded = new Set(page.sensitiveFiles);
    const remaining = page.selectedFiles.filter((file) => !excluded.has(file));
    page.sensitiveFiles = [];
    closeModal();
    applySourceSelection(remaining);
    toast('Sensitive files excluded');
  });
}

function openLinkedPlan() {
  const summary = page.nativeSelection;
  const { linked, skipped } = summaryCounts(summary);
  if (linked === 0 && skipped === 0) return;
  const linkedText =
    linked === 0
      ? 'No linked files will be copied.'
      : `${plural(linked, 'linked file points', 'linked files point')} to data inside this selection. Halcyonbay will copy that resolved data as normal files, using the same target for size calculation and reading.`;
  let skippedPart = '';
  if (skipped > 0) {
    const links = summary.skippedLinks;
    const rows = links
      .slice(0, 50)
      .map((text) => {
        const { name, reason } = splitSkippedLink(text);
        return `<li><span class="review-name"><strong>${revealedNameHtml(name)}</strong><span>${textHtml(reason)}</span></span><span class="tag">SKIP</span></li>`;
      })
      .join('');
    const more = skipped > 50 ? `<p>Plus ${escapeHtml(plural(skipped - 50, 'more skipped link'))}.</p>` : '';
    skippedPart = `<p><strong>${escapeHtml(plural(skipped, 'link is', 'links are'))} excluded:</strong> linked folders are not expanded, broken links cannot be read, and links outside the selected folder are kept out of scope.</p>
<ul class="review-list" tabindex="0" aria-label="Skipped links">${rows}</ul>${more}`;
  }
  openModal(`<div class="dialog-icon">${icon('alert')}</div>
<h2>Linked-item transfer plan</h2>
<p>${escapeHtml(linkedText)}</p>
${skippedPart}
<div class="dialog-actions"><button type="button" class="button primary" data-close-modal>Understood</button></div>`);
}

// Destination. The choice lists the paired devices as last read, then what could not be read of
// them; "Try again" draws them anew in place, the dialog staying open.
function sendChoicesMarkup() {
  const devices = isDesktopApp ? page.pairedDevices : [];
  const options = devices
    .map((device) => {
      let detail = 'trusted device';
      if (!device.enabled) detail = 'connection disabled';
      else if (device.connectionMode === 'receive-only') detail = 'configured for receiving only';
      const id = escapeHtml(device.id);
      return `<button type="button" class="choice" data-peer-id="${id}" data-key="send-to:${id}"${canSend(device) ? '' : ' disabled'}><strong>${nameHtml(device.displayName)}</strong><span>${nameHtml(osName(device.os))} · ${detail}</span></button>`;
    })
    .join('');
  return `${options}<button type="button" class="choice" id="choose-local-copy"><strong>Local copy on this device</strong><span>Copy between folders without a network connection.</span></button>`;
}

const sendChoicesUnread = () => (isDesktopApp ? unreadMarkup('devices') : '');

export function showDestinationChoices() {
  openModal(`<div class="dialog-icon">${icon('computer')}</div>
<h2>Choose where to send</h2>
<p>Select a connected computer that allows sending, or keep using the same-device local copy option.</p>
<div class="choice-list" id="send-choices">${sendChoicesMarkup()}</div>
<div class="read-problems" id="send-choices-unread">${sendChoicesUnread()}</div>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button>${
    isDesktopApp ? '<button type="button" class="button" id="choices-open-connections">Open Connections</button>' : ''
  }</div>`);
  $('#send-choices').addEventListener('click', (event) => {
    const device = event.target.closest('[data-peer-id]');
    if (device && !device.disabled) {
      closeModal();
      selectRemotePeer(device.dataset.peerId).catch((error) => console.warn(error));
    } else if (event.target.closest('#choose-local-copy')) {
      closeModal();
      selectLocalMode();
    }
  });
  $('#choices-open-connections')?.addEventListener('click', () => {
    closeModal();
    setView('connections');
  });
}

async function readSendChoicesAgain(list) {
  if (list !== 'devices' || !$('#send-choices')) return;
  await quietly(refreshDesktopDevices());
  const [unread, choices] = [$('#send-choices-unread'), $('#send-choices')];
  if (!unread || !choices) return; // the dialog was closed meanwhile
  swapMarkup(unread, sendChoicesUnread());
  swapMarkup(choices, sendChoicesMarkup());
}

// The folder is asked for first: the chosen device gives way only to a chosen folder, so a
// cancelled choice leaves the destination as it was.
export function selectLocalMode() {
  openLocalFolderChoice();
}

// Makes a local folder the destination, in place of any device: {handle, detail under its name,
// notice detail (a NamedText where it names the folder)}.
export function setLocalDestination(handle, detail, noticeDetail) {
  page.selectedPeer = null;
  page.remoteDestinations = [];
  page.selectedRemoteDestination = null;
  page.destinationHandle = handle;
  page.destinationView = { detail, notice: noticeDetail };
  page.localMode = true;
  publish('destination');
  toast('Destination selected', named`${handle.name}`);
}

// With a device chosen, a local folder is chosen only through "Local copy on this device".
export function chooseDestination() {
  if (!page.selectedPeer) openLocalFolderChoice();
}

function openLocalFolderChoice() {
  const offerAny = isDesktopApp || browserCanPickFolder();
  const anyDetail = isDesktopApp ? 'Use the native system folder picker.' : 'Grant write access using the system folder picker.';
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>Choose a local folder</h2>
<p>Files will be copied to a folder on this device, not to another computer.</p>
<div class="choice-list">${
    offerAny
      ? `<button type="button" class="choice" id="destination-any"><strong>Choose any folder</strong><span>${anyDetail}</span></button>`
      : ''
  }<button type="button" class="choice" id="destination-received"><strong>Use Received files</strong><span>Safe app-managed folder inside this project; folder trees are preserved.</span></button></div>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button></div>`);
  $('#destination-any')?.addEventListener('click', () => {
    closeModal();
    if (isDesktopApp) pickNativeDestination();
    else chooseBrowserFolder();
  });
  $('#destination-received').addEventListener('click', () => {
    if (!isDesktopApp) {
      useReceivedFilesFolder();
      return;
    }
    closeModal();
    useReceiveFolder();
  });
}

// The backend checks the receive folder as it checks a chosen one, before it is accepted.
async function useReceiveFolder() {
  try {
    const folder = String(await invokeDesktop('select_receive_folder_destination'));
    const name = lastSegment(folder) || 'Halcyonbay Received';
    setLocalDestination({ name, path: folder, mode: 'native' }, 'App-managed receive folder', named`${folder}`);
  } catch (error) {
    toast('Could not choose destination', errorText(error));
  }
}

async function pickNativeDestination() {
  try {
    const path = await invokeDesktop('pick_local_destination');
    if (path === null || path === undefined || path === '') return;
    const text = String(path);
    setLocalDestination({ name: lastSegment(text) || text, path: text, mode: 'native' }, 'Writable local folder selected', named`${text}`);
  } catch (error) {
    toast('Could not choose destination', errorText(error));
  }
}

async function chooseBrowserFolder() {
  const handle = await pickBrowserFolder();
  if (handle) setLocalDestination(handle, 'Writable local folder selected', named`${handle.name}`);
}

async function useReceivedFilesFolder() {
  const folder = await receivedFilesFolder();
  if (folder) setLocalDestination(folder, 'App-managed writable test folder', 'Halcyonbay / Received files');
}

// The lists the lines that sum up the devices stand on: who is paired, and who of them is found
// nearby or connected. Until each was read once, those lines claim nothing: no count, and not
// that there is none.
const DEVICE_LISTS = ['devices', 'nearby', 'connected'];
const devicesRead = () => DEVICE_LISTS.every(wasRead);

function renderDestinationCard() {
  const device = page.selectedPeer;
  const iconBox = $('#destination-device-icon');
  if (device) {
    setText($('#destination-caption'), 'Receiving folder');
    swapMarkup(iconBox, icon('computer'));
    setName($('#destination-device-name'), device.displayName);
    setNamedText($('#destination-device-detail'), named`${osName(device.os)} · paired and trusted`);
    renderRemoteDestination();
    return;
  }
  setText($('#destination-caption'), 'Destination folder');
  const local = page.localMode || Boolean(page.destinationHandle);
  swapMarkup(iconBox, local ? icon('folder') : '');
  const anyPaired = isDesktopApp && page.pairedDevices.length > 0;
  let name = anyPaired ? 'Choose a device' : 'Choose a destination';
  let detail = '';
  if (anyPaired) detail = 'Select a paired destination';
  else if (!isDesktopApp || devicesRead()) detail = 'Copy locally or pair another computer';
  if (local) {
    name = named`${localDeviceName()}`;
    detail = 'Local copy on this device';
  }
  setNamedText($('#destination-device-name'), name);
  setNamedText($('#destination-device-detail'), detail);
  const handle = page.destinationHandle;
  setNamedText($('#destination-name'), handle ? named`${handle.name}` : 'Nothing selected');
  setNamedText($('#destination-detail'), handle ? page.destinationView?.detail ?? '' : 'Choose a writable folder on this device');
  setText($('#destination-notice-title'), handle ? 'Local destination ready' : 'Destination required');
  setNamedText($('#destination-notice-detail'), handle ? page.destinationView?.notice ?? '' : 'Choose a writable local folder to test copying');
}

// The destination card of a paired device, from the chosen approved destination.
export function renderRemoteDestination() {
  const device = page.selectedPeer;
  if (!device) return;
  const name = device.displayName ?? '';
  const choice = page.selectedRemoteDestination;
  const label = shownRemoteDestination();
  let detail = named`Approved by ${name}`;
  if (choice?.relativePath) detail = named`Approved subfolder on ${name}`;
  else if (!choice || choice.isDefault) detail = named`Configured on ${name}`;
  setNamedText($('#destination-name'), label);
  setNamedText($('#destination-detail'), detail);
  setText($('#destination-notice-title'), 'Secure destination ready');
  setNamedText($('#destination-notice-detail'), named`${name} · ${label}`);
  updateReadiness();
}

// The sidebar's device list, the top bar's pill, the destination card and the notes that follow
// the chosen device. Re-rendered by the 5-second poll, so markup is swapped only when it changed
// and the focused device keeps the focus.
export function renderDesktopDevices() {
  if (isDesktopApp) {
    const rows = page.pairedDevices
      .map((device) => {
        const dot = device.enabled ? presenceDot(presence(device)) : 'online-dot off';
        return `<li><button type="button" class="device-item" data-key="device:${escapeHtml(device.id)}" data-device-id="${escapeHtml(device.id)}"${canSend(device) ? '' : ' disabled'}><span class="${dot}" aria-hidden="true"></span><span class="device-text"><span class="device-name">${nameHtml(device.displayName)}</span><span class="device-detail">${nameHtml(osName(device.os))} · ${escapeHtml(deviceState(device))}</span></span></button></li>`;
      })
      .join('');
    swapMarkup($('#paired-device-list'), rows);
    showReadProblems($('#paired-devices-unread'), ['devices', ...PRESENCE_LISTS]);
    const known = devicesRead();
    const online = 1 + page.pairedDevices.filter((device) => device.enabled && isOnline(device)).length;
    // A count not read now says so on a line of its own, narrower than the count: the pill keeps
    // its width, and the top bar what it shows.
    const asRead = DEVICE_LISTS.every(readNow) ? '' : ' <span class="pill-mark">as last read</span>';
    const pill = $('#connection-status');
    pill.hidden = !known;
    swapMarkup(pill, `<span class="online-dot" aria-hidden="true"></span><span>${escapeHtml(plural(online, 'device online', 'devices online'))}${asRead}</span>`);
    const device = page.selectedPeer;
    const paired = page.pairedDevices.length;
    let note = known ? 'No peer connected' : '';
    if (device) note = named`${device.displayName} trusted`;
    else if (paired) note = `${formatCount(paired)} paired`;
    setText($('#security-note-title'), device ? 'Encrypted transfer' : 'Local copy');
    setNamedText($('#security-note-detail'), note);
    setText($('#status-tip-title'), device ? 'Direct local-network transfer' : 'Local copy');
    setText(
      $('#status-tip-detail'),
      device
        ? 'Data is encrypted and the paired identity is verified before any file is accepted.'
        : 'Copy between folders on this device. Your originals stay in place.',
    );
  }
  renderDestinationCard();
  updateReadiness();
}

// The conflict rule.
function openConflictRule() {
  const rules = isDesktopApp ? CONFLICT_RULES.filter((rule) => rule !== 'Ask me what to do') : CONFLICT_RULES;
  const current = isDesktopApp ? nativeConflictLabel(page.conflictRule) : page.conflictRule;
  const details = {
    'Ask me what to do': 'Confirm before replacing a local file.',
    'Keep both files': 'Add a safe suffix to the incoming copy.',
    'Skip identical files': isDesktopApp
      ? 'SHA-256 comparison; requires 0.7.0 on both devices. Different contents keep both.'
      : 'Compare actual contents, not just file size. Different contents keep both.',
  };
  const options = rules
    .map(
      (rule, index) =>
        `<label class="choice radio-choice"><input type="radio" name="conflict-rule" value="${escapeHtml(rule)}" id="conflict-rule-${index}"${rule === current ? ' checked' : ''}> <span><strong>${escapeHtml(rule)}</strong><span>${escapeHtml(details[rule])}</span></span></label>`,
    )
    .join('');
  openModal(`<div class="dialog-icon">${icon('copy')}</div>
<h2>If a file already exists</h2>
<p>Keep both protects existing files. Skip identical compares contents; different files still keep both. The rule is saved with each new desktop job.</p>
<fieldset class="choice-list plain-fieldset"><legend class="visually-hidden">Conflict rule</legend>${options}</fieldset>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button><button type="button" class="button primary" id="conflict-save">Use this rule</button></div>`);
  $('#conflict-save').addEventListener('click', () => {
    const rule = $('input[name="conflict-rule"]:checked', $('#modal-content'))?.value ?? current;
    page.settings = { ...page.settings, conflictRule: rule };
    persistSettings();
    applySettings();
    updateReadiness();
    closeModal();
    toast('Conflict rule updated', rule);
  });
}

// Opening what the plan names.
async function openSource() {
  if (page.nativeSelection) {
    try {
      await invokeDesktop('open_known_location', { kind: 'source-selection', id: null });
      toast('Opened source folder', named`${page.nativeSelection.sourceName}`);
    } catch (error) {
      toast('Could not open source', errorText(error));
    }
  } else if (page.selectedFiles.length) {
    openBrowserSourceListing();
  }
}

function openDestination() {
  const device = page.selectedPeer;
  if (device) {
    const name = device.displayName ?? '';
    openModal(`<div class="dialog-icon">${icon('shield')}</div>
<h2>${shownRemoteDestination().html}</h2>
<p>This destination was approved on ${nameHtml(name)}. Its native path stays private and can be opened only from the receiving device.</p>
<div class="dialog-actions"><button type="button" class="button" id="destination-choose-another">Choose another</button><button type="button" class="button primary" data-close-modal>Done</button></div>`);
    $('#destination-choose-another').addEventListener('click', () => showRemoteDestinationChoices());
    return;
  }
  const handle = page.destinationHandle;
  if (!handle) return;
  if (handle.mode === 'native') {
    invokeDesktop('open_known_location', { kind: 'destination-selection', id: null })
      .then(() => toast('Opened destination', named`${handle.name}`))
      .catch((error) => toast('Could not open destination', errorText(error)));
  } else {
    openBrowserDestinationListing();
  }
}

function runTransfer() {
  if (page.selectedPeer) return runRemoteTransfer();
  if (page.nativeSelection) return runNativeLocalCopy();
  return runLocalCopy();
}

export function wireTransfer() {
  // Whether discovery runs decides what a device that is not online is called.
  for (const topic of ['devices', 'network', 'destination']) subscribe(topic, renderDesktopDevices);
  subscribe('source-chosen', applyNativeSelection);
  subscribe('source-ran', clearCompletedSource);
  subscribe('read-again', readSendChoicesAgain);
  $('#paired-device-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-device-id]');
    if (button && !button.disabled) selectRemotePeer(button.dataset.deviceId).catch((error) => console.warn(error));
  });
  $('#source-picker').addEventListener('click', chooseSource);
  $('#choose-source').addEventListener('click', chooseSource);
  $('#open-source').addEventListener('click', openSource);
  $('#destination-device-change').addEventListener('click', showDestinationChoices);
  $('#destination-picker').addEventListener('click', () =>
    page.selectedPeer ? publish('show-locations', page.selectedPeer.id) : chooseDestination(),
  );
  $('#choose-destination').addEventListener('click', () =>
    page.selectedPeer ? publish('show-locations', page.selectedPeer.id) : showDestinationChoices(),
  );
  $('#open-destination').addEventListener('click', openDestination);
  $('#sensitive-notice').addEventListener('click', openSensitiveReview);
  $('#linked-notice').addEventListener('click', openLinkedPlan);
  $('#conflict-rule-button').addEventListener('click', openConflictRule);
  $('#delete-originals').addEventListener('change', updateReadiness);
  $('#transfer-button').addEventListener('click', () => {
    Promise.resolve(runTransfer()).catch((error) => console.error(error));
  });
  for (const input of [$('#source-files-input'), $('#source-folder-input')]) {
    input.addEventListener('change', () => applySourceSelection(input.files));
  }
}
