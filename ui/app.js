// The page's entry: wires the frame and the views once (each subscribes to the changes it shows),
// then starts up in a fixed order.

import { wireFrame } from './js/frame.js';
import { toast } from './js/notices.js';
import { initialView, setView } from './js/views.js';
import { isDesktopApp, onStorageRefused, persistActivity } from './js/state.js';
import { applySettings } from './js/preferences.js';
import { initializeActivityReadState, renderActivity, wireActivity } from './js/activity.js';
import { openSettings, wireSettings } from './js/settings.js';
import { wireNetworkSafety } from './js/network-safety.js';
import { initializeDesktopCompanion } from './js/desktop.js';
import { renderDesktopDevices, wireTransfer } from './js/transfer.js';
import { renderPastSchedules, renderSchedules, wireSchedule } from './js/schedule.js';
import { wireConnections } from './js/connections.js';
import { refreshLocationBrowser, wireLocations } from './js/locations.js';
import { renderDesktopQueue, wireQueue } from './js/queue.js';
import { wireIncoming } from './js/incoming.js';
import { wireDestinationRequests } from './js/destination-requests.js';
import { wireReads } from './js/reads.js';

onStorageRefused((title, detail) => toast(title, detail));
wireFrame({ openSettings });
wireActivity();
wireSettings();
wireNetworkSafety();
wireTransfer();
wireLocations();
wireQueue();
wireIncoming();
wireDestinationRequests();
wireSchedule();
wireConnections();
wireReads();

const startView = initialView();
setView(startView, { land: false });
renderDesktopDevices();
applySettings();
renderSchedules();
renderPastSchedules();
renderDesktopQueue();
persistActivity();
if (!isDesktopApp) initializeActivityReadState();
renderActivity();
initializeDesktopCompanion()
  .finally(() => (startView === 'settings' ? openSettings() : !isDesktopApp && refreshLocationBrowser()))
  .catch((error) => console.error(error))
  .finally(() => {
    // Marks the end of start-up, for tests that drive the real window.
    document.documentElement.dataset.started = 'true';
  });
