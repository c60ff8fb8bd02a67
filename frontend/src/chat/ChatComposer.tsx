import { useLayoutEffect, useRef, type KeyboardEvent } from 'react';

import { PulseRing } from '../ui/PulseRing';
import { useChat } from './ChatProvider';
import { matchingCommands } from './ToolViews';

const MAX_COMPOSER = 96;

/**
 * Where the user writes to the agent: the slash-command chips matching the text, the
 * text box that grows with it up to a limit and sends on Enter, the send or stop
 * button, and below them the model, the approval switch and the context in use.
 * The text is the window's, so it outlives the composer while a conversation starts.
 */
export function ChatComposer(props: { text: string; setText(text: string): void; placeholder: string; ready: boolean }) {
  const { text, setText, placeholder, ready } = props;
  const chat = useChat();
  const { size, isLoading } = chat;
  const composer = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    const element = composer.current;
    if (!element) return;
    if (text === '') {
      element.style.height = '';
      return;
    }
    element.style.height = 'auto';
    const border = element.offsetHeight - element.clientHeight;
    element.style.height = `${Math.min(MAX_COMPOSER, element.scrollHeight + border)}px`;
  }, [text, size]);

  const send = () => {
    const trimmed = text.trim();
    if (!trimmed || isLoading || !ready) return;
    setText('');
    chat.sendMessage(trimmed);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // An Enter that ends an input method's composition belongs to that composition.
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  const chips = chat.commands.length > 0 ? matchingCommands(chat.commands, text) : [];
  const showFooter = chat.modelPicker || chat.autoApprove || (chat.usage && chat.usage.size > 0);
  return (
    <>
      {chips.length > 0 && (
        <div className="flex flex-wrap gap-1 px-3 pb-1">
          {chips.map((command) => (
            <button
              key={command.name}
              type="button"
              className="rounded-full border border-hairline px-2 py-0.5 text-[11px]"
              title={command.description}
              onClick={() => setText(`/${command.name} `)}
            >
              {`/${command.name}`}
            </button>
          ))}
        </div>
      )}
      <div className="flex items-end gap-2 border-t border-hairline px-3 py-2">
        <textarea
          ref={composer}
          rows={1}
          className="min-h-[28px] max-h-[96px] flex-1 resize-none rounded-ui border border-hairline bg-transparent px-2 py-1 text-[12px]"
          placeholder={placeholder}
          value={text}
          disabled={isLoading}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {isLoading ? (
          <button type="button" className="toolbar-button relative" title="Stop" aria-label="Stop" onClick={chat.stop}>
            <PulseRing />
            <span className="size-2.5 rounded-[2px] bg-current" />
          </button>
        ) : (
          <button
            type="button"
            className="toolbar-button"
            title="Send (Enter)"
            aria-label="Send (Enter)"
            disabled={text.trim() === ''}
            onClick={send}
          >
            <span aria-hidden="true">↑</span>
          </button>
        )}
      </div>
      {showFooter && (
        <div className="flex items-center gap-2 px-3 pb-2 text-[11px] text-ink-soft">
          {chat.modelPicker && (
            <select
              className="bg-transparent"
              value={String(chat.modelPicker.current ?? '')}
              disabled={isLoading}
              onChange={(event) => chat.setConfigOption(chat.modelPicker!.configId, event.target.value)}
            >
              {chat.modelPicker.options.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.name}
                </option>
              ))}
            </select>
          )}
          {chat.autoApprove && (
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={chat.autoApprove.value === true}
                onChange={(event) => chat.setConfigOption(chat.autoApprove!.configId, event.target.checked)}
              />
              Skip approval
            </label>
          )}
          <span className="flex-1" />
          {chat.usage && chat.usage.size > 0 && <span>{`${Math.round((chat.usage.used / chat.usage.size) * 100)}% of context`}</span>}
        </div>
      )}
    </>
  );
}
