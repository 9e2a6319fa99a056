import type { ServerConfig } from "../lib/records";
import { PlaceholderDialog } from "./PlaceholderDialog";

export interface ChangePasswordDialogProps {
  open: boolean;
  server: ServerConfig;
  onOpenChange: (open: boolean) => void;
  onPasswordChanged?: () => void;
}

export function ChangePasswordDialog({ open, onOpenChange }: ChangePasswordDialogProps) {
  return <PlaceholderDialog open={open} onOpenChange={onOpenChange} name="Change Password" />;
}
