// What the views say of a paired device: whether it is online, whether this device may send to
// it, its direction's name; and this device's own name.

import { page } from './state.js';

export const isOnline = (device) => page.discoveredDevices.some((found) => found.id === device.id);
export const canSend = (device) => Boolean(device?.enabled) && device.connectionMode !== 'receive-only';
export const localDeviceName = () => page.localDeviceInfo?.displayName || 'This device';

export function connectionModeLabel(mode) {
  if (mode === 'receive-only') return 'Receive only';
  if (mode === 'send-only') return 'Send only';
  return 'Both ways';
}
