import { Flex, Heading, Text, Theme } from '@radix-ui/themes';
import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';

import { getVersion } from './lib/app';
import './style/app.css';

function Placeholder() {
  const [version, setVersion] = useState('');

  useEffect(() => {
    let live = true;
    getVersion().then(
      (v) => live && setVersion(v),
      // Outside the window there is no version to show; the name still is.
      () => live && setVersion(''),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <Flex data-testid="app-root" direction="column" align="center" justify="center" gap="2" height="100%">
      <Heading size="8">Vorel</Heading>
      <Text data-testid="app-version" size="2" color="gray">
        {version ? `v${version}` : ''}
      </Text>
    </Flex>
  );
}

const root = document.getElementById('root');
if (!root) throw new Error('The page has no element with the id "root"');

createRoot(root).render(
  <StrictMode>
    <Theme appearance="dark" accentColor="orange" grayColor="gray" panelBackground="solid" radius="small">
      <Placeholder />
    </Theme>
  </StrictMode>,
);
