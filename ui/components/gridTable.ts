// Long tables are laid out as blocks and grids, not as tables: the browser lays out a table as a
// whole, so one changed row cost the layout of every row drawn (and of the head). Here each row
// is a grid of the table's own fixed columns, placed by offset and contained, so a row that
// changes is laid out alone and rows that move are only painted elsewhere. The elements are divs
// that carry the table roles, so assistive technology still reads a table: a table cell element
// costs the browser several times a div's style work in every row that scrolls into view, and
// that work grows the longer the list is scrolled.
export const GRID_TABLE = "block";
export const GRID_HEAD = "sticky top-0 z-10 block";
// The body is as tall as the whole list; its rows sit at their offsets within it.
export const GRID_BODY = "relative block";
export const GRID_ROW = "absolute inset-x-0 top-0 grid items-center [contain:strict]";

