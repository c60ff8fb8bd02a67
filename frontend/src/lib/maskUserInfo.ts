// Addresses in texts that are logged or shown: the user-info of every
// "scheme://user-info@host" (a name, a password, a token) becomes "***", so a secret
// typed into an address never reaches a log record or an error on screen.

// The authority runs to the path, query or fragment, or to where the address ends
// inside a message (white space or a quote).
const AUTHORITY = /:\/\/([^/?#\\\s'"`<>]*)/g;

export function maskUserInfo(text: string): string {
  return text.replace(AUTHORITY, (match, authority: string) => {
    const at = authority.lastIndexOf('@');
    return at < 0 ? match : `://***${authority.slice(at)}`;
  });
}
