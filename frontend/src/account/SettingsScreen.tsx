import { Select } from '@radix-ui/themes';
import '../ui/radix-components.css';
import { useEffect, useState } from 'react';

import { isDebugBuild } from '../api/app';
import { logError } from '../api/log';
import { openUrl } from '../api/opener';
import { CHANGELOG_DOC, OPEN_SOURCE_DOC } from '../files/aboutDocs';
import { useOpenedFiles } from '../files/OpenedFilesProvider';
import { serviceWebDomain, serviceWebUrl } from '../lib/config';
import { errorToText } from '../lib/errorToText';
import { platformFlags } from '../lib/platform';
import { ENVIRONMENTS } from '../models/account';
import { buildInfoLineText, getBuildInfo } from '../ui/buildInfo';
import { Button } from '../ui/Button';
import { SettingsGroup, SettingsRow, SettingsSection } from '../ui/SettingsLayout';
import { useIsNarrowWindow } from '../ui/useMediaQuery';
import { closeSidebarDrawer } from '../ui/windowEvents';
import { AccountCard } from './AccountCard';
import { useAccount } from './AccountProvider';
import { DeleteAccountSection } from './DeleteAccountSection';
import { useEnvironment } from './EnvironmentProvider';
import { SignInCard } from './SignInCard';
import { SshKeySection } from './SshKeySection';

function AboutSection() {
  const { openDoc } = useOpenedFiles();
  const narrow = useIsNarrowWindow();
  const view = (id: string) => {
    openDoc(id);
    if (narrow) closeSidebarDrawer();
  };
  const openPrivacy = () => {
    const url = serviceWebUrl('/privacy');
    openUrl(url).catch((error) => logError(`Couldn't open ${url}: ${errorToText(error)}`));
  };
  return (
    <SettingsSection title="About">
      <SettingsGroup>
        <SettingsRow label="Changelog" control={<Button onClick={() => view(CHANGELOG_DOC)}>View</Button>} />
        <SettingsRow label="Open source" control={<Button onClick={() => view(OPEN_SOURCE_DOC)}>View</Button>} />
        <SettingsRow label="Privacy policy" control={<Button onClick={openPrivacy}>Open</Button>} />
      </SettingsGroup>
    </SettingsSection>
  );
}

function DeveloperSection() {
  const { current, onEnvironmentChanged } = useEnvironment();
  const description =
    current === 'Dev'
      ? `The account uses the local ${serviceWebDomain} on 127.0.0.1:3000. Vorel Code keeps its own sign-in against ${serviceWebDomain}.`
      : `The account uses ${serviceWebDomain}, and Vorel Code signs in with it.`;
  return (
    <SettingsSection title="Developer">
      <SettingsGroup>
        <SettingsRow
          label="Environment"
          description={description}
          control={
            <Select.Root size="1" value={current} onValueChange={(value) => void onEnvironmentChanged(value)}>
              <Select.Trigger variant="soft" color="gray" />
              <Select.Content position="popper" side="bottom" align="end">
                {ENVIRONMENTS.map((environment) => (
                  <Select.Item key={environment} value={environment}>
                    {environment}
                  </Select.Item>
                ))}
              </Select.Content>
            </Select.Root>
          }
        />
      </SettingsGroup>
    </SettingsSection>
  );
}

function BuildInfoLine() {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getBuildInfo().then((info) => live && setText(buildInfoLineText(info)));
    return () => {
      live = false;
    };
  }, []);
  if (text === null) return null;
  return <p className="m-0 select-text text-center text-[11px] text-gray-500">{text}</p>;
}

/** The Settings panel: account, SSH key, about pages and, for developers, the environment. */
export function SettingsScreen() {
  const { loggedIn, user, accessToken, onLoggedOut } = useAccount();
  const [developer, setDeveloper] = useState(false);

  useEffect(() => {
    let live = true;
    isDebugBuild().then(
      (value) => live && setDeveloper(value === true),
      (error) => logError(`Error reading is_debug: ${errorToText(error)}`),
    );
    return () => {
      live = false;
    };
  }, []);

  const signedIn = loggedIn && !!user && !!accessToken;

  return (
    <div className="min-h-0 flex-1 overflow-y-auto">
      <div className="flex flex-col gap-6 px-3 pt-4 pb-6">
        {signedIn ? <AccountCard user={user!} /> : <SignInCard />}
        <SettingsSection title="Git">
          <SshKeySection />
        </SettingsSection>
        <AboutSection />
        {developer && <DeveloperSection />}
        {signedIn && <DeleteAccountSection user={user!} accessToken={accessToken!} onLoggedOut={onLoggedOut} />}
        {platformFlags().isMobile && <BuildInfoLine />}
      </div>
    </div>
  );
}
