// milview's interactive page in a real headless Chromium: the page built by
// the real milview, driven through puppeteer-core, its canvas read back
// from screenshots.
//
//   node page_test.js            (MILVIEW: the built milview; CHROMIUM: the browser)
//
// Without the browser or the packages the test is skipped (status 77),
// except with CI=true, where that is a failure.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const SKIP = 77;
const ci = process.env.CI === 'true';
function unavailable(why) {
  console.error('page test: ' + why + (ci ? ' (CI=true: a failure)' : ' (skipped)'));
  process.exit(ci ? 1 : SKIP);
}

const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(browserPath)) unavailable('no browser at ' + browserPath + '; scripts/setup installs chromium');
let puppeteer, PNG;
try {
  puppeteer = require('puppeteer-core');
  PNG = require('pngjs').PNG;
} catch (e) {
  unavailable('packages missing (npm ci in milview/tests/node): ' + e.message);
}
const milview = process.env.MILVIEW || path.resolve(__dirname, '../../../build/bin/milview');
if (!fs.existsSync(milview)) unavailable('no milview at ' + milview);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'milview-page-'));
let browser;

before(async () => {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + path.join(work, 'profile')];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: browserPath, headless: true, args });
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// Two cuts at two depths, a rapid move between them, a blank line and a
// line the reader refuses, so that move numbers and line numbers differ.
// Units of 0.01 mm.
const lines = [
  'G29 F100',         // 1
  'G00 Z200',         // 2  move 1
  'X1000 Y1000',      // 3  move 2: rapid to (10, 10) mm
  '',                 // 4
  'G00 Z0',           // 5  move 3
  'G01 Z-50',         // 6  move 4: plunge to 0.5 mm
  'X4000 Y1000',      // 7  move 5: deep cut along Y 10 mm
  'M30',              // 8  not a move
  'G00 Z200',         // 9  move 6
  'X1000 Y3000',      // 10 move 7: rapid across to (10, 30) mm
  'G00 Z0',           // 11 move 8
  'G01 Z-20',         // 12 move 9: plunge to 0.2 mm
  'X4000 Y3000',      // 13 move 10: shallow cut along Y 30 mm
  'G00 Z200',         // 14 move 11
  'G00 X5000 Y4000',  // 15 move 12: the extent's corner, away from the cuts
  'G00 X0 Y0',        // 16 move 13
];
const moveCount = 13;

// Writes the program, makes its page and opens it.
async function open(name, extra = [], program = lines.join('\r\n') + '\r\n') {
  const mil = path.join(work, name + '.mil');
  const html = path.join(work, name + '.html');
  fs.writeFileSync(mil, program);
  execFileSync(milview, [mil, '--html', html, ...extra], { stdio: 'pipe' });
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 760, deviceScaleFactor: 1 });
  const problems = [];
  page.on('console', m => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.type() + ': ' + m.text()); });
  page.on('pageerror', e => problems.push('page error: ' + e.message));
  const requests = [];
  page.on('request', r => requests.push(r.url()));
  await page.goto('file://' + html, { waitUntil: 'load' });
  await idle(page);
  return { page, problems, requests, url: 'file://' + html };
}

async function idle(page) {
  await page.waitForFunction(() => window.milview && window.milview.idle(), { polling: 'raf', timeout: 10000 });
}

// The canvas as pixels, with a way to look up a point in mm.
async function snapshot(page) {
  const canvas = await page.$('canvas');
  const shot = PNG.sync.read(Buffer.from(await canvas.screenshot({ type: 'png' })));
  const v = await page.evaluate(() => window.milview.view);
  const k = shot.width / (v.w / v.dpr);  // screenshot pixels per CSS pixel
  return {
    // The colour at (x, y) mm.
    at(x, y) {
      const sx = Math.round(((x * 100 - v.cx) * v.scale + v.w / 2) / v.dpr * k);
      const sy = Math.round(((v.cy - y * 100) * v.scale + v.h / 2) / v.dpr * k);
      if (sx < 0 || sy < 0 || sx >= shot.width || sy >= shot.height) return null;
      const i = (sy * shot.width + sx) * 4;
      return [shot.data[i], shot.data[i + 1], shot.data[i + 2]];
    },
    // Whether anything but white (or a colour that `like` accepts) lies
    // within `r` screenshot pixels of (x, y) mm.
    inked(x, y, r = 2, like = (red, green, blue) => red < 235 || green < 235 || blue < 235) {
      const sx = Math.round(((x * 100 - v.cx) * v.scale + v.w / 2) / v.dpr * k);
      const sy = Math.round(((v.cy - y * 100) * v.scale + v.h / 2) / v.dpr * k);
      for (let dy = -r; dy <= r; dy++)
        for (let dx = -r; dx <= r; dx++) {
          const px = sx + dx, py = sy + dy;
          if (px < 0 || py < 0 || px >= shot.width || py >= shot.height) continue;
          const i = (py * shot.width + px) * 4;
          if (like(shot.data[i], shot.data[i + 1], shot.data[i + 2])) return true;
        }
      return false;
    },
  };
}

const text = (page, sel) => page.$eval(sel, e => e.textContent);

test('the page loads by itself without a console error and draws the cuts and the travel', async () => {
  const { page, problems, requests, url } = await open('plain');
  assert.deepEqual(problems, []);
  assert.deepEqual(requests, [url], 'nothing but the page itself is loaded');
  const s = await snapshot(page);
  assert.ok(s.inked(25, 10), 'the deep cut');
  assert.ok(s.inked(25, 30), 'the shallow cut');
  assert.ok(s.inked(25, 20, 4), 'the rapid move between them');
  assert.ok(!s.inked(15, 15, 6), 'nothing beside the moves');
  const deep = s.at(25, 10), shallow = s.at(25, 30);
  assert.notDeepEqual(deep, shallow, 'each depth in its own colour');
  // The summary comes first, in milview's own lines.
  const summary = await text(page, '#summary');
  assert.match(summary, /^moves: 9 rapid, 2 feed, 2 plunge\ncut length: 60\.00 mm\n/);
  assert.match(summary, /\ndepths: 0\.50 0\.20\ntime: \d+:\d\d:\d\d\n$/);
  const order = await page.evaluate(() =>
    document.getElementById('summary').compareDocumentPosition(document.getElementById('listing')));
  assert.ok(order & 4, 'the summary stands before the listing');
  assert.equal(await page.evaluate(() => document.querySelector('canvas').id), 'drawing');
  await page.close();
});

test('the slider at move N draws moves 1 to N and shows the line of move N', async () => {
  const { page } = await open('slider');
  assert.equal(await text(page, '#move-count'), String(moveCount));
  for (const [move, line, deep, shallow] of [[5, 7, true, false], [10, 13, true, true], [3, 5, false, false]]) {
    await page.$eval('#slider', (e, n) => { e.value = String(n); e.dispatchEvent(new Event('input')); }, move);
    await idle(page);
    assert.equal(await text(page, '#move-no'), String(move));
    assert.equal(await text(page, '#line-no'), String(line));
    assert.equal(await text(page, '#line-text'), lines[line - 1]);
    const s = await snapshot(page);
    assert.equal(s.inked(25, 10), deep, 'deep cut at move ' + move);
    assert.equal(s.inked(25, 30), shallow, 'shallow cut at move ' + move);
  }
  assert.match(await text(page, '#tool-pos'), /^X 10\.00 Y 10\.00 Z 0\.00 mm$/);
  await page.$eval('#slider', e => { e.value = '4'; e.dispatchEvent(new Event('input')); });
  assert.equal(await text(page, '#tool-depth'), '0.50 mm');
  assert.match(await text(page, '#listing'), />\s+6  G01 Z-50/);
  await page.close();
});

const reddish = (r, g, b) => r > 150 && g < 100 && b < 100;

test('a layer switched off disappears and comes back', async () => {
  const { page } = await open('layers', ['--tool-mm', '2']);
  const cases = [
    ['#layer-depth-0', [25, 10, 1]],  // the deepest cuts
    ['#layer-depth-1', [25, 30, 1]],
    ['#layer-rapid', [25, 20, 4]],    // dashed: some dash within 4 pixels
    ['#layer-plunge', [10, 30, 3, reddish], true],  // plunge marks, seen without the tool's width
  ];
  for (const [box, [x, y, r, like], thin] of cases) {
    if (thin) {
      await page.click('#layer-tool');
      await idle(page);
    }
    assert.ok((await snapshot(page)).inked(x, y, r, like), box + ' on');
    await page.click(box);
    await idle(page);
    assert.ok(!(await snapshot(page)).inked(x, y, r, like), box + ' off');
    await page.click(box);
    await idle(page);
    if (thin) {
      await page.click('#layer-tool');
      await idle(page);
    }
  }
  // The tool's width: 2 mm wide, a hairline without it.
  let s = await snapshot(page);
  assert.ok(s.inked(25, 10.8, 0) && !s.inked(25, 11.4, 1), 'cut 2 mm wide');
  await page.click('#layer-tool');
  await idle(page);
  s = await snapshot(page);
  assert.ok(s.inked(25, 10, 1) && !s.inked(25, 10.8, 1), 'a line without the tool width');
  await page.close();
});

test('zoom, pan, fit, the scale bar and the cursor position', async () => {
  const { page } = await open('zoom');
  const bar = () => page.evaluate(() => [document.getElementById('scale-label').textContent,
    document.getElementById('scale-bar').getBoundingClientRect().width]);
  const [label0, width0] = await bar();
  assert.match(label0, /^\d+(\.\d+)? mm$/);
  assert.ok(width0 > 20);
  for (let i = 0; i < 4; i++) await page.click('#zoom-in');
  await idle(page);
  const [label1] = await bar();
  assert.notEqual(label1, label0, 'zooming in shortens the scale bar\'s length');
  assert.ok(parseFloat(label1) < parseFloat(label0));

  await page.click('#fit');
  await idle(page);
  assert.deepEqual((await bar())[0], label0, 'fit brings the first scale back');

  // The cursor's position in mm: over the deep cut's middle.
  {
    const v = await page.evaluate(() => window.milview.view);
    const box = await (await page.$('canvas')).boundingBox();
    await page.mouse.move(box.x + ((2500 - v.cx) * v.scale + v.w / 2) / v.dpr,
      box.y + ((v.cy - 1000) * v.scale + v.h / 2) / v.dpr);
    const [, x, y] = (await text(page, '#cursor')).match(/^X (-?[\d.]+) Y (-?[\d.]+) mm$/);
    assert.ok(Math.abs(x - 25) < 0.2 && Math.abs(y - 10) < 0.2, 'cursor at ' + x + ', ' + y);
  }

  // The wheel zooms about the cursor: the point under it stays put.
  const box = await (await page.$('canvas')).boundingBox();
  const v0 = await page.evaluate(() => window.milview.view);
  const sx = box.x + box.width / 2 + 100, sy = box.y + box.height / 2;
  await page.mouse.move(sx, sy);
  const before = await text(page, '#cursor');
  assert.match(before, /^X -?\d+\.\d\d Y -?\d+\.\d\d mm$/);
  await page.mouse.wheel({ deltaY: -400 });
  await idle(page);
  const v1 = await page.evaluate(() => window.milview.view);
  assert.ok(v1.scale > v0.scale * 1.5, 'wheel up zooms in');
  await page.mouse.move(sx + 1, sy);
  await page.mouse.move(sx, sy);
  assert.equal(await text(page, '#cursor'), before);
  assert.notEqual((await bar())[0], label0);

  // Dragging moves the drawing with the pointer.
  await page.click('#fit');
  await idle(page);
  let s = await snapshot(page);
  assert.ok(s.inked(25, 10));
  const v2 = await page.evaluate(() => window.milview.view);
  await page.mouse.move(box.x + 300, box.y + 300);
  await page.mouse.down();
  await page.mouse.move(box.x + 350, box.y + 340, { steps: 5 });
  await page.mouse.up();
  await idle(page);
  const v3 = await page.evaluate(() => window.milview.view);
  assert.ok(Math.abs((v2.cx - v3.cx) * v3.scale - 50) < 1 && Math.abs((v3.cy - v2.cy) * v3.scale - 40) < 1);
  s = await snapshot(page);
  assert.ok(s.inked(25, 10), 'the cut is drawn where it moved to');
  await page.close();
});

test('keys step through the moves as soon as the page has loaded', async () => {
  const { page } = await open('keys');
  // No click first: the page has the keys from the start.
  await page.keyboard.press('Home');
  await idle(page);
  assert.equal(await text(page, '#move-no'), '0');
  let s = await snapshot(page);
  assert.ok(!s.inked(25, 10) && !s.inked(25, 30), 'Home shows none of the moves');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
  await idle(page);
  assert.equal(await text(page, '#move-no'), '5');
  assert.equal(await text(page, '#line-no'), '7');
  s = await snapshot(page);
  assert.ok(s.inked(25, 10) && !s.inked(25, 30));
  await page.keyboard.press('ArrowLeft');
  assert.equal(await text(page, '#move-no'), '4');
  await page.keyboard.press('End');
  await idle(page);
  assert.equal(await text(page, '#move-no'), String(moveCount));
  s = await snapshot(page);
  assert.ok(s.inked(25, 10) && s.inked(25, 30), 'End shows all of them');
  // With the slider focused, a key is still one step.
  await page.focus('#slider');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await text(page, '#move-no'), String(moveCount - 1));
  await page.close();
});

// Today's G-code, as milpost writes it, with a square extent.
const today = [
  '%',                     // 1
  '(a converted job)',     // 2
  'G21 G90 G94',           // 3
  'F600',                  // 4
  'G0 Z5',                 // 5  move 1
  'G0 X10 Y10',            // 6  move 2
  'G1 Z-0.5',              // 7  move 3: plunge
  'G1 X40 Y10 ; the cut </script> ~ 90°',  // 8  move 4: a comment the page must keep as it is
  'G0 Z5',                 // 9  move 5
  'G0 X40 Y40',            // 10 move 6
  'M30',                   // 11
];

test('a page of today\'s G-code shows each move\'s line and its cut', async () => {
  const { page, problems } = await open('today', ['--tool-mm', '1'], today.join('\n') + '\n');
  assert.deepEqual(problems, []);
  assert.equal(await text(page, '#move-count'), '6');
  assert.match(await text(page, '#summary'), /^moves: 4 rapid, 1 feed, 1 plunge\n.*\ntime: 0:00:0\d\n$/s);
  let s = await snapshot(page);
  assert.ok(s.inked(25, 10.3, 0) && !s.inked(25, 11, 1), 'the cut, 1 mm wide');
  await page.keyboard.press('Home');
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
  await idle(page);
  assert.equal(await text(page, '#line-no'), '8');
  assert.equal(await text(page, '#line-text'), today[7]);
  assert.equal(await text(page, '#tool-depth'), '0.50 mm');
  await page.close();
});

test('play draws the program move by move up to the end', async () => {
  const { page } = await open('play');
  await page.click('#play');
  await page.waitForFunction(() => window.milview.shown > 0 && window.milview.shown < 13, { polling: 'raf' });
  await page.waitForFunction(n => window.milview.shown === n && window.milview.idle(), { polling: 'raf', timeout: 10000 }, moveCount);
  assert.equal(await text(page, '#play'), 'play');
  await page.close();
});
