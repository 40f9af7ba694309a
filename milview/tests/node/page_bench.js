// How responsive milview's page stays on a large program: the longest gap
// between frames while it loads, pans, zooms, steps and switches layers.
//
//   node page_bench.js PAGE.html     (CHROMIUM: the browser)
//
// Prints the figures; a benchmark, not a test: it fails nothing.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

(async () => {
  const page_file = path.resolve(process.argv[2]);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'milview-bench-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    // Frame gaps, from the first script on.
    await page.evaluateOnNewDocument(() => {
      window.gaps = [];
      let last = performance.now();
      const tick = now => { window.gaps.push(now - last); last = now; requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    });
    const t0 = Date.now();
    await page.goto('file://' + page_file, { waitUntil: 'load' });
    const loaded = Date.now() - t0;
    const idle = () => page.waitForFunction(() => window.milview.idle(), { polling: 'raf', timeout: 120000 });
    await idle();
    console.log('moves: ' + await page.evaluate(() => window.milview.moves));
    console.log('loaded in ' + loaded + ' ms, first drawing done in ' + (Date.now() - t0) + ' ms');
    const box = await (await page.$('canvas')).boundingBox();
    async function measure(what, act) {
      await page.evaluate(() => { window.gaps = []; });
      const t = Date.now();
      await act();
      await idle();
      const gaps = await page.evaluate(() => window.gaps.slice(1));
      const worst = gaps.length ? Math.max(...gaps) : 0;
      console.log(what.padEnd(34) + ' longest frame ' + worst.toFixed(1).padStart(6) + ' ms, done in ' + (Date.now() - t) + ' ms');
    }
    await measure('drag', async () => {
      await page.mouse.move(box.x + 400, box.y + 400);
      await page.mouse.down();
      for (let i = 1; i <= 20; i++) await page.mouse.move(box.x + 400 + 10 * i, box.y + 400 + 5 * i);
      await page.mouse.up();
    });
    await measure('wheel zoom', async () => {
      for (let i = 0; i < 5; i++) await page.mouse.wheel({ deltaY: -200 });
    });
    await measure('fit', () => page.click('#fit'));
    await measure('step back 20 moves from the end', async () => {
      for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowLeft');
    });
    await measure('step forward 20 moves', async () => {
      for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowRight');
    });
    await measure('Home, then End', async () => {
      await page.keyboard.press('Home');
      await page.keyboard.press('End');
    });
    await measure('deepest layer off', () => page.click('#layer-depth-0'));
    await measure('rapid layer off', () => page.click('#layer-rapid'));
    await measure('tool width 0.2 mm', async () => {
      await page.type('#tool-mm', '0.2');
    });
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})();
