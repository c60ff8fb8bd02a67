import { platformFlags } from '../lib/platform';

/**
 * On phones and tablets the visual viewport shrinks under the on-screen
 * keyboard; keep --app-height equal to it and the page scrolled to the top.
 * Desktops need none of this.
 */
export function syncAppHeight(): void {
  if (!platformFlags().isMobile) return;
  const viewport = window.visualViewport;
  const update = () => {
    const height = viewport ? viewport.height : window.innerHeight;
    document.documentElement.style.setProperty('--app-height', `${height}px`);
    if (window.scrollY !== 0 || (viewport && viewport.offsetTop !== 0)) window.scrollTo(0, 0);
  };
  update();
  viewport?.addEventListener('resize', update);
  viewport?.addEventListener('scroll', update);
}
