// Native events reach the page through here, like commands through the other
// modules of this folder.
export { listen, type EventHandler, type UnlistenFn } from '../lib/ipc';
