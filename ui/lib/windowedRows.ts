import { observeElementRect, useVirtualizer, type Range, type VirtualItem, type Virtualizer } from "@tanstack/react-virtual";
import { useLayoutEffect, useState, type CSSProperties, type RefObject } from "react";

export interface WindowedRowsOptions {
  count: number;
  // The element that scrolls, and the element the rows sit in (when rows do not start at the
  // scroller's top, e.g. under a table head or a page header).
  scroller: RefObject<HTMLElement | null>;
  list?: RefObject<HTMLElement | null>;
  // The height of a row, or the first guess at it when rows are measured.
  rowHeight: number;
  gap?: number;
  // Room above the first row and below the last inside the list, counted in `before`/`after`.
  paddingStart?: number;
  paddingEnd?: number;
  overscan?: number;
  getItemKey?: (index: number) => string | number;
  // Which rows of the range in view to draw (by default all of it and the overscan).
  rangeExtractor?: (range: Range) => number[];
}

export interface WindowedRows {
  items: VirtualItem[];
  // Room to leave above the first drawn row and below the last, so the scroll height stays that
  // of the whole list.
  before: number;
  after: number;
  // For rows placed by offset rather than in flow: the height of the whole list, and where each
  // drawn row starts within it.
  height: number;
  offsetOf: (item: VirtualItem) => number;
  // A ref callback for rows of differing heights (wrapped text): each drawn row carries
  // `data-index` and is measured; rows of one fixed height need none.
  measure: (element: Element | null) => void;
  virtualizer: Virtualizer<HTMLElement, Element>;
}

// Until the scroller has been laid out (or while it has no size at all), draw as many rows as a
// tall window could show, so the first frame already has its rows.
const FIRST_GUESS = { width: 1280, height: 1080 };

function observeRect(instance: Virtualizer<HTMLElement, Element>, cb: (rect: { width: number; height: number }) => void) {
  return observeElementRect(instance, (rect) => cb(rect.width === 0 && rect.height === 0 ? FIRST_GUESS : rect));
}

// Only the rows in view (and a margin) exist: a list of thousands otherwise costs seconds to draw
// and to update. Everything else about the list (its order, its filter) stays with the data.
export function useWindowedRows({
  count,
  scroller,
  list,
  rowHeight,
  gap = 0,
  paddingStart = 0,
  paddingEnd = 0,
  overscan = 10,
  getItemKey,
  rangeExtractor,
}: WindowedRowsOptions): WindowedRows {
  const [margin, setMargin] = useState(0);

  // How far below the scroller's top the rows begin; read again when either box changes size.
  useLayoutEffect(() => {
    const outer = scroller.current;
    const inner = list?.current;
    if (!outer || !inner) return undefined;
    const read = () => {
      const offset = inner.getBoundingClientRect().top - outer.getBoundingClientRect().top + outer.scrollTop;
      setMargin((m) => (Math.abs(m - offset) < 0.5 ? m : Math.max(0, offset)));
    };
    read();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(read);
    observer.observe(outer);
    if (outer.firstElementChild) observer.observe(outer.firstElementChild);
    return () => observer.disconnect();
  }, [scroller, list, count === 0]);

  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan,
    gap,
    paddingStart,
    paddingEnd,
    scrollMargin: margin,
    initialRect: FIRST_GUESS,
    observeElementRect: observeRect,
    getItemKey,
    rangeExtractor,
  });

  // A new row height (learnt from a drawn row) holds for the rows not measured.
  useLayoutEffect(() => {
    virtualizer.measure();
  }, [virtualizer, rowHeight]);

  const items = virtualizer.getVirtualItems();
  const total = virtualizer.getTotalSize();
  const first = items[0];
  const last = items[items.length - 1];
  const before = first ? Math.max(0, first.start - margin) : paddingStart;
  const after = last ? Math.max(0, total - (last.end - margin)) : paddingEnd;
  const offsetOf = (item: VirtualItem) => item.start - margin;
  return { items, before, after, height: total, offsetOf, measure: virtualizer.measureElement, virtualizer };
}

// A row placed at its offset by a transform: moving it costs a paint, not a layout of its
// neighbours. Rows of one height are given it; measured rows take the height of their content.
export function placeRow(offset: number, height?: number): CSSProperties {
  return { height, transform: `translateY(${offset}px)` };
}
