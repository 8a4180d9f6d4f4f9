// The page shown until the real front end is built in: it proves the bridge works.
const desktopApi = window.__HALCYONBAY__;
const status = document.getElementById('status');

if (desktopApi && typeof desktopApi.invoke === 'function') {
  desktopApi.invoke('get_app_version', {})
    .then((version) => {
      document.getElementById('version').textContent = version;
      status.textContent = 'The interface is on its way.';
    })
    .catch((error) => {
      status.textContent = `Error: ${error}`;
    });
} else {
  status.textContent = 'Open Halcyonbay from its desktop application.';
}
