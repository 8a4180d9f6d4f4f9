// The sharing panel and the Network safety dialog, the keep-awake line, the Settings page and
// the two shared-folder dialogs.

import { $, $$, icon, setText } from './dom.js';
import { displaySentence, errorText, escapeHtml } from './format.js';
import { closeModal, openModal, setView, toast } from './frame.js';
import { invokeDesktop } from './bridge.js';
import { isDesktopApp, page, persistActivity, persistSettings } from './state.js';
import { applySettings, nativeConflictLabel } from './preferences.js';
import { clearHistory, renderActivity } from './activity.js';
import { refreshDesktopDevices, refreshDesktopSchedules } from './desktop.js';
import { refreshLocationBrowser, returnLocationBrowserHome } from './locations.js';
import { connectionModeLabel } from './connections.js';

// Sharing panel.
export function minutesLeft(status, now = Date.now()) {
  const end = Number(status?.expiresAt ?? 0) * 1000;
  return Math.max(0, Math.ceil(((Number.isFinite(end) ? end : 0) - now) / 60000));
}

export function renderNetworkSafety() {
  if (!isDesktopApp) return;
  const panel = $('#network-safety');
  const status = page.networkStatus;
  const on = Boolean(status.enabled);
  panel.hidden = false;
  panel.classList.toggle('on', on);
  setText($('#network-label'), on ? 'Network sharing on' : 'Network sharing off');
  setText(
    $('#network-detail'),
    on
      ? `Trusted session · ${minutesLeft(status)} min left. Turn off before using public Wi-Fi.`
      : displaySentence(status.reason),
  );
  // Without a DNS-SD daemon the session runs unannounced; pairing by address still works.
  const discovery = $('#network-discovery');
  const unavailable = on ? displaySentence(status.discoveryUnavailable) : '';
  discovery.hidden = !unavailable;
  setText(discovery, unavailable);
  setText($('#network-toggle'), on ? 'Turn sharing off' : 'Enable on trusted network');
  const settingsLabel = $('#settings-sharing-label');
  if (settingsLabel) setText(settingsLabel, on ? 'Network sharing on' : 'Network sharing off');
}

export async function turnSharingOff(button = $('#network-toggle')) {
  if (button) button.disabled = true;
  try {
    const status = await invokeDesktop('set_network_sharing', { enabled: false, minutes: 60 });
    if (status && typeof status === 'object') page.networkStatus = status;
    renderNetworkSafety();
    await refreshDesktopSchedules();
    toast('Network sharing off', 'Connections and discovery stopped. Queued data is retained; local copies remain available.');
  } catch (error) {
    toast('Could not stop sharing', errorText(error));
  } finally {
    if (button) button.disabled = false;
  }
}

export function openNetworkSafety() {
  if (!isDesktopApp) return;
  const on = Boolean(page.networkStatus.enabled);
  openModal(`<div class="dialog-icon">${icon('shield')}</div>
<h2>Network safety</h2>
<p>Sharing is off each time Halcyonbay starts. Enable only on a network you trust, on both computers.</p>
<div class="note"><strong>This enables receiving, device discovery, pairing and outgoing network jobs.</strong>
<p>It does not change your firewall. Paired identities are still verified. Halcyonbay cannot reliably tell public Wi-Fi from home Wi-Fi: turn sharing off before changing networks. A detected address change also ends the session; identical addresses are not proof of a trusted network.</p>
<p>When sharing is off or expires, network jobs wait with their checkpoints. Local copies still work.</p></div>
<label class="field"><span>Session duration</span><select id="sharing-minutes"><option value="60">1 hour</option><option value="240" selected>4 hours</option><option value="480">8 hours</option></select></label>
<label class="check"><input type="checkbox" id="sharing-consent"> <span>I trust this network and want Halcyonbay to be reachable here.</span></label>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button>${
    on ? '<button type="button" class="button" id="sharing-off-now">Turn off now</button>' : ''
  }<button type="button" class="button primary" id="sharing-enable" disabled>${on ? 'Session already active' : 'Enable sharing'}</button></div>`);
  const consent = $('#sharing-consent');
  const enable = $('#sharing-enable');
  const sync = () => {
    enable.disabled = Boolean(page.networkStatus.enabled) || !consent.checked;
  };
  consent.addEventListener('change', sync);
  $('#sharing-off-now')?.addEventListener('click', async (event) => {
    await turnSharingOff(event.currentTarget);
    closeModal();
  });
  enable.addEventListener('click', async () => {
    if (!consent.checked || page.networkStatus.enabled) return;
    enable.disabled = true;
    try {
      const minutes = Number($('#sharing-minutes').value);
      const status = await invokeDesktop('set_network_sharing', { enabled: true, minutes });
      if (status && typeof status === 'object') page.networkStatus = status;
      renderNetworkSafety();
      await refreshDesktopDevices();
      closeModal();
      toast('Trusted-network session enabled', 'Enable sharing on the other computer too. Pending jobs will recheck safety before running.');
    } catch (error) {
      sync();
      toast('Sharing remains off', errorText(error));
    }
  });
}

// Keep-awake line.
export function powerStatusText(status = page.powerStatus) {
  if (status.error) return `Keep-awake unavailable: ${status.error}`;
  if (!status.enabled) return 'Keep-awake off · enable in Settings on each computer';
  if (status.active) return 'Keep-awake request active on this device · screen may turn off';
  return 'Keep-awake ready · no active request on this device';
}

export function renderPowerStatus() {
  if (!isDesktopApp) return;
  const text = powerStatusText();
  const warning = Boolean(page.powerStatus.error);
  for (const line of [$('#queue-power-status'), $('#settings-power-status')]) {
    if (!line) continue;
    line.hidden = false;
    setText(line, text);
    line.classList.toggle('warning', warning);
  }
}

export async function refreshPowerStatus() {
  if (!isDesktopApp) return;
  try {
    const status = await invokeDesktop('get_power_status');
    page.powerStatus = {
      enabled: Boolean(status?.enabled),
      active: Boolean(status?.active),
      error: status?.error ?? null,
    };
  } catch {
    page.powerStatus = {
      enabled: page.powerStatus.enabled,
      active: false,
      error: 'Could not read power protection status',
    };
  }
  renderPowerStatus();
}

// Settings page.
const SECTIONS = ['transfers', 'connections', 'app'];

export function showSettingsSection(section) {
  const name = SECTIONS.includes(section) ? section : 'transfers';
  page.activeSettingsSection = name;
  for (const button of $$('[data-settings-section]')) {
    const active = button.dataset.settingsSection === name;
    button.classList.toggle('active', active);
    if (active) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  for (const panel of $$('.settings-section', $('#settings-content'))) {
    panel.hidden = panel.dataset.section !== name;
  }
}

const option = (value, label, selected) =>
  `<option value="${escapeHtml(value)}"${selected ? ' selected' : ''}>${escapeHtml(label)}</option>`;

function transfersSection() {
  const rules = isDesktopApp ? ['Keep both files', 'Skip identical files'] : ['Ask me what to do', 'Keep both files', 'Skip identical files'];
  const current = isDesktopApp ? nativeConflictLabel(page.conflictRule) : page.conflictRule;
  const keepAwake = isDesktopApp
    ? `<div class="setting-row"><div><label for="keep-awake-setting"><strong>Keep this device awake while transferring</strong></label><p>The screen may turn off. Protection stops while paused, waiting, or finished.</p></div><input type="checkbox" id="keep-awake-setting"${page.powerStatus.enabled ? ' checked' : ''}></div>`
    : '';
  const power = isDesktopApp
    ? `<div class="note" id="settings-power-note"><strong id="settings-power-status"></strong><details><summary>Power and sleep limits</summary><p>No permanent power or security settings are changed. Lid close, manual sleep, and low battery can still interrupt a transfer. Checkpoints remain available.</p></details></div>`
    : '';
  return `<section class="settings-section" data-section="transfers" aria-labelledby="settings-transfers-title">
<h3 id="settings-transfers-title">Transfers</h3><p>Defaults that apply when you create a new transfer.</p>
${keepAwake}
<div class="setting-row"><div><label for="conflict-setting"><strong>If a file already exists</strong></label><p>Skip identical uses ${isDesktopApp ? 'SHA-256' : 'content'} comparison. Different contents keep both.</p></div><select id="conflict-setting">${rules
    .map((rule) => option(rule, rule, rule === current))
    .join('')}</select></div>
${power}
</section>`;
}

function connectionsSection(identityProblem) {
  const sharing = isDesktopApp
    ? `<div class="setting-row"><div><strong id="settings-sharing-label">${page.networkStatus.enabled ? 'Network sharing on' : 'Network sharing off'}</strong><p>Receiving, discovery, pairing, and scheduled network jobs require a time-limited trusted-network session.</p></div><button type="button" class="button" id="settings-network-safety">Network safety controls</button></div>`
    : '';
  const identity =
    identityProblem !== null && identityProblem !== undefined && identityProblem !== ''
      ? `<div class="note danger-note"><strong>Device identity needs attention</strong><p>${escapeHtml(identityProblem)}</p><button type="button" class="button danger" id="reset-identity">Reset identity and pairing</button></div>`
      : '';
  return `<section class="settings-section" data-section="connections" aria-labelledby="settings-connections-title" hidden>
<h3 id="settings-connections-title">Network &amp; safety</h3><p>Control when Halcyonbay is visible and accepts local-network connections.</p>
${sharing}
<div class="note"><strong>Device and folder permissions have moved.</strong><p>Use Connections for device trust and direction. Use a folder's … menu under Connected locations for sharing.</p><button type="button" class="button" id="settings-open-connections">Open Connections</button></div>
${identity}
</section>`;
}

function appSection() {
  const retention = String(page.settings.retentionDays);
  const retentionOptions = [['30', '30 days'], ['90', '90 days'], ['365', '1 year'], ['forever', 'Until I clear it']];
  return `<section class="settings-section" data-section="app" aria-labelledby="settings-app-title" hidden>
<h3 id="settings-app-title">App &amp; history</h3><p>Appearance, notifications, and the local activity record.</p>
<div class="setting-row"><div><label for="retention-setting"><strong>Keep activity history</strong></label><p>Completed, failed, and cancelled attempts remain available for this period.</p></div><select id="retention-setting">${retentionOptions
    .map(([value, label]) => option(value, label, value === retention))
    .join('')}</select></div>
<div class="setting-row"><div><label for="motion-setting"><strong>Motion</strong></label><p>Follow your operating system preference or reduce interface movement.</p></div><select id="motion-setting">${option(
    'system', 'Follow system setting', page.settings.reducedMotion !== 'reduce',
  )}${option('reduce', 'Reduce motion', page.settings.reducedMotion === 'reduce')}</select></div>
<div class="setting-row"><div><label for="notifications-setting"><strong>In-app notifications</strong></label><p>Show completion, error, and selection messages.</p></div><input type="checkbox" id="notifications-setting"${page.settings.notifications !== false ? ' checked' : ''}></div>
<button type="button" class="button danger" id="clear-history">Clear transfer history</button>
</section>`;
}

// Rebuilds the Settings page; a section that is not text (an event) means the last one shown.
export async function openSettings(section) {
  if (typeof section === 'string') page.activeSettingsSection = section;
  setView('settings');
  const content = $('#settings-content');
  content.innerHTML = '<p class="placeholder">Loading settings…</p>';
  let identityProblem = null;
  if (isDesktopApp) {
    const [identity, folders] = await Promise.allSettled([
      invokeDesktop('get_identity_error'),
      invokeDesktop('get_approved_destinations'),
    ]);
    if (folders.status === 'fulfilled') {
      page.localApprovedDestinations = Array.isArray(folders.value) ? folders.value : [];
    }
    if (identity.status === 'rejected') identityProblem = errorText(identity.reason);
    else if (folders.status === 'rejected') identityProblem = errorText(folders.reason);
    else identityProblem = identity.value ?? null;
  }
  content.innerHTML = `${transfersSection()}${connectionsSection(identityProblem)}${appSection()}
<div class="save-bar"><button type="button" class="button primary" id="save-settings">Save settings</button></div>`;
  $('#settings-network-safety')?.addEventListener('click', openNetworkSafety);
  $('#settings-open-connections').addEventListener('click', () => setView('connections'));
  $('#reset-identity')?.addEventListener('click', resetIdentity);
  $('#clear-history').addEventListener('click', clearHistory);
  $('#save-settings').addEventListener('click', saveSettings);
  showSettingsSection(page.activeSettingsSection);
  renderPowerStatus();
}

export async function saveSettings() {
  const button = $('#save-settings');
  button.disabled = true;
  try {
    const keepAwake = $('#keep-awake-setting');
    if (isDesktopApp && keepAwake) {
      try {
        const status = await invokeDesktop('set_keep_awake', { enabled: keepAwake.checked });
        page.powerStatus = { enabled: Boolean(status?.enabled), active: Boolean(status?.active), error: status?.error ?? null };
      } catch (error) {
        toast('Could not save settings', errorText(error));
        return;
      }
    }
    const next = { ...page.settings };
    const conflict = $('#conflict-setting');
    if (conflict) next.conflictRule = conflict.value;
    const retention = $('#retention-setting');
    if (retention) next.retentionDays = retention.value;
    const motion = $('#motion-setting');
    if (motion) next.reducedMotion = motion.value;
    const notifications = $('#notifications-setting');
    if (notifications) next.notifications = notifications.checked;
    page.settings = next;
    const stored = persistSettings();
    applySettings();
    persistActivity();
    renderActivity();
    renderPowerStatus();
    if (stored) toast('Settings saved');
  } finally {
    button.disabled = false;
  }
}

async function resetIdentity() {
  const answer = window.prompt(
    'This removes every paired device and pending schedule on this computer. Transferred files and Activity history remain. Type RESET to continue.',
  );
  if (answer !== 'RESET') return;
  try {
    await invokeDesktop('reset_device_identity', { confirmation: answer });
  } catch (error) {
    toast('Could not reset device identity', errorText(error));
    return;
  }
  page.pairedDevices = [];
  page.discoveredDevices = [];
  page.desktopSchedules = [];
  page.selectedPeer = null;
  returnLocationBrowserHome();
  refreshLocationBrowser().catch((error) => console.warn(error));
  await openSettings('connections');
  toast('Device identity reset', 'Pair both computers again before transferring.');
}

// Approving a shared folder (from the location browser).
export function openApproveFolderDialog() {
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>Approve a shared destination</h2>
<p>Choose a folder that paired devices may use as a destination. Halcyonbay shares its display name, never its native path.</p>
<label class="check"><input type="checkbox" id="approve-browse"> <span><strong>Allow subfolder browsing</strong><br>Paired devices may see folder names inside this root and choose a subfolder. Leave this off for receive-only access.</span></label>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button><button type="button" class="button primary" id="approve-choose">Choose folder</button></div>`);
  const button = $('#approve-choose');
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      const folder = await invokeDesktop('add_approved_destination', { browseEnabled: $('#approve-browse').checked });
      closeModal();
      if (folder) {
        toast('Folder approved', `${folder.name ?? ''} is ready to manage from its … menu.`);
        returnLocationBrowserHome();
        await refreshLocationBrowser();
      }
    } catch (error) {
      button.disabled = false;
      toast('Could not approve folder', errorText(error));
    }
  });
}

async function reloadLocationsHome() {
  returnLocationBrowserHome();
  await refreshLocationBrowser();
}

// Managing a shared folder: every control acts at once.
export async function openFolderSharing(entry) {
  try {
    const list = await invokeDesktop('get_approved_destinations');
    page.localApprovedDestinations = Array.isArray(list) ? list : [];
  } catch (error) {
    toast('Could not load folder settings', errorText(error));
    return;
  }
  const folder = page.localApprovedDestinations.find((item) => item.id === entry?.destinationId);
  if (!folder) {
    toast('Folder is no longer approved', 'Refresh Connected locations and try again.');
    return;
  }
  const name = folder.name ?? '';
  const allowed = new Set(Array.isArray(folder.allowedPeerIds) ? folder.allowedPeerIds : []);
  let body;
  if (folder.isDefault) {
    body = `<p>This is the app's default receiving folder.</p><div class="note"><strong>Controlled per connection</strong><p>Open a device's … menu in Connections to decide whether it may browse folders. The native path is never shared.</p></div>`;
  } else {
    const devices = page.pairedDevices.length
      ? page.pairedDevices
          .map(
            (device, index) =>
              `<label class="check"><input type="checkbox" data-peer-index="${index}"${allowed.has(device.id) ? ' checked' : ''}> <span>${escapeHtml(device.displayName ?? '')} <small>${escapeHtml(connectionModeLabel(device.connectionMode))}</small></span></label>`,
          )
          .join('')
      : '<p>No connected devices yet.</p>';
    body = `<p>Manage this folder here; there is no separate folder settings page.</p>
<label class="check"><input type="checkbox" id="folder-browse"${folder.browseEnabled ? ' checked' : ''}> <span><strong>Allow subfolder browsing</strong><br>A device must also have Allow folder access enabled in Connections.</span></label>
<fieldset class="peer-list"><legend>AVAILABLE TO</legend>${devices}</fieldset>`;
  }
  const left = folder.isDefault
    ? '<button type="button" class="button" id="folder-change-default">Change default folder</button>'
    : '<button type="button" class="button danger" id="folder-forget">Forget folder</button>';
  const pause = folder.isDefault
    ? ''
    : `<button type="button" class="button" id="folder-pause">${folder.enabled ? 'Pause sharing' : 'Resume sharing'}</button>`;
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>Manage ${escapeHtml(name)}</h2>
${body}
<div class="dialog-actions split"><div>${left}</div><div><button type="button" class="button" id="folder-open">Open folder</button>${pause}<button type="button" class="button primary" data-close-modal>Done</button></div></div>`);

  $('#folder-open').addEventListener('click', async () => {
    try {
      await invokeDesktop('open_approved_location', { destinationId: folder.id, relativePath: '' });
    } catch (error) {
      toast('Could not open folder', errorText(error));
    }
  });
  const browse = $('#folder-browse');
  browse?.addEventListener('change', async () => {
    const wanted = browse.checked;
    browse.disabled = true;
    try {
      await invokeDesktop('set_approved_destination_browse', { id: folder.id, enabled: wanted });
      toast('Folder access updated');
    } catch (error) {
      browse.checked = !wanted;
      toast('Could not update folder access', errorText(error));
    } finally {
      browse.disabled = false;
    }
  });
  for (const box of $$('[data-peer-index]', $('#modal-content'))) {
    const device = page.pairedDevices[Number(box.dataset.peerIndex)];
    box.addEventListener('change', async () => {
      const wanted = box.checked;
      box.disabled = true;
      try {
        await invokeDesktop('set_destination_peer_access', { id: folder.id, peerId: device.id, allowed: wanted });
        toast(wanted ? 'Folder access granted' : 'Folder access removed', device.displayName ?? '');
      } catch (error) {
        box.checked = !wanted;
        toast('Could not update device access', errorText(error));
      } finally {
        box.disabled = false;
      }
    });
  }
  $('#folder-pause')?.addEventListener('click', async () => {
    try {
      await invokeDesktop('set_approved_destination_enabled', { id: folder.id, enabled: !folder.enabled });
      closeModal();
      toast(folder.enabled ? 'Sharing paused' : 'Sharing resumed', name);
      await reloadLocationsHome();
    } catch (error) {
      toast('Could not change sharing', errorText(error));
    }
  });
  $('#folder-forget')?.addEventListener('click', async () => {
    if (!window.confirm(`Forget ${name} from Halcyonbay? Existing files will not be deleted.`)) return;
    try {
      await invokeDesktop('forget_approved_destination', { id: folder.id });
      closeModal();
      toast('Folder forgotten', 'Files were not changed.');
      await reloadLocationsHome();
    } catch (error) {
      toast('Could not forget folder', errorText(error));
    }
  });
  $('#folder-change-default')?.addEventListener('click', async () => {
    try {
      const path = await invokeDesktop('choose_receive_folder');
      if (path === null || path === undefined) return;
      page.receiveFolder = String(path);
      closeModal();
      toast('Default receiving folder changed', page.receiveFolder);
      await reloadLocationsHome();
    } catch (error) {
      toast('Could not change default folder', errorText(error));
    }
  });
}

export function wireSettings() {
  for (const button of $$('[data-settings-section]')) {
    button.addEventListener('click', () => showSettingsSection(button.dataset.settingsSection));
  }
  $('#network-toggle').addEventListener('click', (event) => {
    if (page.networkStatus.enabled) turnSharingOff(event.currentTarget);
    else openNetworkSafety();
  });
}
