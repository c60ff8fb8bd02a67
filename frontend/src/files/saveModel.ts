import type { SaveState } from './openedFiles';

// How a code editor tab keeps its file written: a change waits 600 ms and is
// then written; Ctrl+S, losing focus, closing and destruction write at once.
// A tab's writes run one after the other, each with the text as it was when
// asked for.

export const autosaveDelayMs = 600;

export const saveStateLabels: Record<SaveState, string> = {
  saved: 'Saved',
  dirty: 'Unsaved',
  saving: 'Saving…',
  error: "Couldn't save",
};

export interface SaveModelOptions {
  path: string;
  write(path: string, content: string): Promise<void>;
  /** The editor's current text, or null while there is no editor. */
  getText(): string | null;
  setState(state: SaveState): void;
  delayMs?: number;
}

export class SaveModel {
  /** The text last read from or written to the file; undefined until read. */
  savedText: string | undefined;
  private chain: Promise<void> = Promise.resolve();
  private lastWriteFailed = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** Writes asked for and not yet finished. */
  private queued = 0;

  constructor(private readonly options: SaveModelOptions) {}

  /** The file was read: its text is what is on disk now. */
  setSaved(text: string): void {
    this.savedText = text;
    this.lastWriteFailed = false;
  }

  cancelTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private startTimer(): void {
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      // Text typed while this write runs gets its own 600 ms wait.
      void this.saveNow();
    }, this.options.delayMs ?? autosaveDelayMs);
  }

  /** Starts a write when the text differs from the saved text; answers the chain. */
  saveNow(): Promise<void> {
    const text = this.options.getText();
    if (text === null || this.savedText === undefined) return this.chain;
    if (text === this.savedText) {
      this.options.setState('saved');
      return this.chain;
    }
    this.options.setState('saving');
    this.queued += 1;
    this.chain = this.chain.then(async () => {
      try {
        await this.options.write(this.options.path, text);
      } catch {
        // The saved text stays as it was, so the next save writes again.
        this.lastWriteFailed = true;
        this.options.setState('error');
        return;
      } finally {
        this.queued -= 1;
      }
      this.savedText = text;
      this.lastWriteFailed = false;
      const now = this.options.getText();
      if (now === null || now === text) {
        this.options.setState('saved');
      } else if (this.queued > 0) {
        // The next write, already queued, takes the newer text.
        this.options.setState('saving');
      } else {
        // Typed (or undone) while the write ran: the newer text still has to
        // be written, even when no change arrived after the last check.
        this.options.setState('dirty');
        if (this.timer === undefined) this.startTimer();
      }
    });
    return this.chain;
  }

  /** Resolves once no write is queued any more, including writes queued meanwhile. */
  private async settled(): Promise<void> {
    let chain: Promise<void>;
    do {
      chain = this.chain;
      await chain;
    } while (chain !== this.chain);
  }

  /** Writes now; answers, once every write has settled, whether the text is safely written. */
  async flush(): Promise<boolean> {
    this.cancelTimer();
    await this.saveNow();
    await this.settled();
    // A write that was already running may have finished with text other
    // than the editor's (typed or undone while it ran): write that too.
    const text = this.options.getText();
    if (!this.lastWriteFailed && text !== null && this.savedText !== undefined && text !== this.savedText) {
      this.cancelTimer();
      await this.saveNow();
      await this.settled();
    }
    return !this.lastWriteFailed;
  }

  /** Every editor change that alters the document. */
  documentChanged(): void {
    this.cancelTimer();
    const text = this.options.getText();
    if (text !== null && text === this.savedText) {
      this.options.setState('saved');
      return;
    }
    this.options.setState('dirty');
    this.startTimer();
  }
}
