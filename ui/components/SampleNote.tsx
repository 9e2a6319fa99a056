import { Info } from "lucide-react";
import type { ReactNode } from "react";

// One line saying that what follows is a fixed sample or a simulation, not this server's data.
export function SampleNote({ children }: { children: ReactNode }) {
  return (
    <p role="note" className="flex items-center gap-2 text-caption text-secondary">
      <Info className="h-3.5 w-3.5 shrink-0 text-accent" aria-hidden="true" />
      {children}
    </p>
  );
}
