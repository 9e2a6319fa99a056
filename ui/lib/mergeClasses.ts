import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The app's own type-scale and colour names must join the stock conflict groups; otherwise the
// merger takes `text-body` for a colour and drops it next to `text-muted`.
const TYPE_SCALE = [
  "page-title",
  "section-title",
  "card-title",
  "app-title",
  "body",
  "metadata",
  "caption",
];
const STATUS = ["status-ok", "status-warn", "status-crit", "status-idle"];
const TEXT_COLOURS = ["primary", "secondary", "muted", "accent", "accent-hover", ...STATUS];
const BG_COLOURS = ["app", "surface", "elevated", "sidebar", "accent", "accent-hover", ...STATUS];

const merge = extendTailwindMerge({
  extend: {
    classGroups: {
      "font-size": [{ text: TYPE_SCALE }],
      "text-color": [{ text: TEXT_COLOURS }],
      "bg-color": [{ bg: BG_COLOURS }],
    },
  },
});

export function mergeClasses(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}
