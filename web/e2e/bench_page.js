// The page's speed in headless chromium (figures for the README, not a test):
//   node bench_page.js SERVE_DIR MOVIE [REPEAT]   (MOVIE relative to SERVE_DIR)
// Prints bench.html's lines, then plays the movie through index.html and prints the frames
// that came late (drawn after the following one was already due).
'use strict';
const os = require('os');
const path = require('path');
const fs = require('fs');
const {spawn} = require('child_process');
const puppeteer = require('puppeteer-core');

const [serveDir, movie, repeat] = process.argv.slice(2);
(async () => {
  const server = spawn(process.execPath, [path.join(__dirname, '..', 'serve.js'), serveDir, '0'],
                       {stdio: ['ignore', 'pipe', 'inherit']});
  const base = await new Promise((resolve) => server.stdout.once('data', (d) => resolve(d.toString().trim())));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vexo-bench-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.VEXO_CHROMIUM || '/usr/bin/chromium', headless: true, userDataDir: profile,
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    const page = await browser.newPage();
    await page.goto(`${base}bench.html?src=${encodeURIComponent(movie)}&repeat=${repeat || 3}`);
    await page.waitForFunction(() => document.body.dataset.state, {timeout: 600000});
    console.log(await page.evaluate(() => document.body.dataset.error || document.getElementById('out').textContent));
    await page.goto(`${base}index.html?src=${encodeURIComponent(movie)}`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready', {timeout: 60000});
    await page.waitForFunction(() => window.vexoPage.shown > 1 && !window.vexoPage.playing, {timeout: 600000});
    console.log(`late_frames: ${await page.evaluate(() => window.vexoPage.lateFrames)}`);
  } finally {
    await browser.close();
    server.kill();
    fs.rmSync(profile, {recursive: true, force: true});
  }
})().catch((e) => {
  console.error(e.stack || e);
  process.exit(1);
});
