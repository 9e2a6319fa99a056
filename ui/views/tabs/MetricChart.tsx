import { useState, type PointerEvent } from "react";
import { mergeClasses } from "../../lib/mergeClasses";
import {
  MARGIN,
  PLOT_WIDTH,
  VIEW_WIDTH,
  areaPath,
  chartScale,
  hoverIndex,
  linePath,
  plotHeight,
  pointX,
  pointY,
  type ChartSeries,
} from "./metricChartGeometry";

export type { ChartPoint, ChartSeries } from "./metricChartGeometry";

export interface MetricChartProps {
  series: ChartSeries[];
  height?: number;
  className?: string;
  yMin?: number;
  yMax?: number;
  formatY?: (value: number) => string;
}

const defaultFormat = (value: number) => value.toFixed(1);

function clockTime(timestamp: string): string {
  const when = new Date(timestamp);
  return Number.isNaN(when.getTime()) ? timestamp : when.toLocaleTimeString();
}

// A small line chart drawn by hand in SVG: one area and one line per series, three grid lines and
// a crosshair with a readout for the point under the pointer.
export function MetricChart({ series, height = 200, className, yMin, yMax, formatY = defaultFormat }: MetricChartProps) {
  const [hovered, setHovered] = useState<number | null>(null);
  const first = series[0];
  const count = first?.data.length ?? 0;

  if (!first || count < 2) {
    return (
      <div
        className={mergeClasses(
          "flex select-none items-center justify-center rounded-lg border border-dashed border-border-strong bg-surface",
          className,
        )}
        style={{ height }}
      >
        <span className="text-caption text-muted">Collecting real-time metrics...</span>
      </div>
    );
  }

  const scale = chartScale(series, yMin, yMax);
  const ph = plotHeight(height);
  const top = MARGIN.top;
  const bottom = MARGIN.top + ph;
  const right = MARGIN.left + PLOT_WIDTH;
  const grid = [scale.hi, scale.lo + scale.span / 2, scale.lo];
  // The hovered index may outlive a shrinking series (it never does here: the window only grows
  // to 60 and then slides), so it is checked against the current count before use.
  const shown = hovered !== null && hovered < count ? hovered : null;

  const onPointerMove = (event: PointerEvent<SVGSVGElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const index = hoverIndex(event.clientX, box.left, box.width, count);
    if (index !== null) setHovered(index);
  };

  return (
    <div className={mergeClasses("select-none rounded-lg border border-border-subtle bg-surface p-3", className)}>
      <div className="mb-2 flex min-h-5 flex-wrap items-center justify-between gap-2">
        <div className="flex flex-wrap items-center gap-3">
          {series.map((s) => (
            <span key={s.name} className="flex items-center gap-1.5 text-caption text-secondary">
              <span className="h-2 w-2 rounded-sm" style={{ backgroundColor: s.color }} aria-hidden="true" />
              {s.name}
            </span>
          ))}
        </div>
        {shown !== null && (
          <div className="flex flex-wrap items-center gap-3 font-mono text-caption text-muted" data-chart-readout="">
            <span>{clockTime(first.data[shown]!.timestamp)}</span>
            {series.map((s) => {
              const point = s.data[shown];
              return (
                <span key={s.name} style={{ color: s.color }}>
                  {point ? (
                    <strong className="font-semibold">
                      {formatY(point.value)}
                      {s.unit ?? ""}
                    </strong>
                  ) : null}
                </span>
              );
            })}
          </div>
        )}
      </div>
      <svg
        viewBox={`0 0 ${VIEW_WIDTH} ${height}`}
        className="block h-auto w-full cursor-crosshair"
        preserveAspectRatio="xMidYMid meet"
        onPointerMove={onPointerMove}
        onPointerLeave={() => setHovered(null)}
        role="img"
        aria-label={series.map((s) => s.name).join(", ")}
      >
        {grid.map((value, i) => {
          const y = pointY(value, scale, height);
          return (
            <g key={i}>
              <line
                x1={MARGIN.left}
                x2={right}
                y1={y}
                y2={y}
                stroke="var(--border-subtle)"
                strokeDasharray="2 2"
                strokeWidth={1}
              />
              <text
                x={MARGIN.left - 6}
                y={y + 3}
                textAnchor="end"
                fontSize={10}
                fill="var(--text-muted)"
                className="font-mono"
              >
                {formatY(value)}
              </text>
            </g>
          );
        })}
        {series.map((s) => {
          const line = linePath(s.data, count, scale, height);
          return (
            <g key={s.name} data-series={s.name}>
              <path d={areaPath(line, height)} fill={s.color} fillOpacity={0.08} stroke="none" />
              <path
                d={line}
                fill="none"
                stroke={s.color}
                strokeWidth={1.5}
                strokeLinecap="round"
                strokeLinejoin="round"
                data-line=""
              />
            </g>
          );
        })}
        {shown !== null && (
          <g>
            <line
              x1={pointX(shown, count)}
              x2={pointX(shown, count)}
              y1={top}
              y2={bottom}
              stroke="var(--accent)"
              strokeDasharray="3 3"
              strokeWidth={1}
            />
            {series.map((s) => {
              const point = s.data[shown];
              if (!point) return null;
              return (
                <circle
                  key={s.name}
                  cx={pointX(shown, count)}
                  cy={pointY(point.value, scale, height)}
                  r={3.5}
                  fill="var(--bg-surface)"
                  stroke={s.color}
                  strokeWidth={2}
                />
              );
            })}
          </g>
        )}
      </svg>
    </div>
  );
}
