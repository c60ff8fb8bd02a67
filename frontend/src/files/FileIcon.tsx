import { Icon } from '../ui/icons';
import type { CSSProperties } from 'react';

import icon_astro from 'material-icon-theme/icons/astro.svg';
import icon_c from 'material-icon-theme/icons/c.svg';
import icon_console from 'material-icon-theme/icons/console.svg';
import icon_cpp from 'material-icon-theme/icons/cpp.svg';
import icon_csharp from 'material-icon-theme/icons/csharp.svg';
import icon_css from 'material-icon-theme/icons/css.svg';
import icon_dart from 'material-icon-theme/icons/dart.svg';
import icon_database from 'material-icon-theme/icons/database.svg';
import icon_docker from 'material-icon-theme/icons/docker.svg';
import icon_elixir from 'material-icon-theme/icons/elixir.svg';
import icon_gemfile from 'material-icon-theme/icons/gemfile.svg';
import icon_git from 'material-icon-theme/icons/git.svg';
import icon_go from 'material-icon-theme/icons/go.svg';
import icon_h from 'material-icon-theme/icons/h.svg';
import icon_html from 'material-icon-theme/icons/html.svg';
import icon_image from 'material-icon-theme/icons/image.svg';
import icon_java from 'material-icon-theme/icons/java.svg';
import icon_javascript from 'material-icon-theme/icons/javascript.svg';
import icon_json from 'material-icon-theme/icons/json.svg';
import icon_kotlin from 'material-icon-theme/icons/kotlin.svg';
import icon_license from 'material-icon-theme/icons/license.svg';
import icon_lock from 'material-icon-theme/icons/lock.svg';
import icon_lua from 'material-icon-theme/icons/lua.svg';
import icon_markdown from 'material-icon-theme/icons/markdown.svg';
import icon_nodejs from 'material-icon-theme/icons/nodejs.svg';
import icon_php from 'material-icon-theme/icons/php.svg';
import icon_python from 'material-icon-theme/icons/python.svg';
import icon_react from 'material-icon-theme/icons/react.svg';
import icon_react_ts from 'material-icon-theme/icons/react_ts.svg';
import icon_readme from 'material-icon-theme/icons/readme.svg';
import icon_ruby from 'material-icon-theme/icons/ruby.svg';
import icon_rust from 'material-icon-theme/icons/rust.svg';
import icon_sass from 'material-icon-theme/icons/sass.svg';
import icon_svelte from 'material-icon-theme/icons/svelte.svg';
import icon_svg from 'material-icon-theme/icons/svg.svg';
import icon_swift from 'material-icon-theme/icons/swift.svg';
import icon_toml from 'material-icon-theme/icons/toml.svg';
import icon_typescript from 'material-icon-theme/icons/typescript.svg';
import icon_vue from 'material-icon-theme/icons/vue.svg';
import icon_xml from 'material-icon-theme/icons/xml.svg';
import icon_yaml from 'material-icon-theme/icons/yaml.svg';
import icon_zig from 'material-icon-theme/icons/zig.svg';

import { chooseFileIcon, type Glyph } from './fileIcons';

// Each icon of the set is drawn as a mask filled with the current text colour,
// so every icon takes the tree's muted ink instead of its own colours. The
// build inlines the icons as data addresses.
const ICON_URLS: Record<string, string> = {
  astro: icon_astro,
  c: icon_c,
  console: icon_console,
  cpp: icon_cpp,
  csharp: icon_csharp,
  css: icon_css,
  dart: icon_dart,
  database: icon_database,
  docker: icon_docker,
  elixir: icon_elixir,
  gemfile: icon_gemfile,
  git: icon_git,
  go: icon_go,
  h: icon_h,
  html: icon_html,
  image: icon_image,
  java: icon_java,
  javascript: icon_javascript,
  json: icon_json,
  kotlin: icon_kotlin,
  license: icon_license,
  lock: icon_lock,
  lua: icon_lua,
  markdown: icon_markdown,
  nodejs: icon_nodejs,
  php: icon_php,
  python: icon_python,
  react: icon_react,
  react_ts: icon_react_ts,
  readme: icon_readme,
  ruby: icon_ruby,
  rust: icon_rust,
  sass: icon_sass,
  svelte: icon_svelte,
  svg: icon_svg,
  swift: icon_swift,
  toml: icon_toml,
  typescript: icon_typescript,
  vue: icon_vue,
  xml: icon_xml,
  yaml: icon_yaml,
  zig: icon_zig,
};

function GlyphSvg({ glyph, size }: { glyph: Glyph; size: number }) {
  return (
    <Icon size={size} className="flex-none" data-glyph={glyph}>
      {glyph === 'lock' && (
        <>
          <rect x="5" y="11" width="14" height="9" rx="2" />
          <path d="M8 11V8a4 4 0 0 1 8 0v3" />
        </>
      )}
      {glyph === 'image' && (
        <>
          <rect x="4" y="5" width="16" height="14" rx="2" />
          <circle cx="9" cy="10" r="1.5" />
          <path d="m20 16-4.5-4.5L7 19" />
        </>
      )}
      {glyph === 'settings' && (
        <>
          <circle cx="12" cy="12" r="3" />
          <path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8" />
        </>
      )}
      {glyph === 'code' && <path d="m9 8-4 4 4 4M15 8l4 4-4 4" />}
      {glyph === 'file' && (
        <>
          <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
          <path d="M14 3v5h5" />
        </>
      )}
    </Icon>
  );
}

/** The icon of a file by its name: "base" is 14 pixels, anything else 12. */
export function FileIcon({ name, size = 'base' }: { name: string; size?: 'base' | string }) {
  const px = size === 'base' ? 14 : 12;
  const choice = chooseFileIcon(name);
  if ('icon' in choice && ICON_URLS[choice.icon]) {
    const mask = `url("${ICON_URLS[choice.icon]}")`;
    const style: CSSProperties = {
      width: px,
      height: px,
      backgroundColor: 'currentColor',
      WebkitMaskImage: mask,
      maskImage: mask,
      WebkitMaskSize: 'contain',
      maskSize: 'contain',
      WebkitMaskRepeat: 'no-repeat',
      maskRepeat: 'no-repeat',
      WebkitMaskPosition: 'center',
      maskPosition: 'center',
    };
    return <span aria-hidden="true" className="inline-block flex-none" style={style} data-icon={choice.icon} />;
  }
  return <GlyphSvg glyph={'glyph' in choice ? choice.glyph : 'file'} size={px} />;
}
