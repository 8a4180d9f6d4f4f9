// The Transfer view. So far only what the frame and start-up need: the sidebar's paired devices,
// the top bar's online count and the destination device choice. Planning a transfer comes later.

import { $, swapMarkup } from './dom.js';
import { escapeHtml, plural } from './format.js';
import { toast } from './frame.js';
import { isDesktopApp, page } from './state.js';

const isOnline = (device) => page.discoveredDevices.some((found) => found.id === device.id);
const canSend = (device) => Boolean(device?.enabled) && device.connectionMode !== 'receive-only';

function deviceState(device) {
  if (!device.enabled) return 'connection disabled';
  if (device.connectionMode === 'receive-only') return 'receive only';
  return isOnline(device) ? 'online' : 'offline';
}

export function updateReadiness() {
  // The plan's figures arrive with the Transfer view's contents.
}

// The sidebar's device list and the top bar's pill. Re-rendered by the 5-second poll, so the
// markup is swapped only when it changed and the focused device keeps the focus.
export function renderDesktopDevices() {
  if (!isDesktopApp) return;
  const rows = page.pairedDevices
    .map((device) => {
      const lit = device.enabled && isOnline(device);
      return `<li><button type="button" class="device-item" data-key="device:${escapeHtml(device.id)}" data-device-id="${escapeHtml(device.id)}"${canSend(device) ? '' : ' disabled'}><span class="online-dot${lit ? '' : ' off'}" aria-hidden="true"></span><span class="device-text"><span class="device-name">${escapeHtml(device.displayName ?? '')}</span><span class="device-detail">${escapeHtml(`${device.os ?? ''} · ${deviceState(device)}`)}</span></span></button></li>`;
    })
    .join('');
  swapMarkup($('#paired-device-list'), rows);
  const online = 1 + page.pairedDevices.filter((device) => device.enabled && isOnline(device)).length;
  swapMarkup(
    $('#connection-status'),
    `<span class="online-dot" aria-hidden="true"></span>${escapeHtml(plural(online, 'device online', 'devices online'))}`,
  );
  updateReadiness();
}

export async function selectRemotePeer(id) {
  const device = page.pairedDevices.find((item) => item.id === id);
  page.selectedPeer = canSend(device) ? device : null;
  renderDesktopDevices();
  if (page.selectedPeer) toast('Destination selected', page.selectedPeer.displayName ?? '');
}

export function wireTransfer() {
  $('#paired-device-list').addEventListener('click', (event) => {
    const button = event.target.closest('[data-device-id]');
    if (button && !button.disabled) selectRemotePeer(button.dataset.deviceId);
  });
}
