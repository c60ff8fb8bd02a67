// The rules of the publish panel that need no screen: the name it suggests for a
// repository and the address it opens once the repository is published.

/** Lower case, runs of anything but a-z, 0-9, "." and "_" as one "-", no "-", "." or "_" at either end. */
export function suggestedRepoName(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9._]+/g, '-')
    .replace(/^[-._]+|[-._]+$/g, '');
}

/** An http(s) answer as it is; anything else opens over https, any scheme it had removed. */
export function publishedAddress(answer: string): string {
  if (/^https?:\/\//i.test(answer)) return answer;
  return `https://${answer.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')}`;
}
