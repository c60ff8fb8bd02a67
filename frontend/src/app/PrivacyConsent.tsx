import type { ReactNode } from 'react';

/** The place a consent prompt would go; nothing is asked, read or stored at start-up. */
export function PrivacyConsent({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
