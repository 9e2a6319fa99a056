import type { ServerConfig } from "../lib/records";
import { PlaceholderDialog } from "./PlaceholderDialog";

export interface EditServerDialogProps {
  open: boolean;
  server: ServerConfig;
  onOpenChange: (open: boolean) => void;
  onServerUpdated?: (server: ServerConfig) => void;
  onServerDeleted?: (id: string) => void;
}

export function EditServerDialog({ open, onOpenChange }: EditServerDialogProps) {
  return <PlaceholderDialog open={open} onOpenChange={onOpenChange} name="Edit Server" />;
}
