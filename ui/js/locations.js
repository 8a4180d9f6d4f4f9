// The connected-locations browser. So far only the entry points that start-up, the Settings page
// and the folder dialogs call; browsing comes later.

export async function refreshLocationBrowser() {
  // Folder listings arrive with the browser's contents.
}

// Returns the browser to the top of this device's folders.
export function returnLocationBrowserHome() {}

export function openDestinationApproval() {
  // The approval dialog for a peer's folder request arrives with the browser.
}
