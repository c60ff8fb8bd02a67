// The product service's web address. Every text that names the service's web
// domain is built around this one setting; a build can point it elsewhere with
// VITE_VOREL_WEB_ORIGIN.

const DEFAULT_WEB_ORIGIN = 'https://vorel.dev';

function origin(): string {
  const configured = (import.meta.env?.VITE_VOREL_WEB_ORIGIN as string | undefined)?.trim();
  return (configured || DEFAULT_WEB_ORIGIN).replace(/\/+$/, '');
}

export const serviceWebOrigin = origin();

/** The host name of the service's web address, for example "vorel.dev". */
export const serviceWebDomain = (() => {
  try {
    return new URL(serviceWebOrigin).host;
  } catch {
    return serviceWebOrigin;
  }
})();

export function serviceWebUrl(path: string): string {
  return serviceWebOrigin + (path.startsWith('/') ? path : `/${path}`);
}
