import { Theme } from '@radix-ui/themes';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { AppLayout } from './app/AppLayout';
import { initPlatform } from './app/initPlatform';
import { syncAppHeight } from './app/syncAppHeight';
import './style/app.css';

const root = document.getElementById('root');
if (!root) throw new Error('The page has no element with the id "root"');

// The first render does not wait on a native call: it starts with the desktop
// flags, and the platform's answer updates them (and the viewport handling).
createRoot(root).render(
  <StrictMode>
    <Theme appearance="dark" accentColor="orange" grayColor="gray" panelBackground="solid" radius="small">
      <AppLayout />
    </Theme>
  </StrictMode>,
);
void initPlatform().then(() => syncAppHeight());
