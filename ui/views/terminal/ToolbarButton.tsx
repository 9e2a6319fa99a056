import type { ReactNode } from "react";
import { mergeClasses } from "../../lib/mergeClasses";

// The small flat buttons of the pane's header and of the session bar. An icon-only one is named
// by its title.
export function ToolbarButton({
  title,
  onClick,
  iconOnly = false,
  className,
  children,
}: {
  title: string;
  onClick: () => void;
  iconOnly?: boolean;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={iconOnly ? title : undefined}
      onClick={onClick}
      className={mergeClasses(
        "inline-flex h-6 shrink-0 items-center justify-center gap-1 rounded hover:bg-white/5 hover:text-primary",
        iconOnly ? "w-6" : "px-1.5",
        className,
      )}
    >
      {children}
    </button>
  );
}
