// The keep-awake line and the Settings page: its three sections, saving them, and resetting this
// device's identity.

import { $, $$, setText, swapMarkup } from './dom.js';
import { errorText, escapeHtml, textHtml } from './format.js';
import { toast } from './notices.js';
import { setView } from './views.js';
import { invokeDesktop } from './bridge.js';
import { isDesktopApp, page, persistActivity, persistSettings } from './state.js';
import { publish, subscribe } from './changes.js';
import { unreadMarkup } from './reads.js';
import { applySettings, nativeConflictLabel } from './preferences.js';
import { clearHistory } from './clear-history.js';
import { openNetworkSafety, renderSettingsSharing } from './network-safety.js';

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

// What Settings says of this device's identity: the problem the backend answered with, and its
// remedy; or that the identity's state could not be read, which is no problem of the identity and
// offers no reset.
function identityMarkup(answer) {
  if (answer.status === 'rejected') return unreadMarkup('identity', { sentence: errorText(answer.reason), stale: false });
  const problem = answer.value;
  if (problem === null || problem === undefined || problem === '') return '';
  return `<div class="note danger-note"><strong>Device identity needs attention</strong><p>${textHtml(problem)}</p><button type="button" class="button danger" id="reset-identity">Reset identity and pairing</button></div>`;
}

// Settings lists none of the approved folders: it reads them for the page's copy, which names each
// connection's receiving folder, so nothing here is shown as last read.
const foldersMarkup = (answer) =>
  answer.status === 'rejected' ? unreadMarkup('approved', { sentence: errorText(answer.reason), stale: false }) : '';

// The two reads of the Network & safety section, each drawn in a place of its own and read again
// on its own.
const READS = {
  identity: { command: 'get_identity_error', place: 'settings-identity', markup: identityMarkup },
  approved: {
    command: 'get_approved_destinations',
    place: 'settings-folders',
    markup: foldersMarkup,
    take: (list) => {
      page.localApprovedDestinations = Array.isArray(list) ? list : [];
    },
  },
};
const NOTHING_READ = { status: 'fulfilled', value: null };

async function readForSettings(name) {
  if (!isDesktopApp) return NOTHING_READ;
  const { command, take } = READS[name];
  const [answer] = await Promise.allSettled([invokeDesktop(command)]);
  if (answer.status === 'fulfilled') take?.(answer.value);
  return answer;
}

// A place with nothing to say is hidden, so it takes no room in the section.
function placeMarkup(name, answer) {
  const markup = READS[name].markup(answer);
  return `<div id="${READS[name].place}"${markup ? '' : ' hidden'}>${markup}</div>`;
}

async function readAgain(name) {
  const place = READS[name] && $(`#${READS[name].place}`);
  if (!place) return;
  const markup = READS[name].markup(await readForSettings(name));
  if (!place.isConnected) return; // Settings was drawn anew meanwhile
  swapMarkup(place, markup);
  place.hidden = markup === '';
}

function connectionsSection(identity, folders) {
  const sharing = isDesktopApp
    ? `<div class="setting-row"><div><strong id="settings-sharing-label"></strong><p>Receiving, discovery, pairing, and scheduled network jobs require a time-limited trusted-network session.</p></div><button type="button" class="button" id="settings-network-safety">Network safety controls</button></div>
<div class="read-problems" id="settings-sharing-unread" hidden></div>`
    : '';
  return `<section class="settings-section" data-section="connections" aria-labelledby="settings-connections-title" hidden>
<h3 id="settings-connections-title">Network &amp; safety</h3><p>Control when Halcyonbay is visible and accepts local-network connections.</p>
${sharing}
<div class="note"><strong>Device and folder permissions have moved.</strong><p>Use Connections for device trust and direction. Use a folder's … menu under Connected locations for sharing.</p><button type="button" class="button" id="settings-open-connections">Open Connections</button></div>
${placeMarkup('approved', folders)}
${placeMarkup('identity', identity)}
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
  const [identity, folders] = await Promise.all([readForSettings('identity'), readForSettings('approved')]);
  content.innerHTML = `${transfersSection()}${connectionsSection(identity, folders)}${appSection()}
<div class="save-bar"><button type="button" class="button primary" id="save-settings">Save settings</button></div>`;
  renderSettingsSharing();
  $('#settings-network-safety')?.addEventListener('click', openNetworkSafety);
  $('#settings-open-connections').addEventListener('click', () => setView('connections'));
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
    publish('activity');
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
  page.connectedDevices = [];
  page.desktopSchedules = [];
  page.selectedPeer = null;
  publish('folders', { home: true }).catch((error) => console.warn(error));
  await openSettings('connections');
  toast('Device identity reset', 'Pair both computers again before transferring.');
}

export function wireSettings() {
  subscribe('power', renderPowerStatus);
  subscribe('read-again', readAgain);
  // The reset is offered anew whenever the identity is read again.
  $('#settings-content').addEventListener('click', (event) => {
    if (event.target.closest('#reset-identity')) resetIdentity();
  });
  for (const button of $$('[data-settings-section]')) {
    button.addEventListener('click', () => showSettingsSection(button.dataset.settingsSection));
  }
}
