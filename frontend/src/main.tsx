import { Theme } from '@radix-ui/themes';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { AppLayout } from './app/AppLayout';
import { initPlatform } from './app/initPlatform';
import { syncAppHeight } from './app/syncAppHeight';
import './style/app.css';

const root = document.getElementById('root');
if (!root) throw new Error('The page has no element with the id "root"');

// The platform decides shortcuts, labels and the viewport handling, so it is
// read before the first render (the answer comes back in well under a frame).
void initPlatform().then(() => {
  syncAppHeight();
  createRoot(root).render(
    <StrictMode>
      <Theme appearance="dark" accentColor="orange" grayColor="gray" panelBackground="solid" radius="small">
        <AppLayout />
      </Theme>
    </StrictMode>,
  );
});
