import { invoke } from '../lib/ipc';

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
}

/** Shows a native message box and resolves when the user closes it. */
export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invoke('plugin:dialog|message', {
    message: text,
    title: options.title,
    kind: options.kind,
    okLabel: options.okLabel,
  });
}
