import type { ServerConfig } from "../lib/records";
import { PlaceholderDialog } from "./PlaceholderDialog";

export interface AddServerWizardProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onServerAdded: (server: ServerConfig) => void;
}

export function AddServerWizard({ open, onOpenChange }: AddServerWizardProps) {
  return <PlaceholderDialog open={open} onOpenChange={onOpenChange} name="Add Server" />;
}
