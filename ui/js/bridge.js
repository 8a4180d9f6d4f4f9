// The link to the desktop shell: calling a command, listening to an event, refreshes that run one
// at a time, and calls whose failure is only a warning.

import { desktopApi } from './state.js';

// Calls one backend command with one argument object; rejects with the backend's sentence.
export function invokeDesktop(command, args = {}) {
  return Promise.resolve().then(() => desktopApi.invoke(command, args ?? {}));
}

// Subscribes once; the handler gets the event's payload.
export function listenDesktop(event, handler) {
  return Promise.resolve().then(() => desktopApi.listen(event, (message) => handler(message?.payload)));
}

// Lets a refresh or an action fail with a warning only, for a caller that reports nothing of its
// own: a failed re-read keeps the previous data.
export const quietly = (promise) => Promise.resolve(promise).catch((error) => console.warn(error));

// Wraps a refresh so that at most one runs and at most one more waits: a burst of events while
// a read is under way costs one more read, never one per event. Every caller's promise settles
// with a run that started after the call.
export function singleFlight(run) {
  let running = null;
  let queued = null;
  const start = () => {
    running = Promise.resolve()
      .then(run)
      .finally(() => {
        running = null;
      });
    return running;
  };
  return () => {
    if (!running) return start();
    if (!queued) {
      queued = running
        .catch(() => {})
        .then(() => {
          queued = null;
          return start();
        });
    }
    return queued;
  };
}
