// Plain DOM events on the window, for screens that are far apart in the tree.

export const CLOSE_SIDEBAR_DRAWER_EVENT = 'vorel:close-sidebar-drawer';
export const OPEN_ACCOUNT_SETTINGS_EVENT = 'vorel:open-account-settings';

/** Hides the side panel's drawer on narrow windows (the rail ignores it on wide ones). */
export function closeSidebarDrawer(): void {
  window.dispatchEvent(new Event(CLOSE_SIDEBAR_DRAWER_EVENT));
}

/** Shows the side panel with Settings active. */
export function openAccountSettings(): void {
  window.dispatchEvent(new Event(OPEN_ACCOUNT_SETTINGS_EVENT));
}
