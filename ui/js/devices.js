// What the views say of a paired device: whether it is online, whether this device may send to
// it, its direction's name; and this device's own name.

import { page } from './state.js';
import { readNow, wasRead } from './reads.js';

// The lists a device's presence stands on: found nearby, or connected now or a moment ago
// (discovery may not run at all).
export const PRESENCE_LISTS = ['nearby', 'connected'];

// What is known of a paired device's presence, decided here for every line that claims it (a
// card, the sidebar, the device column, the count of devices online): "online", found in either
// list; "unknown", found in neither while one was never read; "unseen", found in neither while
// sharing runs without discovery, which cannot tell whether a device it has no connection with is
// online; else "offline". Each is as last read: where a list could not be read again, the view
// says so after what it lists (presenceReadNow, reads.js).
export function presence(device) {
  const found = page.discoveredDevices.some((nearby) => nearby.id === device.id) || page.connectedDevices.includes(device.id);
  if (found) return 'online';
  if (!PRESENCE_LISTS.every(wasRead)) return 'unknown';
  return page.networkStatus.enabled && page.networkStatus.discoveryUnavailable ? 'unseen' : 'offline';
}
// Whether presence is shown as read now, rather than as last read.
export const presenceReadNow = () => PRESENCE_LISTS.every(readNow);
export const isOnline = (device) => presence(device) === 'online';
// The lower-case words for a device's presence.
export const PRESENCE_WORDS = {
  online: 'online',
  unknown: 'online status not read',
  unseen: 'discovery unavailable',
  offline: 'offline',
};
export const presenceWord = (device) => PRESENCE_WORDS[presence(device)];
// The class of the dot of a usable device in `state`: lit while it is online as read now, grey
// while it is offline as read now, else a ring.
export function presenceDot(state) {
  if (state === 'unknown' || !presenceReadNow()) return 'online-dot unknown';
  return state === 'online' ? 'online-dot' : 'online-dot off';
}
export const canSend = (device) => Boolean(device?.enabled) && device.connectionMode !== 'receive-only';
export const localDeviceName = () => page.localDeviceInfo?.displayName || 'This device';

export function connectionModeLabel(mode) {
  if (mode === 'receive-only') return 'Receive only';
  if (mode === 'send-only') return 'Send only';
  return 'Both ways';
}
