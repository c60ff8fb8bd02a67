import logo from '../assets/logo.svg';

export interface WelcomeShortcut {
  name: string;
  keys: string;
}

/** A label drawn as key caps: "Ctrl+K" as Ctrl and K, "⌘K" as ⌘ and K. */
export function keyCaps(label: string): string[] {
  return label.includes('+') ? label.split('+') : Array.from(label);
}

export interface WelcomeScreenProps {
  hint: string;
  shortcuts: WelcomeShortcut[];
  repositoryName?: string;
}

/** What the editor area shows while no tab is open. */
export function WelcomeScreen({ hint, shortcuts, repositoryName }: WelcomeScreenProps) {
  return (
    <div className="relative flex min-h-0 flex-1 flex-col items-center justify-center bg-surface-950 px-6" data-testid="welcome">
      <div className="flex flex-col items-center motion-safe:animate-welcome">
        <img src={logo} alt="" width={40} height={40} className="opacity-90" />
        <h1 className="mt-4 mb-0 text-[15px] leading-5 font-semibold tracking-[-0.01em] text-ink-strong">
          Vorel Code &amp; Deploy
        </h1>
        <p className="mt-1 mb-0 text-body text-ink-muted">{hint}</p>
        {shortcuts.length > 0 && (
          <dl className="mt-8 grid grid-cols-[auto_auto] items-center gap-x-8 gap-y-3 pointer-coarse:hidden">
            {shortcuts.map((shortcut) => (
              <div key={shortcut.name} className="contents">
                <dt className="text-body text-ink-soft">{shortcut.name}</dt>
                <dd className="m-0 flex justify-end gap-1">
                  {keyCaps(shortcut.keys).map((cap, i) => (
                    <kbd key={i} className="key-cap">
                      {cap}
                    </kbd>
                  ))}
                </dd>
              </div>
            ))}
          </dl>
        )}
      </div>
      {repositoryName && (
        <p className="absolute bottom-6 m-0 text-meta text-ink-muted">{repositoryName}</p>
      )}
    </div>
  );
}
