// The libraries Vorel is built on. The front end's rows follow the versions in
// the lockfile (a test keeps them in step); the native core's rows are the
// system libraries the executable links against.

export interface OpenSourceLibrary {
  name: string;
  version: string;
  license: string;
  url: string;
  note?: string;
}

export interface OpenSourceList {
  heading: string;
  libraries: OpenSourceLibrary[];
}

const cm = (name: string, version: string): OpenSourceLibrary => ({
  name: `@codemirror/${name}`,
  version,
  license: 'MIT',
  url: `https://github.com/codemirror/${name}`,
});

const lezer = (name: string, version: string): OpenSourceLibrary => ({
  name: `@lezer/${name}`,
  version,
  license: 'MIT',
  url: `https://github.com/lezer-parser/${name}`,
});

export const frontEndLibraries: OpenSourceLibrary[] = [
  { name: 'react', version: '19.3.1', license: 'MIT', url: 'https://react.dev' },
  { name: 'react-dom', version: '19.3.1', license: 'MIT', url: 'https://react.dev' },
  { name: 'scheduler', version: '0.28.0', license: 'MIT', url: 'https://github.com/facebook/react' },
  { name: '@radix-ui/themes', version: '3.3.0', license: 'MIT', url: 'https://www.radix-ui.com/themes' },
  { name: 'radix-ui', version: '1.8.4', license: 'MIT', url: 'https://www.radix-ui.com/primitives' },
  { name: '@radix-ui/colors', version: '3.0.0', license: 'MIT', url: 'https://www.radix-ui.com/colors' },
  { name: '@floating-ui/dom', version: '1.8.0', license: 'MIT', url: 'https://floating-ui.com' },
  { name: '@floating-ui/react-dom', version: '2.1.9', license: 'MIT', url: 'https://floating-ui.com' },
  { name: 'react-remove-scroll', version: '2.7.2', license: 'MIT', url: 'https://github.com/theKashey/react-remove-scroll' },
  { name: 'classnames', version: '2.5.1', license: 'MIT', url: 'https://github.com/JedWatson/classnames' },
  { name: 'tailwindcss', version: '4.3.5', license: 'MIT', url: 'https://tailwindcss.com' },
  { name: 'codemirror', version: '6.0.2', license: 'MIT', url: 'https://codemirror.net' },
  cm('autocomplete', '6.20.4'),
  cm('commands', '6.11.2'),
  cm('language', '6.13.1'),
  cm('language-data', '6.5.2'),
  cm('legacy-modes', '6.5.5'),
  cm('lint', '6.9.8'),
  cm('search', '6.7.3'),
  cm('state', '6.7.6'),
  cm('view', '6.44.3'),
  cm('lang-cpp', '6.0.3'),
  cm('lang-css', '6.3.1'),
  cm('lang-go', '6.0.1'),
  cm('lang-html', '6.4.12'),
  cm('lang-java', '6.0.2'),
  cm('lang-javascript', '6.2.5'),
  cm('lang-json', '6.0.2'),
  cm('lang-markdown', '6.5.3'),
  cm('lang-php', '6.0.2'),
  cm('lang-python', '6.2.1'),
  cm('lang-rust', '6.0.2'),
  cm('lang-sql', '6.10.0'),
  cm('lang-xml', '6.1.0'),
  cm('lang-yaml', '6.1.3'),
  lezer('common', '1.5.7'),
  lezer('highlight', '1.2.5'),
  lezer('lr', '1.4.14'),
  { name: 'style-mod', version: '4.1.5', license: 'MIT', url: 'https://github.com/marijnh/style-mod' },
  { name: 'w3c-keyname', version: '2.2.8', license: 'MIT', url: 'https://github.com/marijnh/w3c-keyname' },
  { name: 'crelt', version: '1.0.7', license: 'MIT', url: 'https://github.com/marijnh/crelt' },
  { name: 'react-markdown', version: '10.1.0', license: 'MIT', url: 'https://github.com/remarkjs/react-markdown' },
  { name: 'remark-gfm', version: '4.0.1', license: 'MIT', url: 'https://github.com/remarkjs/remark-gfm' },
  { name: 'remark-parse', version: '11.0.0', license: 'MIT', url: 'https://github.com/remarkjs/remark' },
  { name: 'remark-rehype', version: '11.1.2', license: 'MIT', url: 'https://github.com/remarkjs/remark-rehype' },
  { name: 'unified', version: '11.0.5', license: 'MIT', url: 'https://unifiedjs.com' },
  { name: 'micromark', version: '4.0.3', license: 'MIT', url: 'https://github.com/micromark/micromark' },
  { name: 'mdast-util-from-markdown', version: '2.1.0', license: 'MIT', url: 'https://github.com/syntax-tree/mdast-util-from-markdown' },
  { name: 'mdast-util-to-hast', version: '13.2.2', license: 'MIT', url: 'https://github.com/syntax-tree/mdast-util-to-hast' },
  { name: 'hast-util-to-jsx-runtime', version: '2.3.7', license: 'MIT', url: 'https://github.com/syntax-tree/hast-util-to-jsx-runtime' },
  { name: 'vfile', version: '6.0.3', license: 'MIT', url: 'https://github.com/vfile/vfile' },
  {
    name: 'material-icon-theme',
    version: '5.40.0',
    license: 'MIT',
    url: 'https://github.com/material-extensions/vscode-material-icon-theme',
    note: 'file icons',
  },
  { name: 'nanoid', version: '5.1.16', license: 'MIT', url: 'https://github.com/ai/nanoid' },
  { name: '@tanstack/react-virtual', version: '3.15.0', license: 'MIT', url: 'https://tanstack.com/virtual', note: 'file tree' },
  { name: '@tanstack/virtual-core', version: '3.21.0', license: 'MIT', url: 'https://tanstack.com/virtual' },
];

export const nativeCoreLibraries: OpenSourceLibrary[] = [
  { name: 'GTK', version: '3.24.38', license: 'LGPL-2.1-or-later', url: 'https://www.gtk.org' },
  { name: 'WebKitGTK', version: '2.50.6', license: 'LGPL-2.1-or-later AND BSD-2-Clause', url: 'https://webkitgtk.org' },
  { name: 'GLib', version: '2.74.6', license: 'LGPL-2.1-or-later', url: 'https://gitlab.gnome.org/GNOME/glib' },
  { name: 'libsoup', version: '3.2.3', license: 'LGPL-2.1-or-later', url: 'https://gitlab.gnome.org/GNOME/libsoup' },
  { name: 'libgit2', version: '1.5.1', license: 'GPL-2.0 WITH GCC-exception-2.0', url: 'https://libgit2.org' },
  { name: 'libssh2', version: '1.10.0', license: 'BSD-3-Clause', url: 'https://libssh2.org' },
  { name: 'http-parser', version: '2.9.4', license: 'MIT', url: 'https://github.com/nodejs/http-parser' },
  { name: 'Mbed TLS', version: '2.28.3', license: 'Apache-2.0', url: 'https://www.trustedfirmware.org/projects/mbed-tls/' },
  { name: 'OpenSSL', version: '3.0.22', license: 'Apache-2.0', url: 'https://www.openssl.org' },
  { name: 'curl', version: '7.88.1', license: 'curl', url: 'https://curl.se' },
  { name: 'nghttp2', version: '1.52.0', license: 'MIT', url: 'https://nghttp2.org' },
  { name: 'Asio', version: '1.22.1', license: 'BSL-1.0', url: 'https://think-async.com/Asio/' },
  { name: 'nlohmann/json', version: '3.11.2', license: 'MIT', url: 'https://github.com/nlohmann/json' },
  { name: '{fmt}', version: '9.1.0', license: 'MIT', url: 'https://fmt.dev' },
  { name: 'spdlog', version: '1.10.0', license: 'MIT', url: 'https://github.com/gabime/spdlog' },
  { name: 'Brotli', version: '1.0.9', license: 'MIT', url: 'https://github.com/google/brotli' },
  { name: 'zlib', version: '1.2.13', license: 'Zlib', url: 'https://zlib.net' },
  { name: 'Zstandard', version: '1.5.4', license: 'BSD-3-Clause', url: 'https://facebook.github.io/zstd/' },
  { name: 'PCRE2', version: '10.42', license: 'BSD-3-Clause', url: 'https://www.pcre.org' },
  { name: 'Cairo', version: '1.16.0', license: 'LGPL-2.1-only OR MPL-1.1', url: 'https://www.cairographics.org' },
  { name: 'Pango', version: '1.50.12', license: 'LGPL-2.0-or-later', url: 'https://gitlab.gnome.org/GNOME/pango' },
  { name: 'HarfBuzz', version: '6.0.0', license: 'MIT', url: 'https://harfbuzz.github.io' },
  { name: 'FreeType', version: '2.12.1', license: 'FTL OR GPL-2.0-or-later', url: 'https://freetype.org' },
  { name: 'Fontconfig', version: '2.14.1', license: 'HPND', url: 'https://www.freedesktop.org/wiki/Software/fontconfig/' },
  { name: 'GDK-PixBuf', version: '2.42.10', license: 'LGPL-2.1-or-later', url: 'https://gitlab.gnome.org/GNOME/gdk-pixbuf' },
  { name: 'ATK', version: '2.46.0', license: 'LGPL-2.0-or-later', url: 'https://gitlab.gnome.org/GNOME/atk' },
  { name: 'ICU', version: '72.1', license: 'Unicode-DFS-2016', url: 'https://icu.unicode.org' },
  { name: 'libxml2', version: '2.9.14', license: 'MIT', url: 'https://gitlab.gnome.org/GNOME/libxml2' },
  { name: 'libxslt', version: '1.1.35', license: 'MIT', url: 'https://gitlab.gnome.org/GNOME/libxslt' },
  { name: 'SQLite', version: '3.40.1', license: 'blessing', url: 'https://www.sqlite.org' },
  { name: 'GStreamer', version: '1.22.0', license: 'LGPL-2.1-or-later', url: 'https://gstreamer.freedesktop.org' },
  { name: 'libepoxy', version: '1.5.10', license: 'MIT', url: 'https://github.com/anholt/libepoxy' },
  { name: 'libpng', version: '1.6.39', license: 'libpng-2.0', url: 'http://www.libpng.org/pub/png/libpng.html' },
  { name: 'libjpeg-turbo', version: '2.1.5', license: 'IJG AND BSD-3-Clause', url: 'https://libjpeg-turbo.org' },
  { name: 'libwebp', version: '1.2.4', license: 'BSD-3-Clause', url: 'https://chromium.googlesource.com/webm/libwebp' },
  { name: 'Little CMS', version: '2.14', license: 'MIT', url: 'https://www.littlecms.com' },
];

export const openSourceLibraries: OpenSourceList[] = [
  { heading: 'Front end', libraries: frontEndLibraries },
  { heading: 'Native core', libraries: nativeCoreLibraries },
];

/** The rows whose lower-cased name contains the trimmed, lower-cased filter. */
export function filterLibraries(lists: OpenSourceList[], filterText: string): OpenSourceList[] {
  const filter = filterText.trim().toLowerCase();
  return lists.map((list) => ({
    heading: list.heading,
    libraries: filter === '' ? list.libraries : list.libraries.filter((row) => row.name.toLowerCase().includes(filter)),
  }));
}
