import { createContext, useContext } from 'react';

export type SidePanelSize = 'compact' | 'expanded' | 'full';

export interface SidePanelSizeValue {
  size: SidePanelSize;
  setSize(size: SidePanelSize): void;
  /** Only the Changes panel on a wide window may change its size. */
  resizable: boolean;
}

export const SidePanelSizeContext = createContext<SidePanelSizeValue>({
  size: 'compact',
  setSize: () => {},
  resizable: false,
});

export function useSidePanelSize(): SidePanelSizeValue {
  return useContext(SidePanelSizeContext);
}
