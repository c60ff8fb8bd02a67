// The panel's icons live with the shell's, drawn alike.
export { ChevronRightIcon, FilePlusIcon, RefreshIcon } from '../shell/icons';
