// The menus, popovers and tooltips, with the positioning and layering code they
// bring: a chunk of their own, fetched when some trigger is first pointed at,
// focused or pressed (see onDemandPopups.tsx).
export { ContextMenu, DropdownMenu, Popover, Tooltip } from '@radix-ui/themes';
import './radix-components.css';
