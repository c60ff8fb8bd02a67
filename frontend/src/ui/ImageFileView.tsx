import { useEffect, useState } from 'react';

import { readFileBase64 } from '../api/files';
import { errorToText } from '../lib/errorToText';
import { ErrorAlert } from './ErrorAlert';

const MEDIA_TYPES: Record<string, string> = {
  png: 'image/png',
  gif: 'image/gif',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
  webp: 'image/webp',
};

/** Media type by the text after the last "."; anything unknown is tried as PNG. */
export function imageMediaType(path: string): string {
  const dot = path.lastIndexOf('.');
  const extension = dot >= 0 ? path.slice(dot + 1).toLowerCase() : '';
  return Object.prototype.hasOwnProperty.call(MEDIA_TYPES, extension) ? MEDIA_TYPES[extension] : 'image/png';
}

export function ImageFileView({ path, active }: { path: string; active: boolean }) {
  const [source, setSource] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setSource(null);
    setError(null);
    const mediaType = imageMediaType(path);
    readFileBase64(path).then(
      (base64) => current && setSource(`data:${mediaType};base64,${base64}`),
      (failure) => current && setError(errorToText(failure)),
    );
    // An answer for an earlier path, or after the view left, is dropped.
    return () => {
      current = false;
    };
  }, [path]);

  return (
    <div className={`${active ? 'flex' : 'hidden'} min-h-0 flex-1 overflow-auto bg-surface-950 p-8`}>
      {error !== null ? (
        <ErrorAlert title="Can't show this file" className="m-auto w-full max-w-[24rem]">
          {error}
        </ErrorAlert>
      ) : source !== null ? (
        <img src={source} alt="" className="m-auto block max-w-full" />
      ) : null}
    </div>
  );
}
