import { createLucideIcon } from "lucide-react";

// The icons of a file listing's rows, drawn as lucide draws them but each as one path: every row
// that scrolls in builds and styles its icon's elements, and the library's file icon alone is
// five paths. One stroked path of the same outlines paints the same picture.
export const FolderIcon = createLucideIcon("folder", [
  [
    "path",
    {
      d: "M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z",
      key: "outline",
    },
  ],
]);

// The lid (a rounded rectangle in the library) as a path.
export const ArchiveIcon = createLucideIcon("archive", [
  [
    "path",
    {
      d: "M3 3h18a1 1 0 0 1 1 1v3a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z M4 8v11a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8 M10 12h4",
      key: "outline",
    },
  ],
]);

export const FileTextIcon = createLucideIcon("file-text", [
  [
    "path",
    {
      d:
        "M6 22a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h8a2.4 2.4 0 0 1 1.704.706l3.588 3.588A2.4 2.4 0 0 1 20 8v12a2 2 0 0 1-2 2z" +
        " M14 2v5a1 1 0 0 0 1 1h5 M10 9H8 M16 13H8 M16 17H8",
      key: "outline",
    },
  ],
]);
