// The sidebar's sharing panel and the Network safety dialog: turning the trusted-network session
// on for a chosen time, and off.

import { $, icon, setText } from './dom.js';
import { displaySentence, errorText, formatMinutes } from './format.js';
import { closeModal, openModal } from './dialog-host.js';
import { toast } from './notices.js';
import { invokeDesktop } from './bridge.js';
import { isDesktopApp, page } from './state.js';
import { subscribe } from './changes.js';
import { showReadProblems } from './reads.js';
import { refreshDesktopDevices, refreshDesktopSchedules, sharingState, takeNetworkStatus } from './desktop.js';

export function minutesLeft(status, now = Date.now()) {
  const end = Number(status?.expiresAt ?? 0) * 1000;
  return Math.max(0, Math.ceil(((Number.isFinite(end) ? end : 0) - now) / 60000));
}

// What the panel and Settings call the session: a status never read is neither on nor off.
const LABELS = { on: 'Network sharing on', off: 'Network sharing off', unknown: 'Network sharing' };

// Settings' sharing row, while Settings is drawn: its controls open only on a known status.
export function renderSettingsSharing(state = sharingState()) {
  const label = $('#settings-sharing-label');
  if (!label) return;
  setText(label, LABELS[state]);
  $('#settings-network-safety').hidden = state === 'unknown';
  showReadProblems($('#settings-sharing-unread'), ['network']);
}

export function renderNetworkSafety() {
  if (!isDesktopApp) return;
  const panel = $('#network-safety');
  const status = page.networkStatus;
  const state = sharingState();
  const on = state === 'on';
  panel.hidden = false;
  panel.classList.toggle('on', on);
  panel.classList.toggle('unknown', state === 'unknown');
  setText($('#network-label'), LABELS[state]);
  showReadProblems($('#network-unread'), ['network']);
  const detail = $('#network-detail');
  detail.hidden = state === 'unknown';
  setText(
    detail,
    on
      ? `Trusted session · ${formatMinutes(minutesLeft(status))} left. Turn off before using public Wi-Fi.`
      : displaySentence(status.reason),
  );
  // Without a DNS-SD daemon the session runs unannounced; pairing by address still works.
  const discovery = $('#network-discovery');
  const unavailable = on ? displaySentence(status.discoveryUnavailable) : '';
  discovery.hidden = !unavailable;
  setText(discovery, unavailable);
  // Its key names what a press does: sharing turned on or off does not hand it a key held on it.
  // A status never read offers neither.
  const toggle = $('#network-toggle');
  toggle.hidden = state === 'unknown';
  toggle.dataset.key = on ? 'sharing:turn-off' : 'sharing:enable';
  setText(toggle, on ? 'Turn sharing off' : 'Enable on trusted network');
  renderSettingsSharing(state);
}

export async function turnSharingOff(button = $('#network-toggle')) {
  if (button) button.disabled = true;
  try {
    takeNetworkStatus(await invokeDesktop('set_network_sharing', { enabled: false, minutes: 60 }));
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
  // Closed when its work is done, unless the user closed it meanwhile: a request's dialog may be in
  // front by then.
  $('#sharing-off-now')?.addEventListener('click', async (event) => {
    const button = event.currentTarget;
    await turnSharingOff(button);
    if (button.isConnected) closeModal();
  });
  enable.addEventListener('click', async () => {
    if (!consent.checked || page.networkStatus.enabled) return;
    enable.disabled = true;
    try {
      const minutes = Number($('#sharing-minutes').value);
      takeNetworkStatus(await invokeDesktop('set_network_sharing', { enabled: true, minutes }));
      renderNetworkSafety();
      await refreshDesktopDevices();
      if (enable.isConnected) closeModal();
      toast('Trusted-network session enabled', 'Enable sharing on the other computer too. Pending jobs will recheck safety before running.');
    } catch (error) {
      sync();
      toast('Sharing remains off', errorText(error));
    }
  });
}

export function wireNetworkSafety() {
  // The minutes left count down between changes.
  subscribe('network', renderNetworkSafety);
  subscribe('second', renderNetworkSafety);
  $('#network-toggle').addEventListener('click', (event) => {
    if (page.networkStatus.enabled) turnSharingOff(event.currentTarget);
    else openNetworkSafety();
  });
}
