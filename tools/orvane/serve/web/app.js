// The page of orvane serve: live heat maps, settings, snaps and plots, all
// from the server that sent the page. Plain DOM and canvas.
"use strict";

const state = {
  token: null,        // the control token, when this page controls the camera
  live: false,
  sequence: 0,        // of the last live frame drawn
  settings: null,
  pixel: null,        // chosen pixel index (row x 32 + column)
  snap: null,         // the last snap document
  mean: null,
  roi: null,          // { top, left, bottom, right } in camera pixels, inclusive, or null
  roiTrace: [],       // [{ seconds, sums: [per counter] }] of the live frames since the region was chosen
  roiStart: 0,
  stream: null,       // the last stream document
  streamMaps: null,
  streamPixel: null,  // chosen pixel of the stream's (binned) maps
  streamShown: "",    // "id:results" of the maps drawn
  lifetime: null,     // the last FLIM snap's lifetimes and phasors
  phasorBox: null,    // { gLow, gHigh, sLow, sHigh }: the selection on the phasor plot
};

const tokenKey = "orvane-control-token";  // in session storage: survives a reload of this tab only
const roiTraceLength = 500;

// Nine evenly spaced samples of viridis, as the terminal heat map uses.
const viridisPoints = [
  [0.267004, 0.004874, 0.329415], [0.282623, 0.140926, 0.457517], [0.229739, 0.322361, 0.545706],
  [0.172719, 0.448791, 0.557885], [0.127568, 0.566949, 0.550556], [0.157851, 0.683765, 0.501686],
  [0.369214, 0.788888, 0.382914], [0.678489, 0.863742, 0.189503], [0.993248, 0.906157, 0.143936],
];

function viridis(t) {
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  const position = t * (viridisPoints.length - 1);
  const lower = Math.min(Math.floor(position), viridisPoints.length - 2);
  const fraction = position - lower;
  const a = viridisPoints[lower], b = viridisPoints[lower + 1];
  return a.map((from, i) => Math.round((from + (b[i] - from) * fraction) * 255));
}

function $(id) { return document.getElementById(id); }

function say(text, ok) {
  const message = $("message");
  message.textContent = text;
  message.className = ok ? "ok" : "";
}

async function api(method, path, body) {
  const headers = {};
  if (state.token) headers["X-Orvane-Control"] = state.token;
  const init = { method, headers };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const type = response.headers.get("Content-Type") || "";
  const data = type.startsWith("application/json") ? await response.json() : await response.arrayBuffer();
  return { status: response.status, data, headers: response.headers };
}

// "ERR_OUT_OF_RANGE: The parameters ... (OrvaneSetCameraPar)" or the server's reason.
function refusal(data) {
  if (!data || !data.error) return "refused";
  if (data.text) return data.error + ": " + data.text + (data.line ? " [" + data.line + "]" : "");
  return data.error;
}

function range(values) {
  let low = Infinity, high = -Infinity;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    if (v < low) low = v;
    if (v > high) high = v;
  }
  return low <= high ? { low, high } : { low: 0, high: 0 };
}

// The range from the `low` to the `high` quantile of the finite values: a
// map of noisy estimates keeps its colours for the bulk of its pixels.
function quantileRange(values, low, high) {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (sorted.length === 0) return { low: 0, high: 0 };
  const at = (q) => sorted[Math.round(q * (sorted.length - 1))];
  return { low: at(low), high: at(high) };
}

// The colour scale of the maps: automatic (each map its own range, or one
// range over every counter when shared) or fixed by the user.
function colourScale(ownRange, sharedRange) {
  const form = $("view-form");
  if (form.scaleMode.value === "fixed") {
    const low = Number(form.scaleLow.value), high = Number(form.scaleHigh.value);
    if (Number.isFinite(low) && Number.isFinite(high) && high > low) return { low, high };
  }
  return form.scaleShared.checked && sharedRange ? sharedRange : ownRange;
}

function zoom(base) {
  return Math.max(1, Math.round(base * Number($("view-form").zoom.value)));
}

// An image of `columns` columns (32, or fewer binned) as a heat map,
// `scale` canvas pixels per pixel, coloured over `limits` (default: the
// image's own range), the `marked` pixel outlined.
// `highlight` (one flag per pixel, or null) paints the pixels it flags magenta.
function drawHeatMap(canvas, values, rows, scale, limits, { columns = 32, marked = state.pixel, highlight = null } = {}) {
  canvas.width = columns * scale;
  canvas.height = rows * scale;
  canvas.dataset.columns = String(columns);
  const context = canvas.getContext("2d");
  const { low, high } = limits || range(values);
  for (let row = 0; row < rows; ++row) {
    for (let column = 0; column < columns; ++column) {
      const v = values[row * columns + column];
      const t = high > low ? (v - low) / (high - low) : 0;  // clamped by viridis
      const [r, g, b] = viridis(t);
      const missing = v === null || v === undefined || Number.isNaN(v);
      context.fillStyle = missing ? "#c8c8c8" : "rgb(" + r + "," + g + "," + b + ")";  // grey: missing
      if (highlight && highlight[row * columns + column]) context.fillStyle = "#ff00ff";
      context.fillRect(column * scale, row * scale, scale, scale);
    }
  }
  canvas.dataset.highlighted = String(highlight ? highlight.filter(Boolean).length : 0);
  if (marked !== null && marked < rows * columns) {
    context.strokeStyle = "#ff3050";
    context.lineWidth = 2;
    context.strokeRect((marked % columns) * scale + 1, Math.floor(marked / columns) * scale + 1, scale - 2, scale - 2);
  }
  if (state.roi && canvas.classList.contains("map")) {
    const r = state.roi;
    context.strokeStyle = "#ffffff";
    context.lineWidth = 2;
    context.setLineDash([4, 3]);
    context.strokeRect(r.left * scale + 1, r.top * scale + 1, (r.right - r.left + 1) * scale - 2, (r.bottom - r.top + 1) * scale - 2);
    context.setLineDash([]);
  }
  return { low, high };
}

function drawColourBar(canvas, low, high, unit) {
  const context = canvas.getContext("2d");
  const width = canvas.width, barTop = 2, barHeight = 14;
  context.clearRect(0, 0, width, canvas.height);
  for (let x = 0; x < width; ++x) {
    const [r, g, b] = viridis(x / (width - 1));
    context.fillStyle = "rgb(" + r + "," + g + "," + b + ")";
    context.fillRect(x, barTop, 1, barHeight);
  }
  context.fillStyle = "#222";
  context.font = "12px sans-serif";
  context.textBaseline = "top";
  context.textAlign = "left";
  context.fillText(formatNumber(low), 0, barTop + barHeight + 3);
  context.textAlign = "right";
  context.fillText(formatNumber(high) + " " + unit, width, barTop + barHeight + 3);
}

function formatNumber(v) {
  if (!Number.isFinite(v)) return "-";
  if (Math.abs(v) >= 1e5 || (Math.abs(v) < 1e-2 && v !== 0)) return v.toExponential(2);
  return Number.isInteger(v) ? String(v) : v.toFixed(2);
}

function drawHistogram(values) {
  const { high } = range(values);
  const bins = Math.min(64, Math.max(1, Math.ceil(high + 1)));
  const width = (high + 1) / bins;
  const counts = new Array(bins).fill(0);
  for (const v of values) counts[Math.min(bins - 1, Math.floor(v / width))] += 1;
  drawPlot($("histogram"), {
    series: [{ x: counts.map((_, i) => i * width), y: counts }],
    xLabel: "counts per pixel (counts)", yLabel: "pixels per bin", fromZero: true,
  });
}

// ---- Region of interest ---------------------------------------------------

// Dragging over a live map chooses the region (a click: one pixel).
function regionEvents(canvas, rows) {
  const at = (event) => {
    const bounds = canvas.getBoundingClientRect();
    const column = Math.floor(((event.clientX - bounds.left) / bounds.width) * 32);
    const row = Math.floor(((event.clientY - bounds.top) / bounds.height) * rows);
    return [Math.max(0, Math.min(rows - 1, row)), Math.max(0, Math.min(31, column))];
  };
  let from = null;
  canvas.addEventListener("mousedown", (event) => { from = at(event); });
  canvas.addEventListener("mouseup", (event) => {
    if (!from) return;
    const to = at(event);
    chooseRegion({ top: Math.min(from[0], to[0]), bottom: Math.max(from[0], to[0]),
                   left: Math.min(from[1], to[1]), right: Math.max(from[1], to[1]) });
    from = null;
  });
}

function chooseRegion(region) {
  state.roi = region;
  state.roiTrace = [];
  state.roiStart = performance.now();
  $("roi").textContent = region ? "rows " + region.top + "-" + region.bottom + ", columns " + region.left + "-" + region.right : "none";
  drawRegionTrace();
}

function regionSum(values, region) {
  let sum = 0;
  for (let row = region.top; row <= region.bottom; ++row) {
    for (let column = region.left; column <= region.right; ++column) {
      const v = values[row * 32 + column];
      if (v !== undefined) sum += v;
    }
  }
  return sum;
}

function drawRegionTrace() {
  const trace = state.roiTrace;
  const counters = trace.length ? trace[0].sums.length : 0;
  const series = [];
  for (let i = 0; i < counters; ++i) {
    series.push({ x: trace.map((t) => t.seconds), y: trace.map((t) => t.sums[i]), label: "counter " + (i + 1) });
  }
  drawPlot($("roi-trace"), {
    series, xLabel: "time (s)", yLabel: "region sum (counts)",
    empty: state.roi ? "waiting for live frames" : "drag over a live map to choose a region",
  });
}

// ---- Live frames ----------------------------------------------------------

function ensureCounterCanvases(images, rows) {
  const holder = $("counters");
  if (holder.childElementCount === images && holder.dataset.rows === String(rows)) return;
  holder.textContent = "";
  holder.dataset.rows = String(rows);
  for (let i = 1; i <= images; ++i) {
    const figure = document.createElement("figure");
    const canvas = document.createElement("canvas");
    canvas.id = "counter" + i;
    canvas.className = "map";
    canvas.addEventListener("click", (event) => choosePixel(event, canvas, rows));
    regionEvents(canvas, rows);
    const bar = document.createElement("canvas");
    bar.id = "counter" + i + "-bar";
    bar.className = "bar";
    bar.width = 256;
    bar.height = 36;
    const caption = document.createElement("figcaption");
    caption.textContent = "Counter " + i;
    figure.append(canvas, bar, caption);
    holder.append(figure);
  }
}

function showFrame(buffer, headers) {
  const images = Number(headers.get("X-Orvane-Images"));
  const pixels = Number(headers.get("X-Orvane-Pixels"));
  const rows = Number(headers.get("X-Orvane-Height"));
  const view = new DataView(buffer);
  ensureCounterCanvases(images, rows);
  const body = $("counts").tBodies[0];
  body.textContent = "";
  const maps = [];
  for (let i = 0; i < images; ++i) {
    const values = new Array(pixels);
    for (let p = 0; p < pixels; ++p) values[p] = view.getUint16(2 * (i * pixels + p), true);
    maps.push(values);
  }
  const ranges = maps.map(range);
  const shared = { low: Math.min(...ranges.map((r) => r.low)), high: Math.max(...ranges.map((r) => r.high)) };
  const sums = [];
  maps.forEach((values, i) => {
    const total = values.reduce((a, b) => a + b, 0);
    const canvas = $("counter" + (i + 1));
    const { low, high } = drawHeatMap(canvas, values, rows, zoom(8), colourScale(ranges[i], shared));
    drawColourBar($("counter" + (i + 1) + "-bar"), low, high, "counts");
    canvas.dataset.sequence = headers.get("X-Orvane-Sequence");
    const row = body.insertRow();
    for (const cell of [i + 1, ranges[i].low, total / pixels, ranges[i].high, total]) row.insertCell().textContent = formatNumber(cell);
    if (i === 0) drawHistogram(values);
    if (state.roi) sums.push(regionSum(values, state.roi));
  });
  if (state.roi) {
    state.roiTrace.push({ seconds: (performance.now() - state.roiStart) / 1000, sums });
    if (state.roiTrace.length > roiTraceLength) state.roiTrace.shift();
    drawRegionTrace();
  }
  showBits(headers.get("X-Orvane-Bits"));
  $("frame-rate").textContent = "frame " + headers.get("X-Orvane-Sequence") + ", " +
    headers.get("X-Orvane-Frame-Rate") + " frames/s, " + headers.get("X-Orvane-Bits") + " bit";
}

async function liveLoop() {
  while (state.live) {
    try {
      const { status, data, headers } = await api("GET", "/api/live/frame?after=" + state.sequence);
      if (status === 200) {
        state.sequence = Number(headers.get("X-Orvane-Sequence"));
        showFrame(data, headers);
      } else {
        await refreshLive();
        if (state.live) await new Promise((resolve) => setTimeout(resolve, 200));
      }
    } catch (error) {
      say("lost the server: " + error);
      state.live = false;
    }
  }
  updateLiveButton();
}

async function refreshLive() {
  const { data } = await api("GET", "/api/live");
  const was = state.live;
  state.live = data.live;
  if (data.fault) say(data.fault);
  updateLiveButton();
  if (state.live && !was) liveLoop();
}

function updateLiveButton() {
  $("live-toggle").textContent = state.live ? "Stop live" : "Start live";
  if (!state.live) $("frame-rate").textContent = "live off";
}

async function toggleLive() {
  const { status, data } = await api("POST", "/api/live", { on: !state.live });
  if (status !== 200) return say(refusal(data));
  say(data.live ? "live on" : "live off", true);
  await refreshLive();
}

// ---- Control --------------------------------------------------------------

// The token this tab held before a reload still controls the camera if the
// server still knows it; else the page asks for control.
async function takeControl() {
  const kept = sessionStorage.getItem(tokenKey);
  if (kept) {
    state.token = kept;
    const { status, data } = await api("GET", "/api/info");
    if (status === 200 && data.youControl) return showControl(null);
    state.token = null;
    sessionStorage.removeItem(tokenKey);
  }
  const { status, data } = await api("POST", "/api/control", {});
  if (status === 200) {
    state.token = data.token;
    sessionStorage.setItem(tokenKey, data.token);
  }
  showControl(status === 200 ? null : data.error);
}

// A page that goes away (closed, or another address) leaves control: the
// server frees it after a few seconds unless the token comes back, as it does
// when the page was only reloaded. keepalive lets the request outlive the page.
function leaveControl() {
  if (!state.token) return;
  fetch("/api/control/leave", {
    method: "POST", keepalive: true, body: "{}",
    headers: { "Content-Type": "application/json", "X-Orvane-Control": state.token },
  });
}

function showControl(reason) {
  const badge = $("control-state");
  const controls = state.token !== null;
  badge.textContent = controls ? "controlling" : "watching";
  badge.className = "badge" + (controls ? " controller" : "");
  $("take-control").hidden = controls;
  for (const id of ["live-toggle", "apply-settings", "snap-button", "stream-start", "calibrate", "calibration-clear"]) {
    $(id).disabled = !controls;
  }
  if (reason) say(reason + " (watching)");
}

// ---- Settings -------------------------------------------------------------

function fillSettingsForm(settings) {
  const form = $("settings-form");
  form.frames.value = settings.frames;
  form.counters.value = settings.counters;
  form.summed.value = settings.summed;
  form.advanced.checked = settings.advanced;
  form.integration.value = settings.integration === null ? "" : settings.integration;
  form.half.checked = settings.half;
  form.deadTime.value = settings.deadTime === null ? "" : settings.deadTime;
  form.gateOn.checked = settings.gate !== null;
  if (settings.gate) { form.gateWidth.value = settings.gate.width; form.gateShift.value = settings.gate.shift; }
  form.flimOn.checked = settings.flim !== null;
  if (settings.flim) {
    form.flimSteps.value = settings.flim.steps;
    form.flimStepPs.value = settings.flim.stepPs;
    form.flimStartPs.value = settings.flim.startPs;
    form.flimWidth.value = settings.flim.width;
  }
}

function settingsFromForm() {
  const form = $("settings-form");
  const whole = (input) => Number.parseInt(input.value, 10);
  const change = {
    frames: whole(form.frames),
    summed: whole(form.summed),
    advanced: form.advanced.checked,
    integration: form.integration.value === "" ? null : whole(form.integration),
    half: form.half.checked,
    gate: form.gateOn.checked ? { width: whole(form.gateWidth), shift: whole(form.gateShift) } : null,
    flim: form.flimOn.checked ? {
      steps: whole(form.flimSteps), stepPs: whole(form.flimStepPs),
      startPs: whole(form.flimStartPs), width: whole(form.flimWidth),
    } : null,
  };
  if (!form.flimOn.checked) change.counters = whole(form.counters);  // FLIM reads one counter
  if (form.deadTime.value !== "") change.deadTime = whole(form.deadTime);
  return change;
}

async function applySettings(event) {
  event.preventDefault();
  const { status, data } = await api("PUT", "/api/settings", settingsFromForm());
  if (status !== 200) return say(refusal(data));
  state.settings = data;
  fillSettingsForm(data);
  say("settings applied", true);
  const { data: info } = await api("GET", "/api/info");
  showBits(info.bitsPerPixel);
  showDelivered(info.delivered);
  await refreshLive();
}

// What the camera makes of the settings in force, in the form's units,
// beside what was asked where the two may differ (as orvane snap says it).
function showDelivered(delivered) {
  const list = $("delivered");
  list.replaceChildren();
  if (!delivered) return;
  const { settings, timing } = delivered;
  const asked = (value, unit) => (value === null ? "" : " (asked " + value + unit + ")");
  const lines = [
    "Integration: " + settings.integrationCycles.delivered + " cycles" +
      (settings.integrationCycles.asked === null ? ", standard" : asked(settings.integrationCycles.asked, "")),
    "Data: " + settings.bitsPerPixel + " bit, " + settings.imagesPerFrame + " image" +
      (settings.imagesPerFrame === 1 ? "" : "s") + " per frame, frame " + (settings.frameSeconds * 1e6).toFixed(2) +
      " µs, at most " + settings.maxFrames + " frames per snap",
  ];
  if (timing.gate) {
    const { asked: a, delivered: d } = timing.gate;
    lines.push("Gate 1: " + d.widthPercent.toFixed(1) + " % wide, shift " + d.shiftBins + " bins" +
      " (asked " + a.widthPercent + " %, " + a.shiftBins + " bins)");
  }
  if (timing.coarseGate) {
    const c = timing.coarseGate;
    lines.push("Gate " + c.gate + ": coarse, open from " + c.startCycles + " to " + c.stopCycles + " cycles");
  }
  if (timing.dualGate) lines.push("Dual gate: " + timing.dualGate.width1Percent + " % and " + timing.dualGate.width2Percent + " %");
  if (timing.tripleGate) {
    const t = timing.tripleGate;
    lines.push("Triple gate: " + t.width1Percent + " %, " + t.width2Percent + " %, " + t.width3Percent + " %");
  }
  if (timing.flim) {
    const f = timing.flim;
    lines.push("FLIM: " + f.steps + " gate positions " + f.stepPs + " ps apart from " + f.startPs + " ps, gate " +
      f.widthPercent.delivered.toFixed(1) + " %" + asked(f.widthPercent.asked, " %"));
  }
  if (timing.deadTimeNs) {
    lines.push("Dead time: " + timing.deadTimeNs.delivered + " ns" + asked(timing.deadTimeNs.asked, " ns"));
  }
  for (const line of lines) {
    const item = document.createElement("li");
    item.textContent = line;
    list.append(item);
  }
}

// ---- Snap -----------------------------------------------------------------

async function snap(event) {
  event.preventDefault();
  const form = $("snap-form");
  const request = {};
  if (form.save.checked) request.save = { base: form.base.value, format: form.format.value, overwrite: form.overwrite.checked };
  if (form.correlate.checked) request.correlation = { method: "multitau", levels: Number.parseInt(form.levels.value, 10) };
  const { status, data } = await api("POST", "/api/snap", request);
  if (status !== 202) return say(refusal(data));
  say("snap running", true);
  $("snap-stop").disabled = false;
  for (;;) {
    const { data: progress } = await api("GET", "/api/snap");
    $("snap-progress").value = progress.progress;
    if (progress.state !== "running") {
      state.snap = progress;
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  $("snap-stop").disabled = true;
  if (state.snap.state === "stopped") {
    say("snap stopped", true);
    return refreshLive();
  }
  if (state.snap.state === "failed") return say("the snap failed: " + refusal(state.snap.failure));
  $("snap-result").textContent = state.snap.frames + " frames" +
    (state.snap.files.length ? ", saved as " + state.snap.files.join(", ") : "");
  const { status: meanStatus, data: mean } = await api("GET", "/api/snap/mean?counter=1");
  if (meanStatus === 200) {
    state.mean = mean;
    if (state.pixel === null) state.pixel = mean.mean.indexOf(Math.max(...mean.mean));
    drawSnapMean();
  }
  say("snap done", true);
  await showLifetimes();
  await refreshLive();
  await showPixelPlots();
}

// The running snap ends early; the snap loop above reports it.
async function stopSnap() {
  const { status, data } = await api("POST", "/api/snap/stop");
  if (status !== 202) say(refusal(data));
}

function drawSnapMean() {
  if (!state.mean) return;
  const canvas = $("snap-mean");
  const own = range(state.mean.mean);
  const { low, high } = drawHeatMap(canvas, state.mean.mean, state.mean.height, zoom(6), colourScale(own, null));
  drawColourBar($("snap-mean-bar"), low, high, "mean counts");
}

// The pixel of a map of `rows` x `columns` under a mouse event.
function pixelAt(event, canvas, rows, columns = 32) {
  const bounds = canvas.getBoundingClientRect();
  const column = Math.floor(((event.clientX - bounds.left) / bounds.width) * columns);
  const row = Math.floor(((event.clientY - bounds.top) / bounds.height) * rows);
  return Math.max(0, Math.min(rows - 1, row)) * columns + Math.max(0, Math.min(columns - 1, column));
}

function choosePixel(event, canvas, rows) {
  state.pixel = pixelAt(event, canvas, rows);
  drawSnapMean();
  drawLifetimes();
  showPixelPlots();
}

async function showPixelPlots() {
  if (state.pixel === null) return;
  $("pixel").textContent = state.pixel + " (row " + Math.floor(state.pixel / 32) + ", column " + (state.pixel % 32) + ")";
  const decay = await api("GET", "/api/flim/decay?pixel=" + state.pixel);
  state.decay = decay.status === 200 ? decay.data : { error: decay.data.error };
  const correlation = await api("GET", "/api/correlation?pixel=" + state.pixel);
  state.correlation = correlation.status === 200 ? correlation.data : { error: correlation.data.error };
  drawPixelPlots();
}

function drawPixelPlots() {
  const form = $("view-form");
  const decay = state.decay;
  if (decay) {
    const ok = !decay.error;
    drawPlot($("decay"), {
      series: ok ? [{ x: decay.gatePs.map((ps) => ps / 1000), y: decay.counts, line: false, label: "pixel " + decay.pixel }] : [],
      fit: ok && decay.fit ? { x: decay.fit.gatePs.map((ps) => ps / 1000), y: decay.fit.counts,
                               label: "fit, tau = " + decay.fit.lifetimeNs.toFixed(2) + " ns" } : null,
      xLabel: "gate position (ns)", yLabel: "mean counts per frame", logY: form.decayLog.checked,
      empty: decay.error,
    });
  }
  const curve = state.correlation;
  if (curve) {
    const ok = !curve.error;
    // Lags no pair of frames reaches come as null: missing, not plotted.
    drawPlot($("correlation"), {
      series: ok ? [{ x: curve.tau, y: curve.g, label: "pixel " + curve.pixel }] : [],
      references: [{ y: 1, label: "g = 1" }],
      xLabel: "lag tau (s)", yLabel: "g(tau)", logX: true, empty: curve.error,
    });
  }
}

// After a FLIM snap: the library's lifetime map and the pixels' phasors.
async function showLifetimes() {
  const { status, data } = await api("GET", "/api/flim/lifetime");
  $("lifetime-section").hidden = status !== 200;
  state.lifetime = status === 200 ? data : null;
  drawLifetimes();
}

// Per pixel, whether its phasor lies in the selection (null: none selected).
function phasorSelection() {
  const l = state.lifetime, box = state.phasorBox;
  if (!l || !l.phasor || !box) return null;
  return l.phasor.g.map((g, i) => {
    const s = l.phasor.s[i];
    return g !== null && s !== null && g >= box.gLow && g <= box.gHigh && s >= box.sLow && s <= box.sHigh;
  });
}

function drawLifetimes() {
  const l = state.lifetime;
  if (!l) return;
  const selected = phasorSelection();
  const values = l.lifetimeNs.map((v) => (v === null ? NaN : v));
  const { low, high } = drawHeatMap($("lifetime-map"), values, l.height, zoom(6), null, { highlight: selected });
  drawColourBar($("lifetime-bar"), low, high, "ns");
  const c = l.calibration;
  $("calibration").textContent = c
    ? "calibrated with a reference of " + c.lifetimeNs + " ns (" + (c.region === "scene" ? "the scene's region" : "every pixel") +
      "): modulation " + c.modulation.toFixed(3) + ", phase " + c.phase.toFixed(3) + " rad" +
      (l.calibrationProblem ? "; not applied: " + l.calibrationProblem : "")
    : "not calibrated: the phasors still hold the gate's width and the instrument's response";
  $("phasor-selection").textContent = selected ? selected.filter(Boolean).length + " pixels selected" : "";
  // A single lifetime lies on the semicircle (1, omega tau) / (1 + (omega tau)^2), omega = 2 pi / 20 ns.
  const omega = (2 * Math.PI) / 20, taus = Array.from({ length: 200 }, (_, i) => 0.05 * 1.05 ** i);
  const circle = { x: taus.map((t) => 1 / (1 + (omega * t) ** 2)), y: taus.map((t) => (omega * t) / (1 + (omega * t) ** 2)),
                   label: "single lifetimes" };
  const p = l.phasor;
  const series = p ? [{ x: p.g, y: p.s, line: false, label: p.calibrated ? "pixels" : "pixels (uncalibrated)" }] : [];
  if (p && selected) {
    series.push({ x: p.g.filter((_, i) => selected[i]), y: p.s.filter((_, i) => selected[i]), line: false,
                  colour: "#ff00ff", label: "selected" });
  }
  const box = state.phasorBox;
  drawPlot($("phasor"), {
    series, fit: p ? circle : null, xLabel: "g", yLabel: "s",
    boxes: box ? [{ x0: box.gLow, x1: box.gHigh, y0: box.sLow, y1: box.sHigh }] : [],
    empty: p ? "no pixel with enough counts" : "no phasor: " + l.phasorProblem,
  });
}

// Dragging over the phasor plot selects the phasors inside the rectangle.
function phasorEvents(canvas) {
  let from = null;
  canvas.addEventListener("mousedown", (event) => { from = plotValueAt(canvas, event.clientX, event.clientY); });
  canvas.addEventListener("mouseup", (event) => {
    const to = plotValueAt(canvas, event.clientX, event.clientY);
    if (from && to) {
      state.phasorBox = { gLow: Math.min(from.x, to.x), gHigh: Math.max(from.x, to.x),
                          sLow: Math.min(from.y, to.y), sHigh: Math.max(from.y, to.y) };
      drawLifetimes();
    }
    from = null;
  });
}

async function calibrate(event) {
  event.preventDefault();
  const form = $("calibration-form");
  const { status, data } = await api("POST", "/api/flim/calibration",
    { lifetimeNs: Number(form.lifetimeNs.value), region: form.region.value });
  if (status !== 200) return say(refusal(data));
  await showLifetimes();
  say("phasors calibrated", true);
}

async function clearCalibration() {
  const { status, data } = await api("DELETE", "/api/flim/calibration");
  if (status !== 200) return say(refusal(data));
  await showLifetimes();
  say("phasors not calibrated", true);
}

// ---- Stream ---------------------------------------------------------------

async function startStream(event) {
  event.preventDefault();
  const form = $("stream-form");
  const whole = (input) => Number.parseInt(input.value, 10);
  const request = { levels: whole(form.levels), counter: whole(form.counter), bin: whole(form.bin), seconds: whole(form.seconds) };
  if (form.threads.value !== "") request.threads = whole(form.threads);
  const { status, data } = await api("POST", "/api/stream", request);
  if (status !== 202) return say(refusal(data));
  say("stream running", true);
  state.streamPixel = null;
  await refreshStream();
}

// The run ends at the camera's next buffer; refreshStream reports it.
async function stopStream() {
  const { status, data } = await api("POST", "/api/stream/stop");
  if (status !== 202) say(refusal(data));
  await refreshStream();
}

function streamLine(s) {
  if (s.state === "idle") return "no stream";
  const lost = s.framesLost === null ? "" : ", " + s.framesLost + " frames lost";
  const line = formatNumber(s.seconds) + " s, " + s.frames + " frames at " + s.megabytesPerSecond.toFixed(1) + " MB/s, analysed " +
    s.framesAnalysed + " (behind " + s.framesBehind + "), " + s.gaps + " gaps" + lost;
  if (s.state === "running") return "running: " + line;
  if (s.state === "failed") return "failed: " + refusal(s.failure);
  return s.state + " (" + s.ending + "): " + line;
}

// Every page follows the stream: its line, and its maps as they come (about once a second).
async function refreshStream() {
  const { status, data } = await api("GET", "/api/stream");
  if (status !== 200) return;
  const was = state.stream;
  state.stream = data;
  $("stream-status").textContent = streamLine(data);
  $("stream-stop").disabled = data.state !== "running" || state.token === null;
  if (was && was.state === "running" && data.state !== "running" && was.id === data.id) {
    if (data.state === "failed") say("the stream failed: " + refusal(data.failure));
    else say("stream " + data.state + ": " + data.ending, true);
    await refreshLive();  // live runs again if it ran before
  }
  const shown = data.id + ":" + data.results;
  if (data.results === null || data.results === undefined || shown === state.streamShown) return;
  const maps = await api("GET", "/api/stream/maps");
  if (maps.status !== 200) return;
  state.streamMaps = maps.data;
  state.streamShown = shown;
  drawStreamMaps();
  await showStreamCurve();
}

function drawStreamMaps() {
  const maps = state.streamMaps;
  if (!maps) return;
  const options = { columns: maps.width, marked: state.streamPixel };
  const scale = zoom((6 * 32) / maps.width);
  const amplitude = $("stream-amplitude");
  const a = drawHeatMap(amplitude, maps.amplitude, maps.height, scale, null, options);
  drawColourBar($("stream-amplitude-bar"), a.low, a.high, "");
  const decayMs = maps.decaySeconds.map((v) => (v === null ? null : v * 1000));
  // Pixels without correlation have decay times of noise, some far out: the colours span 2 % to 98 %.
  const d = drawHeatMap($("stream-decay"), decayMs, maps.height, scale, quantileRange(decayMs, 0.02, 0.98), options);
  drawColourBar($("stream-decay-bar"), d.low, d.high, "ms");
  amplitude.dataset.sequence = String(maps.sequence);
}

function chooseStreamPixel(event, canvas) {
  if (!state.streamMaps) return;
  state.streamPixel = pixelAt(event, canvas, state.streamMaps.height, state.streamMaps.width);
  drawStreamMaps();
  showStreamCurve();
}

async function showStreamCurve() {
  const maps = state.streamMaps;
  if (state.streamPixel === null || !maps) return;
  const p = state.streamPixel;
  $("stream-pixel").textContent = p + " (row " + Math.floor(p / maps.width) + ", column " + (p % maps.width) + " of the " +
    (maps.bin > 1 ? maps.bin + " x " + maps.bin + " binned " : "") + "map)";
  const { status, data } = await api("GET", "/api/stream/curve?pixel=" + p);
  const ok = status === 200;
  const decay = ok && data.decaySeconds !== null ? ", decay " + formatNumber(data.decaySeconds * 1000) + " ms" : "";
  // Lags no pair of frames reaches yet come as null: missing, not plotted.
  drawPlot($("stream-curve"), {
    series: ok ? [{ x: data.tau, y: data.g, label: "pixel " + p + ", " + data.frames + " frames" + decay }] : [],
    references: [{ y: 1, label: "g = 1" }],
    xLabel: "lag tau (s)", yLabel: "g(tau)", logX: true, empty: ok ? "no curve" : data.error,
  });
}

function showBits(bits) {
  if (bits) $("bits").textContent = bits + " bit";
}

function redrawMaps() {
  drawSnapMean();
  drawPixelPlots();
  drawStreamMaps();
  drawLifetimes();
}

// ---- Start ----------------------------------------------------------------

async function start() {
  $("live-toggle").addEventListener("click", toggleLive);
  $("take-control").addEventListener("click", takeControl);
  $("settings-form").addEventListener("submit", applySettings);
  $("snap-form").addEventListener("submit", snap);
  $("snap-stop").addEventListener("click", stopSnap);
  $("snap-mean").addEventListener("click", (event) => choosePixel(event, $("snap-mean"), state.mean ? state.mean.height : 64));
  $("view-form").addEventListener("change", redrawMaps);
  $("roi-clear").addEventListener("click", () => chooseRegion(null));
  $("stream-form").addEventListener("submit", startStream);
  $("calibration-form").addEventListener("submit", calibrate);
  $("calibration-clear").addEventListener("click", clearCalibration);
  $("phasor-clear").addEventListener("click", () => { state.phasorBox = null; drawLifetimes(); });
  $("lifetime-map").addEventListener("click", (event) => choosePixel(event, $("lifetime-map"), state.lifetime ? state.lifetime.height : 64));
  phasorEvents($("phasor"));
  $("stream-stop").addEventListener("click", stopStream);
  for (const id of ["stream-amplitude", "stream-decay"]) $(id).addEventListener("click", (event) => chooseStreamPixel(event, $(id)));
  addEventListener("pagehide", leaveControl);
  drawRegionTrace();
  const { data: info } = await api("GET", "/api/info");
  $("identity").textContent = (info.virtual ? "virtual camera " : "camera ") + info.serial + ", firmware " +
    info.firmware + ", library " + info.library;
  // Only the virtual camera's lifetimes scene has a region of known lifetime.
  $("calibration-form").region.options[1].hidden = info.scene !== "lifetimes";
  if (info.scene === "lifetimes") $("calibration-form").region.value = "scene";
  showBits(info.bitsPerPixel);
  showDelivered(info.delivered);
  const { data: settings } = await api("GET", "/api/settings");
  state.settings = settings;
  fillSettingsForm(settings);
  await takeControl();
  await refreshLive();
  // Watchers follow live mode as the controller switches it.
  setInterval(() => { if (!state.live) refreshLive(); }, 1000);
  await refreshStream();
  setInterval(refreshStream, 1000);
}

start();
