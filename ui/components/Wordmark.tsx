import { Activity } from "lucide-react";
import { mergeClasses } from "../lib/mergeClasses";

// "VELTOR / CONSOLE" beside the activity icon, as the splash and the top bar draw it.
export function Wordmark({
  iconClass,
  className,
  slashClass,
}: {
  iconClass: string;
  className?: string;
  slashClass: string;
}) {
  return (
    <span className={mergeClasses("inline-flex items-center gap-2 whitespace-nowrap", className)}>
      <Activity className={mergeClasses("shrink-0 text-accent", iconClass)} aria-hidden="true" />
      <span>
        VELTOR <span className={mergeClasses("text-secondary", slashClass)}>/</span> CONSOLE
      </span>
    </span>
  );
}
