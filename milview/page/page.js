// milview's page: decodes the moves built into the page and draws them on
// the first canvas. Drawing a million moves takes longer than a frame, so
// the moves are drawn into offscreen layers a slice at a time, and a frame
// only puts the layers together: panning shows the last layers moved until
// the new ones are done, stepping forward adds the new moves to the layers,
// and stepping back starts again from a copy of the layers kept at a
// recent round number of moves.
'use strict';
(function () {
  const facts = JSON.parse(document.getElementById('facts').textContent);
  const U = facts.unitsPerMm;

  function bytesOf(id) {
    const bin = atob(document.getElementById(id).textContent.replace(/\s+/g, ''));
    const a = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) a[i] = bin.charCodeAt(i);
    return a;
  }

  // The moves: position after move i at index i, the start at index 0.
  const RAPID = 0, FEED = 1, PLUNGE = 2;
  const NOTHING = 0xffff, TRAVEL = 0xfffe, PLUNGES = 0xfffd;  // classes besides the depths
  // Cuts are drawn and switched in layers by depth, the deepest first: one
  // layer a depth, or, with many depths, runs of neighbouring depths.
  const listed = facts.depths.slice().sort((a, b) => a - b);
  const MAX_LAYERS = 16;
  const per = Math.ceil(listed.length / MAX_LAYERS) || 1;
  const depths = [];   // the layers: [deepest Z, shallowest Z]
  const depthIndex = new Map();
  listed.forEach((z, i) => {
    const k = Math.floor(i / per);
    if (!depths[k]) depths[k] = [z, z];
    depths[k][1] = z;
    depthIndex.set(z, k);
  });
  // Depths the summary did not list are shallower than all it did.
  const layerOf = z => depthIndex.has(z) ? depthIndex.get(z) : depths.length - 1;
  const moves = (function decode() {
    const b = bytesOf('moves');
    const cap = facts.moves + 1;
    const X = new Float64Array(cap), Y = new Float64Array(cap), Z = new Float64Array(cap);
    const L = new Float64Array(cap), C = new Uint16Array(cap);
    let p = 0, n = 0, x = 0, y = 0, z = 0, line = 0;
    function varint() {
      let v = 0, mul = 1, c;
      do {
        c = b[p++];
        v += (c & 127) * mul;
        mul *= 128;
      } while (c & 128 && p < b.length);
      return v;
    }
    function zigzag() {
      const v = varint();
      return v % 2 ? -(v + 1) / 2 : v / 2;
    }
    while (p < b.length && n + 1 < cap) {
      const h = b[p++];
      const fromZ = z;
      if (h & 4) x += zigzag();
      if (h & 8) y += zigzag();
      if (h & 16) z += zigzag();
      line += h & 32 ? varint() : 1;
      n++;
      X[n] = x; Y[n] = y; Z[n] = z; L[n] = line;
      const kind = h & 3;
      const xy = X[n] !== X[n - 1] || Y[n] !== Y[n - 1];
      const low = Math.min(fromZ, z);
      if (kind === PLUNGE) C[n] = PLUNGES;
      else if (!xy) C[n] = NOTHING;
      else if (kind === FEED && low < 0 && depths.length) C[n] = layerOf(low);
      else C[n] = TRAVEL;
    }
    return { n, X, Y, Z, L, C };
  })();
  const N = moves.n;

  // The program's lines, found on first use.
  // The program's lines, found on first use; bytes other than printable
  // ASCII come escaped with "~" (see the writer).
  const text = document.getElementById('text').textContent;
  let lineStarts = null;
  const utf8 = new TextDecoder('utf-8');
  function lineText(k) {
    if (!lineStarts) {
      let count = 1;
      for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) count++;
      lineStarts = new Uint32Array(count + 1);
      let j = 1;
      for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) lineStarts[j++] = i + 1;
      lineStarts[count] = text.length + 1;
    }
    if (k < 1 || k >= lineStarts.length) return '';
    const raw = text.substring(lineStarts[k - 1], lineStarts[k] - 1);
    if (raw.indexOf('~') < 0) return raw;
    const bytes = [];
    for (let i = 0; i < raw.length; i++) {
      const c = raw.charCodeAt(i);
      if (c !== 126) { bytes.push(c); continue; }
      const e = raw[++i];
      if (e === '~') bytes.push(126);
      else if (e === 'l') bytes.push(60);
      else { bytes.push(parseInt(raw.substr(i, 2), 16)); i++; }
    }
    return utf8.decode(new Uint8Array(bytes));
  }

  const palette = ['#1f4fb4', '#e07b00', '#2a9d3a', '#8e44ad', '#16a0a0', '#8c564b', '#d6337f', '#7a7a12'];
  const depthColour = i => palette[i % palette.length];
  const travelColour = '#8c8c8c', plungeColour = '#c81e1e';

  const $ = id => document.getElementById(id);
  const canvas = $('drawing');
  const ctx = canvas.getContext('2d');
  const slider = $('slider');
  slider.max = String(N);
  $('move-count').textContent = String(N);

  // What is drawn.
  const state = {
    shown: N,                // moves 1..shown are drawn
    depthOn: depths.map(() => true),
    rapid: true,
    plunge: true,
    tool: facts.tool > 0,
    toolUnits: facts.tool,
    view: { cx: 0, cy: 0, scale: 1, w: 1, h: 1, dpr: 1 },
  };
  $('layer-tool').checked = state.tool;
  if (facts.tool > 0) $('tool-mm').value = String(facts.tool / U);

  // One depth layer each, the deepest first.
  const depthBox = $('depth-layers');
  const mm = z => (-z / U).toFixed(2);
  depths.forEach(([deep, shallow], i) => {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = true;
    box.id = 'layer-depth-' + i;
    box.dataset.depth = String(i);
    box.addEventListener('change', () => { state.depthOn[i] = box.checked; changed(); });
    const sw = document.createElement('span');
    sw.className = 'swatch';
    sw.style.background = depthColour(i);
    label.append(box, ' ', sw, 'cuts at depth ' + (deep === shallow ? mm(deep) : mm(shallow) + ' to ' + mm(deep)) + ' mm');
    depthBox.append(label);
  });

  // The layers a slice of moves is drawn into.
  function makeSet() {
    const mk = () => {
      const c = document.createElement('canvas');
      return { c, g: c.getContext('2d') };
    };
    return { travel: mk(), plunge: mk(), cut: mk(), view: null, key: '', count: 0 };
  }
  let front = makeSet(), back = makeSet();
  front.view = null;

  // What the layers' pixels depend on besides the view.
  function styleKey() {
    return [state.tool ? state.toolUnits : 0, state.depthOn.join('')].join('|');
  }
  function sameView(a, b) {
    return a && b && a.cx === b.cx && a.cy === b.cy && a.scale === b.scale && a.w === b.w && a.h === b.h;
  }
  // Empties the layers of `s` for the current view, or makes them a copy
  // of `from`.
  function resetSet(s, from) {
    const v = from ? from.view : state.view;
    for (const name of ['travel', 'plunge', 'cut']) {
      const l = s[name];
      if (l.c.width !== v.w || l.c.height !== v.h) {
        l.c.width = v.w;
        l.c.height = v.h;
      } else {
        l.g.setTransform(1, 0, 0, 1, 0, 0);
        l.g.clearRect(0, 0, v.w, v.h);
      }
      if (from) l.g.drawImage(from[name].c, 0, 0);
    }
    s.view = Object.assign({}, v);
    s.key = from ? from.key : styleKey();
    s.count = from ? from.count : 0;
  }

  // Copies of the layers at multiples of EVERY moves, the latest few (each
  // costs three canvases' memory; a small program is drawn again at once).
  const EVERY = Math.max(2048, Math.ceil(N / 64)), KEPT = N >= 20000 ? 3 : 0;
  let kept = [];
  const spare = [];
  function keep(s) {
    if (!KEPT || kept.some(k => k.count === s.count && k.key === s.key && sameView(k.view, s.view))) return;
    const k = spare.pop() || makeSet();
    resetSet(k, s);
    kept.push(k);
    if (kept.length > KEPT) {
      kept.sort((a, b) => a.count - b.count);
      spare.push(kept.shift());
    }
  }
  function fits(s) {
    return s.view && sameView(s.view, state.view) && s.key === styleKey() && s.count <= state.shown;
  }

  const SLICE = 2048;
  // Draws moves s.count+1 .. upTo into the layers of `s`, a slice at a
  // time, at most `quota` of them.
  function drawInto(s, upTo, quota) {
    upTo = Math.min(upTo, s.count + quota);
    const v = s.view, d = v.dpr;
    const sc = v.scale, hw = v.w / 2, hh = v.h / 2;
    const { X, Y, C } = moves;
    const tool = state.tool && state.toolUnits > 0;
    const cutWidth = tool ? Math.max(1, state.toolUnits * sc) : 1.5 * d;
    const margin = cutWidth + 4 * d;
    const spaced = facts.plungeWidth > 0 ? facts.plungeWidth * sc : Infinity;
    const plungeR = tool ? Math.max(0.5, state.toolUnits * sc / 2) : Math.max(0.75 * d, Math.min(5 * d, spaced) / 2);
    const dashed = [6 * d, 4 * d];
    while (s.count < upTo) {
      const end = Math.min(upTo, s.count + SLICE, (Math.floor(s.count / EVERY) + 1) * EVERY);
      const travel = new Path2D(), cuts = depths.map(() => new Path2D());
      const discs = tool ? depths.map(() => new Path2D()) : [new Path2D()];
      let tx = NaN, ty = NaN;           // the end of the travel path
      const lx = new Float64Array(depths.length).fill(NaN), ly = new Float64Array(depths.length).fill(NaN);
      for (let i = s.count + 1; i <= end; i++) {
        const c = C[i];
        if (c === NOTHING) continue;
        const x1 = (X[i] - v.cx) * sc + hw, y1 = (v.cy - Y[i]) * sc + hh;
        if (c === PLUNGES) {
          if (x1 < -margin || y1 < -margin || x1 > v.w + margin || y1 > v.h + margin) continue;
          const z = moves.Z[i];
          const k = tool && depths.length ? layerOf(z) : 0;
          if (tool && !state.depthOn[k]) continue;
          discs[k].moveTo(x1 + plungeR, y1);
          discs[k].arc(x1, y1, plungeR, 0, 2 * Math.PI);
          continue;
        }
        const x0 = (X[i - 1] - v.cx) * sc + hw, y0 = (v.cy - Y[i - 1]) * sc + hh;
        if (Math.max(x0, x1) < -margin || Math.min(x0, x1) > v.w + margin ||
            Math.max(y0, y1) < -margin || Math.min(y0, y1) > v.h + margin) continue;
        if (c === TRAVEL) {
          if (x0 !== tx || y0 !== ty) travel.moveTo(x0, y0);
          travel.lineTo(x1, y1);
          tx = x1; ty = y1;
          continue;
        }
        if (!state.depthOn[c]) continue;
        const p = cuts[c];
        if (x0 !== lx[c] || y0 !== ly[c]) p.moveTo(x0, y0);
        p.lineTo(x1, y1);
        lx[c] = x1; ly[c] = y1;
      }
      const t = s.travel.g;
      t.setLineDash(dashed);
      t.lineWidth = d;
      t.strokeStyle = travelColour;
      t.stroke(travel);
      const g = s.cut.g;
      g.lineCap = 'round';
      g.lineJoin = 'round';
      g.lineWidth = cutWidth;
      cuts.forEach((p, k) => { g.strokeStyle = depthColour(k); g.stroke(p); });
      const pg = s.plunge.g;
      discs.forEach((p, k) => { pg.fillStyle = tool ? depthColour(k) : plungeColour; pg.fill(p); });
      s.count = end;
      if (end % EVERY === 0) keep(s);
    }
  }

  // The front layers shown with the view they were drawn for, moved and
  // scaled to the current one.
  function putLayers(s) {
    const v = state.view, f = s.view;
    const k = v.scale / f.scale;
    const dx = (v.w / 2) * (1 - k) + (f.cx - v.cx) * v.scale - (f.w / 2 - v.w / 2) * k;
    const dy = (v.h / 2) * (1 - k) + (v.cy - f.cy) * v.scale - (f.h / 2 - v.h / 2) * k;
    for (const [on, l] of [[state.rapid, s.travel], [state.plunge, s.plunge], [true, s.cut]]) {
      if (!on) continue;
      if (k === 1 && dx === 0 && dy === 0) ctx.drawImage(l.c, 0, 0);
      else ctx.drawImage(l.c, dx, dy, f.w * k, f.h * k);
    }
  }

  function toScreen(x, y) {
    const v = state.view;
    return [(x - v.cx) * v.scale + v.w / 2, (v.cy - y) * v.scale + v.h / 2];
  }

  // The extent's frame, under the moves.
  function underlay() {
    const d = state.view.dpr;
    const [ex0, ey0] = toScreen(facts.extent[0], facts.extent[3]);
    const [ex1, ey1] = toScreen(facts.extent[2], facts.extent[1]);
    ctx.lineWidth = d;
    ctx.setLineDash([]);
    ctx.strokeStyle = '#c8c8c8';
    ctx.strokeRect(ex0, ey0, ex1 - ex0, ey1 - ey0);
  }

  // The origin and the tool, over them.
  function overlay() {
    const v = state.view, d = v.dpr;
    ctx.lineWidth = d;
    const [ox, oy] = toScreen(0, 0);
    ctx.strokeStyle = '#000';
    ctx.beginPath();
    ctx.moveTo(ox - 7 * d, oy); ctx.lineTo(ox + 7 * d, oy);
    ctx.moveTo(ox, oy - 7 * d); ctx.lineTo(ox, oy + 7 * d);
    ctx.stroke();
    if (state.shown > 0 && state.shown < N) {
      const i = state.shown;
      const [tx, ty] = toScreen(moves.X[i], moves.Y[i]);
      ctx.lineWidth = 2 * d;
      ctx.strokeStyle = moves.Z[i] < 0 ? '#d00000' : '#008000';
      ctx.beginPath();
      ctx.arc(tx, ty, 6 * d, 0, 2 * Math.PI);
      ctx.moveTo(tx - 10 * d, ty); ctx.lineTo(tx + 10 * d, ty);
      ctx.moveTo(tx, ty - 10 * d); ctx.lineTo(tx, ty + 10 * d);
      ctx.stroke();
    }
  }

  let scheduled = false, busy = false;
  function changed() {
    if (!scheduled) {
      scheduled = true;
      requestAnimationFrame(frame);
    }
  }

  // The canvas draws later what it is told, so what a frame cost shows
  // only in the time until the next one: the moves drawn a frame follow
  // the gaps between the frames that drew.
  const BUDGET = 20;  // ms from one frame to the next
  let quota = 5000, lastViewChange = -1e9, lastDrew = 0, lastFrame = 0;
  function frame() {
    scheduled = false;
    const t0 = performance.now();
    if (lastDrew >= 1000) {
      const gap = t0 - lastFrame;
      quota = Math.round(Math.max(1000, Math.min(500000, gap < BUDGET * 0.7 ? quota * 1.3 : quota * Math.min(1, BUDGET / gap))));
    }
    lastFrame = t0;
    const v = state.view;
    // While the view moves (a drag, the wheel), the last picture moves
    // along, and the new one is drawn once it rests.
    const moving = t0 - lastViewChange < 100;
    let drawn = 0;
    // Whichever layers come closest to what is to be shown.
    if (fits(back) && (!fits(front) || back.count > front.count)) [front, back] = [back, front];
    kept = kept.filter(k => sameView(k.view, v) ? true : (spare.push(k), false));
    let shownSet = front;
    busy = false;
    if (fits(front)) {
      const before = front.count;
      if (front.count < state.shown) drawInto(front, state.shown, quota);
      drawn = front.count - before;
      busy = front.count < state.shown;
    } else if (moving && front.view) {
      busy = true;
    } else {
      let best = null;
      for (const k of kept) if (fits(k) && (!best || k.count > best.count)) best = k;
      if (best && (!fits(back) || best.count > back.count)) resetSet(back, best);
      else if (!fits(back)) resetSet(back);
      const before = back.count;
      drawInto(back, state.shown, quota);
      drawn = back.count - before;
      if (back.count >= state.shown) {
        [front, back] = [back, front];
        shownSet = front;
      } else {
        busy = true;
        // While the view moves, the old picture moved along; otherwise the
        // part drawn so far, never moves past the one shown.
        shownSet = front.view && !sameView(front.view, v) ? front : back;
      }
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, v.w, v.h);
    underlay();
    if (shownSet.view) putLayers(shownSet);
    overlay();
    lastDrew = drawn;
    if (busy) changed();
    if (playing) changed();
  }

  // The view.
  function resize() {
    const r = canvas.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(r.width * dpr)), h = Math.max(1, Math.round(r.height * dpr));
    const v = state.view;
    if (w === v.w && h === v.h && dpr === v.dpr) return;
    const first = v.w === 1 && v.h === 1;
    canvas.width = w;
    canvas.height = h;
    v.w = w; v.h = h; v.dpr = dpr;
    if (first) fit();
    else { showScale(); changed(); }
  }
  function fit() {
    const v = state.view;
    const [x0, y0, x1, y1] = facts.extent;
    const w = Math.max(x1 - x0, 100), h = Math.max(y1 - y0, 100);
    const m = 20 * v.dpr;
    v.scale = Math.max(1e-16, Math.min((v.w - 2 * m) / w, (v.h - 2 * m) / h));
    v.cx = (x0 + x1) / 2;
    v.cy = (y0 + y1) / 2;
    showScale();
    changed();
  }
  function viewMoved() {
    lastViewChange = performance.now();
    showScale();
    changed();
  }
  function zoom(factor, sx, sy, wheel) {
    const v = state.view;
    if (sx === undefined) { sx = v.w / 2; sy = v.h / 2; }
    const wx = (sx - v.w / 2) / v.scale + v.cx, wy = v.cy - (sy - v.h / 2) / v.scale;
    v.scale = Math.min(1e6, Math.max(1e-16, v.scale * factor));
    v.cx = wx - (sx - v.w / 2) / v.scale;
    v.cy = wy + (sy - v.h / 2) / v.scale;
    if (wheel) viewMoved();
    else { showScale(); changed(); }
  }
  function mmLabel(mm) {
    return (mm >= 1 ? String(Math.round(mm)) : String(Number(mm.toPrecision(1)))) + ' mm';
  }
  function showScale() {
    const v = state.view;
    const pxPerMm = v.scale * U / v.dpr;  // CSS pixels
    const limit = 150 / pxPerMm;
    let p = Math.pow(10, Math.floor(Math.log10(limit)));
    const len = 5 * p <= limit ? 5 * p : 2 * p <= limit ? 2 * p : p;
    $('scale-bar').style.width = (len * pxPerMm).toFixed(1) + 'px';
    $('scale-label').textContent = mmLabel(len);
  }

  // Stepping.
  function show(k) {
    k = Math.max(0, Math.min(N, Math.round(k)));
    state.shown = k;
    slider.value = String(k);
    $('move-no').textContent = String(k);
    const line = k > 0 ? moves.L[k] : 0;
    $('line-no').textContent = k > 0 ? String(line) : '-';
    $('line-text').textContent = k > 0 ? lineText(line) : '';
    const x = moves.X[k], y = moves.Y[k], z = moves.Z[k];
    $('tool-pos').textContent = 'X ' + (x / U).toFixed(2) + ' Y ' + (y / U).toFixed(2) + ' Z ' + (z / U).toFixed(2) + ' mm';
    $('tool-depth').textContent = z < 0 ? (-z / U).toFixed(2) + ' mm' : 'none (above the surface)';
    const rows = [];
    if (k > 0) {
      for (let j = Math.max(1, line - 3); j <= line + 3; j++) {
        const t = lineText(j);
        if (j > line && t === '' && j >= lineStarts.length - 1) break;
        rows.push((j === line ? '> ' : '  ') + String(j).padStart(6) + '  ' + t);
      }
    }
    $('listing').textContent = rows.join('\n');
    changed();
  }

  let playing = false, playFrom = 0, playStart = 0;
  function play(on) {
    playing = on;
    $('play').textContent = on ? 'pause' : 'play';
    if (on) {
      if (state.shown >= N) show(0);
      playFrom = state.shown;
      playStart = performance.now();
      requestAnimationFrame(tick);
    }
  }
  function tick(now) {
    if (!playing) return;
    const rate = Math.max(10, N / 30);  // moves a second: a whole program in half a minute
    const k = playFrom + Math.floor((now - playStart) / 1000 * rate);
    if (k !== state.shown) show(k);
    if (state.shown >= N) { play(false); return; }
    requestAnimationFrame(tick);
  }

  // Controls.
  $('zoom-in').addEventListener('click', () => zoom(1.5));
  $('zoom-out').addEventListener('click', () => zoom(1 / 1.5));
  $('fit').addEventListener('click', fit);
  $('play').addEventListener('click', () => play(!playing));
  slider.addEventListener('input', () => { play(false); show(Number(slider.value)); });
  $('layer-rapid').addEventListener('change', e => { state.rapid = e.target.checked; changed(); });
  $('layer-plunge').addEventListener('change', e => { state.plunge = e.target.checked; changed(); });
  $('layer-tool').addEventListener('change', e => { state.tool = e.target.checked; changed(); });
  $('tool-mm').addEventListener('input', e => {
    const mm = Number(e.target.value);
    if (mm > 0 && isFinite(mm)) {
      state.toolUnits = mm * U;
      state.tool = $('layer-tool').checked = true;
    }
    changed();
  });

  let drag = null;
  canvas.addEventListener('pointerdown', e => {
    drag = { x: e.clientX, y: e.clientY, id: e.pointerId };
    canvas.setPointerCapture(e.pointerId);
    canvas.classList.add('dragging');
  });
  canvas.addEventListener('pointermove', e => {
    const v = state.view, r = canvas.getBoundingClientRect();
    const sx = (e.clientX - r.left) * v.dpr, sy = (e.clientY - r.top) * v.dpr;
    const wx = (sx - v.w / 2) / v.scale + v.cx, wy = v.cy - (sy - v.h / 2) / v.scale;
    $('cursor').textContent = 'X ' + (wx / U).toFixed(2) + ' Y ' + (wy / U).toFixed(2) + ' mm';
    if (!drag) return;
    v.cx -= (e.clientX - drag.x) * v.dpr / v.scale;
    v.cy += (e.clientY - drag.y) * v.dpr / v.scale;
    drag.x = e.clientX;
    drag.y = e.clientY;
    viewMoved();
  });
  const endDrag = () => { drag = null; canvas.classList.remove('dragging'); };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('wheel', e => {
    e.preventDefault();
    const v = state.view, r = canvas.getBoundingClientRect();
    const unit = e.deltaMode === 1 ? 33 : e.deltaMode === 2 ? 500 : 1;
    zoom(Math.exp(-e.deltaY * unit * 0.002), (e.clientX - r.left) * v.dpr, (e.clientY - r.top) * v.dpr, true);
  }, { passive: false });

  // Keys act wherever the focus is, from the start, except in a text field.
  window.addEventListener('keydown', e => {
    const t = e.target;
    if (t && t.tagName === 'INPUT' && t.type !== 'range' && t.type !== 'checkbox') return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const step = e.shiftKey ? 100 : 1;
    const page = Math.max(1, Math.round(N / 20));
    let done = true;
    switch (e.key) {
      case 'ArrowRight': case 'ArrowUp': play(false); show(state.shown + step); break;
      case 'ArrowLeft': case 'ArrowDown': play(false); show(state.shown - step); break;
      case 'PageUp': play(false); show(state.shown + page); break;
      case 'PageDown': play(false); show(state.shown - page); break;
      case 'Home': play(false); show(0); break;
      case 'End': play(false); show(N); break;
      case '+': case '=': zoom(1.5); break;
      case '-': case '_': zoom(1 / 1.5); break;
      case 'f': case 'F': fit(); break;
      case ' ': play(!playing); break;
      default: done = false;
    }
    if (done) e.preventDefault();
  });

  new ResizeObserver(resize).observe($('view'));
  resize();
  show(N);
  window.focus();

  // For tests and curious users: what is shown, and whether drawing is done.
  window.milview = {
    moves: N,
    get shown() { return state.shown; },
    get view() { return Object.assign({}, state.view); },
    idle: () => !scheduled && !busy && !playing,
    show,
  };
})();
