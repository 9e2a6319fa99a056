import { PenLine, Trash } from "lucide-react";
import { memo, useLayoutEffect, useRef, useState } from "react";
import type { FileEntryItem } from "../../lib/records";
import { placeRow, useWindowedRows } from "../../lib/windowedRows";
import { mergeClasses } from "../../lib/mergeClasses";
import { GRID_BODY, GRID_HEAD, GRID_ROW, GRID_TABLE } from "../../components/gridTable";
import { ArchiveIcon, FileTextIcon, FolderIcon } from "./entryIcons";
import { formatFileSize, isArchiveName } from "./files";

// Rows have one fixed height, so only the ones in view need to exist.
const ROW_HEIGHT = 32;

// The name takes what the fixed columns leave; no cell is measured to size a column.
const COLUMN_GRID = "grid-cols-[minmax(12rem,1fr)_7rem_9rem_9rem_11rem_6rem]";
const ROW_CLASSES = mergeClasses(GRID_ROW, COLUMN_GRID, "group border-t border-border-subtle hover:bg-elevated/50");

function EntryIcon({ entry }: { entry: FileEntryItem }) {
  if (entry.is_dir) return <FolderIcon className="h-4 w-4 shrink-0 text-amber-700 dark:text-amber-400" aria-hidden="true" />;
  if (isArchiveName(entry.name)) return <ArchiveIcon className="h-4 w-4 shrink-0 text-purple-600 dark:text-purple-400" aria-hidden="true" />;
  return <FileTextIcon className="h-4 w-4 shrink-0 text-sky-600 dark:text-sky-400" aria-hidden="true" />;
}

interface Actions {
  onEnter: (entry: FileEntryItem) => void;
  onOpen: (entry: FileEntryItem) => void;
  onDelete: (entry: FileEntryItem) => void;
}

const FIELDS: readonly (keyof FileEntryItem)[] = ["name", "path", "is_dir", "size", "permissions", "owner", "modified", "name_is_utf8"];

interface FileRowProps {
  entry: FileEntryItem;
  rowIndex: number;
  // From the top of the body.
  offset: number;
  actions: Actions;
  // The pointer is on this row: its action buttons exist.
  hovered: boolean;
  onHover: (rowIndex: number, on: boolean) => void;
}

// A listing read again brings new records; a row that reads the same in the same place is not
// drawn again. The action buttons show only under the pointer, so only that row has them: built
// in every row, their icons were half of what a scroll step had to style and lay out.
const FileRow = memo(function FileRow({ entry, rowIndex, offset, actions, hovered, onHover }: FileRowProps) {
  return (
    <div
      role="row"
      aria-rowindex={rowIndex}
      style={placeRow(offset, ROW_HEIGHT)}
      className={ROW_CLASSES}
      onDoubleClick={() => actions.onEnter(entry)}
      onMouseEnter={() => onHover(rowIndex, true)}
      onMouseLeave={() => onHover(rowIndex, false)}
    >
      {/* The cell lines its icon and name up itself: a wrapper would be one more element to build
          in each row that scrolls in. */}
      <div role="cell" className="flex min-w-0 items-center gap-2 px-3 py-0 text-primary">
        <EntryIcon entry={entry} />
        <span className="truncate whitespace-pre" title={entry.name}>
          {entry.name}
        </span>
        {entry.name_is_utf8 === false && <span className="shrink-0 text-caption text-muted">(name not UTF-8)</span>}
      </div>
      <div role="cell" className="px-3 py-0 whitespace-nowrap tabular-nums text-secondary">{entry.is_dir ? "—" : formatFileSize(entry.size)}</div>
      <div role="cell" className="px-3 py-0 whitespace-nowrap font-mono text-secondary">{entry.permissions}</div>
      <div role="cell" className="truncate px-3 py-0 text-secondary" title={entry.owner}>
        {entry.owner}
      </div>
      <div role="cell" className="px-3 py-0 whitespace-nowrap tabular-nums text-secondary">{entry.modified}</div>
      <div role="cell" className="px-3 py-0 whitespace-nowrap text-right" onDoubleClick={(e) => e.stopPropagation()}>
        {hovered && (
        <span className="invisible inline-flex gap-1 group-hover:visible">
          {!entry.is_dir && (
            <button
              type="button"
              title="Preview / Edit"
              aria-label={`Preview / Edit ${entry.name}`}
              onClick={() => actions.onOpen(entry)}
              className="rounded p-1 text-secondary hover:bg-surface hover:text-primary"
            >
              <PenLine className="h-3.5 w-3.5" />
            </button>
          )}
          <button
            type="button"
            title="Delete"
            aria-label={`Delete ${entry.name}`}
            onClick={() => actions.onDelete(entry)}
            className="rounded p-1 text-secondary hover:bg-surface hover:text-status-crit"
          >
            <Trash className="h-3.5 w-3.5" />
          </button>
        </span>
        )}
      </div>
    </div>
  );
}, (a, b) => a.actions === b.actions && a.hovered === b.hovered && a.onHover === b.onHover && a.rowIndex === b.rowIndex && a.offset === b.offset && FIELDS.every((f) => a.entry[f] === b.entry[f]));

export interface FileTableProps extends Actions {
  // Sorted and filtered; a new list (another directory, another filter) starts at its top.
  rows: readonly FileEntryItem[];
}

// The listing: it fills and scrolls its box with the head kept in view, and draws only the rows
// in view while telling assistive technology how many the whole listing has.
export function FileTable({ rows, onEnter, onOpen, onDelete }: FileTableProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const latest = useRef<Actions>({ onEnter, onOpen, onDelete });
  latest.current = { onEnter, onOpen, onDelete };
  // One set of handlers for the table's life, so that a row redraws only when its entry changes.
  const actions = useRef<Actions>({
    onEnter: (e) => latest.current.onEnter(e),
    onOpen: (e) => latest.current.onOpen(e),
    onDelete: (e) => latest.current.onDelete(e),
  }).current;
  const windowed = useWindowedRows({ count: rows.length, scroller, list: body, rowHeight: ROW_HEIGHT, overscan: 6 });
  const [hovered, setHovered] = useState<number | null>(null);
  const onHover = useRef((rowIndex: number, on: boolean) =>
    setHovered((now) => (on ? rowIndex : now === rowIndex ? null : now)),
  ).current;

  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [rows]);

  return (
    // Opaque, so the browser scrolls it on its own layer instead of painting every row again.
    <div ref={scroller} className="h-full overflow-auto bg-surface">
      <div role="table" aria-rowcount={rows.length + 1} className={mergeClasses(GRID_TABLE, "w-full text-metadata")}>
        <div role="rowgroup" className={mergeClasses(GRID_HEAD, "bg-elevated text-left text-[11px] font-bold uppercase text-muted")}>
          <div role="row" aria-rowindex={1} className={mergeClasses("grid", COLUMN_GRID)}>
            <div role="columnheader" className="px-3 py-2">Name</div>
            <div role="columnheader" className="px-3 py-2">Size</div>
            <div role="columnheader" className="px-3 py-2">Permissions</div>
            <div role="columnheader" className="px-3 py-2">Owner</div>
            <div role="columnheader" className="px-3 py-2">Modified</div>
            <div role="columnheader" className="px-3 py-2 text-right">Actions</div>
          </div>
        </div>
        <div ref={body} role="rowgroup" style={{ height: windowed.height }} className={GRID_BODY}>
          {windowed.items.map((item) => {
            const entry = rows[item.index]!;
            // Kept by place, not by path: a filter keystroke writes the matches into the rows
            // already drawn instead of building new ones.
            const rowIndex = item.index + 2;
            return (
              <FileRow
                key={item.index}
                entry={entry}
                rowIndex={rowIndex}
                offset={windowed.offsetOf(item)}
                actions={actions}
                hovered={hovered === rowIndex}
                onHover={onHover}
              />
            );
          })}
        </div>
      </div>
    </div>
  );
}
