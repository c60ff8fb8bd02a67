/** One item of a folder listing as the back end answers it. */
export interface ListingItem {
  kind: string;
  name: string;
  path: string;
}

/** An entry of the file tree: a file or folder of the open repository. */
export interface FileEntry {
  id: string;
  kind: 'directory' | 'file' | string;
  name: string;
  /** Absolute, with "/" as the only separator. */
  path: string;
}
