import type { ComponentType } from 'react';

import { SettingsScreen } from '../account/SettingsScreen';
import { ChangesPanel } from '../changes/ChangesPanel';
import { FilesPanel } from '../files/FilesPanel';
import { ChangesIcon, DeployIcon, FilesIcon, RepositoriesIcon, SettingsIcon, type IconProps } from '../ui/icons';
import { PublishPanel } from '../workspace/PublishPanel';
import { RepositoriesPanel } from '../workspace/RepositoriesPanel';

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
