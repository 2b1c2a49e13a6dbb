// The page's one plot: points and lines on linear or log axes, axis labels
// with their units, horizontal reference lines (g = 1), a fitted curve
// drawn over the data and boxes (a selection). Missing values (null, NaN,
// and on a log axis anything not above 0) are not plotted: a line breaks at
// them. plotValueAt turns a mouse position back into the axes' values.
"use strict";

const plotColours = ["#3b5bdb", "#e8590c", "#2b8a3e", "#ae3ec9"];

function plotNumber(v) {
  if (!Number.isFinite(v)) return "-";
  if (v !== 0 && (Math.abs(v) >= 1e5 || Math.abs(v) < 1e-2)) return v.toExponential(1);
  return Number.isInteger(v) ? String(v) : v.toFixed(Math.abs(v) < 1 ? 3 : 2);
}

// Tick values of one axis between low and high (axis units: log10 on a log axis).
function plotTicks(low, high, log) {
  if (log) {
    const ticks = [];
    for (let e = Math.ceil(low); e <= Math.floor(high); ++e) ticks.push(e);
    if (ticks.length >= 2) return ticks;
  }
  const ticks = [];
  for (let i = 0; i <= 4; ++i) ticks.push(low + ((high - low) * i) / 4);
  return ticks;
}

// plot: { xLabel, yLabel, logX, logY, fromZero, empty,
//         series: [{ x: [...], y: [...], label, line: true|false, colour }],
//         fit: { x: [...], y: [...], label },          drawn as a dashed curve
//         references: [{ y, label }],                   horizontal lines
//         boxes: [{ x0, x1, y0, y1 }] }                 dashed rectangles
// Returns the number of points plotted.
function drawPlot(canvas, plot) {
  const context = canvas.getContext("2d");
  const width = canvas.width, height = canvas.height;
  const left = 62, right = 12, top = 12, bottom = 40;
  context.clearRect(0, 0, width, height);
  context.font = "11px sans-serif";
  context.fillStyle = "#222";
  const toX = (x) => (plot.logX ? (x > 0 ? Math.log10(x) : NaN) : x);
  const toY = (y) => (y === null ? NaN : plot.logY ? (y > 0 ? Math.log10(y) : NaN) : y);
  const curves = (plot.series || []).map((s, index) => ({
    points: s.x.map((x, i) => [toX(x), toY(s.y[i])]),
    colour: s.colour || plotColours[index % plotColours.length],
    line: s.line !== false, label: s.label,
  }));
  const fit = plot.fit ? plot.fit.x.map((x, i) => [toX(x), toY(plot.fit.y[i])]) : [];
  const finite = (p) => Number.isFinite(p[0]) && Number.isFinite(p[1]);
  const data = curves.flatMap((c) => c.points.filter(finite));
  if (data.length === 0) {
    context.textAlign = "left";
    context.fillText(plot.empty || "no data", left, height / 2);
    canvas.dataset.points = "0";
    canvas.plotFrame = null;
    return 0;
  }
  const span = (values) => values.reduce((r, v) => ({ low: Math.min(r.low, v), high: Math.max(r.high, v) }),
    { low: Infinity, high: -Infinity });
  const xr = span(data.map((p) => p[0]));
  const yr = span(data.concat(fit.filter(finite)).map((p) => p[1])
    .concat((plot.references || []).map((r) => toY(r.y)).filter(Number.isFinite)));
  if (plot.fromZero && !plot.logY) yr.low = Math.min(0, yr.low);
  if (xr.high === xr.low) { xr.low -= 1; xr.high += 1; }
  if (yr.high === yr.low) { yr.low -= 1; yr.high += 1; }
  const pad = (yr.high - yr.low) * 0.05;
  if (!(plot.fromZero && yr.low === 0)) yr.low -= pad;
  yr.high += pad;
  const px = (x) => left + ((x - xr.low) / (xr.high - xr.low)) * (width - left - right);
  const py = (y) => height - bottom - ((y - yr.low) / (yr.high - yr.low)) * (height - top - bottom);
  const label = (v, log) => plotNumber(log ? Math.pow(10, v) : v);
  canvas.plotFrame = { xr, yr, left, right, top, bottom, logX: !!plot.logX, logY: !!plot.logY };

  context.strokeStyle = "#888";
  context.lineWidth = 1;
  context.beginPath();
  context.moveTo(left, top);
  context.lineTo(left, height - bottom);
  context.lineTo(width - right, height - bottom);
  context.stroke();
  context.textAlign = "right";
  context.textBaseline = "middle";
  for (const y of plotTicks(yr.low, yr.high, plot.logY)) context.fillText(label(y, plot.logY), left - 4, py(y));
  context.textAlign = "center";
  context.textBaseline = "top";
  for (const x of plotTicks(xr.low, xr.high, plot.logX)) context.fillText(label(x, plot.logX), px(x), height - bottom + 4);
  context.fillText(plot.xLabel || "", (left + width - right) / 2, height - 16);
  context.save();
  context.translate(12, (top + height - bottom) / 2);
  context.rotate(-Math.PI / 2);
  context.fillText(plot.yLabel || "", 0, -6);
  context.restore();

  for (const reference of plot.references || []) {
    const y = toY(reference.y);
    if (!Number.isFinite(y)) continue;
    context.strokeStyle = "#999";
    context.setLineDash([4, 4]);
    context.beginPath();
    context.moveTo(left, py(y));
    context.lineTo(width - right, py(y));
    context.stroke();
    context.setLineDash([]);
    context.textAlign = "right";
    context.textBaseline = "bottom";
    context.fillStyle = "#666";
    context.fillText(reference.label || "", width - right, py(y) - 2);
  }
  const polyline = (points) => {
    context.beginPath();
    let drawing = false;
    for (const p of points) {
      if (!finite(p)) { drawing = false; continue; }  // a gap at a missing value
      if (drawing) context.lineTo(px(p[0]), py(p[1])); else context.moveTo(px(p[0]), py(p[1]));
      drawing = true;
    }
    context.stroke();
  };
  for (const curve of curves) {
    context.strokeStyle = curve.colour;
    context.fillStyle = curve.colour;
    context.lineWidth = 1.5;
    if (curve.line) polyline(curve.points);
    for (const p of curve.points.filter(finite)) context.fillRect(px(p[0]) - 2, py(p[1]) - 2, 4, 4);
  }
  for (const box of plot.boxes || []) {
    const x0 = px(toX(box.x0)), x1 = px(toX(box.x1)), y0 = py(toY(box.y0)), y1 = py(toY(box.y1));
    context.strokeStyle = "#c2255c";
    context.lineWidth = 1.5;
    context.setLineDash([5, 3]);
    context.strokeRect(Math.min(x0, x1), Math.min(y0, y1), Math.abs(x1 - x0), Math.abs(y1 - y0));
    context.setLineDash([]);
  }
  if (fit.length) {
    context.strokeStyle = "#c92a2a";
    context.lineWidth = 1.5;
    context.setLineDash([6, 3]);
    polyline(fit);
    context.setLineDash([]);
  }
  const legend = curves.filter((c) => c.label).map((c) => [c.label, c.colour])
    .concat(plot.fit && plot.fit.label ? [[plot.fit.label, "#c92a2a"]] : []);
  context.textAlign = "left";
  context.textBaseline = "top";
  legend.forEach(([text, colour], i) => {
    context.fillStyle = colour;
    context.fillText(text, left + 8, top + 2 + 13 * i);
  });
  canvas.dataset.points = String(data.length);
  canvas.dataset.fitPoints = String(fit.filter(finite).length);
  return data.length;
}

// The values of the axes at a mouse position over a drawn plot, or null
// before one is drawn.
function plotValueAt(canvas, clientX, clientY) {
  const frame = canvas.plotFrame;
  if (!frame) return null;
  const bounds = canvas.getBoundingClientRect();
  const cx = ((clientX - bounds.left) / bounds.width) * canvas.width;
  const cy = ((clientY - bounds.top) / bounds.height) * canvas.height;
  const { xr, yr, left, right, top, bottom } = frame;
  const ax = xr.low + ((cx - left) / (canvas.width - left - right)) * (xr.high - xr.low);
  const ay = yr.low + ((canvas.height - bottom - cy) / (canvas.height - top - bottom)) * (yr.high - yr.low);
  return { x: frame.logX ? Math.pow(10, ax) : ax, y: frame.logY ? Math.pow(10, ay) : ay };
}
