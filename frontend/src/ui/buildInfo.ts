import { getBuildVersion, getVersion, isDebugBuild } from '../api/app';

export interface BuildInfo {
  version: string;
  build: string | null;
  isDebug: boolean;
}

/** The three parts of the build information; each failure falls back quietly. */
export async function getBuildInfo(): Promise<BuildInfo> {
  const [version, build, isDebug] = await Promise.all([
    getVersion().then(
      (v) => (typeof v === 'string' ? v : ''),
      () => '',
    ),
    getBuildVersion().then(
      (b) => (typeof b === 'string' ? b : null),
      () => null,
    ),
    isDebugBuild().then(
      (d) => d === true,
      () => false,
    ),
  ]);
  return { version, build, isDebug };
}

/** The version with "-debug" on debug builds. */
export function versionPart(info: BuildInfo): string {
  return info.isDebug ? `${info.version}-debug` : info.version;
}

/** The version part with " (build)" when the build is a non-empty text other than the version. */
export function versionWithBuild(info: BuildInfo): string {
  const part = versionPart(info);
  return info.build && info.build !== info.version ? `${part} (${info.build})` : part;
}

/** Texts of the title bar: "v1.4.1" and "v1.4.1 - Production". */
export function titleVersionTexts(info: BuildInfo, environment: string): { short: string; full: string } {
  return {
    short: `v${versionPart(info)}`,
    full: `v${versionWithBuild(info)} - ${environment}`,
  };
}

/** The settings screen's build line on phones: "Vorel 1.4.1-debug (77)". */
export function buildInfoLineText(info: BuildInfo): string {
  const part = versionPart(info);
  return info.build && info.build !== info.version
    ? `Vorel ${part} (${info.build})`
    : `Vorel ${part}`;
}
