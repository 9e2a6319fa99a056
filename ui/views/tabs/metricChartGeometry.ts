// The arithmetic of MetricChart, apart from React so that it can be checked on its own.

export interface ChartPoint {
  timestamp: string;
  value: number;
}

export interface ChartSeries {
  name: string;
  color: string;
  unit?: string;
  data: ChartPoint[];
}

export const VIEW_WIDTH = 600;
export const MARGIN = { left: 45, right: 15, top: 15, bottom: 25 } as const;
export const PLOT_WIDTH = VIEW_WIDTH - MARGIN.left - MARGIN.right;

export interface Scale {
  lo: number;
  hi: number;
  span: number;
}

export function chartScale(series: readonly ChartSeries[], yMin?: number, yMax?: number): Scale {
  let smallest = Infinity;
  let largest = -Infinity;
  for (const s of series) {
    for (const p of s.data) {
      if (p.value < smallest) smallest = p.value;
      if (p.value > largest) largest = p.value;
    }
  }
  const lo = yMin ?? Math.min(0, smallest);
  const hi = yMax ?? Math.max(100, largest);
  const span = hi - lo === 0 ? 1 : hi - lo;
  return { lo, hi, span };
}

export function plotHeight(height: number): number {
  return height - MARGIN.top - MARGIN.bottom;
}

export function pointX(index: number, count: number): number {
  return MARGIN.left + (count > 1 ? index / (count - 1) : 0) * PLOT_WIDTH;
}

export function pointY(value: number, scale: Scale, height: number): number {
  const ph = plotHeight(height);
  return MARGIN.top + ph - ((value - scale.lo) / scale.span) * ph;
}

// Points are placed by the first series' count, so a longer series runs past the right edge and
// a shorter one stops early, as the chart's rule says.
export function linePath(data: readonly ChartPoint[], count: number, scale: Scale, height: number): string {
  if (data.length === 0) return "";
  return (
    "M " +
    data.map((p, i) => `${pointX(i, count).toFixed(1)},${pointY(p.value, scale, height).toFixed(1)}`).join(" L ")
  );
}

export function areaPath(line: string, height: number): string {
  if (line === "") return "";
  const bottom = (MARGIN.top + plotHeight(height)).toFixed(1);
  const right = (MARGIN.left + PLOT_WIDTH).toFixed(1);
  const left = MARGIN.left.toFixed(1);
  return `${line} L ${right},${bottom} L ${left},${bottom} Z`;
}

// The hovered index for a pointer at `pointerX` over a drawing rendered `boxWidth` wide from
// `boxLeft`, or null when the pointer lies more than half a step beyond either end point.
export function hoverIndex(pointerX: number, boxLeft: number, boxWidth: number, count: number): number | null {
  if (count < 2 || boxWidth <= 0) return null;
  const unit = boxWidth / VIEW_WIDTH;
  const q = (pointerX - boxLeft - MARGIN.left * unit) / (PLOT_WIDTH * unit);
  // `+ 0` turns the -0 that rounding a small negative gives into 0.
  const index = Math.round(q * (count - 1)) + 0;
  return index >= 0 && index <= count - 1 ? index : null;
}
