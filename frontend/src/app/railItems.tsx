import type { ComponentType } from 'react';

import { deferred } from '../ui/deferred';
import { ChangesIcon, DeployIcon, FilesIcon, RepositoriesIcon, SettingsIcon, type IconProps } from '../ui/icons';
import { RepositoriesPanel } from '../workspace/RepositoriesPanel';

// The repository list is the first panel shown; the others load when first opened.
const FilesPanel = deferred(() => import('../files/FilesPanel').then((m) => m.FilesPanel));
const ChangesPanel = deferred(() => import('../changes/ChangesPanel').then((m) => m.ChangesPanel));
const PublishPanel = deferred(() => import('../workspace/PublishPanel').then((m) => m.PublishPanel));
const SettingsScreen = deferred(() => import('../account/SettingsScreen').then((m) => m.SettingsScreen));

export type RailItemId = 'workspace' | 'files' | 'changes' | 'deploy' | 'settings';

export interface RailItem {
  id: RailItemId;
  title: string;
  icon: ComponentType<IconProps>;
  platforms: 'all' | 'desktop';
  needsRepo: boolean;
  placement: 'top' | 'bottom';
  Panel: ComponentType;
  /** The panel draws its own header row (with its own actions) in place of the title row. */
  ownHeader?: boolean;
}

export const railItems: RailItem[] = [
  { id: 'workspace', title: 'Repositories', icon: RepositoriesIcon, platforms: 'all', needsRepo: false, placement: 'top', Panel: RepositoriesPanel, ownHeader: true },
  { id: 'files', title: 'Files', icon: FilesIcon, platforms: 'all', needsRepo: true, placement: 'top', Panel: FilesPanel },
  { id: 'changes', title: 'Changes', icon: ChangesIcon, platforms: 'all', needsRepo: true, placement: 'top', Panel: ChangesPanel },
  { id: 'deploy', title: 'Deploy', icon: DeployIcon, platforms: 'desktop', needsRepo: true, placement: 'top', Panel: PublishPanel },
  { id: 'settings', title: 'Settings', icon: SettingsIcon, platforms: 'all', needsRepo: false, placement: 'bottom', Panel: SettingsScreen },
];
