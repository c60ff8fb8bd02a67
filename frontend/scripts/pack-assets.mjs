#!/usr/bin/env node
// Packs the front-end build folder for embedding in the executable.
//
//   node scripts/pack-assets.mjs DIST_DIR OUT_DIR
//
// Writes into OUT_DIR:
//   assets.bin          every file's brotli stream, concatenated in key order
//   assets_index.inc    one C++ initializer per file, sorted by key (byte order):
//                         {"/assets/index-abc.js", OFFSET, COMPRESSED_LEN, PLAIN_LEN},
//   script_hashes.inc   one content-security-policy source per script, sorted:
//                         "'sha256-<base64 of SHA-256 of the plain bytes>'",
//
// The page may hold no inline script and no style element: the policy only
// admits scripts by origin and hash, and a style element would make the window
// add a style nonce that disables 'unsafe-inline' for the code editor's
// run-time styles. Such a page fails the pack.
//
// Outputs are rewritten only when their content changes, so an unchanged
// front end does not make the build relink the executable.

import { createHash } from 'node:crypto';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

const brotliCompress = promisify(zlib.brotliCompress);

const SCRIPT_EXTENSIONS = new Set(['.js', '.mjs']);
const TEXT_EXTENSIONS = new Set(['.js', '.mjs', '.css', '.html', '.json', '.svg', '.txt', '.map']);

export class PackError extends Error {}

async function listFiles(root) {
  const out = [];
  async function walk(dir) {
    for (const entry of await fs.readdir(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) await walk(full);
      else if (entry.isFile()) out.push(full);
      // A linked file is packed by its content; linked folders are not
      // followed, so a link loop cannot hang the build.
      else if (entry.isSymbolicLink() && (await fs.stat(full)).isFile()) out.push(full);
    }
  }
  await walk(root);
  return out;
}

function keyFor(root, file) {
  return '/' + path.relative(root, file).split(path.sep).join('/');
}

function byteOrder(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

/** Escapes a key as the body of a C string literal (UTF-8 bytes, octal escapes). */
export function cString(text) {
  let out = '';
  for (const byte of Buffer.from(text, 'utf8')) {
    if (byte === 0x22) out += '\\"';
    else if (byte === 0x5c) out += '\\\\';
    // '?' is escaped so that no sequence can read as a trigraph.
    else if (byte === 0x3f) out += '\\?';
    // Three-digit octal never runs into a following digit, unlike \x.
    else if (byte < 0x20 || byte >= 0x7f) out += '\\' + byte.toString(8).padStart(3, '0');
    else out += String.fromCharCode(byte);
  }
  return out;
}

/**
 * Throws a PackError when an HTML page carries an inline script with content
 * or a style element. Comments are ignored (the page explains the rule in one).
 */
export function checkPage(html, name) {
  const text = html.replace(/<!--[\s\S]*?-->/g, '');
  for (const m of text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script\s*>/gi)) {
    if (m[1].trim() !== '') {
      throw new PackError(`${name} contains an inline <script>; scripts must be files under /assets/`);
    }
  }
  if (/<style[\s>/]/i.test(text)) {
    throw new PackError(`${name} contains a <style> element; styles must live in the linked style sheet`);
  }
}

async function writeIfChanged(file, data) {
  const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data, 'utf8');
  try {
    if ((await fs.readFile(file)).equals(bytes)) return false;
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  const tmp = `${file}.tmp-${process.pid}`;
  try {
    await fs.writeFile(tmp, bytes);
    await fs.rename(tmp, file);
  } catch (err) {
    await fs.rm(tmp, { force: true });
    throw err;
  }
  return true;
}

export async function packAssets(distDir, outDir) {
  const root = path.resolve(distDir);
  let st;
  try {
    st = await fs.stat(root);
  } catch {
    throw new PackError(`${distDir} does not exist; build the front end first`);
  }
  if (!st.isDirectory()) throw new PackError(`${distDir} is not a folder`);

  const files = (await listFiles(root)).map((file) => ({ file, key: keyFor(root, file) }));
  files.sort((a, b) => byteOrder(a.key, b.key));

  if (!files.some((f) => f.key === '/index.html')) {
    throw new PackError(`${distDir} has no index.html`);
  }

  const assets = await Promise.all(
    files.map(async ({ file, key }) => {
      const plain = await fs.readFile(file);
      const ext = path.extname(key).toLowerCase();
      if (ext === '.html') checkPage(plain.toString('utf8'), key.slice(1));
      const compressed = await brotliCompress(plain, {
        params: {
          [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
          [zlib.constants.BROTLI_PARAM_SIZE_HINT]: plain.length,
          [zlib.constants.BROTLI_PARAM_MODE]: TEXT_EXTENSIONS.has(ext)
            ? zlib.constants.BROTLI_MODE_TEXT
            : zlib.constants.BROTLI_MODE_GENERIC,
        },
      });
      const hash = SCRIPT_EXTENSIONS.has(ext)
        ? `'sha256-${createHash('sha256').update(plain).digest('base64')}'`
        : undefined;
      return { key, plain, compressed, hash };
    }),
  );

  let offset = 0;
  const indexLines = [];
  for (const a of assets) {
    indexLines.push(`{"${cString(a.key)}", ${offset}, ${a.compressed.length}, ${a.plain.length}},\n`);
    offset += a.compressed.length;
  }
  const hashLines = assets
    .filter((a) => a.hash)
    .map((a) => `"${a.hash}",\n`)
    .sort(byteOrder);

  await fs.mkdir(outDir, { recursive: true });
  await writeIfChanged(path.join(outDir, 'assets.bin'), Buffer.concat(assets.map((a) => a.compressed)));
  await writeIfChanged(path.join(outDir, 'assets_index.inc'), indexLines.join(''));
  await writeIfChanged(path.join(outDir, 'script_hashes.inc'), hashLines.join(''));

  return {
    count: assets.length,
    scripts: hashLines.length,
    plainBytes: assets.reduce((n, a) => n + a.plain.length, 0),
    compressedBytes: offset,
  };
}

async function main(argv) {
  if (argv.length !== 2) {
    console.error('usage: pack-assets.mjs DIST_DIR OUT_DIR');
    return 2;
  }
  try {
    const r = await packAssets(argv[0], argv[1]);
    console.log(
      `pack-assets: ${r.count} assets (${r.scripts} scripts), ${r.plainBytes} bytes -> ${r.compressedBytes} bytes`,
    );
    return 0;
  } catch (err) {
    console.error(`pack-assets: ${err instanceof PackError ? err.message : err.stack ?? err}`);
    return 1;
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  process.exitCode = await main(process.argv.slice(2));
}
