// Which icon a file gets from its name. Icon names are those of the Material
// Icon Theme set; names without an icon fall back to one of five plain glyphs.

export const iconByFileName: Record<string, string> = {
  gemfile: 'gemfile',
  'gemfile.lock': 'lock',
  rakefile: 'ruby',
  dockerfile: 'docker',
  'package.json': 'nodejs',
  'package-lock.json': 'lock',
  '.gitignore': 'git',
  '.gitattributes': 'git',
  readme: 'readme',
  'readme.md': 'readme',
  license: 'license',
};

export const iconByExtension: Record<string, string> = {
  ts: 'typescript',
  tsx: 'react_ts',
  js: 'javascript',
  mjs: 'javascript',
  cjs: 'javascript',
  jsx: 'react',
  rs: 'rust',
  go: 'go',
  py: 'python',
  rb: 'ruby',
  rake: 'ruby',
  gemspec: 'gemfile',
  erb: 'html',
  html: 'html',
  php: 'php',
  swift: 'swift',
  java: 'java',
  kt: 'kotlin',
  c: 'c',
  h: 'h',
  cpp: 'cpp',
  cs: 'csharp',
  css: 'css',
  scss: 'sass',
  sql: 'database',
  astro: 'astro',
  svelte: 'svelte',
  sh: 'console',
  bash: 'console',
  zsh: 'console',
  json: 'json',
  toml: 'toml',
  yaml: 'yaml',
  yml: 'yaml',
  md: 'markdown',
  svg: 'svg',
  lock: 'lock',
  vue: 'vue',
  lua: 'lua',
  dart: 'dart',
  ex: 'elixir',
  exs: 'elixir',
  zig: 'zig',
  xml: 'xml',
};

const IMAGE_EXTENSIONS = new Set(['svg', 'png', 'icns', 'ico', 'gif', 'jpeg', 'jpg', 'tiff', 'bmp', 'webp']);
const SOURCE_EXTENSIONS = new Set([
  'ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs', 'rs', 'go', 'py', 'rb', 'php', 'swift', 'java', 'kt', 'c', 'h', 'cpp',
  'cs', 'html', 'css', 'scss', 'sql', 'astro', 'sh',
]);
const CONFIG_EXTENSIONS = new Set(['json', 'toml', 'yaml', 'yml', 'ini', 'conf', 'env']);

export type Glyph = 'lock' | 'image' | 'settings' | 'code' | 'file';

export type IconChoice = { icon: string } | { glyph: Glyph };

/** The text after the last ".", lower-cased; none without a ".". */
export function extensionOf(name: string): string | undefined {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? undefined : name.slice(dot + 1).toLowerCase();
}

const own = (table: Record<string, string>, key: string | undefined) =>
  key !== undefined && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export function chooseFileIcon(name: string): IconChoice {
  const lower = name.toLowerCase();
  const extension = extensionOf(name);
  const icon =
    own(iconByFileName, lower) ??
    (extension !== undefined && extension !== 'svg' && IMAGE_EXTENSIONS.has(extension) ? 'image' : undefined) ??
    own(iconByExtension, extension);
  if (icon !== undefined) return { icon };
  if (extension === 'lock' || lower === 'package-lock.json') return { glyph: 'lock' };
  if (extension !== undefined && IMAGE_EXTENSIONS.has(extension)) return { glyph: 'image' };
  if (
    name.startsWith('.') ||
    (extension !== undefined && CONFIG_EXTENSIONS.has(extension)) ||
    lower.startsWith('dockerfile')
  ) {
    return { glyph: 'settings' };
  }
  if (extension !== undefined && SOURCE_EXTENSIONS.has(extension)) return { glyph: 'code' };
  return { glyph: 'file' };
}
