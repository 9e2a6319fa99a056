import { Construction } from "lucide-react";
import { mergeClasses } from "../lib/mergeClasses";

// Stands where a screen that is not built yet will go, so nobody mistakes it for a working one.
export function Placeholder({ name, className }: { name: string; className?: string }) {
  return (
    <div
      role="note"
      aria-label={`${name} placeholder`}
      className={mergeClasses(
        "flex min-h-40 flex-col items-center justify-center gap-2 rounded-lg border border-dashed border-border-strong p-8 text-center text-secondary",
        className,
      )}
    >
      <Construction className="h-5 w-5 text-muted" aria-hidden="true" />
      <p className="text-section-title text-primary">{name}</p>
      <p className="text-caption">Not built yet.</p>
    </div>
  );
}
