import { act, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import { ImageFileView, imageMediaType } from './ImageFileView';
import { useWheelToHorizontalScroll } from './useWheelToHorizontalScroll';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
  vi.restoreAllMocks();
});

describe('ImageFileView', () => {
  it.each([
    ['/r/a.png', 'image/png'],
    ['/r/logo.SVG', 'image/svg+xml'],
    ['/r/p.JPG', 'image/jpeg'],
    ['/r/p.jpeg', 'image/jpeg'],
    ['/r/a.gif', 'image/gif'],
    ['/r/a.bmp', 'image/bmp'],
    ['/r/a.webp', 'image/webp'],
    ['/r/scan.tiff', 'image/png'],
    ['/r/noextension', 'image/png'],
  ])('%s is shown as %s', (path, type) => {
    expect(imageMediaType(path)).toBe(type);
  });

  it('never shows an earlier path\'s image under a later path', async () => {
    const pending = new Map<string, (value: string) => void>();
    installBridge(
      (_cmd, args) => new Promise<string>((resolve) => pending.set((args as { filePath: string }).filePath, resolve)),
    );
    let setPath: (p: string) => void = () => {};
    function Host() {
      const [path, set] = useState('/r/first.png');
      setPath = set;
      return <ImageFileView path={path} active />;
    }
    view = await render(<Host />);
    await act(async () => setPath('/r/second.gif'));
    await act(async () => pending.get('/r/first.png')!('Rmlyc3Q='));
    await flush();
    expect(view.container.querySelector('img')).toBeNull();
    await act(async () => pending.get('/r/second.gif')!('U2Vjb25k'));
    await flush();
    expect(view.container.querySelector('img')!.getAttribute('src')).toBe('data:image/gif;base64,U2Vjb25k');
  });

  it('shows a failed read as an alert', async () => {
    installBridge(() => {
      throw 'UnsupportedFileType';
    });
    view = await render(<ImageFileView path="/r/x.png" active />);
    await flush();
    const alert = view.container.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe("Can't show this fileBinary or unreadable file.");
  });
});

describe('useWheelToHorizontalScroll', () => {
  it('scrolls a strip that appears later sideways by the vertical delta; sideways wheels are left alone', async () => {
    const scrollTo = vi.fn();
    let show: (v: boolean) => void = () => {};
    function Area() {
      const ref = useWheelToHorizontalScroll<HTMLDivElement>();
      const [visible, setVisible] = useState(false);
      show = setVisible;
      return visible ? <div ref={ref} data-strip /> : <p>empty</p>;
    }
    view = await render(<Area />);
    await act(async () => show(true));
    const strip = view.container.querySelector('[data-strip]') as HTMLDivElement;
    strip.scrollTo = scrollTo as unknown as HTMLDivElement['scrollTo'];
    const vertical = new WheelEvent('wheel', { deltaY: 100, cancelable: true });
    strip.dispatchEvent(vertical);
    expect(scrollTo).toHaveBeenCalledWith({ left: 100, behavior: 'smooth' });
    expect(vertical.defaultPrevented).toBe(false);
    strip.dispatchEvent(new WheelEvent('wheel', { deltaX: 50, deltaY: 0 }));
    expect(scrollTo).toHaveBeenCalledTimes(1);
  });
});
