// The panel's icons live with the shell's, drawn alike.
export { PlusIcon, DotsIcon } from '../shell/icons';
