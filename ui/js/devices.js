// What the views say of a paired device: whether it is online, whether this device may send to
// it, its direction's name; and this device's own name.

import { page } from './state.js';

// Found by discovery, or connected now or a moment ago (discovery may not run at all).
export const isOnline = (device) =>
  page.discoveredDevices.some((found) => found.id === device.id) || page.connectedDevices.includes(device.id);
// A session without discovery cannot tell whether a device it has no connection with is online.
export const unseenWithoutDiscovery = (device) =>
  !isOnline(device) && Boolean(page.networkStatus.enabled) && Boolean(page.networkStatus.discoveryUnavailable);
// The lower-case word for a device's presence.
export const presenceWord = (device) => {
  if (isOnline(device)) return 'online';
  return unseenWithoutDiscovery(device) ? 'discovery unavailable' : 'offline';
};
export const canSend = (device) => Boolean(device?.enabled) && device.connectionMode !== 'receive-only';
export const localDeviceName = () => page.localDeviceInfo?.displayName || 'This device';

export function connectionModeLabel(mode) {
  if (mode === 'receive-only') return 'Receive only';
  if (mode === 'send-only') return 'Send only';
  return 'Both ways';
}
