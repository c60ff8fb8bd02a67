// The chat's look for rendered markdown: the element map given to the markdown renderer
// (paragraphs, headings, lists, quotes, tables, code, links that open outside, pictures
// as links) in a full and a compact variant, and the copyable code block.
import { createContext, isValidElement, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { type Components } from 'react-markdown';

import { copyText } from '../api/clipboard';
import { openUrl } from '../api/opener';

/** The plain text of rendered children: texts and numbers as they are, lists joined, elements by their children. */
export function textOf(node: ReactNode): string {
  if (node == null || typeof node === 'boolean') return '';
  if (typeof node === 'string' || typeof node === 'number') return String(node);
  if (Array.isArray(node)) return node.map(textOf).join('');
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return '';
}

export function CodeBlock({ children }: { children?: ReactNode }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const code = Array.isArray(children) ? children[0] : children;
  const className = isValidElement<{ className?: string }>(code) ? (code.props.className ?? '') : '';
  const language = /(?:^|\s)language-(\S+)/.exec(className)?.[1] ?? '';
  const copy = () => {
    copyText(textOf(children).replace(/\n$/, ''))
      .then(() => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1500);
      })
      .catch((error) => console.error('Copy failed:', error));
  };
  return (
    <div className="my-1 overflow-hidden rounded-ui border border-hairline">
      <div className="flex items-center justify-between border-b border-hairline px-2 py-0.5 text-[11px] text-ink-soft">
        <span>{language}</span>
        <button type="button" className="text-[11px] text-ink-soft hover:text-ink-strong" onClick={copy}>
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <pre className="m-0 overflow-x-auto whitespace-pre px-2 py-1 font-mono text-[12px]">{children}</pre>
    </div>
  );
}

/** Set inside a fenced block, whose code is not drawn as an inline chip. */
const InCodeBlock = createContext(false);

function InlineOrBlockCode({ className, children }: { className?: string; children?: ReactNode }) {
  const block = useContext(InCodeBlock);
  return <code className={block ? className : (className ?? 'rounded bg-white/8 px-1 py-px font-mono text-[0.9em]')}>{children}</code>;
}

/** A link that opens its address in the system's browser; the page itself never navigates. */
function OutsideLink({ href, children }: { href?: string; children?: ReactNode }) {
  return (
    <a
      href={href}
      className="text-brand-400 underline"
      onClick={(event) => {
        event.preventDefault();
        if (href) openUrl(href).catch((error) => console.error(error));
      }}
    >
      {children}
    </a>
  );
}

function components(compact: boolean): Components {
  const margin = compact ? 'my-0.5' : 'my-1.5';
  return {
    p: ({ children }) => <p className={margin}>{children}</p>,
    h1: ({ children }) => <h1 className={`${margin} text-[inherit] font-bold`}>{children}</h1>,
    h2: ({ children }) => <h2 className={`${margin} text-[inherit] font-bold`}>{children}</h2>,
    h3: ({ children }) => <h3 className={`${margin} text-[inherit] font-bold`}>{children}</h3>,
    ul: ({ children }) => <ul className={`${margin} list-disc pl-5`}>{children}</ul>,
    ol: ({ children }) => <ol className={`${margin} list-decimal pl-5`}>{children}</ol>,
    blockquote: ({ children }) => <blockquote className={`${margin} border-l-2 border-hairline pl-2 text-ink-soft`}>{children}</blockquote>,
    hr: () => <hr className="my-2 border-hairline" />,
    table: ({ children }) => (
      <div className="my-1 overflow-x-auto">
        <table className="border-collapse">{children}</table>
      </div>
    ),
    th: ({ children }) => <th className="border border-hairline bg-white/5 px-1.5 py-0.5 text-left">{children}</th>,
    td: ({ children }) => <td className="border border-hairline px-1.5 py-0.5">{children}</td>,
    code: ({ children, className }) => <InlineOrBlockCode className={className}>{children}</InlineOrBlockCode>,
    pre: ({ children }) => (
      <InCodeBlock.Provider value={true}>
        <CodeBlock>{children}</CodeBlock>
      </InCodeBlock.Provider>
    ),
    a: ({ href, children }) => <OutsideLink href={href}>{children}</OutsideLink>,
    // A picture is never fetched (its address may come from the repository's
    // text): it becomes a link named by its alt text.
    img: ({ src, alt }) => {
      const href = typeof src === 'string' && src !== '' ? src : undefined;
      const label = alt || href || '';
      return href ? <OutsideLink href={href}>{label}</OutsideLink> : <>{label}</>;
    },
  };
}

/** The element maps of the full and the compact look. */
export const FULL = components(false);
export const COMPACT = components(true);
