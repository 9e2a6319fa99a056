import { describe, expect, it } from "vitest";
import { areaPath, chartScale, hoverIndex, linePath, type ChartSeries } from "../../views/tabs/metricChartGeometry";

const at = (values: number[], name = "s"): ChartSeries => ({
  name,
  color: "red",
  data: values.map((value, i) => ({ timestamp: `2026-01-01T00:00:0${i}Z`, value })),
});

describe("chart scale", () => {
  it.each([
    { name: "all zero spans 0 to 100", series: [at([0, 0, 0])], yMin: undefined, yMax: undefined, lo: 0, hi: 100 },
    { name: "a value above 100 raises the top", series: [at([5, 250])], yMin: undefined, yMax: undefined, lo: 0, hi: 250 },
    { name: "a negative value lowers the bottom", series: [at([-20, 10])], yMin: undefined, yMax: undefined, lo: -20, hi: 100 },
    { name: "fixed bounds win over the data", series: [at([-20, 300])], yMin: 0, yMax: 100, lo: 0, hi: 100 },
    { name: "every series counts", series: [at([1, 2]), at([3, 400], "t")], yMin: 0, yMax: undefined, lo: 0, hi: 400 },
  ])("$name", ({ series, yMin, yMax, lo, hi }) => {
    expect(chartScale(series, yMin, yMax)).toEqual({ lo, hi, span: hi - lo });
  });

  it("never divides by a zero span", () => {
    expect(chartScale([at([5, 5])], 5, 5).span).toBe(1);
  });
});

describe("chart paths", () => {
  it("places points across the plot area with one decimal", () => {
    const scale = chartScale([at([0, 50, 100])], 0, 100);
    // 200 high: the plot runs from y 15 (top) to 175 (bottom), x 45 to 585.
    expect(linePath(at([0, 50, 100]).data, 3, scale, 200)).toBe("M 45.0,175.0 L 315.0,95.0 L 585.0,15.0");
  });

  it("draws values of all zero along the bottom", () => {
    const scale = chartScale([at([0, 0])]);
    expect(linePath(at([0, 0]).data, 2, scale, 200)).toBe("M 45.0,175.0 L 585.0,175.0");
  });

  it("draws values below a fixed bottom under the plot area", () => {
    const scale = chartScale([at([-50, 0])], 0, 100);
    expect(linePath(at([-50, 0]).data, 2, scale, 200)).toBe("M 45.0,255.0 L 585.0,175.0");
  });

  it("closes the area along the bottom corners", () => {
    expect(areaPath("M 45.0,95.0 L 585.0,15.0", 200)).toBe("M 45.0,95.0 L 585.0,15.0 L 585.0,175.0 L 45.0,175.0 Z");
  });
});

describe("hover index", () => {
  // A drawing rendered 1200 px wide from x 100: the plot runs from 190 to 1270, 60 points.
  const box = { left: 100, width: 1200 };
  it.each([
    { x: 190, index: 0 },
    { x: 1270, index: 59 },
    { x: 190 + 1080 / 59 / 2 - 1, index: 0 },
    { x: 730, index: 30 },
    // within half a step beyond the end points the nearest end is taken
    { x: 190 - 1080 / 59 / 2 + 1, index: 0 },
    // further into the margins the hovered point stays as it was
    { x: 190 - 1080 / 59, index: null },
    { x: 1270 + 1080 / 59, index: null },
  ])("pointer at $x gives $index", ({ x, index }) => {
    expect(hoverIndex(x, box.left, box.width, 60)).toBe(index);
  });
});
